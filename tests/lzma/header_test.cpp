// The header reader and the table set-up.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lzma/lzma.h"

namespace {

// One payload and what read_header must report for it. The payload has at least the 13 header
// bytes; shorter ones have a test of their own.
struct header_case {
  const char* name;
  std::vector<uint8_t> payload;
  header_outcome outcome;
  // Compared only when the outcome is header_ok; the zeros in rejected rows are not looked at.
  uint32_t lc, lp, pb;
  // Compared for every outcome. It is the low half of the size field, lowest byte first: F1 1C 7B
  // 00 gives 0x007B1CF1, which is 8068337.
  uint32_t unpacked_size;
};

// Lets GoogleTest show a failing parameter by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const header_case& c) { return out << c.name; }

// Each payload carries a few body bytes behind the header, which the reader
// must leave alone.
const header_case header_cases[] = {
    {"payload_at_hand",
     {0x6D, 0x00, 0x00, 0x20, 0x00, 0xF1, 0x1C, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA},
     header_ok, 1, 2, 2, 8068337},
    {"props_5d", {0x5D, 1, 2, 3, 4, 9, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}, header_ok, 3, 0, 2, 9},
    {"props_00", {0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, header_ok, 0, 0, 0, 1},
    {"props_e0_largest", {0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0}, header_ok, 8, 4,
     4, 2},
    // The size is taken even when the properties are then rejected.
    {"props_e1_rejected", {0xE1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}, header_bad_properties, 0,
     0, 0, 7},
    {"props_ff_rejected", {0xFF, 0, 0, 0, 0, 0x80, 0x81, 0xFE, 0xFF, 0, 0, 0, 0},
     header_bad_properties, 0, 0, 0, 0xFFFE8180},
    // A high half other than 0 is refused after the properties test; the
    // low half is still taken. Each of its four bytes counts.
    {"size_2_32_plus_5", {0x5D, 0, 0, 0, 0, 0x05, 0, 0, 0, 0x01, 0, 0, 0, 0},
     header_size_too_large, 0, 0, 0, 5},
    {"size_high_byte_only", {0x5D, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x80},
     header_size_too_large, 0, 0, 0, 16},
    {"unknown_size_all_ones",
     {0x5D, 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0},
     header_size_too_large, 0, 0, 0, 0xFFFFFFFF},
    {"props_e1_before_the_high_half", {0xE1, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
     header_bad_properties, 0, 0, 0, 7},
    // High bytes must come back as 128..255, not sign-extended.
    {"high_bytes", {0xD3, 0x80, 0x90, 0xA0, 0xB0, 0x80, 0xC1, 0xE2, 0xFF, 0, 0, 0, 0},
     header_ok, 4, 3, 4, 0xFFE2C180},
};

class header_reader : public testing::TestWithParam<header_case> {};

// The cursor and the size are checked for rejected headers as well, because the reader consumes
// the whole header before it judges the properties.
TEST_P(header_reader, takes_13_bytes_then_tests_the_properties) {
  const header_case& c = GetParam();
  // Exactly sized, so that a read past the payload is an ASan report.
  auto bytes = std::make_unique<uint8_t[]>(c.payload.size());
  std::copy(c.payload.begin(), c.payload.end(), bytes.get());
  const uint8_t* start = bytes.get();
  const uint8_t* end = start + c.payload.size();

  payload_cursor cursor{};
  // Sentinels: a rejected header leaves the properties untouched.
  stream_props props{99, 99, 99, nullptr};
  // No row expects this value, so a size that was never stored shows up.
  uint32_t unpacked_size = 0x12345678;
  EXPECT_EQ(read_header(&cursor, &props, &unpacked_size, start, end), c.outcome);

  // Holds for each row, whatever its outcome: the cursor stands on the first body byte, or at the
  // end when there is no body.
  EXPECT_EQ(cursor.next, start + lzma_header_size);
  EXPECT_EQ(cursor.remaining, c.payload.size() - lzma_header_size);
  EXPECT_EQ(unpacked_size, c.unpacked_size);
  if (c.outcome == header_ok) {
    EXPECT_EQ(props.lc, c.lc);
    EXPECT_EQ(props.lp, c.lp);
    EXPECT_EQ(props.pb, c.pb);
  } else {
    EXPECT_EQ(props.lc, 99u);
    EXPECT_EQ(props.lp, 99u);
    EXPECT_EQ(props.pb, 99u);
  }
}

// The row names become parts of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, header_reader, testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte packs three digits of mixed radix. For 0x6D, 109 = 2 * 45 + 2 * 9 + 1, so pb is 2, lp
// is 2 and lc is 1.
TEST(header_reader, every_accepted_properties_byte_splits_by_45_and_9) {
  uint8_t payload[lzma_header_size] = {};
  for (uint32_t d = 0; d < lzma_properties_limit; ++d) {
    payload[0] = static_cast<uint8_t>(d);
    payload_cursor cursor{};
    stream_props props{};
    uint32_t size = 0;
    ASSERT_EQ(read_header(&cursor, &props, &size, payload, payload + sizeof payload), header_ok);
    // The sum alone would also accept lc 9 with lp 0 for the byte 9; the range checks below leave
    // lc 0 with lp 1 as the one answer.
    EXPECT_EQ(props.lc + 9 * props.lp + 45 * props.pb, d);
    EXPECT_LE(props.lc, 8u);
    EXPECT_LE(props.lp, 4u);
    EXPECT_LE(props.pb, 4u);
  }
}

// The two headers differ only in bytes 1 to 4, from all zeros to all ones, and must give the same
// outcome, size and properties.
TEST(header_reader, dictionary_size_plays_no_part) {
  const uint8_t a[] = {0x5D, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t b[] = {0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0};
  payload_cursor ca{}, cb{};
  stream_props pa{}, pb{};
  uint32_t sa = 0, sb = 0;
  EXPECT_EQ(read_header(&ca, &pa, &sa, a, a + sizeof a), header_ok);
  EXPECT_EQ(read_header(&cb, &pb, &sb, b, b + sizeof b), header_ok);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(pa.lc, pb.lc);
  EXPECT_EQ(pa.lp, pb.lp);
  EXPECT_EQ(pa.pb, pb.pb);
}

// A short payload still sets the cursor, to the start and the full length, but the size and the
// properties keep their earlier values.
TEST(header_reader, short_payload_is_its_own_outcome_and_reads_nothing) {
  for (uint32_t length = 0; length < lzma_header_size; ++length) {
    SCOPED_TRACE(length);
    // An exactly sized buffer (one byte for the empty case, pointing past it).
    auto bytes = std::make_unique<uint8_t[]>(length + 1);
    // With length 0 this is one past the block, so reading even a single byte is an ASan report.
    const uint8_t* start = bytes.get() + 1;
    if (length > 0) start = bytes.get();
    payload_cursor cursor{};
    stream_props props{7, 7, 7, nullptr};
    uint32_t size = 0xABCD;
    EXPECT_EQ(read_header(&cursor, &props, &size, start, start + length), header_too_short);
    EXPECT_EQ(cursor.next, start);
    EXPECT_EQ(cursor.remaining, length);
    EXPECT_EQ(size, 0xABCDu);
    EXPECT_EQ(props.lc, 7u);
  }
}

TEST(payload_next_byte, takes_one_byte_and_moves_the_cursor) {
  const uint8_t bytes[] = {0x7F, 0x80, 0xFF};
  // The count comes first in the initialiser, then the pointer.
  payload_cursor cursor{3, bytes};
  EXPECT_EQ(payload_next_byte(&cursor), 0x7Fu);
  // 0x80 must come back as 128: a signed byte would widen to 0xFFFFFF80.
  EXPECT_EQ(payload_next_byte(&cursor), 128u);
  EXPECT_EQ(payload_next_byte(&cursor), 255u);
  EXPECT_EQ(cursor.remaining, 0u);
  EXPECT_EQ(cursor.next, bytes + 3);
}

// The entry counts are written out rather than computed, so they check probs_entry_count
// independently. They fit 1846 + (768 << (lc + lp)): for lc 1 and lp 2 that is 1846 + 6144 = 7990.
struct table_case {
  uint32_t lc, lp, entries;
};

// This text is also the test name, through PrintToStringParamName, so it may hold only letters,
// digits and underscores.
std::ostream& operator<<(std::ostream& out, const table_case& c) {
  return out << "lc" << c.lc << "_lp" << c.lp;
}

class table_setup : public testing::TestWithParam<table_case> {};

TEST_P(table_setup, fills_every_entry_with_one_half_and_nothing_more) {
  const table_case& c = GetParam();
  EXPECT_EQ(probs_entry_count(c.lc, c.lp), c.entries);
  // One guard word behind the table must stay as it is.
  std::vector<uint32_t> table(c.entries + 1, 0xDEADBEEF);
  // The 2 is pb, which has no part in the table's size: probs_entry_count takes just lc and lp.
  stream_props props{c.lc, c.lp, 2, nullptr};
  lzma_table_setup(&props, table.data());
  // The set-up keeps a pointer to the caller's table, so the table must outlive the use of props.
  EXPECT_EQ(props.probs, table.data());
  // 1024 is one half on LZMA's 11-bit probability scale, where 2048 stands for one. The assertion
  // stops at the first wrong entry instead of reporting up to three million.
  for (uint32_t i = 0; i < c.entries; ++i) ASSERT_EQ(table[i], 1024u) << i;
  EXPECT_EQ(table[c.entries], 0xDEADBEEF);
}

// The smallest table, a middle one, and the one for the largest lc and lp the header can carry.
INSTANTIATE_TEST_SUITE_P(sizes, table_setup,
                         testing::Values(table_case{0, 0, 2614}, table_case{1, 2, 7990},
                                         table_case{8, 4, 3147574}),
                         testing::PrintToStringParamName());

}  // namespace
