// corvane-bench FILE.lzma [ROUNDS]: our decoder against liblzma's
// lzma_alone_decoder on the same file, alternating, in one run. Prints the
// median MB/s of each (output bytes per second) and `ratio N.NN`, ours over
// liblzma's.
#include <getopt.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "tools/mkimage/lzma_stream.h"
#include "lzma/lzma.h"
#include "tools/cli/cli.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 10, 20, 30, 40 gives 25. The vector must not be empty, which the lower limit of 1 on ROUNDS
// ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The header is parsed and the table set up again on every call, so both count in the measured
// time. The caller must size out for the header's stated size and table for its lc and lp; main
// takes both from the same bytes.
bool decode_ours(const std::vector<uint8_t>& file, std::vector<uint8_t>& out,
                 std::vector<uint32_t>& table) {
  payload_cursor cursor{};
  stream_props props{};
  uint32_t size = 0;
  if (read_header(&cursor, &props, &size, file.data(), file.data() + file.size()) != header_ok)
    return false;
  lzma_table_setup(&props, table.data());
  return lzma_decode(&props, cursor.next, cursor.remaining, out.data(), size) == decode_success;
}

// Creates and frees a decoder on every call, so that cost is part of the measured time too.
// UINT64_MAX means no memory limit.
bool decode_liblzma(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) return false;
  stream.next_in = file.data();
  stream.avail_in = file.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  const bool whole = stream.avail_out == 0;
  lzma_end(&stream);
  // LZMA_OK counts as success because the output can fill up before the decoder has consumed an
  // end marker. The full buffer is then what proves that every expected byte came out.
  return (ret == LZMA_STREAM_END || ret == LZMA_OK) && whole;
}

constexpr int exit_failure = 1;
// 64 and 65 have the values of EX_USAGE and EX_DATAERR in sysexits.h.
constexpr int exit_usage = 64;
constexpr int exit_refused = 65;

const char* const usage_text = "usage: corvane-bench [options] FILE.lzma [ROUNDS]\n";

// The limit comes from the memory map, as the size check takes it.
std::string help_text() {
  return
    "Decodes FILE.lzma with the stub's decoder and with liblzma, one after the\n"
    "other, ROUNDS times (default 9), checks that both give the same bytes, and\n"
    "prints the median speed of each in MB/s of output and their ratio, ours over\n"
    "liblzma's.\n"
    "\n"
    "  -h, --help   this text\n"
    "\n"
    "A stream of unstated size (as xz --format=lzma -k FILE writes it) is first\n"
    "decoded by liblzma up to its end marker, at most " +
    cli::hex(memory_map::max_unpacked_size) + " bytes, and that\n"
    "size is then stated in our decoder's copy of the header, as corvane-mkimage\n"
    "--payload does. ROUNDS is decimal, or hex after 0x; after -- every argument\n"
    "is an operand.\n"
    "\n"
    "Exit status: 0 done; 1 a decoder failed or the outputs differ; 64 usage error\n"
    "or a file that cannot be read; 65 not a .lzma stream of a size to decode.\n";
}

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "corvane-bench: %s\n%s(corvane-bench --help tells more)\n", why.c_str(),
               usage_text);
  std::exit(exit_usage);
}

struct options {
  std::string file;
  // An odd default makes the median one measured round rather than an average of two.
  uint64_t rounds = 9;
};

options parse_options(int argc, char** argv) {
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own message, so usage_error prints the only one.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(usage_text, stdout);
      std::fputs(help_text().c_str(), stdout);
      std::exit(0);
    }
    usage_error(std::string("unknown option ") + argv[optind - 1]);
  }
  // GNU getopt_long moves operands behind the options as it scans, so from optind on only operands
  // remain, even when an option followed the file name.
  const std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) usage_error("no FILE.lzma given");
  if (operands.size() > 2) usage_error("more than FILE.lzma and ROUNDS given");
  options o;
  o.file = operands[0];
  if (operands.size() == 2) {
    const std::optional<uint64_t> rounds = cli::parse_number(operands[1]);
    // An unparsable number is tested first, so the value is read only when there is one.
    if (!rounds || *rounds < 1 || *rounds > 1000000)
      usage_error("ROUNDS " + operands[1] + ": must be a number from 1 to 1000000");
    o.rounds = *rounds;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse_options(argc, argv);
  std::string error;
  // The payload cursor counts in 32 bits.
  const std::optional<std::vector<uint8_t>> read = cli::read_file(o.file, UINT32_MAX, &error);
  if (!read) {
    std::fprintf(stderr, "corvane-bench: %s\n", error.c_str());
    return exit_usage;
  }
  // read_file returns up to one byte more than its limit, so a size above the limit is how a file
  // that is too large shows itself.
  if (read->size() > UINT32_MAX) {
    std::fprintf(stderr, "corvane-bench: %s: larger than 4 GiB\n", o.file.c_str());
    return exit_refused;
  }
  // liblzma decodes the file as it is; ours gets the size stated in its copy.
  const std::vector<uint8_t>& file = *read;
  std::vector<uint8_t> stated = file;
  // A file that already states its size skips the extra decoding, and stated then remains an exact
  // copy of file.
  if (mkimage::size_unstated(file) &&
      !mkimage::state_decoded_size(stated, memory_map::max_unpacked_size, &error)) {
    std::fprintf(stderr, "corvane-bench: %s: %s\n", o.file.c_str(), error.c_str());
    return exit_refused;
  }

  payload_cursor cursor{};
  stream_props props{};
  uint32_t size = 0;
  // This parse, outside the timing, supplies the output size and the table dimensions for all
  // rounds. Size 0 is refused because both speeds would be 0 and their ratio 0 / 0.
  if (read_header(&cursor, &props, &size, stated.data(), stated.data() + stated.size()) !=
          header_ok ||
      size == 0) {
    std::fprintf(stderr, "corvane-bench: %s: not a .lzma stream of a size to decode\n",
                 o.file.c_str());
    return exit_refused;
  }
  // Allocated once before the loop, so no round pays for it in its time.
  std::vector<uint8_t> ours(size), theirs(size);
  std::vector<uint32_t> table(probs_entry_count(props.lc, props.lp));

  std::vector<double> ours_mbs, theirs_mbs;
  // Alternating the decoders within each round spreads a change in the machine's speed over both
  // sets of measurements.
  for (uint64_t round = 0; round < o.rounds; ++round) {
    auto start = clock_type::now();
    if (!decode_ours(stated, ours, table)) {
      std::fprintf(stderr, "corvane-bench: our decoder reports a data error\n");
      return exit_failure;
    }
    // Output bytes count, not compressed ones: 20000 bytes in 0.001 s are 0.02 / 0.001 = 20 MB/s.
    ours_mbs.push_back(size / 1e6 / seconds_since(start));

    start = clock_type::now();
    if (!decode_liblzma(file, theirs)) {
      std::fprintf(stderr, "corvane-bench: liblzma fails on this file\n");
      return exit_failure;
    }
    theirs_mbs.push_back(size / 1e6 / seconds_since(start));

    // Compared after both clocks have been read, so the check costs neither decoder any time.
    if (ours != theirs) {
      std::fprintf(stderr, "corvane-bench: the two outputs differ\n");
      return exit_failure;
    }
  }

  // The ratio divides the two medians, not the rounds pairwise; 50 against 100 MB/s prints 0.50,
  // and above 1 ours is faster.
  const double a = median(ours_mbs), b = median(theirs_mbs);
  std::printf("%s: %u bytes from %zu, lc %u lp %u pb %u, %llu rounds%s\n", o.file.c_str(), size,
              file.size(), props.lc, props.lp, props.pb, static_cast<unsigned long long>(o.rounds),
              stated == file ? "" : ", size unstated: decoded by liblzma up to its end marker");
  std::printf("corvane  %8.1f MB/s\n", a);
  std::printf("liblzma  %8.1f MB/s\n", b);
  std::printf("ratio %.2f\n", a / b);
  return 0;
}
