// Runs a program as a user would, without a shell, and captures what it
// prints.
#ifndef CORVANE_TESTS_SUPPORT_PROCESS_H
#define CORVANE_TESTS_SUPPORT_PROCESS_H

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct process_options {
  std::filesystem::path cwd;     // empty: the test's own
  std::vector<std::string> env;  // NAME=value, each replacing NAME in the test's environment
  bool terminal = false;         // stdin, stdout and stderr on one pseudo-terminal
};

struct process_result {
  int code = -1;    // exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // stdout; on a terminal, all it showed
  std::string err;  // stderr; empty on a terminal
};

// argv[0] is looked up in PATH unless it holds a slash. A program that
// cannot be started exits 127 with the reason on stderr.
process_result run_process(const std::vector<std::string>& argv,
                           const process_options& options = {});

}  // namespace test_support

#endif
