// corvane-bench FILE.lzma [ROUNDS]: our decoder against liblzma's
// lzma_alone_decoder on the same file, alternating, in one run. Prints the
// median MB/s of each (output bytes per second) and `ratio N.NN`, ours over
// liblzma's.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzma/lzma.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list in round order. An even count averages the two
// middle values: v[1] and v[2] for four rounds. The list must not be empty, which main ensures by
// rejecting ROUNDS below 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The caller must size out for the length the header states and table for its lc and lp; main does
// so from the same file. Header reading and table setup are part of the timed call in every round.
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
  // LZMA_OK counts too, provided the output is full: liblzma can store the last byte before it has
  // confirmed the end of the stream.
  return (ret == LZMA_STREAM_END || ret == LZMA_OK) && whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: corvane-bench FILE.lzma [ROUNDS]\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number, so the check below rejects that as well. An odd
  // default makes the median one of the measured values.
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 9;
  if (rounds < 1) {
    std::fprintf(stderr, "corvane-bench: ROUNDS must be at least 1\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "corvane-bench: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};

  payload_cursor cursor{};
  stream_props props{};
  uint32_t size = 0;
  if (read_header(&cursor, &props, &size, file.data(), file.data() + file.size()) != header_ok ||
      size == 0xFFFFFFFF) {
    std::fprintf(stderr, "corvane-bench: %s: not a .lzma stream of known size\n", argv[1]);
    return 1;
  }
  // Allocated and zero-filled once, before any clock starts, so neither decoder is charged for the
  // first touch of its output pages.
  std::vector<uint8_t> ours(size), theirs(size);
  std::vector<uint32_t> table(probs_entry_count(props.lc, props.lp));

  std::vector<double> ours_mbs, theirs_mbs;
  for (int round = 0; round < rounds; ++round) {
    auto start = clock_type::now();
    if (!decode_ours(file, ours, table)) {
      std::fprintf(stderr, "corvane-bench: our decoder reports a data error\n");
      return 1;
    }
    // Decimal megabytes of output per second: 50,000,000 bytes in 0.5 s give 100.
    ours_mbs.push_back(size / 1e6 / seconds_since(start));

    start = clock_type::now();
    if (!decode_liblzma(file, theirs)) {
      std::fprintf(stderr, "corvane-bench: liblzma fails on this file\n");
      return 1;
    }
    theirs_mbs.push_back(size / 1e6 / seconds_since(start));

    // Compared after both times are taken, so the check slows neither figure.
    if (ours != theirs) {
      std::fprintf(stderr, "corvane-bench: the two outputs differ\n");
      return 1;
    }
  }

  const double a = median(ours_mbs), b = median(theirs_mbs);
  std::printf("%s: %u bytes from %zu, lc %u lp %u pb %u, %d rounds\n", argv[1], size, file.size(),
              props.lc, props.lp, props.pb, rounds);
  std::printf("corvane  %8.1f MB/s\n", a);
  std::printf("liblzma  %8.1f MB/s\n", b);
  // Divides the medians rather than taking a median of per-round ratios; above 1, ours is faster.
  std::printf("ratio %.2f\n", a / b);
  return 0;
}
