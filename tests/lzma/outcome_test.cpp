// The decoder's verdict on a stream whose end does not match its header:
// sizes stated exactly, too small or too large, with and without an end
// marker, the size field's high half, the ignored first body byte, bytes
// after the stream; and every single-bit flip of a small real stream.
#include <gtest/gtest.h>

#include <functional>

#include "tests/lzma/lzma_streams.h"
#include "tests/support/decoder_run.h"

namespace {

using test_support::decode_run;
using test_support::run_decoder;

using lzma_streams::bytes;

const lzma_streams::kept_streams& kept() { return lzma_streams::real_code_streams(); }

using lzma_streams::set_size_field;

struct outcome_case {
  const char* name;
  bool end_marker;  // which of the two streams
  std::function<void(bytes&, uint64_t size)> change;
  header_outcome header;
  decode_outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const outcome_case& c) { return out << c.name; }

const outcome_case outcome_cases[] = {
    {"exact_size", false, nullptr, header_ok, decode_success},
    {"end_marker_right_after_the_size", true, nullptr, header_ok, decode_success},
    {"end_marker_one_before_the_size", true, [](bytes& s, uint64_t n) { set_size_field(s, n + 1); },
     header_ok, decode_success},
    {"end_marker_far_before_the_size", true,
     [](bytes& s, uint64_t n) { set_size_field(s, n + 5000); }, header_ok, decode_success},
    {"size_one_smaller", false, [](bytes& s, uint64_t n) { set_size_field(s, n - 1); }, header_ok,
     decode_data_error},
    {"size_one_smaller_end_marker", true, [](bytes& s, uint64_t n) { set_size_field(s, n - 1); },
     header_ok, decode_data_error},
    {"size_one_larger", false, [](bytes& s, uint64_t n) { set_size_field(s, n + 1); }, header_ok,
     decode_data_error},
    {"size_0", false, [](bytes& s, uint64_t) { set_size_field(s, 0); }, header_ok,
     decode_data_error},
    {"high_half_1", false, [](bytes& s, uint64_t n) { set_size_field(s, n | 1ull << 32); },
     header_size_too_large, decode_success},
    {"high_half_1_low_half_0", false, [](bytes& s, uint64_t) { set_size_field(s, 1ull << 32); },
     header_size_too_large, decode_success},
    {"high_half_all_ones", true,
     [](bytes& s, uint64_t n) { set_size_field(s, n | 0xFFFFFFFFull << 32); },
     header_size_too_large, decode_success},
    {"unknown_size", true, [](bytes& s, uint64_t) { set_size_field(s, ~0ull); },
     header_size_too_large, decode_success},
    {"first_body_byte_ff", false, [](bytes& s, uint64_t) { s[lzma_header_size] = 0xFF; },
     header_ok, decode_success},
    {"first_body_byte_80_end_marker", true, [](bytes& s, uint64_t) { s[lzma_header_size] = 0x80; },
     header_ok, decode_success},
    {"trailing_garbage", false,
     [](bytes& s, uint64_t) { s.insert(s.end(), {0xFF, 0x00, 0x5A, 0xA5, 0xFF, 0xFF, 0x01}); },
     header_ok, decode_success},
    {"trailing_garbage_end_marker", true,
     [](bytes& s, uint64_t) { s.insert(s.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}); },
     header_ok, decode_success},
    {"trailing_garbage_early_end_marker", true,
     [](bytes& s, uint64_t n) {
       set_size_field(s, n + 3);
       s.insert(s.end(), 64, 0xC3);
     },
     header_ok, decode_success},
};

class stream_end : public testing::TestWithParam<outcome_case> {};

// A success holds the stream's bytes; the output block is exactly sized, so
// nothing is written at or past the stated size on any outcome.
TEST_P(stream_end, decides_as_designed) {
  const outcome_case& c = GetParam();
  bytes stream = c.end_marker ? kept().with_end_marker : kept().plain;
  const bytes& data = kept().data;
  if (c.change) c.change(stream, data.size());
  const decode_run run = run_decoder(stream);
  ASSERT_EQ(run.header, c.header);
  if (c.header != header_ok) return;
  EXPECT_EQ(run.outcome, c.outcome);
  if (run.outcome == decode_success) {
    ASSERT_GE(run.out.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), run.out.begin())) << "output differs";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stream_end, testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every single-bit flip of the body: a data error, or a success with the
// right bytes (the first body byte carries nothing; a last byte that the
// closing does not read may change), or a success with the bytes liblzma
// decodes too: a flip in the first code bytes can make a well-formed stream
// of other bytes, which no decoder can tell. Never wrong bytes that the
// reference refuses.
TEST(flip_sweep, no_flip_of_the_body_decodes_to_wrong_bytes) {
  struct {
    const char* name;
    const bytes& stream;
    uint64_t stated;
  } sweeps[] = {
      {"no end marker", kept().plain, kept().data.size()},
      {"end marker right after the size", kept().with_end_marker, kept().data.size()},
      {"end marker before the size", kept().with_end_marker, kept().data.size() + 9},
  };
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.name);
    bytes stream = sweep.stream;
    set_size_field(stream, sweep.stated);
    ASSERT_EQ(run_decoder(stream).outcome, decode_success);
    for (size_t at = lzma_header_size; at < stream.size(); ++at) {
      for (uint32_t bit = 0; bit < 8; ++bit) {
        bytes flipped = stream;
        flipped[at] ^= static_cast<uint8_t>(1u << bit);
        const decode_run run = run_decoder(flipped);
        if (run.outcome != decode_success) continue;
        const bool right = std::equal(kept().data.begin(), kept().data.end(), run.out.begin());
        if (right) continue;
        // liblzma refuses an end marker before the stated size as such.
        const auto reference = sweep.stated == kept().data.size()
                                   ? lzma_streams::reference_decode(flipped)
                                   : lzma_streams::reference_decode_to_end_marker(flipped);
        ASSERT_TRUE(reference && std::equal(reference->begin(), reference->end(), run.out.begin()))
            << "byte " << at << " bit " << bit << " decodes to wrong bytes";
      }
    }
  }
}

}  // namespace
