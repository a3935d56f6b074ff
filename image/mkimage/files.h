// File and process helpers of corvane-mkimage: writing
// the output without ever leaving a partial file under its name, a private
// temporary directory, and running a tool without a shell.
#ifndef CORVANE_IMAGE_MKIMAGE_FILES_H
#define CORVANE_IMAGE_MKIMAGE_FILES_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkimage {

// Writes `bytes` to a new temporary file beside `path`, then renames it over
// `path`; on any failure the temporary file is removed and `path` untouched.
bool write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                           std::string* error);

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

// Runs argv[0] (looked up in PATH) with `argv` in the directory `cwd`,
// without a shell, and waits for it. Returns true when it exited with 0;
// otherwise sets *error to say how it ended.
bool run_tool(const std::vector<std::string>& argv, const std::string& cwd, std::string* error);

}  // namespace mkimage

#endif
