// corvane-sim: boots an ELF on the simulated board, prints the console as it
// comes, then a summary.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim.h"
#include "tools/cli/cli.h"

namespace {

// Turns the command line into a sim::Config, runs one board with it and maps the outcome to an
// exit status. Parsing finishes before the board exists, and the helpers for bad usage or
// unreadable input exit the process themselves, so code after them can rely on valid values. The
// console is printed byte by byte through a callback during the run; the summary and the JSON are
// made from the Result afterwards. The choice of stream for the screen depends on where the JSON
// goes, so it is made before the run.
constexpr int exit_usage = 64;     // also a file that cannot be read or loaded
constexpr int exit_no_json = 73;   // the JSON could not be written
// Larger input files than this are refused rather than read.
constexpr uint64_t max_input = uint64_t{1} << 30;

constexpr char usage_text[] =
    "usage: corvane-sim [options] BOOT.elf\n"
    "Boots BOOT.elf on the simulated MT7621-like board: prints the console as it\n"
    "comes, then a summary of the run.\n"
    "\n"
    "options (--opt VALUE or --opt=VALUE; -- ends the options):\n"
    "  --args A0,A1,A2,A3   what the firmware leaves in a0-a3\n"
    "                       (default 0x0A0A0000,0x0A1A1111,0x0A2A2222,0x0A3A3333)\n"
    "  --status VALUE       CP0 Status at entry (default 0x0040FF07)\n"
    "  --at ADDR            load the segment at ADDR instead of its own address;\n"
    "                       the entry moves with it\n"
    "  --ram MIB            RAM size in MiB (default 256, at most 448)\n"
    "  --budget N           stop after about N instructions (default 8000000000)\n"
    "  --stop-at ADDR       stop when the pc reaches ADDR after the entry; the\n"
    "                       hand-off still ends the run first (see --run-kernel)\n"
    "  --run-kernel         go on past the hand-off until the kernel halts\n"
    "  --expect-kernel FILE at the hand-off, compare memory from 0x80001000 with FILE\n"
    "  --check-caches       report code run from a line stored to after its last\n"
    "                       0x15 and 0x10 cache operations, and kernel-area lines\n"
    "                       left so at the hand-off (slower)\n"
    "  --json FILE          write the outcome as JSON to FILE; with -, to standard\n"
    "                       output (the console and the summary go to standard error)\n"
    "  -h, --help           this text\n"
    "\n"
    "Numbers are decimal, or hex with 0x. Exit status: 0 handed off (and the\n"
    "kernel matched; with --run-kernel also when the kernel then halts), 1 halted,\n"
    "2 fault, budget spent, violation or kernel mismatch, 3 stopped at --stop-at,\n"
    "64 usage error or a file that cannot be read or loaded, 73 the JSON could not\n"
    "be written.\n";

// Being noreturn, it lets callers go on without a branch for the failed case: parse_number
// dereferences its optional right after the test.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n(corvane-sim --help for the options)\n", message.c_str());
  std::exit(exit_usage);
}

// A file that cannot be read: its own message, the usage error's status.
[[noreturn]] void input_error(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n", message.c_str());
  std::exit(exit_usage);
}

// The limit is inclusive: with max 448, as for --ram, 448 passes and 449 ends the program.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max) {
  const std::optional<uint64_t> v = cli::parse_number(text);
  if (!v) usage_error(option + ": '" + text + "' is not a number (decimal, or hex with 0x)");
  if (*v > max) usage_error(option + ": " + text + " is too large");
  return *v;
}

uint32_t parse_word(const std::string& option, const std::string& text) {
  return static_cast<uint32_t>(parse_number(option, text, 0xFFFFFFFFu));
}

// Cuts one value off the front of rest per round; each must fit in 32 bits.
std::array<uint32_t, 4> parse_args(const std::string& text) {
  std::array<uint32_t, 4> args{};
  std::string rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    // The first three values must be followed by a comma and the fourth must not. "1,2,3" fails at
    // i = 2, where no comma is left, and "1,2,3,4,5" fails at i = 3, where one still is.
    if ((i < 3) != (comma != std::string::npos))
      usage_error("--args: expected four values A0,A1,A2,A3, got '" + text + "'");
    // For the last value comma is npos, and substr then takes all that remains.
    args[i] = parse_word("--args", rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return args;
}

std::vector<uint8_t> read_input(const std::string& path) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = cli::read_file(path, max_input, &error);
  if (!bytes) input_error(error);
  if (bytes->size() > max_input) input_error("cannot read " + path + ": larger than 1 GiB");
  return std::move(*bytes);
}

// An empty json means no JSON was asked for; "-" means standard output.
struct options {
  sim::Config config;
  std::string elf, json;
};

options parse_options(int argc, char** argv) {
  // Starting at 256 keeps these values clear of the characters getopt_long also returns, such as
  // 'h', ':' and '?'.
  enum {
    opt_args = 256, opt_status, opt_at, opt_ram, opt_budget, opt_stop_at, opt_run_kernel,
    opt_expect_kernel, opt_check_caches, opt_json,
  };
  static const option long_options[] = {
      {"args", required_argument, nullptr, opt_args},
      {"status", required_argument, nullptr, opt_status},
      {"at", required_argument, nullptr, opt_at},
      {"ram", required_argument, nullptr, opt_ram},
      {"budget", required_argument, nullptr, opt_budget},
      {"stop-at", required_argument, nullptr, opt_stop_at},
      {"run-kernel", no_argument, nullptr, opt_run_kernel},
      {"expect-kernel", required_argument, nullptr, opt_expect_kernel},
      {"check-caches", no_argument, nullptr, opt_check_caches},
      {"json", required_argument, nullptr, opt_json},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  sim::Config& config = o.config;
  int c;
  // The leading colon in ":h" makes getopt_long return ':' for a missing value instead of '?', and
  // keeps it from printing messages of its own.
  while ((c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1) {
    const std::string name = argv[optind - 1];
    switch (c) {
      case opt_args: config.args = parse_args(optarg); break;
      case opt_status: config.status = parse_word("--status", optarg); break;
      case opt_at:
        config.at = parse_word("--at", optarg);
        if (*config.at & 3) usage_error("--at: the address must be a multiple of 4");
        break;
      case opt_ram:
        config.ram_mib = static_cast<uint32_t>(parse_number("--ram", optarg, 448));
        if (config.ram_mib == 0) usage_error("--ram: at least 1 MiB");
        break;
      case opt_budget: config.budget = parse_number("--budget", optarg, UINT64_MAX); break;
      case opt_stop_at: config.stop_at = parse_word("--stop-at", optarg); break;
      case opt_run_kernel: config.run_kernel = true; break;
      // The file is read while the options are parsed, so one that cannot be read ends the program
      // before anything boots.
      case opt_expect_kernel: config.expect_kernel = read_input(optarg); break;
      case opt_check_caches: config.check_caches = true; break;
      case opt_json: o.json = optarg; break;
      case 'h': std::fputs(usage_text, stdout); std::exit(0);
      case ':': usage_error(name + " needs a value");
      default: usage_error("unknown option " + name);
    }
  }
  // getopt_long has left optind at the first operand, so what remains from there on should be the
  // boot image alone.
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) usage_error("no boot image given");
  if (operands.size() > 1)
    usage_error("one boot image only (got " + operands[0] + " and " + operands[1] + ")");
  o.elf = operands[0];
  return o;
}

// Writes the whole text; empty on success, else the reason.
std::string write_json(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte. Standard output is not opened here, and so is not
  // closed below either.
  FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (!out) return std::strerror(errno);
  // Cleared so that a nonzero value afterwards comes from the calls below and not from something
  // earlier in the run.
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The call stands before "&& ok" so that it runs even when the write fell short; the same holds
  // for the fclose below. Flushing brings out errors, such as a full disk, that buffering would
  // hide from fwrite.
  ok = std::fflush(out) == 0 && ok;
  // Kept because fclose may change errno. The message prefers this value, then the one from
  // fclose, then EIO when neither call set one.
  const int saved = errno;
  if (out != stdout) ok = std::fclose(out) == 0 && ok;
  if (ok) return "";
  return std::strerror(saved ? saved : errno ? errno : EIO);
}

}  // namespace

int main(int argc, char** argv) {
  options o = parse_options(argc, argv);

  // With the JSON on standard output, everything else goes to standard error.
  static FILE* screen = o.json == "-" ? stderr : stdout;
  // The console as a terminal shows it: the carriage returns make no mark.
  o.config.console_sink = [](uint8_t byte) {
    // The lambda captures nothing and reaches screen only because that is static. "\r\n" from the
    // firmware appears as "\n"; result.console is separate from what is printed here.
    if (byte == '\r') return;
    std::fputc(byte, screen);
    std::fflush(screen);
  };

  sim::Board board(o.config);
  // Two kinds of failure end here with the same status: read_input exits by itself when the file
  // cannot be read, and an error text from load_elf goes to input_error with the path before it.
  if (auto error = board.load_elf(read_input(o.elf))) input_error(o.elf + ": " + *error);
  const sim::Result result = board.run();
  // Ends an unfinished console line so that the "---" starts on a line of its own.
  if (!result.console.empty() && result.console.back() != '\n') std::fputc('\n', screen);
  std::fputs("---\n", screen);
  std::fputs(sim::summary(result).c_str(), screen);
  std::fflush(screen);
  // Done after the summary is flushed, so a failed write loses only the JSON. Its status 73 then
  // replaces the one the run itself would have given.
  if (!o.json.empty()) {
    const std::string error = write_json(o.json, sim::to_json(result));
    if (!error.empty()) {
      std::fprintf(stderr, "corvane-sim: cannot write the JSON to %s: %s\n",
                   o.json == "-" ? "standard output" : o.json.c_str(), error.c_str());
      return exit_no_json;
    }
  }
  return result.exit_code();
}
