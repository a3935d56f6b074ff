// The range decoder's edges: start bytes, normalisation, the closing test,
// adaptation limits and table sizes, on streams built packet by packet.
#include <gtest/gtest.h>

#include "tests/lzma/packet_encoder.h"
#include "tests/lzma/random_packets.h"
#include "tests/support/decoder_run.h"

namespace packets {
namespace {

using test_support::decode_run;
using test_support::run_decoder;

constexpr uint32_t top = 1u << 24;
constexpr uint32_t literal_group = 1846;

std::vector<uint8_t> with_header(uint32_t lc, uint32_t lp, uint32_t pb, uint64_t size,
                                 const std::vector<uint8_t>& body) {
  std::vector<uint8_t> stream = lzma_header(properties_byte(lc, lp, pb), 1u << 16, size);
  stream.insert(stream.end(), body.begin(), body.end());
  return stream;
}

std::vector<uint8_t> drop_last(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

TEST(table_setup, sizes_and_fill) {
  struct {
    uint32_t lc, lp, entries;
  } cases[] = {{0, 0, 2614}, {1, 2, 7990}, {3, 0, 7990}, {8, 4, 3147574}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp);
    EXPECT_EQ(probs_entry_count(c.lc, c.lp), c.entries);
    // One word more than the table: set-up must stop short of it.
    std::vector<uint32_t> table(c.entries + 1, 0xDEADBEEF);
    stream_props props{c.lc, c.lp, 2, nullptr};
    lzma_table_setup(&props, table.data());
    EXPECT_EQ(props.probs, table.data());
    EXPECT_EQ(std::count(table.begin(), table.end() - 1, 1024u), c.entries);
    EXPECT_EQ(table.back(), 0xDEADBEEFu);
  }
}

// rc_start needs five bytes whatever the size; the first is never looked at.
TEST(range_decoder, start_bytes) {
  struct {
    std::vector<uint8_t> body;
    uint32_t unpacked_size;
    decode_outcome expected;
  } cases[] = {
      {{}, 0, decode_data_error},
      {{0, 0, 0, 0}, 0, decode_data_error},
      {{0, 0, 0, 0}, 1, decode_data_error},
      {{0, 0, 0, 0, 0}, 0, decode_success},
      {{0xFF, 0, 0, 0, 0}, 0, decode_success},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0, decode_data_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body.size() << " body bytes, size " << c.unpacked_size);
    decode_run run = run_decoder(with_header(3, 0, 2, c.unpacked_size, c.body));
    EXPECT_EQ(run.outcome, c.expected);
    if (c.unpacked_size) {
      EXPECT_EQ(run.out[0], 0xA5) << "nothing may be written";
    }
  }
}

TEST(range_decoder, first_body_byte_has_no_effect) {
  for (uint32_t seed : {1u, 2u}) {
    std::vector<uint8_t> expected;
    stream_params params;
    std::vector<uint8_t> stream = encode_packets(params, random_packets(seed, 500), &expected);
    ASSERT_EQ(stream[lzma_header_size], 0x00);
    for (uint8_t first : {0x00, 0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(int(first));
      stream[lzma_header_size] = first;
      decode_run run = run_decoder(stream);
      EXPECT_EQ(run.outcome, decode_success);
      EXPECT_TRUE(run.out == expected);
    }
  }
}

// The range that the normalisation before a decision sees, taken from the
// encoder: 0x01000000 must not take a byte, 0x00FFFFFF must. Each case ends
// either with that decision (so the closing test sees what the last
// normalisation did) or 64 packets later (a byte taken too many or too few
// puts every later decision out of step).
TEST(range_decoder, normalisation_threshold) {
  struct {
    uint32_t range;
    uint32_t seed;  // a random_packets stream in which the range comes up
    size_t tail;
  } cases[] = {
      {0x01000000, 1, 0}, {0x01000000, 1, 64}, {0x00FFFFFF, 15, 0}, {0x00FFFFFF, 15, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.range << std::dec << ", tail " << c.tail);
    std::vector<packet> list = random_packets(c.seed, 100000);
    // The first packet whose last decision meets the range.
    packet_encoder probe(3, 0, 2);
    uint64_t seen_at = UINT64_MAX;
    probe.on_decision = [&](uint32_t range) {
      if (range == c.range) seen_at = probe.decisions();
    };
    size_t end = 0;
    while (end < list.size()) {
      probe.add(list[end++]);
      if (seen_at == probe.decisions() - 1) break;
    }
    ASSERT_EQ(seen_at, probe.decisions() - 1) << "no stream for this range";
    list.resize(end + c.tail);
    std::vector<uint8_t> expected;
    std::vector<uint8_t> stream = encode_packets(stream_params{}, list, &expected);
    decode_run run = run_decoder(stream);
    EXPECT_EQ(run.outcome, decode_success);
    EXPECT_TRUE(run.out == expected);
    EXPECT_EQ(run_decoder(drop_last(stream)).outcome, decode_data_error);
  }
}

// Every byte of an encoder stream is needed: cut anywhere, the input runs
// out in some decision (tree bits, direct bits, choice bits alike), and what
// was written by then is a prefix of the output, the rest left alone.
TEST(range_decoder, every_truncation_runs_out) {
  std::vector<packet> list = random_packets(5, 300);
  packet_encoder probe(3, 0, 2);
  probe.add(list);
  // A distance with direct bits, and the end marker's 26 of them.
  list.push_back(match(30, static_cast<uint32_t>(probe.output().size() - 1)));
  list.push_back(literal(0x11));
  list.push_back(end_marker(100));
  std::vector<uint8_t> expected;
  stream_params params;
  params.size_field = probe.output().size() + 31 + 4;
  std::vector<uint8_t> stream = encode_packets(params, list, &expected);
  ASSERT_EQ(run_decoder(stream).outcome, decode_success);
  for (size_t cut = lzma_header_size; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut - lzma_header_size);
    decode_run run = run_decoder(std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    ASSERT_EQ(run.outcome, decode_data_error);
    size_t good = std::mismatch(run.out.begin(), run.out.begin() + expected.size(),
                                expected.begin()).first - run.out.begin();
    ASSERT_TRUE(std::all_of(run.out.begin() + good, run.out.end(),
                            [](uint8_t b) { return b == 0xA5; }));
  }
}

// Literals until the range after the last decision lies on the wanted side
// of 2^24, optionally closed by an end marker before the header's size.
std::vector<packet> closing_stream(bool range_below_top, bool end_marker_last) {
  for (uint32_t n = 1; n < 1000; ++n) {
    std::vector<packet> list;
    for (uint32_t i = 0; i < n; ++i) list.push_back(literal(static_cast<uint8_t>(i * 37 + 11)));
    if (end_marker_last) list.push_back(end_marker());
    packet_encoder encoder(3, 0, 2);
    encoder.add(list);
    if ((encoder.decoder_range() < top) == range_below_top) return list;
  }
  ADD_FAILURE() << "no stream ends on that side of 2^24";
  return {};
}

TEST(range_decoder, closing_test) {
  struct {
    const char* name;
    bool range_below_top;
    bool drop_last_byte;
    decode_outcome expected;
  } cases[] = {
      {"range at least 2^24, no input left", false, false, decode_success},
      {"range below 2^24, one byte left", true, false, decode_success},
      {"range below 2^24, no input left", true, true, decode_data_error},
  };
  for (bool end_marker_last : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (end_marker_last ? ", end marker" : ""));
      std::vector<packet> list = closing_stream(c.range_below_top, end_marker_last);
      std::vector<uint8_t> expected;
      stream_params params;
      if (end_marker_last) params.size_field = list.size() + 10;
      std::vector<uint8_t> stream = encode_packets(params, list, &expected);
      if (c.drop_last_byte) stream.pop_back();
      decode_run run = run_decoder(stream);
      if (!c.range_below_top) {
        // No input is left: one byte less runs out before the end.
        EXPECT_EQ(run_decoder(drop_last(stream)).outcome, decode_data_error);
      }
      EXPECT_EQ(run.outcome, c.expected);
      // Every output byte is written before the closing test decides.
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), run.out.begin()));
      if (c.range_below_top && !c.drop_last_byte) {
        // The byte left over is not read.
        for (uint8_t last : {0x00, 0xFF}) {
          stream.back() = last;
          EXPECT_EQ(run_decoder(stream).outcome, decode_success);
        }
      }
    }
  }
}

// An entry that keeps decoding 0 climbs to 2017 and stays; one that keeps
// decoding 1 sinks to 31 and stays. Observed in the table after decoding.
TEST(range_decoder, adaptation_limits) {
  // lc 0, lp 0, pb 0: every literal uses one block, every packet one pos_state.
  constexpr uint32_t lit_root = literal_group + 1;
  constexpr uint32_t state11 = 11;
  struct {
    const char* name;
    std::vector<packet> list;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // index, value
  } cases[] = {
      {"one literal 0x00", {literal(0x00)}, {{0, 1056}, {lit_root, 1056}}},
      {"one literal 0xFF", {literal(0xFF)}, {{0, 1056}, {lit_root, 992}}},
      {"300 literals 0x00", std::vector<packet>(300, literal(0x00)), {{0, 2017}, {lit_root, 2017}}},
      {"600 literals 0x00", std::vector<packet>(600, literal(0x00)), {{0, 2017}, {lit_root, 2017}}},
      {"300 literals 0xFF", std::vector<packet>(300, literal(0xFF)), {{lit_root, 31}}},
      {"600 literals 0xFF", std::vector<packet>(600, literal(0xFF)), {{lit_root, 31}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream_params params;
    params.lc = params.lp = params.pb = 0;
    decode_run run = run_decoder(encode_packets(params, c.list, nullptr));
    ASSERT_EQ(run.outcome, decode_success);
    for (auto [index, value] : c.entries) EXPECT_EQ(run.table[index], value) << "entry " << index;
  }
  // Rep matches after a match: IsMatch, IsRep and IsRep0Long of state 11
  // keep seeing 1, IsRepG0 keeps seeing 0.
  std::vector<packet> reps{literal('a'), rep(0, 2)};
  reps.insert(reps.end(), 400, rep(0, 2));
  stream_params params;
  params.lc = params.lp = params.pb = 0;
  decode_run run = run_decoder(encode_packets(params, reps, nullptr));
  ASSERT_EQ(run.outcome, decode_success);
  EXPECT_EQ(run.table[16 * state11], 31u);        // IsMatch
  EXPECT_EQ(run.table[192 + state11], 31u);       // IsRep
  EXPECT_EQ(run.table[204 + state11], 2017u);     // IsRepG0
  EXPECT_EQ(run.table[240 + 16 * state11], 31u);  // IsRep0Long
}

}  // namespace
}  // namespace packets
