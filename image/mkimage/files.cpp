#include "image/mkimage/files.h"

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

// write may take fewer bytes than offered, so each round continues from `done`. On false, errno
// still holds the cause for the caller's message.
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

bool write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                           std::string* error) {
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The same directory keeps both names on one filesystem, which rename needs to replace the
  // target in one step.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + errno_text();
    return false;
  }
  // mkstemp makes the file 0600; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask of 022 gives mode 0644. The fsync comes before the rename so that the name does not
  // point at data still unwritten, and && stops at the first failure, leaving its errno for the
  // message.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) *error = path + ": " + errno_text();
  // close can still report a write error; if something failed earlier, that first message is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = path + ": " + errno_text();
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = path + ": " + errno_text();
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

temp_dir::~temp_dir() {
  if (path_.empty()) return;
  // The error_code overload reports failure without throwing, which a destructor must not do.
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
  // mkdtemp has filled in the X's in place. The path is stored only on success, so the destructor
  // has nothing to remove after a failed create.
  path_ = pattern;
  return true;
}

bool run_tool(const std::vector<std::string>& argv, const std::string& cwd, std::string* error) {
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the call, and are gathered before the fork so
  // that the child need not allocate.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = "cannot start " + argv[0] + ": " + errno_text();
    return false;
  }
  if (pid == 0) {
    // The child leaves through _exit, as exit would run the parent's handlers and flush its copied
    // stdio buffers. The parent sees 126 or 127 as an ordinary exit code.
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
