// corvane-sim as a user runs it: options, exit status, what it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::process_result;

const std::string programs = SIM_PROGRAMS;
const std::string simulator = CORVANE_SIM;

// Runs the simulator with these arguments, without a shell.
process_result run_sim(const std::vector<std::string>& args) {
  std::vector<std::string> argv{simulator};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_process(argv);
}

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

TEST(sim_cli, exit_status_and_messages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // expected in stdout or stderr
  };
  const std::string ok = program("uart_ok"), handoff = program("handoff");
  const Case cases[] = {
      {{"--help"}, 0, "usage: corvane-sim [options] BOOT.elf"},
      {{"-h"}, 0, "usage: corvane-sim [options] BOOT.elf"},
      {{}, 64, "no boot image given"},
      {{"--bogus", ok}, 64, "unknown option --bogus"},
      {{ok, handoff}, 64, "one boot image only"},
      {{"--args", "1,2,3", ok}, 64, "expected four values"},
      {{"--args", "1,2,3,x", ok}, 64, "'x' is not a number"},
      {{"--ram", "0", ok}, 64, "at least 1 MiB"},
      {{"--ram", "449", ok}, 64, "too large"},
      {{"--ram", " 16", ok}, 64, "' 16' is not a number"},
      {{"--status", "0x1FFFFFFFF", ok}, 64, "too large"},
      {{"--at", "0x80100002", ok}, 64, "multiple of 4"},
      {{"--budget", "-5", ok}, 64, "not a number"},
      {{"--budget", "8e9", ok}, 64, "'8e9' is not a number (decimal, or hex with 0x)"},
      {{ok, "--json"}, 64, "--json needs a value"},
      {{"--expect-kernel", programs + "/missing.bin", ok}, 64,
       "cannot read " + programs + "/missing.bin: No such file or directory"},
      {{"--expect-kernel", "/tmp", ok}, 64, "cannot read /tmp: Is a directory"},
      {{programs + "/missing.elf"}, 64,
       "cannot read " + programs + "/missing.elf: No such file or directory"},
      {{"/tmp"}, 64, "cannot read /tmp: Is a directory"},
      // After --, a name that starts with a dash is the boot image.
      {{"--", "-x.elf"}, 64, "cannot read -x.elf: No such file or directory"},
      {{programs + "/kernel.bin"}, 64, "not an ELF file"},
      {{"--ram", "16", ok}, 1, "outcome: halted at"},
      // A leading zero is no octal prefix.
      {{"--ram=010", "--at", "0x80A00000", ok}, 64, "does not fit in RAM (10 MiB at physical 0)"},
      {{"--ram", "16", "--args", "0,0,0,0", program("uart_misuse")}, 2, "THR store while"},
      {{"--ram", "16", "--args", "0,0,0,0", program("fault")}, 2, "outcome: fault at pc"},
      {{"--ram", "16", "--budget", "1000", program("busy")}, 2, "instruction budget spent"},
      {{"--ram", "16", "--budget", "8000000000", ok}, 1, "outcome: halted at"},
      {{"--ram", "16", handoff}, 0, "outcome: handed off at 0x80001000"},
      {{"--ram", "16", "--stop-at", "0x80001010", ok}, 3,
       "outcome: stopped at 0x80001010 as asked after 4 instructions"},
      {{"--ram=16", "--stop-at=0x80F00000", ok}, 1, "stop at 0x80F00000: never reached"},
      // Kuseg once ERL is clear goes through the TLB, which nobody set up.
      {{"--ram", "16", "--at", "0", "--status", "0x0040FF00", ok}, 2,
       "fault at pc 0x00000000: TLB miss on fetch or load"},
      {{"--ram", "16", "--run-kernel", handoff}, 0, "(in the kernel, after the hand-off)"},
      {{"--ram", "16", "--expect-kernel", programs + "/kernel.bin", handoff}, 0,
       "kernel: matches the expected"},
      {{"--ram", "16", "--expect-kernel", programs + "/uart_ok.elf", handoff}, 2,
       "kernel: MISMATCH at offset 0x0"},
      {{"--ram", "16", "--check-caches", handoff}, 0, "violations: none"},
      {{"--ram", "16", "--check-caches", program("misordered_kernel")}, 2,
       "at the hand-off, kernel-area line 0x80001000"},
      {{"--ram", "16", "--json", "/dev/full", ok}, 73,
       "cannot write the JSON to /dev/full: No space left on device"},
      {{"--ram", "16", "--json", "/tmp", ok}, 73, "cannot write the JSON to /tmp: Is a directory"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const process_result r = run_sim(c.args);
    EXPECT_EQ(r.code, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

TEST(sim_cli, console_on_screen_without_carriage_returns_then_summary) {
  const process_result r = run_sim({"--ram", "16", program("uart_ok")});
  EXPECT_EQ(r.out.substr(0, 7), "Hi\n---\n");
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST(sim_cli, args_reach_the_registers_and_json_is_written) {
  const test_support::temp_dir dir("corvane-sim-test");
  const std::string json = (dir / "out.json").string();
  const process_result r =
      run_sim({"--ram", "16", "--args", "0x11,0x22,0x33,0x44", "--at", "0x80100000", "--status",
               "0x1040FF00", "--json", json, program("handoff")});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("a0 00000011 =  a1 00000022 =  a2 00000033 =  a3 00000044 ="),
            std::string::npos)
      << r.out;
  const std::string text = test_support::read_text(json);
  EXPECT_NE(r.out.find("(at entry 1040FF00)"), std::string::npos) << r.out;
  for (const char* key : {"\"outcome\": \"handed_off\"", "\"a0\": 17", "\"a3\": 68",
                          "\"pc\": 2148532224", "\"console\": \"S\"", "\"phases\": {"})
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

// With --json -, standard output holds the JSON alone; the console and the
// summary go to standard error.
TEST(sim_cli, json_to_standard_output) {
  const process_result r = run_sim({"--ram=16", "--json", "-", program("uart_ok")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, 2), "{\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  EXPECT_NE(r.out.find("\"outcome\": \"halted\""), std::string::npos) << r.out;
  EXPECT_EQ(r.err.substr(0, 7), "Hi\n---\n") << r.err;
}

}  // namespace
