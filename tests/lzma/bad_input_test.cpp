// Damaged streams: the decoder may fail or decode wrong bytes, but it never
// reads at or past the input limit nor writes at or past unpacked_size.
// Every run_decoder buffer is exactly sized, so ASan turns either into a
// failure.
#include <gtest/gtest.h>

#include <random>

#include "tests/lzma/lzma_streams.h"
#include "tests/support/decoder_run.h"

namespace {

using test_support::decode_run;
using test_support::run_decoder;

using lzma_streams::bytes;
using lzma_streams::encoding;

bytes real_stream(bool end_marker) {
  bytes data = lzma_streams::mips_code(12000);
  const bytes words = lzma_streams::text(4000);
  data.insert(data.end(), words.begin(), words.end());
  encoding e;
  e.lc = 1;
  e.lp = 2;
  e.pb = 2;
  e.end_marker = end_marker;
  return lzma_streams::compress(data, e);
}

TEST(bad_input, truncation_runs_out_of_input) {
  for (bool end_marker : {false, true}) {
    const bytes stream = real_stream(end_marker);
    const decode_run whole = run_decoder(stream);
    ASSERT_EQ(whole.outcome, decode_success);
    for (size_t length = lzma_header_size; length < stream.size(); length += 7) {
      SCOPED_TRACE(testing::Message() << "length " << length << " end marker " << end_marker);
      const bytes cut(stream.begin(), stream.begin() + length);
      const decode_run run = run_decoder(cut);
      ASSERT_EQ(run.header, header_ok);
      // Up to the last few bytes every cut removes input that the decoding
      // needs; the last few may be unneeded flush bytes.
      if (length + 5 <= stream.size()) {
        EXPECT_EQ(run.outcome, decode_data_error);
      } else if (run.outcome == decode_success && !end_marker) {
        EXPECT_TRUE(run.out == whole.out);
      }
    }
  }
}

TEST(bad_input, bit_flips_never_leave_the_buffers) {
  const bytes stream = real_stream(false);
  std::mt19937 gen(3);
  int errors = 0;
  for (int i = 0; i < 1500; ++i) {
    bytes damaged = stream;
    const size_t at = lzma_header_size + gen() % (stream.size() - lzma_header_size);
    damaged[at] ^= static_cast<uint8_t>(1u << (gen() % 8));
    if (i % 3 == 0) damaged[lzma_header_size + gen() % 64] ^= 0x10;
    const decode_run run = run_decoder(damaged);
    ASSERT_EQ(run.header, header_ok);
    if (run.outcome == decode_data_error) ++errors;
  }
  // Most damage is detected; the rest decodes to something, harmlessly.
  EXPECT_GT(errors, 0);
}

// Random bodies under every kind of properties, largest table included.
TEST(bad_input, random_bodies_under_any_properties) {
  std::mt19937 gen(5);
  for (uint32_t props_byte : {0u, 0x5Du, 0x6Du, 44u, 180u, 224u}) {
    for (int i = 0; i < (props_byte == 224 ? 3 : 40); ++i) {
      bytes stream = lzma_streams::random_bytes(13 + gen() % 3000, static_cast<uint32_t>(gen()));
      stream[0] = static_cast<uint8_t>(props_byte);
      const uint32_t size = gen() % 20000;
      for (int k = 0; k < 8; ++k) stream[5 + k] = k < 4 ? static_cast<uint8_t>(size >> (8 * k)) : 0;
      const decode_run run = run_decoder(stream);
      ASSERT_EQ(run.header, header_ok);
      ASSERT_EQ(run.out.size(), size);
    }
  }
}

}  // namespace
