// A private directory under the temporary directory, removed with all it
// holds when the object goes.
#ifndef CORVANE_TESTS_SUPPORT_TEMP_DIR_H
#define CORVANE_TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string>

namespace test_support {

class temp_dir {
 public:
  // Throws std::runtime_error when no directory can be made.
  explicit temp_dir(const std::string& prefix = "corvane-test");
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support

#endif
