// The payload stream: its header, compression by liblzma, and the checks on
// a ready stream, each against liblzma as an independent decoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/mkimage/lzma_stream.h"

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
// The caller must pass a stream of at least 13 bytes, because the parsed header is dereferenced
// without a check.
decoded decode(const std::vector<uint8_t>& s, bool strict) {
  const mkimage::stream_header h = *mkimage::parse_stream_header(s);
  const mkimage::lclppb p = mkimage::split_properties(h.properties);
  lzma_options_lzma opt{};
  opt.dict_size = h.dict_size;
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  // The LZMA1EXT filter is used because a raw stream carries no length and this filter takes it
  // from outside. With flags 0 the output must end exactly at that size; ALLOW_EOPM would also
  // accept an end marker.
  opt.ext_flags = strict ? 0 : LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(opt, h.unpacked_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  decoded d{lzma_raw_decoder(&strm, filters), {}, 0};
  if (d.result != LZMA_OK) return d;
  // The 64 spare bytes leave room for output beyond the stated size, so a full buffer is not what
  // ends the decoding.
  d.out.resize(h.unpacked_size + 64);
  // The raw decoder knows nothing of the .lzma header, so its 1 byte of properties, 4 of
  // dictionary size and 8 of unpacked size are skipped.
  strm.next_in = s.data() + 13;
  strm.avail_in = s.size() - 13;
  strm.next_out = d.out.data();
  strm.avail_out = d.out.size();
  // LZMA_FINISH tells liblzma that no more input will come. Truncated input therefore ends the
  // loop with an error code once no progress is possible, instead of looping forever.
  do d.result = lzma_code(&strm, LZMA_FINISH);
  while (d.result == LZMA_OK);
  d.out.resize(strm.total_out);
  d.consumed = strm.total_in;
  lzma_end(&strm);
  return d;
}

TEST(stream_header, shipped_header_and_property_splits) {
  // Both numbers are little-endian: 00 00 20 00 is 0x200000, or 2097152, and F1 1C 7B followed by
  // zeros is 0x7B1CF1, or 8068337.
  const std::vector<uint8_t> shipped = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xF1, 0x1C,
                                        0x7B, 0x00, 0x00, 0x00, 0x00, 0x00};
  const mkimage::stream_header h = *mkimage::parse_stream_header(shipped);
  EXPECT_EQ(h.properties, 0x6Du);
  EXPECT_EQ(h.dict_size, 2097152u);
  EXPECT_EQ(h.unpacked_size, 8068337u);
  EXPECT_FALSE(mkimage::parse_stream_header(std::vector<uint8_t>(12)));

  // The byte is lc + 9 * lp + 45 * pb. 0x6D is 109: 109 / 45 gives pb 2 with 19 left, and 19 / 9
  // gives lp 2 with lc 1 left. 0xE0 is the highest valid value, 8 + 36 + 180.
  const struct { uint32_t d, lc, lp, pb; } splits[] = {
      {0x6D, 1, 2, 2}, {0x5D, 3, 0, 2}, {0x00, 0, 0, 0}, {0xE0, 8, 4, 4}};
  for (const auto& s : splits) {
    const mkimage::lclppb p = mkimage::split_properties(s.d);
    EXPECT_EQ(p.lc, s.lc) << s.d;
    EXPECT_EQ(p.lp, s.lp) << s.d;
    EXPECT_EQ(p.pb, s.pb) << s.d;
  }
}

TEST(compress_kernel, header_states_the_size_and_liblzma_gets_the_kernel_back) {
  const std::vector<uint8_t> kernel = sample_kernel(200000);
  // The rows keep lc + lp at 4 or less, which liblzma requires, and reach that limit from both
  // sides. The last one has a dictionary far smaller than the kernel, so matches cannot reach back
  // to its beginning.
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
    // The callback checks that the total stays fixed and that progress does not run backwards; the
    // checks after the call need the last report to reach the full size.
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
    // Together with the strict decoding this shows that the stream holds the header and the
    // compressed data and nothing else.
    EXPECT_EQ(d.consumed, stream->size() - 13);
    EXPECT_TRUE(mkimage::stream_faults(*stream, max_unpacked).empty());

    // This call has no progress callback while the first had one, so equality also shows that
    // reporting does not influence the bytes.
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

TEST(stream_faults, each_fault_is_named) {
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
  std::vector<uint8_t> lclp5 = good;
  // 5 + 0 + 90 is 95, well below 225, so the byte passes the range check and it is the sum lc + lp
  // = 5 that must be refused.
  lclp5[0] = 5 + 9 * 0 + 45 * 2;

  // The size 2^32 + 5 would look like a valid 5 if just its low half were read. A stated size one
  // larger than the data fails because the input runs out, and an end marker 100 bytes early fails
  // although the data itself is intact.
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    const char* fault;  // nullptr: accepted
  } cases[] = {
      {"good", good, nullptr},
      {"trailing bytes", trailing, nullptr},
      {"end marker at the size", stream_with_end_marker(kernel, kernel.size()), nullptr},
      {"empty", {}, "shorter than its 13-byte header"},
      {"12 bytes", cut(12), "shorter than its 13-byte header"},
      {"header only", cut(13), "cannot decode"},
      {"inside the start bytes", cut(15), "cannot decode"},
      {"cut in the middle", cut(good.size() / 2), "cannot decode"},
      {"one byte short", cut(good.size() - 1), "cannot decode"},
      {"properties 0xE1", with(0, 0xE1), "properties byte 0xE1 is 225 (0xE1) or more"},
      {"properties 0xFF", with(0, 0xFF), "properties byte 0xFF"},
      {"size 0", sized(0), "unpacked size 0x0 is outside 1..0x1FFF000"},
      {"size 0x1FFF001", sized(0x1FFF001), "unpacked size 0x1FFF001 is outside"},
      {"size all ones", sized(~0ull), "unpacked size 0xFFFFFFFFFFFFFFFF is outside"},
      {"size 2^32 + 5", sized((1ull << 32) + 5), "unpacked size 0x100000005 is outside"},
      {"size larger than the data", sized(kernel.size() + 1), "cannot decode"},
      {"end marker before the size", stream_with_end_marker(kernel, kernel.size() + 100),
       "cannot decode"},
      {"a flipped bit", flipped, "cannot decode"},
      {"lc + lp over 4", lclp5, "lc 5 + lp 0 is more than 4"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> faults = mkimage::stream_faults(c.stream, max_unpacked);
    if (!c.fault) {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << (faults.empty() ? "" : faults[0]);
      // An accepted stream has no message to compare, and the checks below need at least one
      // fault.
      continue;
    }
    ASSERT_FALSE(faults.empty()) << c.what;
    // The comparison looks at the first fault, so the order in which faults are reported matters
    // to these cases.
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
  }
  // Both header faults are named at once.
  std::vector<uint8_t> both = sized(0);
  // Exactly two: once the header is bad, no decoding fault may be added to the list.
  both[0] = 0xE1;
  EXPECT_EQ(mkimage::stream_faults(both, max_unpacked).size(), 2u);
}

}  // namespace
