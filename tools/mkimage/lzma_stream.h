// The payload: one .lzma stream (13-byte header, then the range-coded data).
// Compression goes through liblzma; a ready stream is checked with the
// stub's own decoder, and liblzma's verdict beside it.
#ifndef CORVANE_TOOLS_MKIMAGE_LZMA_STREAM_H
#define CORVANE_TOOLS_MKIMAGE_LZMA_STREAM_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lzma/lzma.h"

namespace mkimage {

// liblzma codes only streams with lc + lp at most 4.
constexpr uint32_t liblzma_lclp_max = 4;

struct stream_header {
  uint32_t properties;  // lc + 9 * lp + 45 * pb
  uint32_t dict_size;
  uint64_t unpacked_size;
};

// Nothing when the stream is shorter than its header.
std::optional<stream_header> parse_stream_header(std::span<const uint8_t> stream);


struct compress_options {
  uint32_t lc = 1;
  uint32_t lp = 2;
  uint32_t pb = 2;
  uint32_t dict_size = 2u << 20;
  uint32_t preset = 9;
  bool extreme = true;
  bool end_marker = false;  // the boot image never carries one; tests do
};

// Called now and then with the number of input bytes consumed so far.
using progress_fn = std::function<void(uint64_t done, uint64_t total)>;

// One .lzma stream for `kernel`: the header states the size, and no end
// marker follows the data unless asked for. Nothing on a liblzma failure (with *error set).
std::optional<std::vector<uint8_t>> compress_kernel(std::span<const uint8_t> kernel,
                                                    const compress_options& options,
                                                    const progress_fn& progress,
                                                    std::string* error);

// The size field's value that marks a stream of unstated size, which ends
// with an end marker instead.
constexpr uint64_t unstated_size = UINT64_MAX;

// What the board makes of a ready stream, found by running the stub's own
// decoder on it, and what liblzma makes of it.
struct stream_verdict {
  // Why the board halts on it (or, for a size field whose high half is not
  // 0, would boot something else), in the order the checks run; empty when
  // it boots. Once the header is refused the data is not decoded.
  std::vector<std::string> faults;
  // One line where liblzma, decoding to the stated size, disagrees with the
  // stub's decoder (or cannot decode the stream at all); empty otherwise.
  std::string liblzma_differs;
};
stream_verdict check_stream(std::span<const uint8_t> stream, uint32_t max_unpacked);

// Whether the header states no size (the all-ones field) and has a
// properties byte the stub accepts: such a stream can have its size stated.
bool size_unstated(std::span<const uint8_t> stream);

// For a stream of unstated size: decodes it with liblzma up to its end
// marker, at most max_unpacked bytes, and writes the decoded size into the
// header; the end marker stays behind the last byte. Returns that size, or
// nothing with *error set when the stream does not decode so.
std::optional<uint64_t> state_decoded_size(std::vector<uint8_t>& stream, uint32_t max_unpacked,
                                           std::string* error);

}  // namespace mkimage

#endif
