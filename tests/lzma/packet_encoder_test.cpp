// The packet encoder checked against liblzma, used as a black-box reference
// decoder. liblzma takes lc + lp <= 4 only; the larger properties are checked
// against our own decoder in lzma_packet_test.
#include <lzma.h>

#include <gtest/gtest.h>

#include "tests/lzma/packet_encoder.h"
#include "tests/lzma/random_packets.h"

namespace packets {
namespace {

// Encodes packet lists, decodes the resulting streams with liblzma and compares the bytes with the
// output the encoder predicted. The round-trip tests all go through one helper, which encodes
// first, then decodes, and accepts a stream only if liblzma reports its end. The last two tests
// leave liblzma out: they check the header bytes and the packets or properties that the encoder
// refuses.
struct reference_result {
  lzma_ret ret;
  std::vector<uint8_t> out;
};

reference_result reference_decode(const std::vector<uint8_t>& stream) {
  lzma_stream strm = LZMA_STREAM_INIT;
  reference_result result{lzma_alone_decoder(&strm, UINT64_MAX), {}};
  if (result.ret != LZMA_OK) return result;
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  uint8_t chunk[4096];
  do {
    strm.next_out = chunk;
    strm.avail_out = sizeof chunk;
    // LZMA_FINISH says no more input will come, so a stream cut short ends the loop with an error
    // instead of LZMA_OK forever.
    result.ret = lzma_code(&strm, LZMA_FINISH);
    // Runs after the final call too, so a last chunk that is only partly filled is kept.
    result.out.insert(result.out.end(), chunk, chunk + (sizeof chunk - strm.avail_out));
  } while (result.ret == LZMA_OK);
  lzma_end(&strm);
  return result;
}

void expect_reference_decodes(const stream_params& params, const std::vector<packet>& list) {
  std::vector<uint8_t> expected;
  std::vector<uint8_t> stream = encode_packets(params, list, &expected);
  reference_result got = reference_decode(stream);
  EXPECT_EQ(got.ret, LZMA_STREAM_END);
  EXPECT_TRUE(got.out == expected) << "got " << got.out.size() << " bytes, expected "
                                   << expected.size();
}

struct props_case {
  uint32_t lc, lp, pb;
};

// PrintToStringParamName turns this text into the test name, so it may hold only letters, digits
// and underscores, as in lc3_lp0_pb2.
std::ostream& operator<<(std::ostream& out, const props_case& c) {
  return out << "lc" << c.lc << "_lp" << c.lp << "_pb" << c.pb;
}

class random_round_trip : public testing::TestWithParam<props_case> {};

TEST_P(random_round_trip, reference_decodes_what_the_encoder_expects) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    stream_params params;
    params.lc = GetParam().lc;
    params.lp = GetParam().lp;
    params.pb = GetParam().pb;
    // 3000 packets of at most 273 bytes give under 2^20 bytes, so no distance can reach outside
    // the dictionary.
    params.dictionary_size = 1u << 24;
    std::vector<packet> list = random_packets(seed, 3000);
    expect_reference_decodes(params, list);
    // Unstated size, closed by an end marker after a long length.
    params.size_field = UINT64_MAX;
    list.push_back(end_marker(200));
    expect_reference_decodes(params, list);
  }
}

INSTANTIATE_TEST_SUITE_P(props, random_round_trip,
                         testing::Values(props_case{0, 0, 0}, props_case{3, 0, 2},
                                         props_case{1, 2, 2}, props_case{0, 4, 4},
                                         props_case{4, 0, 4}, props_case{2, 2, 1}),
                         testing::PrintToStringParamName());

TEST(packet_encoder, every_length_and_far_distances) {
  std::vector<packet> list;
  for (uint32_t i = 0; i < 300; ++i) list.push_back(literal(static_cast<uint8_t>(i * 7 + 3)));
  // Distances count from 0, so the farthest here, 273, reaches back 274 bytes, within the 300
  // literals.
  for (uint32_t len = 2; len <= 273; ++len) list.push_back(match(len, len % 290));
  for (uint32_t len = 2; len <= 273; ++len) list.push_back(rep(len % 4, len));
  // Grow the output past 2^20 bytes for distances with many direct bits.
  while (list.size() < 300 + 2 * 272 + 4000) list.push_back(match(273, 299));
  // The 4000 matches above add 1092000 bytes, enough for 1048575, which reaches back 2^20. 127 is
  // the last distance without direct bits, 128 the first with them.
  for (uint32_t distance : {127u, 128u, 4095u, 65536u, 1000000u, 1048575u}) {
    list.push_back(match(5, distance));
    list.push_back(literal(0x5A));
  }
  stream_params params;
  params.dictionary_size = 1u << 24;
  expect_reference_decodes(params, list);
}

TEST(packet_encoder, end_marker_alone) {
  stream_params params;
  params.size_field = UINT64_MAX;
  expect_reference_decodes(params, {end_marker()});
  expect_reference_decodes(params, {literal('x'), end_marker(273)});
}

TEST(packet_encoder, header_fields) {
  stream_params params;
  params.lc = 1;
  params.lp = 2;
  params.pb = 2;
  params.dictionary_size = 0x00200000;
  params.size_field = 0x100000005ull;
  std::vector<uint8_t> stream = encode_packets(params, {literal(1)}, nullptr);
  std::vector<uint8_t> header(stream.begin(), stream.begin() + 13);
  // The first byte is (pb * 5 + lp) * 9 + lc = (2 * 5 + 2) * 9 + 1 = 109 = 0x6D; dictionary size
  // and unpacked size follow, lowest byte first.
  EXPECT_EQ(header, (std::vector<uint8_t>{0x6D, 0x00, 0x00, 0x20, 0x00, 0x05, 0x00, 0x00, 0x00,
                                          0x01, 0x00, 0x00, 0x00}));
  // 0xE1 is 225, one above the largest valid value (4 * 5 + 4) * 9 + 8 = 224; the encoder must
  // write it unchanged.
  params.properties = 0xE1;
  EXPECT_EQ(encode_packets(params, {literal(1)}, nullptr)[0], 0xE1);
}

TEST(packet_encoder, rejects_packets_after_the_end) {
  packet_encoder encoder(3, 0, 2);
  encoder.add(end_marker());
  EXPECT_THROW(encoder.add(literal(0)), std::invalid_argument);
  packet_encoder first_match(3, 0, 2);
  // A match with no output to copy from is accepted but writes nothing, and it closes the encoder
  // as an end marker does.
  first_match.add(match(2, 0));
  EXPECT_TRUE(first_match.output().empty());
  EXPECT_THROW(first_match.add(literal(0)), std::invalid_argument);
  EXPECT_THROW(packet_encoder(9, 0, 0), std::invalid_argument);
  EXPECT_THROW(packet_encoder(3, 0, 2).add(match(274, 0)), std::invalid_argument);
}

}  // namespace
}  // namespace packets
