#include "tools/mkimage/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mkimage {
namespace {

std::string errno_text() { return std::strerror(errno); }

// The signal mask from before a held_signals, for the tools started
// meanwhile.
sigset_t mask_before_hold;
bool holding = false;

sigset_t held_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> output_target(const std::string& path, std::string* error) {
  // As many links as the kernel follows before it gives up with ELOOP.
  constexpr int max_links = 40;
  std::filesystem::path p(path);
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p.string();
      *error = path + ": " + errno_text();
      return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) return p.string();
    if (!S_ISLNK(st.st_mode)) {
      *error = path + (p == path ? "" : " (through its link, " + p.string() + ")") + " is " +
               file_kind(st.st_mode) + ": only a regular file is replaced";
      return std::nullopt;
    }
    if (links == max_links) {
      *error = path + ": " + std::strerror(ELOOP);
      return std::nullopt;
    }
    std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) {
      *error = path + ": cannot read the link " + p.string() +
               (n < 0 ? ": " + errno_text() : ": it changed while read");
      return std::nullopt;
    }
    link.resize(static_cast<size_t>(n));
    p = p.parent_path() / std::filesystem::path(link);
  }
}

bool write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                           std::string* error, const std::function<bool()>& abandon) {
  const std::optional<std::string> resolved = output_target(path, error);
  if (!resolved) return false;
  const std::filesystem::path target(*resolved);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + errno_text();
    return false;
  }
  // mkstemp makes the file 0600; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) *error = path + ": " + errno_text();
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = path + ": " + errno_text();
  }
  if (ok && abandon && abandon()) {
    ok = false;
    *error = path + ": abandoned before it was replaced";
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    *error = path + ": " + errno_text();
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

held_signals::held_signals() {
  const sigset_t set = held_set();
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
  holding = true;
}

held_signals::~held_signals() {
  holding = false;
  // A signal held meanwhile is delivered here, with its usual effect.
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool held_signals::pending() {
  sigset_t set;
  if (::sigpending(&set) != 0) return false;
  return sigismember(&set, SIGINT) == 1 || sigismember(&set, SIGTERM) == 1;
}

temp_dir::~temp_dir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool temp_dir::create(std::string* error) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-mkimage.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary directory: " + errno_text();
    return false;
  }
  path_ = pattern;
  return true;
}

bool run_tool(const std::vector<std::string>& argv, const std::string& cwd, std::string* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = "cannot start " + argv[0] + ": " + errno_text();
    return false;
  }
  if (pid == 0) {
    if (holding) ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execvp(args[0], args.data());
    // Only async-signal-safe calls between fork and exit.
    const char* what = "corvane-mkimage: cannot run ";
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, args[0], std::strlen(args[0]));
    (void)!::write(STDERR_FILENO, "\n", 1);
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = argv[0] + ": " + errno_text();
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    *error = argv[0] + " failed with exit code " + std::to_string(WEXITSTATUS(status));
  else
    *error = argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace mkimage
