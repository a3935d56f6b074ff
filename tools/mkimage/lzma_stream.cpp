#include "tools/mkimage/lzma_stream.h"

#include <lzma.h>

#include <algorithm>

#include "tools/cli/cli.h"

namespace mkimage {
namespace {

using cli::hex;

std::string liblzma_text(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "options not supported";
    case LZMA_DATA_ERROR: return "data error";
    case LZMA_BUF_ERROR: return "stream ends too early";
    default: return "liblzma error " + std::to_string(static_cast<int>(r));
  }
}

const std::string halts_with_size = "the board halts with \"Incorrect LZMA stream size!\"";

// The stub's own decoder over the whole stream, as the board runs it; the
// header has been found admissible.
bool stub_decodes(std::span<const uint8_t> s) {
  payload_cursor cursor{};
  stream_props props{};
  uint32_t size = 0;
  if (read_header(&cursor, &props, &size, s.data(), s.data() + s.size()) != header_ok)
    return false;
  std::vector<uint32_t> table(probs_entry_count(props.lc, props.lp));
  lzma_table_setup(&props, table.data());
  std::vector<uint8_t> out(size);
  return lzma_decode(&props, cursor.next, cursor.remaining, out.data(), size) == decode_success;
}

struct liblzma_run {
  lzma_ret result;
  uint64_t decoded;
};

// liblzma's raw decoder with `filters` over `body`, the output dropped;
// stops once more than `max_out` bytes have come out.
liblzma_run run_liblzma(const lzma_filter* filters, std::span<const uint8_t> body,
                        uint64_t max_out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_decoder(&strm, filters);
  if (r == LZMA_OK) {
    strm.next_in = body.data();
    strm.avail_in = body.size();
    uint8_t buffer[1 << 16];
    do {
      strm.next_out = buffer;
      strm.avail_out = sizeof buffer;
      r = lzma_code(&strm, LZMA_FINISH);
    } while (r == LZMA_OK && strm.total_out <= max_out);
  }
  const liblzma_run run{r, strm.total_out};
  lzma_end(&strm);
  return run;
}

}  // namespace

std::optional<stream_header> parse_stream_header(std::span<const uint8_t> s) {
  if (s.size() < lzma_header_size) return std::nullopt;
  stream_header h{};
  h.properties = s[0];
  for (int i = 3; i >= 0; --i) h.dict_size = (h.dict_size << 8) | s[1 + i];
  for (int i = 7; i >= 0; --i) h.unpacked_size = (h.unpacked_size << 8) | s[5 + i];
  return h;
}

std::optional<std::vector<uint8_t>> compress_kernel(std::span<const uint8_t> kernel,
                                                    const compress_options& o,
                                                    const progress_fn& progress,
                                                    std::string* error) {
  lzma_options_lzma opt{};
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
  out[0] = static_cast<uint8_t>(lzma_properties_byte(o.lc, o.lp, o.pb));
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(o.dict_size >> (8 * i));
  const uint64_t size = kernel.size();
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(size >> (8 * i));

  // Fed in slices so that progress can be shown.
  constexpr size_t slice = 256 << 10;
  uint8_t buffer[1 << 16];
  size_t fed = 0;
  for (;;) {
    if (strm.avail_in == 0 && fed < kernel.size()) {
      const size_t n = std::min(slice, kernel.size() - fed);
      strm.next_in = kernel.data() + fed;
      strm.avail_in = n;
      fed += n;
    }
    strm.next_out = buffer;
    strm.avail_out = sizeof buffer;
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

stream_verdict check_stream(std::span<const uint8_t> s, uint32_t max_unpacked) {
  stream_verdict v;
  const std::optional<stream_header> h = parse_stream_header(s);
  if (!h) {
    v.faults.push_back("the stream is " + std::to_string(s.size()) +
                       " bytes long, shorter than its 13-byte header; " + halts_with_size);
    return v;
  }
  if (h->properties >= lzma_properties_limit)
    v.faults.push_back("properties byte " + hex(h->properties) + " (" +
                       std::to_string(h->properties) +
                       "): lc + 9 * lp + 45 * pb must be below " +
                       std::to_string(lzma_properties_limit) + "; the board halts with "
                       "\"Incorrect LZMA stream properties!\"");
  if (h->unpacked_size == 0 || h->unpacked_size > max_unpacked) {
    // The board reads only the low half of the size field.
    const uint32_t low = static_cast<uint32_t>(h->unpacked_size);
    v.faults.push_back("unpacked size " + hex(h->unpacked_size) + " is outside 1.." +
                       hex(max_unpacked) + "; " +
                       (low != 0 && low <= max_unpacked
                            ? "the board would read only its low half, " + hex(low) +
                                  ", and boot that many bytes"
                            : halts_with_size));
  }
  if (!v.faults.empty()) return v;

  const auto size = static_cast<uint32_t>(h->unpacked_size);
  const bool ours = stub_decodes(s);
  if (!ours)
    v.faults.push_back("the stub's decoder reports a data error within the stated " +
                       std::to_string(size) + " bytes; the board halts with "
                       "\"failed, data error!\"");

  stream_props p{};
  lzma_split_properties(h->properties, &p);
  if (p.lc + p.lp > liblzma_lclp_max) {
    v.liblzma_differs = "liblzma cannot decode lc " + std::to_string(p.lc) + " + lp " +
                        std::to_string(p.lp) + " (more than 4): only the stub's decoder checked it";
    return v;
  }
  // The output is its own dictionary, so the header's dictionary size gives
  // way to the whole output's; an end marker right at the stated size is
  // accepted, one before it is not.
  lzma_options_lzma opt{};
  opt.dict_size = std::max<uint32_t>(size, LZMA_DICT_SIZE_MIN);
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  opt.ext_size_low = size;
  opt.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const liblzma_run r = run_liblzma(filters, s.subspan(lzma_header_size), size);
  const bool theirs = r.result == LZMA_STREAM_END;
  if (ours && !theirs)
    v.liblzma_differs = "liblzma disagrees: decoding to the stated size it stops after " +
                        std::to_string(r.decoded) + " of " + std::to_string(size) + " bytes (" +
                        liblzma_text(r.result) + "), where the stub's decoder succeeds";
  else if (!ours && theirs)
    v.liblzma_differs = "liblzma disagrees: it decodes the stream to its stated size of " +
                        std::to_string(size) + " bytes";
  return v;
}

bool size_unstated(std::span<const uint8_t> stream) {
  const std::optional<stream_header> h = parse_stream_header(stream);
  return h && h->unpacked_size == unstated_size && h->properties < lzma_properties_limit;
}

std::optional<uint64_t> state_decoded_size(std::vector<uint8_t>& stream, uint32_t max_unpacked,
                                           std::string* error) {
  if (!size_unstated(stream)) {
    *error = "not a stream of unstated size with valid properties";
    return std::nullopt;
  }
  const stream_header h = *parse_stream_header(stream);
  stream_props p{};
  lzma_split_properties(h.properties, &p);
  if (p.lc + p.lp > liblzma_lclp_max) {
    *error = "its size is unstated, and liblzma cannot decode lc " + std::to_string(p.lc) +
             " + lp " + std::to_string(p.lp) + " (more than 4) to find it";
    return std::nullopt;
  }
  // Plain LZMA1 of unknown size: the data must end with an end marker. The
  // whole output fits in a dictionary of max_unpacked bytes.
  lzma_options_lzma opt{};
  opt.dict_size = std::max<uint32_t>(max_unpacked, LZMA_DICT_SIZE_MIN);
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const liblzma_run r =
      run_liblzma(filters, std::span(stream).subspan(lzma_header_size), max_unpacked);
  if (r.decoded > max_unpacked) {
    *error = "its size is unstated, and it decodes to more than " + hex(max_unpacked) +
             " bytes, the most a kernel may have";
    return std::nullopt;
  }
  if (r.result != LZMA_STREAM_END) {
    *error = "its size is unstated, and liblzma cannot decode it up to an end marker (" +
             liblzma_text(r.result) + " after " + std::to_string(r.decoded) + " bytes)";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < 8; ++i)
    stream[5 + i] = static_cast<uint8_t>(r.decoded >> (8 * i));
  return r.decoded;
}

}  // namespace mkimage
