// File and process helpers of corvane-mkimage: writing
// the output without ever leaving a partial file under its name, a private
// temporary directory, running a tool without a shell, and holding back
// SIGINT and SIGTERM while temporary files exist.
#ifndef CORVANE_TOOLS_MKIMAGE_FILES_H
#define CORVANE_TOOLS_MKIMAGE_FILES_H

#include <signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkimage {

// The file that writing `path` replaces: `path` itself, or where its chain
// of symbolic links ends (which need not exist yet). Nothing, with *error
// set, when that is there but not a regular file (a directory, a FIFO, a
// device): such a thing is never replaced.
std::optional<std::string> output_target(const std::string& path, std::string* error);

// Writes `bytes` to a new temporary file beside the output_target of `path`,
// then renames it over that target, unless `abandon` (when given) returns
// true just before. On any failure the temporary file is removed and the
// target untouched.
bool write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                           std::string* error, const std::function<bool()>& abandon = {});

// A directory of our own (mkdtemp), removed with its contents on destruction.
class temp_dir {
 public:
  temp_dir() = default;
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  bool create(std::string* error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// While one of these lives, SIGINT and SIGTERM are blocked, so that the
// temporary files can be removed first; on its destruction a signal that
// arrived meanwhile ends the process as it would have. Tools started meanwhile
// get the signal mask from before.
class held_signals {
 public:
  held_signals();
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
  // Whether SIGINT or SIGTERM arrived while held.
  static bool pending();
};

// Runs argv[0] (looked up in PATH) with `argv` in the directory `cwd`,
// without a shell, and waits for it. Returns true when it exited with 0;
// otherwise sets *error to say how it ended.
bool run_tool(const std::vector<std::string>& argv, const std::string& cwd, std::string* error);

}  // namespace mkimage

#endif
