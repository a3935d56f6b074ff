// Streams made by liblzma decode to their input, byte for byte.
#include <gtest/gtest.h>

#include "tests/lzma/lzma_streams.h"
#include "tests/support/decoder_run.h"

namespace {

using test_support::decode_run;
using test_support::run_decoder;

using lzma_streams::bytes;
using lzma_streams::encoding;

struct corpus_entry {
  const char* name;
  bytes data;
};

const std::vector<corpus_entry>& small_corpus() {
  static const std::vector<corpus_entry> corpus = {
      {"empty", {}},
      {"one_byte", {0x42}},
      {"one_high_byte", {0xFF}},
      {"mips_code", lzma_streams::mips_code(6000)},
      {"text", lzma_streams::text(5000)},
      {"random", lzma_streams::random_bytes(1500, 1)},
      {"runs", lzma_streams::runs(6000)},
  };
  return corpus;
}

void expect_round_trip(const bytes& data, const encoding& e) {
  const bytes stream = lzma_streams::compress(data, e);
  const decode_run run = run_decoder(stream);
  ASSERT_EQ(run.header, header_ok);
  ASSERT_EQ(run.outcome, decode_success);
  ASSERT_EQ(run.out.size(), data.size());
  // Compare in one step, not byte by byte, to keep failures readable.
  ASSERT_TRUE(run.out == data) << "output differs";
}

TEST(differential, every_lc_lp_pb_liblzma_accepts) {
  int combinations = 0;
  for (uint32_t lc = 0; lc <= 8; ++lc) {
    for (uint32_t lp = 0; lp <= 4; ++lp) {
      for (uint32_t pb = 0; pb <= 4; ++pb) {
        if (!lzma_streams::encodable(lc, lp, pb)) continue;
        ++combinations;
        for (bool end_marker : {false, true}) {
          for (const auto& entry : small_corpus()) {
            SCOPED_TRACE(testing::Message() << entry.name << " lc " << lc << " lp " << lp
                                            << " pb " << pb << " end marker " << end_marker);
            encoding e;
            e.lc = lc;
            e.lp = lp;
            e.pb = pb;
            e.preset = 1;
            e.end_marker = end_marker;
            expect_round_trip(entry.data, e);
          }
        }
      }
    }
  }
  // lc + lp <= 4 with pb 0..4.
  EXPECT_EQ(combinations, 75);
}

struct big_case {
  const char* name;
  uint32_t lc, lp, pb;
  bool end_marker;
};

std::ostream& operator<<(std::ostream& out, const big_case& c) { return out << c.name; }

class differential_big : public testing::TestWithParam<big_case> {};

// Kernel-like properties over a few hundred KiB of real code, at the
// strongest preset, so that long matches and large distances occur.
TEST_P(differential_big, real_code_round_trips) {
  const big_case& c = GetParam();
  static const bytes code = lzma_streams::mips_code(768 << 10);
  encoding e;
  e.lc = c.lc;
  e.lp = c.lp;
  e.pb = c.pb;
  e.dict_size = 2u << 20;
  e.preset = 9;
  e.extreme = true;
  e.end_marker = c.end_marker;
  expect_round_trip(code, e);
}

INSTANTIATE_TEST_SUITE_P(cases, differential_big,
                         testing::Values(big_case{"kernel_props", 1, 2, 2, false},
                                         big_case{"default_props_end_marker", 3, 0, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream with an end marker decodes to the same bytes when the header
// states more than there is: the end marker ends it, and that is success.
TEST(differential, end_marker_before_the_stated_size_is_success) {
  const bytes data = lzma_streams::text(3000);
  encoding e;
  e.end_marker = true;
  bytes stream = lzma_streams::compress(data, e);
  const uint32_t stated = 3000 + 77;
  for (int i = 0; i < 4; ++i) stream[5 + i] = static_cast<uint8_t>(stated >> (8 * i));
  const decode_run run = run_decoder(stream);
  ASSERT_EQ(run.outcome, decode_success);
  ASSERT_EQ(run.out.size(), stated);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), run.out.begin()));
}

// A stated size below the stream's data is a data error: after that many
// bytes the stream goes on with more than an end marker. Nothing is written
// at or past the size (the output block is exactly sized).
TEST(differential, smaller_stated_size_is_a_data_error) {
  const bytes data = lzma_streams::mips_code(20000);
  bytes stream = lzma_streams::compress(data, encoding{});
  for (uint32_t stated : {0u, 1u, 999u, 12345u, 19999u}) {
    SCOPED_TRACE(stated);
    for (int i = 0; i < 4; ++i) stream[5 + i] = static_cast<uint8_t>(stated >> (8 * i));
    const decode_run run = run_decoder(stream);
    ASSERT_EQ(run.outcome, decode_data_error);
    ASSERT_EQ(run.out.size(), stated);
  }
}

}  // namespace
