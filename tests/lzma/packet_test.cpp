// Packet-level edges of the decoder: first packets, distance checks, length
// boundaries, cuts at the unpacked size, the moves of the remembered
// distances, the end marker, matched literals and every lc/lp/pb.
#include <gtest/gtest.h>

#include <string>

#include "tests/lzma/packet_encoder.h"
#include "tests/lzma/random_packets.h"
#include "tests/support/decoder_run.h"

namespace packets {
namespace {

using test_support::decode_run;
using test_support::run_decoder;

// What the output area holds before decoding.
constexpr uint8_t fill = test_support::decoder_options{}.fill;
constexpr uint32_t pos_slot = 432;
constexpr uint32_t spec_pos = 688;
constexpr uint32_t len_coder = 818;
constexpr uint32_t rep_len_coder = 1332;
constexpr uint32_t literal_group = 1846;

stream_params props(uint32_t lc, uint32_t lp, uint32_t pb) {
  stream_params params;
  params.lc = lc;
  params.lp = lp;
  params.pb = pb;
  return params;
}

std::vector<packet> literals(const std::string& text) {
  std::vector<packet> list;
  for (char c : text) list.push_back(literal(static_cast<uint8_t>(c)));
  return list;
}

std::vector<packet> operator+(std::vector<packet> a, const std::vector<packet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Encodes, decodes, and checks output, table and input use against the
// encoder: the stream decodes, and one byte shorter it does not. A closing
// end marker comes one byte before the header's size.
decode_run expect_round_trip(const stream_params& params, const std::vector<packet>& list) {
  packet_encoder encoder(params.lc, params.lp, params.pb);
  encoder.add(list);
  bool marker = !list.empty() && list.back().kind == packet_kind::end_marker;
  std::vector<uint8_t> stream =
      lzma_header(properties_byte(params.lc, params.lp, params.pb), params.dictionary_size,
                  encoder.output().size() + (marker ? 1 : 0));
  std::vector<uint8_t> body = encoder.finish();
  stream.insert(stream.end(), body.begin(), body.end());
  decode_run run = run_decoder(stream);
  EXPECT_EQ(run.outcome, decode_success);
  if (marker) {
    EXPECT_EQ(run.out.back(), fill) << "written past the end marker";
    run.out.pop_back();
  }
  EXPECT_TRUE(run.out == encoder.output()) << "output differs";
  EXPECT_TRUE(run.table == encoder.probabilities()) << "table differs";
  stream.pop_back();
  EXPECT_EQ(run_decoder(stream).outcome, decode_data_error) << "a byte less still decodes";
  return run;
}

// The decoder's verdict on `list` with the header's size set to `size`.
decode_run decode_with_size(const std::vector<packet>& list, uint64_t size,
                            std::vector<uint8_t>* expected = nullptr,
                            stream_params params = stream_params{}) {
  params.size_field = size;
  return run_decoder(encode_packets(params, list, expected));
}

bool untouched_from(const decode_run& run, size_t from) {
  return std::all_of(run.out.begin() + from, run.out.end(), [](uint8_t b) { return b == fill; });
}

TEST(packets, first_packet) {
  struct {
    const char* name;
    packet first;
    decode_outcome expected;
  } cases[] = {
      {"new match", match(2, 0), decode_data_error},
      {"long new match", match(273, 0), decode_data_error},
      {"rep0 match", rep(0, 2), decode_data_error},
      {"rep1 match", rep(1, 2), decode_data_error},
      {"rep2 match", rep(2, 2), decode_data_error},
      {"rep3 match", rep(3, 2), decode_data_error},
      {"short rep", short_rep(), decode_data_error},
      {"end marker", end_marker(), decode_success},
      {"end marker after length 273", end_marker(273), decode_success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decode_run run = decode_with_size({c.first}, 8);
    EXPECT_EQ(run.outcome, c.expected);
    EXPECT_TRUE(untouched_from(run, 0)) << "nothing may be written";
  }
}

TEST(packets, distance_check) {
  struct {
    const char* name;
    std::vector<packet> list;
    decode_outcome expected;
    std::string output;  // the bytes written
  } cases[] = {
      {"distance 3 after four literals",
       literals("abcd") + std::vector{match(3, 3), end_marker()},
       decode_success, "abcdabc"},
      {"distance 4 after four literals", literals("abcd") + std::vector{match(3, 4)},
       decode_data_error, "abcd"},
      {"distance 0xFFFFFFFE", literals("abcd") + std::vector{match(2, 0xFFFFFFFE)},
       decode_data_error, "abcd"},
      {"distance 0xFFFFFFFE, long", literals("abcd") + std::vector{match(273, 0xFFFFFFFE)},
       decode_data_error, "abcd"},
      {"rep2 still 1 reaches back 1",
       literals("ab") + std::vector{match(2, 1), rep(2, 2), end_marker()},
       decode_success, "ababbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decode_run run = decode_with_size(c.list, 16);
    EXPECT_EQ(run.outcome, c.expected);
    EXPECT_EQ(std::string(run.out.begin(), run.out.begin() + c.output.size()), c.output);
    EXPECT_TRUE(untouched_from(run, c.output.size()));
  }
}

TEST(packets, overlapping_copy_of_273) {
  decode_run run = expect_round_trip(stream_params{}, {literal(0x42), match(273, 0)});
  EXPECT_EQ(run.out, std::vector<uint8_t>(274, 0x42));
}

// Lengths at the borders of the three length trees, for new and rep
// matches; the two choice entries show which tree was taken.
TEST(packets, length_boundaries) {
  struct {
    uint32_t length;
    uint32_t choice, choice2;  // the entries after one match
  } cases[] = {{2, 1056, 1024},  {9, 1056, 1024},  {10, 992, 1056},
               {17, 992, 1056}, {18, 992, 992}, {273, 992, 992}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    decode_run run =
        expect_round_trip(stream_params{}, literals("xyz") + std::vector{match(c.length, 2)});
    EXPECT_EQ(run.out.size(), 3 + c.length);
    EXPECT_EQ(run.table[len_coder], c.choice);
    EXPECT_EQ(run.table[len_coder + 1], c.choice2);
    EXPECT_EQ(run.table[rep_len_coder], 1024u);
    run = expect_round_trip(stream_params{}, literals("xyz") + std::vector{rep(0, c.length)});
    EXPECT_EQ(run.table[rep_len_coder], c.choice);
    EXPECT_EQ(run.table[rep_len_coder + 1], c.choice2);
    EXPECT_EQ(run.table[len_coder], 1024u);
  }
}

// The length picks the PosSlot tree: lengths 2, 3, 4 trees 0, 1, 2, longer
// ones tree 3.
TEST(packets, distance_tree_per_length) {
  struct {
    uint32_t length, tree;
  } cases[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 3}, {273, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    decode_run run =
        expect_round_trip(stream_params{}, literals("abcdefgh") + std::vector{match(c.length, 0)});
    for (uint32_t tree = 0; tree < 4; ++tree) {
      EXPECT_EQ(run.table[pos_slot + 64 * tree + 1] != 1024, tree == c.tree) << "tree " << tree;
    }
  }
}

// Distances at the slot borders, and the SpecPos and Align entries that each
// one adapts (all others of the two groups stay at 1024). Reverse trees take
// the lowest bit first; direct bits touch no entry.
TEST(packets, distance_slots) {
  struct {
    uint32_t distance;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // index, value
  } cases[] = {
      {0, {}},
      {3, {}},
      {4, {{688, 1056}}},
      {5, {{688, 992}}},
      {6, {{689, 1056}}},
      {9, {{690, 992}, {692, 1056}}},  // slot 6, bits 1 then 0
      {127, {{771, 992}, {773, 992}, {777, 992}, {785, 992}, {801, 992}}},
      {128, {{803, 1056}, {804, 1056}, {806, 1056}, {810, 1056}}},  // slot 14: Align only
      {191, {{803, 992}, {805, 992}, {809, 992}, {817, 992}}},
  };
  std::vector<packet> prefix;
  for (int i = 0; i < 200; ++i) prefix.push_back(literal(static_cast<uint8_t>(i)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    decode_run run = expect_round_trip(stream_params{}, prefix + std::vector{match(2, c.distance)});
    std::vector<uint32_t> expected(run.table.begin() + spec_pos, run.table.begin() + len_coder);
    std::fill(expected.begin(), expected.end(), 1024);
    for (auto [index, value] : c.entries) expected[index - spec_pos] = value;
    EXPECT_EQ(std::vector<uint32_t>(run.table.begin() + spec_pos, run.table.begin() + len_coder),
              expected);
  }
}

// Every kind of copy (byte by byte, two 16-bit moves, 4-byte words with an
// exact last word) ending exactly at the header's size writes up to it and
// no further (the output block is exactly sized). One byte less and the
// match runs past the size: a data error before any byte of it is written.
TEST(packets, copy_ends_at_unpacked_size) {
  const std::vector<packet> prefix = literals("abcdefghij");
  for (uint32_t rep0 : {1u, 2u, 3u, 4u, 5u, 9u}) {
    for (uint32_t length : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 100u, 273u}) {
      SCOPED_TRACE(testing::Message() << "rep0 " << rep0 << " length " << length);
      const std::vector<packet> list = prefix + std::vector{match(length, rep0 - 1)};
      std::vector<uint8_t> expected;
      const uint32_t size = static_cast<uint32_t>(prefix.size()) + length;
      decode_run run = decode_with_size(list, size, &expected);
      EXPECT_EQ(run.outcome, decode_success);
      EXPECT_TRUE(run.out == expected);
      run = decode_with_size(list + std::vector{end_marker()}, size);
      EXPECT_EQ(run.outcome, decode_success);
      EXPECT_TRUE(run.out == expected);
      for (bool marker : {false, true}) {
        run = decode_with_size(marker ? list + std::vector{end_marker()} : list, size - 1);
        EXPECT_EQ(run.outcome, decode_data_error);
        EXPECT_TRUE(untouched_from(run, prefix.size()));
      }
    }
  }
}

// After four new matches (distances 40, 45, 50, 55) the remembered distances
// are (55, 50, 45, 40). One packet moves them; four rep3 matches then show
// the new order from the back: each one copies from rep3 and brings it to
// the front.
TEST(packets, rep_moves) {
  struct {
    const char* name;
    packet move;
    uint32_t source;              // the distance the move copies from
    std::vector<uint32_t> order;  // rep0..rep3 after the move
  } cases[] = {
      {"rep0", rep(0, 2), 55, {55, 50, 45, 40}},
      {"short rep", short_rep(), 55, {55, 50, 45, 40}},
      {"rep1", rep(1, 2), 50, {50, 55, 45, 40}},
      {"rep2", rep(2, 2), 45, {45, 55, 50, 40}},
      {"rep3", rep(3, 2), 40, {40, 55, 50, 45}},
  };
  std::vector<uint8_t> prefix;
  std::vector<packet> setup;
  for (int i = 0; i < 100; ++i) {
    prefix.push_back(static_cast<uint8_t>(i));
    setup.push_back(literal(static_cast<uint8_t>(i)));
  }
  for (uint32_t distance : {40u, 45u, 50u, 55u}) setup.push_back(match(2, distance));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<packet> list = setup;
    list.push_back(c.move);
    for (int i = 0; i < 4; ++i) list.push_back(rep(3, 2));
    // The bytes expected, copied by hand from the distances above.
    std::vector<uint8_t> expected = prefix;
    auto copy = [&expected](uint32_t distance, uint32_t length) {
      for (uint32_t i = 0; i < length; ++i) {
        expected.push_back(expected[expected.size() - 1 - distance]);
      }
    };
    for (uint32_t distance : {40u, 45u, 50u, 55u}) copy(distance, 2);
    copy(c.source, c.move.kind == packet_kind::short_rep ? 1 : 2);
    for (int i = 3; i >= 0; --i) copy(c.order[i], 2);
    decode_run run = expect_round_trip(stream_params{}, list);
    EXPECT_EQ(run.out, expected);
  }
}

TEST(packets, end_marker_before_the_size) {
  for (uint32_t length : {2u, 5u, 200u, 273u}) {
    SCOPED_TRACE(length);
    std::vector<packet> list = literals("abc") + std::vector{match(4, 2), end_marker(length)};
    decode_run run = decode_with_size(list, 64);
    EXPECT_EQ(run.outcome, decode_success);
    EXPECT_EQ(std::string(run.out.begin(), run.out.begin() + 7), "abcabca");
    EXPECT_TRUE(untouched_from(run, 7));
  }
  // Reached exactly at the size, the end marker behind it closes the stream.
  decode_run run = decode_with_size(literals("abc") + std::vector{end_marker()}, 3);
  EXPECT_EQ(run.outcome, decode_success);
  EXPECT_EQ(std::string(run.out.begin(), run.out.end()), "abc");
}

// "AB" then a match of distance 1 leaves the match byte 'A' (0x41) for the
// next literal. lc 0, lp 0: every literal uses the block at literal_group.
TEST(packets, matched_literal) {
  constexpr uint32_t block = literal_group;
  struct {
    const char* name;
    uint8_t byte;
    // Entries after decoding: the first matched decision (node 1, match bit
    // 0), the second one if the first agreed (node 2, match bit 1), and the
    // plain node 3 that a mismatch at the first bit falls back to.
    uint32_t first, second, plain3;
  } cases[] = {
      {"equal to the match byte", 0x41, 1056, 992, 1024},
      {"mismatch at the first bit", 0xC1, 992, 1024, 992},
      {"mismatch at the last bit", 0x40, 1056, 992, 1024},
      {"mismatch in the middle", 0x49, 1056, 992, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The literal after the matched one takes the plain path again ('C'
    // keeps off node 3).
    std::vector<packet> list =
        literals("AB") + std::vector{match(2, 1), literal(c.byte), literal('C')};
    decode_run run = expect_round_trip(props(0, 0, 0), list);
    EXPECT_EQ(run.table[block + 256 + 1], c.first);
    EXPECT_EQ(run.table[block + 512 + 2], c.second);
    EXPECT_EQ(run.table[block + 3], c.plain3);
  }
  // After a short rep and after a rep match, too.
  expect_round_trip(props(0, 0, 0), literals("AB") + std::vector{short_rep(), literal('C')});
  expect_round_trip(props(0, 0, 0), literals("ABC") + std::vector{rep(0, 3), literal('D')});
}

// Packets at every position modulo 16: pb decides how many of the sixteen
// LenLow trees and IsMatch columns come into use.
TEST(packets, position_bits) {
  std::vector<packet> list{literal('a')};
  for (int i = 0; i < 16; ++i) {
    list.push_back(match(2, 0));
    list.push_back(literal('b'));
  }
  for (uint32_t pb : {0u, 2u, 4u}) {
    SCOPED_TRACE(pb);
    decode_run run = expect_round_trip(props(3, 0, pb), list);
    for (uint32_t pos_state = 0; pos_state < 16; ++pos_state) {
      bool used = pos_state < (1u << pb);
      EXPECT_EQ(run.table[len_coder + 2 + 8 * pos_state + 1] != 1024, used) << pos_state;
      EXPECT_EQ(run.table[7 * 16 + pos_state] != 1024, used) << pos_state;  // IsMatch, state 7
    }
  }
}

struct props_case {
  uint32_t lc, lp, pb;
};

std::ostream& operator<<(std::ostream& out, const props_case& c) {
  return out << "lc" << c.lc << "_lp" << c.lp << "_pb" << c.pb;
}

class random_round_trip : public testing::TestWithParam<props_case> {};

TEST_P(random_round_trip, decodes_as_encoded) {
  stream_params params = props(GetParam().lc, GetParam().lp, GetParam().pb);
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::vector<packet> list = random_packets(seed, 2000);
    expect_round_trip(params, list);
    list.push_back(end_marker(2 + seed * 20));
    expect_round_trip(params, list);
  }
}

INSTANTIATE_TEST_SUITE_P(props, random_round_trip,
                         testing::Values(props_case{0, 0, 0}, props_case{3, 0, 2},
                                         props_case{1, 2, 2}, props_case{0, 4, 0},
                                         props_case{8, 0, 0}, props_case{8, 0, 4},
                                         props_case{4, 4, 4}, props_case{8, 4, 4}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace packets
