// corvane-sim: boots an ELF on the simulated board, prints the console as it
// comes, then a summary.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/sim.h"

namespace {

// Command-line arguments are turned into a sim::Config, and sim::Board takes that, loads one ELF
// image and runs it to a sim::Result. The parsing helpers do not return errors: each bad value
// ends in usage_error, which exits, so main only continues with values that passed their checks.
// Console bytes reach stdout through a callback during the run; the summary and the optional JSON
// are both made from the Result afterwards. The exit status comes from the Result, unless loading
// or writing the JSON fails first.
constexpr int exit_usage = 64;

constexpr char usage_text[] =
    "usage: corvane-sim [options] BOOT.elf\n"
    "Boots BOOT.elf on the simulated MT7621-like board: prints the console as it\n"
    "comes, then a summary of the run.\n"
    "\n"
    "options:\n"
    "  --args A0,A1,A2,A3   what the firmware leaves in a0-a3\n"
    "  --status VALUE       CP0 Status at entry (default 0x0040FF07)\n"
    "  --at ADDR            load the segment at ADDR instead of its own address\n"
    "  --ram MIB            RAM size in MiB (default 256, at most 448)\n"
    "  --budget N           stop after about N instructions (default 8000000000)\n"
    "  --stop-at ADDR       stop when the pc reaches ADDR (default: the hand-off\n"
    "                       address 0x80001000, after the entry)\n"
    "  --run-kernel         go on past the hand-off until the kernel halts\n"
    "  --expect-kernel FILE at the hand-off, compare memory from 0x80001000 with FILE\n"
    "  --json FILE          write the outcome as JSON to FILE\n"
    "  --help               this text\n"
    "\n"
    "Numbers take 0x for hex. Exit status: 0 handed off (and the kernel matched),\n"
    "1 halted, 2 fault, budget spent, UART violation or kernel mismatch,\n"
    "64 usage error or an image the board cannot load.\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n(corvane-sim --help for the options)\n", message.c_str());
  std::exit(exit_usage);
}

// Base 0 lets strtoull pick the radix from the prefix: 0x10 is 16, 010 is octal 8, and 10 is ten.
// The limit is inclusive.
uint64_t parse_number(const std::string& option, const char* text, uint64_t max) {
  // strtoull would accept a leading minus and wrap the value round, so a sign is refused before
  // the call.
  if (!*text || *text == '-' || *text == '+')
    usage_error(option + ": '" + text + "' is not a number");
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  // Leftover characters mean the text was not wholly a number: "12k" stops at the k, and "abc"
  // stops at its first letter.
  if (*end || errno == ERANGE) usage_error(option + ": '" + text + "' is not a number");
  if (v > max) usage_error(option + ": " + text + " is too large");
  return v;
}

uint32_t parse_word(const std::string& option, const char* text) {
  return static_cast<uint32_t>(parse_number(option, text, 0xFFFFFFFFu));
}

std::array<uint32_t, 4> parse_args(const char* text) {
  std::array<uint32_t, 4> args{};
  std::string rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    // The first three values must be followed by a comma and the fourth must not, so both "1,2,3"
    // and "1,2,3,4,5" are refused. An empty item, as in "1,,3,4", gets past this test but fails in
    // parse_number.
    if ((i < 3) != (comma != std::string::npos))
      usage_error(std::string("--args: expected four values A0,A1,A2,A3, got '") + text + "'");
    args[i] = parse_word("--args", rest.substr(0, comma).c_str());
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Config config;
  std::string elf, json;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. Call it once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      return 0;
    } else if (arg == "--args") {
      config.args = parse_args(value());
    } else if (arg == "--status") {
      config.status = parse_word(arg, value());
    } else if (arg == "--at") {
      config.at = parse_word(arg, value());
      if (*config.at & 3) usage_error("--at: the address must be a multiple of 4");
    } else if (arg == "--ram") {
      // The upper limit is checked before the narrowing cast, so no bits are lost.
      config.ram_mib = static_cast<uint32_t>(parse_number(arg, value(), 448));
      if (config.ram_mib == 0) usage_error("--ram: at least 1 MiB");
    } else if (arg == "--budget") {
      config.budget = parse_number(arg, value(), UINT64_MAX);
    } else if (arg == "--stop-at") {
      config.stop_at = parse_word(arg, value());
    } else if (arg == "--run-kernel") {
      config.run_kernel = true;
    } else if (arg == "--expect-kernel") {
      const char* path = value();
      std::ifstream in(path, std::ios::binary);
      if (!in) usage_error(std::string("--expect-kernel: cannot open ") + path);
      // The file is read whole, as raw bytes, while the options are still being parsed.
      config.expect_kernel.emplace((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    } else if (arg == "--json") {
      json = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (elf.empty()) {
      elf = arg;
    } else {
      usage_error("one boot image only (got " + elf + " and " + arg + ")");
    }
  }
  if (elf.empty()) usage_error("no boot image given");

  // The console as a terminal shows it: the carriage returns make no mark.
  config.console_sink = [](uint8_t byte) {
    if (byte == '\r') return;
    std::fputc(byte, stdout);
    // Flushed after each byte so that a prompt or partial line shows while the board is still
    // running.
    std::fflush(stdout);
  };

  sim::Board board(config);
  if (auto error = board.load_elf_file(elf)) {
    std::fprintf(stderr, "corvane-sim: %s\n", error->c_str());
    return exit_usage;
  }
  const sim::Result result = board.run();
  // Gives the separator a line of its own when the console output stopped in mid-line.
  if (!result.console.empty() && result.console.back() != '\n') std::fputc('\n', stdout);
  std::fputs("---\n", stdout);
  std::fputs(sim::summary(result).c_str(), stdout);
  std::fflush(stdout);
  if (!json.empty()) {
    std::ofstream out(json, std::ios::binary | std::ios::trunc);
    out << sim::to_json(result);
    // A failed open, write or flush all leave the stream in a failed state, so one test after the
    // flush covers them. The 2 returned here replaces the run's own status, even a 0; the summary
    // is already out by then.
    if (!out.flush()) {
      std::fprintf(stderr, "corvane-sim: cannot write %s\n", json.c_str());
      return 2;
    }
  }
  return result.exit_code();
}
