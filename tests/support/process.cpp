#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// The name before '=' of an environment entry.
std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their ends; one at a time could fill the other and
// stall the child.
void drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_fds = 2;
  char buffer[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

// A pseudo-terminal's master reads EIO once the child's side is closed.
void drain_terminal(int master, std::string* out) {
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(master);
}

}  // namespace

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
  if (argv.empty()) throw std::invalid_argument("run_process: no program");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = options.env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& added : options.env) replaced |= env_name(added) == env_name(*e);
    if (!replaced) env.push_back(*e);
  }
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> c_argv = c_strings(args);
  std::vector<char*> c_env = c_strings(env);
  const std::string cwd = options.cwd.string();
  const std::string cannot_start = argv[0] + ": cannot be started\n";

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, master = -1;
  pid_t pid;
  if (options.terminal) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  } else {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid = ::fork();
  }
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (!options.terminal) {
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
    }
    if (cwd.empty() || ::chdir(cwd.c_str()) == 0) ::execvpe(c_argv[0], c_argv.data(), c_env.data());
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, cannot_start.data(), cannot_start.size());
    ::_exit(127);
  }

  process_result result;
  if (options.terminal) {
    drain_terminal(master, &result.out);
  } else {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], &result.out, &result.err);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace test_support
