/*
 * Builds and checks .lzma streams with liblzma's raw coder, which knows nothing of the 13-byte
 * header, so the header is written and read here by hand. compress_kernel puts it in front of the
 * encoder's output. stream_faults goes the other way: it judges the header fields first, then
 * decodes the data and discards the output, keeping only the result code and the byte count. In
 * both directions the coder's options must agree with the header, as the raw data does not carry
 * them.
 */
#include "image/mkimage/lzma_stream.h"

#include <lzma.h>

#include <algorithm>
#include <sstream>

namespace mkimage {
namespace {

std::string hex(uint64_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << v;
  return out.str();
}

std::string liblzma_text(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "options not supported";
    case LZMA_DATA_ERROR: return "data error";
    // Both coding loops offer an empty output buffer on each call, so a lack of progress means
    // that the input has run out.
    case LZMA_BUF_ERROR: return "stream ends too early";
    default: return "liblzma error " + std::to_string(static_cast<int>(r));
  }
}

}  // namespace

std::optional<stream_header> parse_stream_header(std::span<const uint8_t> s) {
  if (s.size() < lzma_header_size) return std::nullopt;
  stream_header h{};
  h.properties = s[0];
  // Little-endian, gathered from the last byte down: 00 00 20 00 gives 0x200000, which is 2 MiB.
  for (int i = 3; i >= 0; --i) h.dict_size = (h.dict_size << 8) | s[1 + i];
  for (int i = 7; i >= 0; --i) h.unpacked_size = (h.unpacked_size << 8) | s[5 + i];
  return h;
}

lclppb split_properties(uint32_t d) {
  // The defaults lc 1, lp 2, pb 2 make 109: 109 % 9 is 1, 19 / 9 is 2 and 109 / 45 is 2.
  return {d % 9, (d % 45) / 9, d / 45};
}

std::optional<std::vector<uint8_t>> compress_kernel(std::span<const uint8_t> kernel,
                                                    const compress_options& o,
                                                    const progress_fn& progress,
                                                    std::string* error) {
  lzma_options_lzma opt{};
  // Returns true on failure. It fills the whole structure, so it must run before the settings
  // below, which it would overwrite.
  if (lzma_lzma_preset(&opt, o.preset | (o.extreme ? LZMA_PRESET_EXTREME : 0))) {
    *error = "liblzma has no preset " + std::to_string(o.preset);
    return std::nullopt;
  }
  opt.lc = o.lc;
  opt.lp = o.lp;
  opt.pb = o.pb;
  opt.dict_size = o.dict_size;
  // The size goes into the header; the data ends with a marker only on request.
  opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt},
                                 {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_encoder(&strm, filters);
  if (r != LZMA_OK) {
    *error = "liblzma: " + liblzma_text(r);
    return std::nullopt;
  }

  std::vector<uint8_t> out(lzma_header_size);
  out[0] = static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc);
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(o.dict_size >> (8 * i));
  const uint64_t size = kernel.size();
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(size >> (8 * i));

  // Fed in slices so that progress can be shown.
  constexpr size_t slice = 256 << 10;
  uint8_t buffer[1 << 16];
  size_t fed = 0;
  for (;;) {
    // The next slice is handed over only once the last one is used up; until then next_in still
    // points into it.
    if (strm.avail_in == 0 && fed < kernel.size()) {
      const size_t n = std::min(slice, kernel.size() - fed);
      strm.next_in = kernel.data() + fed;
      strm.avail_in = n;
      fed += n;
    }
    strm.next_out = buffer;
    strm.avail_out = sizeof buffer;
    // Once the last slice is handed over, each further call must say LZMA_FINISH, until
    // LZMA_STREAM_END shows that the tail is flushed.
    r = lzma_code(&strm, fed == kernel.size() ? LZMA_FINISH : LZMA_RUN);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - strm.avail_out));
    if (progress) progress(strm.total_in, kernel.size());
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      lzma_end(&strm);
      *error = "liblzma: " + liblzma_text(r);
      return std::nullopt;
    }
  }
  lzma_end(&strm);
  return out;
}

std::vector<std::string> stream_faults(std::span<const uint8_t> s, uint32_t max_unpacked) {
  std::vector<std::string> faults;
  const std::optional<stream_header> h = parse_stream_header(s);
  if (!h) {
    faults.push_back("the stream is " + std::to_string(s.size()) +
                     " bytes long, shorter than its 13-byte header");
    return faults;
  }
  // The largest valid byte is 8 + 9 * 4 + 45 * 4 = 224.
  if (h->properties >= lzma_properties_limit)
    faults.push_back("properties byte " + hex(h->properties) + " is 225 (0xE1) or more");
  if (h->unpacked_size == 0 || h->unpacked_size > max_unpacked)
    faults.push_back("unpacked size " + hex(h->unpacked_size) + " is outside 1.." +
                     hex(max_unpacked));
  // Both header faults are reported together, but the steps below need a byte that can be split
  // and a size that fits 32 bits.
  if (!faults.empty()) return faults;

  const lclppb p = split_properties(h->properties);
  // A byte under the limit can still stop here: 21 is lc 3 with lp 2.
  if (p.lc + p.lp > liblzma_lclp_max) {
    faults.push_back("lc " + std::to_string(p.lc) + " + lp " + std::to_string(p.lp) +
                     " is more than 4, which liblzma cannot decode to check the stream");
    return faults;
  }

  // Decoded as the stub decodes it: the output is its own dictionary, so
  // the header's dictionary size is replaced by the whole output's; an end
  // marker right at the stated size is accepted, one before it is not.
  lzma_options_lzma opt{};
  opt.dict_size = std::max<uint32_t>(static_cast<uint32_t>(h->unpacked_size), LZMA_DICT_SIZE_MIN);
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  opt.ext_size_low = static_cast<uint32_t>(h->unpacked_size);
  opt.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_decoder(&strm, filters);
  if (r == LZMA_OK) {
    strm.next_in = s.data() + lzma_header_size;
    strm.avail_in = s.size() - lzma_header_size;
    uint8_t buffer[1 << 16];
    // The whole input is given at once; the buffer is overwritten each round, as only total_out
    // matters.
    do {
      strm.next_out = buffer;
      strm.avail_out = sizeof buffer;
      r = lzma_code(&strm, LZMA_FINISH);
    } while (r == LZMA_OK);
  }
  const uint64_t decoded = strm.total_out;
  // Does nothing when the decoder was never set up, so that path can share it.
  lzma_end(&strm);
  if (r != LZMA_STREAM_END)
    faults.push_back("liblzma cannot decode the stream to its stated size of " +
                     std::to_string(h->unpacked_size) + " bytes (" + liblzma_text(r) + " after " +
                     std::to_string(decoded) + " bytes)");
  return faults;
}

}  // namespace mkimage
