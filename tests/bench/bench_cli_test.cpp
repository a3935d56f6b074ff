// corvane-bench as a user runs it: its usage errors, files it cannot read,
// and a stream of unstated size as xz --format=lzma writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_dir.h"

namespace {

using namespace tool_test;

const std::string bench = CORVANE_BENCH;

class bench_cli : public tool_dir {
 protected:
  // The base SetUp comes first because it creates the folder that at() resolves into.
  void SetUp() override {
    tool_dir::SetUp();
    std::vector<uint8_t> data(20000);
    // The first 700 bytes are zero, since i / 700 is 0 there; later blocks repeat a 251-byte ramp
    // with a growing factor. Byte 1000 is 247 * 1 = 247.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 * (i / 700));
    write_bytes(at("data"), data);
    // With -k xz leaves data in place and writes data.lzma beside it, the input both tests use. If
    // xz fails, the fatal assertion keeps the test body from running.
    ASSERT_EQ(run_program("xz", {"--format=lzma", "-k", "data"}).code, 0);
  }
};

TEST_F(bench_cli, usage_errors_and_unreadable_files_exit_64) {
  // A bare -1 is parsed as an option, so only after -- does it reach the ROUNDS check. Options are
  // parsed before operands are counted, so --rounds is reported first.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no FILE.lzma given"},
      {{"data.lzma", "3", "4"}, "more than FILE.lzma and ROUNDS given"},
      {{"--rounds", "3", "data.lzma"}, "unknown option --rounds"},
      {{"data.lzma", "0"}, "ROUNDS 0: must be a number from 1 to 1000000"},
      {{"data.lzma", " 1"}, "ROUNDS  1: must be"},
      {{"data.lzma", "-1"}, "unknown option -1"},
      {{"data.lzma", "--", "-1"}, "ROUNDS -1: must be"},
      {{"missing.lzma"}, "cannot read missing.lzma: No such file or directory"},
      {{"tmp"}, "cannot read tmp: Is a directory"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const result r = run_program(bench, c.args);
    EXPECT_EQ(r.code, 64) << line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
  const result help = run_program(bench, {"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* text : {"usage: corvane-bench [options] FILE.lzma [ROUNDS]",
                           "xz --format=lzma -k FILE", "Exit status: 0 done"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}

// xz writes the size all ones and an end marker: the bench learns the size
// from liblzma and decodes with it stated, as the image tool does.
TEST_F(bench_cli, a_stream_of_unstated_size_is_benchmarked) {
  // ROUNDS in hex is accepted, and an even count takes the branch of the median that averages two
  // values.
  const result r = run_program(bench, {"data.lzma", "0x2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("data.lzma: 20000 bytes from "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 rounds, size unstated: decoded by liblzma up to its end marker"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nratio "), std::string::npos) << r.out;

  const std::vector<uint8_t> xz = read_bytes(at("data.lzma"));
  // Losing the last 6 bytes damages the end marker, the only sign of where a stream of unstated
  // size ends.
  write_bytes(at("cut.lzma"), std::vector<uint8_t>(xz.begin(), xz.end() - 6));
  // A .lzma header is 13 bytes, so 12 cut it inside the size field.
  write_bytes(at("short.lzma"), std::vector<uint8_t>(xz.begin(), xz.begin() + 12));
  const struct {
    const char* file;
    const char* message;
  } refused[] = {
      {"cut.lzma", "cut.lzma: its size is unstated, and liblzma cannot decode it up to an end marker"},
      {"short.lzma", "short.lzma: not a .lzma stream of a size to decode"},
  };
  for (const auto& c : refused) {
    const result bad = run_program(bench, {c.file, "1"});
    EXPECT_EQ(bad.code, 65) << c.file;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.file << "\n" << bad.err;
  }
}

}  // namespace
