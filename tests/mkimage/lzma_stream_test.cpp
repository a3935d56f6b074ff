// The payload stream: its header, compression by liblzma, and the checks on
// a ready stream, each against liblzma as an independent decoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mkimage/lzma_stream.h"
#include "tests/lzma/packet_encoder.h"

namespace {

// The largest unpacked size handed to stream_faults; 0x1FFF001 in the cases below is the first
// size beyond it.
constexpr uint32_t max_unpacked = 0x1FFF000;

// Something like a kernel: runs of text, repeats at varying distances and
// stretches of noise.
std::vector<uint8_t> sample_kernel(size_t size) {
  std::vector<uint8_t> k;
  uint32_t x = 1;
  while (k.size() < size) {
    x = x * 1664525u + 1013904223u;
    // The top two bits pick one of the four kinds of data, and bits from 8 up give the noise byte
    // or the distance, so the choice and the value come from different bits.
    switch (x >> 30) {
      case 0: for (char c : std::string("mips32r2 kernel text ")) k.push_back(c); break;
      case 1: k.push_back(static_cast<uint8_t>(x >> 8)); break;
      case 2:
        // from lies 1 to 300 bytes before the end, and the size check keeps it from going below
        // zero. At a distance under 12 the copy reads bytes it has just appended, which gives the
        // overlapping matches that LZMA also encodes.
        if (k.size() > 300)
          for (size_t i = 0, from = k.size() - 1 - (x >> 8) % 300; i < 12; ++i) k.push_back(k[from + i]);
        break;
      default: for (int i = 0; i < 8; ++i) k.push_back(0); break;
    }
  }
  // The last piece can overshoot, by up to 20 bytes for the 21-byte text, and is cut here.
  k.resize(size);
  return k;
}

// liblzma decodes the body with the header's size and, when `strict`, no end
// marker allowed. Returns the output, and how many input bytes it took.
struct decoded {
  lzma_ret result;
  std::vector<uint8_t> out;
  uint64_t consumed;
};
decoded decode(const std::vector<uint8_t>& s, bool strict) {
  const mkimage::stream_header h = *mkimage::parse_stream_header(s);
  stream_props p{};
  lzma_split_properties(h.properties, &p);
  lzma_options_lzma opt{};
  opt.dict_size = h.dict_size;
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  opt.ext_flags = strict ? 0 : LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(opt, h.unpacked_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  decoded d{lzma_raw_decoder(&strm, filters), {}, 0};
  if (d.result != LZMA_OK) return d;
  d.out.resize(h.unpacked_size + 64);
  strm.next_in = s.data() + 13;
  strm.avail_in = s.size() - 13;
  strm.next_out = d.out.data();
  strm.avail_out = d.out.size();
  do d.result = lzma_code(&strm, LZMA_FINISH);
  while (d.result == LZMA_OK);
  d.out.resize(strm.total_out);
  d.consumed = strm.total_in;
  lzma_end(&strm);
  return d;
}

TEST(stream_header, shipped_header_and_property_splits) {
  const std::vector<uint8_t> shipped = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xF1, 0x1C,
                                        0x7B, 0x00, 0x00, 0x00, 0x00, 0x00};
  const mkimage::stream_header h = *mkimage::parse_stream_header(shipped);
  EXPECT_EQ(h.properties, 0x6Du);
  EXPECT_EQ(h.dict_size, 2097152u);
  EXPECT_EQ(h.unpacked_size, 8068337u);
  EXPECT_FALSE(mkimage::parse_stream_header(std::vector<uint8_t>(12)));

  const struct { uint32_t d, lc, lp, pb; } splits[] = {
      {0x6D, 1, 2, 2}, {0x5D, 3, 0, 2}, {0x00, 0, 0, 0}, {0xE0, 8, 4, 4}};
  for (const auto& s : splits) {
    stream_props p{};
    lzma_split_properties(s.d, &p);
    EXPECT_EQ(p.lc, s.lc) << s.d;
    EXPECT_EQ(p.lp, s.lp) << s.d;
    EXPECT_EQ(p.pb, s.pb) << s.d;
  }
}

TEST(compress_kernel, header_states_the_size_and_liblzma_gets_the_kernel_back) {
  const std::vector<uint8_t> kernel = sample_kernel(200000);
  const struct { uint32_t lc, lp, pb, dict, preset; bool extreme; } cases[] = {
      {1, 2, 2, 2u << 20, 9, true},  // the default
      {0, 0, 0, 2u << 20, 9, true},
      {3, 0, 2, 2u << 20, 9, true},
      {0, 4, 4, 2u << 20, 9, true},
      {4, 0, 0, 4096, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("lc " + std::to_string(c.lc) + " lp " + std::to_string(c.lp) + " pb " +
                 std::to_string(c.pb) + " preset " + std::to_string(c.preset));
    mkimage::compress_options o;
    o.lc = c.lc, o.lp = c.lp, o.pb = c.pb, o.dict_size = c.dict, o.preset = c.preset;
    o.extreme = c.extreme;
    uint64_t last_done = 0, reports = 0;
    std::string error;
    const auto stream = mkimage::compress_kernel(
        kernel, o, [&](uint64_t done, uint64_t total) {
          EXPECT_EQ(total, kernel.size());
          EXPECT_GE(done, last_done);
          last_done = done;
          ++reports;
        }, &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(last_done, kernel.size());
    EXPECT_GT(reports, 0u);

    const mkimage::stream_header h = *mkimage::parse_stream_header(*stream);
    EXPECT_EQ(h.properties, c.lc + 9 * c.lp + 45 * c.pb);
    EXPECT_EQ(h.dict_size, c.dict);
    EXPECT_EQ(h.unpacked_size, kernel.size());

    // Strict decoding refuses an end marker; every byte is taken, so
    // nothing follows the data either.
    const decoded d = decode(*stream, true);
    EXPECT_EQ(d.result, LZMA_STREAM_END);
    EXPECT_EQ(d.out, kernel);
    EXPECT_EQ(d.consumed, stream->size() - 13);
    EXPECT_TRUE(mkimage::check_stream(*stream, max_unpacked).faults.empty());

    const auto again = mkimage::compress_kernel(kernel, o, nullptr, &error);
    EXPECT_EQ(again, stream) << "the same kernel must give the same stream";
  }
}

// A stream with an end marker, made by liblzma's own .lzma encoder with the
// size of `kernel` written into its header afterwards (or another size).
std::vector<uint8_t> stream_with_end_marker(const std::vector<uint8_t>& kernel, uint64_t stated) {
  // The .lzma encoder of liblzma does not know the length in advance: it writes the size field as
  // unknown and closes the data with an end marker.
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.lc = 1, opt.lp = 2, opt.pb = 2;
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
  // Twice the input and 1024 bytes more leaves room for the whole output, so the single lzma_code
  // call below can finish the stream.
  std::vector<uint8_t> out(kernel.size() * 2 + 1024);
  strm.next_in = kernel.data();
  strm.avail_in = kernel.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(strm.total_out);
  lzma_end(&strm);
  // The size field is bytes 5 to 12, lowest byte first, after the properties byte and the four
  // bytes of dictionary size.
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(stated >> (8 * i));
  return out;
}

// A stream the packet encoder makes for any lc, lp and pb: literals and
// matches, then (when asked) an end marker; the size field as given.
std::vector<uint8_t> packet_stream(uint32_t lc, uint32_t lp, std::optional<uint64_t> size_field,
                                   bool end_marker, uint32_t distance = 3) {
  std::vector<packets::packet> list;
  for (int i = 0; i < 40; ++i) list.push_back(packets::literal(static_cast<uint8_t>(i * 7)));
  list.push_back(packets::match(30, distance));
  if (end_marker) list.push_back(packets::end_marker());
  packets::stream_params params;
  params.lc = lc, params.lp = lp, params.pb = 2, params.size_field = size_field;
  return packets::encode_packets(params, list, nullptr);
}

// What the board makes of a stream, by our decoder, and the line on
// liblzma where it disagrees. Every case is either well formed or plainly
// broken, so that no verdict hangs on how strict the closing test is.
TEST(check_stream, board_verdict_and_where_liblzma_differs) {
  const std::vector<uint8_t> kernel = sample_kernel(50000);
  std::string error;
  const std::vector<uint8_t> good = *mkimage::compress_kernel(kernel, {}, nullptr, &error);
  const auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> s = good;
    s[at] = v;
    return s;
  };
  const auto sized = [&](uint64_t size) {
    std::vector<uint8_t> s = good;
    for (int i = 0; i < 8; ++i) s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return s;
  };
  const auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});

  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    const char* fault;     // nullptr: the board boots it
    const char* differs;   // nullptr: liblzma agrees
  } cases[] = {
      {"good", good, nullptr, nullptr},
      {"trailing bytes", trailing, nullptr, nullptr},
      {"end marker at the size", stream_with_end_marker(kernel, kernel.size()), nullptr, nullptr},
      {"end marker before the size", stream_with_end_marker(kernel, kernel.size() + 100), nullptr,
       "liblzma disagrees: decoding to the stated size it stops after 50000 of 50100 bytes"},
      {"lc 5 + lp 0", packet_stream(5, 0, std::nullopt, false), nullptr,
       "liblzma cannot decode lc 5 + lp 0 (more than 4)"},
      {"lc 8 + lp 4", packet_stream(8, 4, std::nullopt, false), nullptr,
       "liblzma cannot decode lc 8 + lp 4"},
      {"empty", {}, "0 bytes long, shorter than its 13-byte header; the board halts with "
                    "\"Incorrect LZMA stream size!\"", nullptr},
      {"12 bytes", cut(12), "shorter than its 13-byte header", nullptr},
      {"properties 0xE1", with(0, 0xE1),
       "properties byte 0xE1 (225): lc + 9 * lp + 45 * pb must be below 225; the board halts "
       "with \"Incorrect LZMA stream properties!\"", nullptr},
      {"properties 0xFF", with(0, 0xFF), "properties byte 0xFF (255)", nullptr},
      {"size 0", sized(0), "unpacked size 0x0 is outside 1..0x1FFF000; the board halts with "
                           "\"Incorrect LZMA stream size!\"", nullptr},
      {"size 0x1FFF001", sized(0x1FFF001), "unpacked size 0x1FFF001 is outside", nullptr},
      {"size all ones", sized(~0ull), "unpacked size 0xFFFFFFFFFFFFFFFF is outside", nullptr},
      {"size 2^32 + 5", sized((1ull << 32) + 5),
       "unpacked size 0x100000005 is outside 1..0x1FFF000; the board would read only its low "
       "half, 0x5", nullptr},
      {"size 2^32", sized(1ull << 32), "unpacked size 0x100000000 is outside 1..0x1FFF000; the "
                                       "board halts with", nullptr},
      {"header only", cut(13), "the stub's decoder reports a data error within the stated 50000 "
                               "bytes; the board halts with \"failed, data error!\"", nullptr},
      {"inside the start bytes", cut(15), "data error", nullptr},
      {"cut in the middle", cut(good.size() / 2), "data error", nullptr},
      {"one byte short", cut(good.size() - 1), "data error", nullptr},
      {"size larger than the data", sized(kernel.size() + 1), "data error", nullptr},
      {"a flipped bit", flipped, "data error", nullptr},
      {"a match before the first byte", packet_stream(3, 0, 70, false, 100),
       "data error", nullptr},
      {"lc 5, a match before the first byte", packet_stream(5, 0, 70, false, 100),
       "data error", "liblzma cannot decode lc 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const mkimage::stream_verdict v = mkimage::check_stream(c.stream, max_unpacked);
    if (c.fault) {
      ASSERT_FALSE(v.faults.empty());
      EXPECT_NE(v.faults[0].find(c.fault), std::string::npos) << v.faults[0];
    } else {
      EXPECT_TRUE(v.faults.empty()) << v.faults[0];
    }
    if (c.differs)
      EXPECT_NE(v.liblzma_differs.find(c.differs), std::string::npos) << v.liblzma_differs;
    else
      EXPECT_EQ(v.liblzma_differs, "");
  }
  // Both header faults are named at once.
  std::vector<uint8_t> both = sized(0);
  both[0] = 0xE1;
  EXPECT_EQ(mkimage::check_stream(both, max_unpacked).faults.size(), 2u);
}

// A stream of unstated size, as xz --format=lzma writes it, gets the size
// liblzma decodes up to its end marker, and nothing else of it changes.
TEST(state_decoded_size, writes_the_decoded_size_into_the_header) {
  const std::vector<uint8_t> kernel = sample_kernel(40000);
  const std::vector<uint8_t> unstated = stream_with_end_marker(kernel, mkimage::unstated_size);
  std::vector<uint8_t> stream = unstated;
  std::string error;
  ASSERT_EQ(mkimage::state_decoded_size(stream, max_unpacked, &error), kernel.size()) << error;
  EXPECT_EQ(mkimage::parse_stream_header(stream)->unpacked_size, kernel.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 5, unstated.begin()));
  EXPECT_TRUE(std::equal(stream.begin() + 13, stream.end(), unstated.begin() + 13));
  const mkimage::stream_verdict v = mkimage::check_stream(stream, max_unpacked);
  EXPECT_TRUE(v.faults.empty()) << v.faults[0];
  EXPECT_EQ(v.liblzma_differs, "");
  const decoded d = decode(stream, false);
  EXPECT_EQ(d.result, LZMA_STREAM_END);
  EXPECT_EQ(d.out, kernel);

  // An empty input decodes to 0 bytes: stated, and then refused by the check.
  std::vector<uint8_t> nothing = stream_with_end_marker({}, mkimage::unstated_size);
  EXPECT_EQ(mkimage::state_decoded_size(nothing, max_unpacked, &error), 0u) << error;
  EXPECT_NE(mkimage::check_stream(nothing, max_unpacked).faults.at(0).find("unpacked size 0x0"),
            std::string::npos);

  std::vector<uint8_t> no_marker = unstated;
  no_marker.resize(no_marker.size() - 8);
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t max;
    const char* error;
  } refused[] = {
      {"more than the most", unstated, 39999, "it decodes to more than 0x9C3F bytes"},
      {"no end marker", no_marker, max_unpacked, "cannot decode it up to an end marker"},
      {"a stated size", stream_with_end_marker(kernel, kernel.size()), max_unpacked,
       "not a stream of unstated size"},
      {"lc 5 + lp 0", packet_stream(5, 0, mkimage::unstated_size, true), max_unpacked,
       "liblzma cannot decode lc 5 + lp 0 (more than 4) to find it"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = c.stream;
    error.clear();
    EXPECT_FALSE(mkimage::state_decoded_size(s, c.max, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(s, c.stream) << "a refused stream is left as it was";
  }
}

}  // namespace
