// Support for tests that run a host tool as a user does: a private folder
// with a tmp/ for TMPDIR, the tool run there with its output captured, and
// the folder's files listed.
#ifndef CORVANE_TESTS_CLI_TOOL_DIR_H
#define CORVANE_TESTS_CLI_TOOL_DIR_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace tool_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline std::string read_text(const fs::path& p) {
  const std::vector<uint8_t> b = read_bytes(p);
  return {b.begin(), b.end()};
}
inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

struct result {
  int code;  // -1 when it was killed
  std::string out, err;
  int signal;  // the signal that killed it, or 0
};

class tool_dir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tool-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs `program` with `args` in the test folder, TMPDIR pointing at its
  // tmp/, stdout and stderr to files.
  result run_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<std::string> env{"TMPDIR=" + at("tmp").string()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    std::vector<char*> c_env;
    for (std::string& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    const std::string out = at(".stdout").string(), err = at(".stderr").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::chdir(dir_.c_str()) != 0) _exit(126);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execvpe(c_argv[0], c_argv.data(), c_env.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err),
             WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // The files in the test folder besides tmp/, which must be empty.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "tmp") names.insert(e.path().filename().string());
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "a temporary file was left behind";
    return names;
  }

  fs::path dir_;
};

}  // namespace tool_test

#endif
