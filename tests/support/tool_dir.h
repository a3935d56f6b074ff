// A test fixture for running a host tool as a user does: a private folder
// with a tmp/ for TMPDIR, the tool run there with its output captured, and
// the folder's files listed.
#ifndef CORVANE_TESTS_SUPPORT_TOOL_DIR_H
#define CORVANE_TESTS_SUPPORT_TOOL_DIR_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tool_test {

namespace fs = std::filesystem;
using result = test_support::process_result;
using test_support::read_bytes;
using test_support::read_text;
using test_support::write_bytes;

class tool_dir : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(at("tmp")); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs `program` with `args` in the test folder, TMPDIR pointing at its
  // tmp/; on a pseudo-terminal when `terminal` is set.
  result run_program(const std::string& program, const std::vector<std::string>& args,
                     bool terminal = false) const {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_process(
        argv, {.cwd = dir_.path(), .env = {"TMPDIR=" + at("tmp").string()}, .terminal = terminal});
  }

  // The files in the test folder besides tmp/, which must be empty.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != "tmp") names.insert(e.path().filename().string());
    EXPECT_TRUE(fs::is_empty(at("tmp"))) << "a temporary file was left behind";
    return names;
  }

 private:
  test_support::temp_dir dir_{"tool-test"};
};

}  // namespace tool_test

#endif
