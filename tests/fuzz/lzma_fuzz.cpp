// libFuzzer target: the header reader and the decoder on any payload, with
// liblzma's LZMA-alone decoder as the oracle. The input, the table and the
// output are exactly sized heap blocks, so ASan reports any read past the
// payload and any write past unpacked_size or the table. A success of ours
// must come with liblzma's bytes, a data error of ours with liblzma's
// refusal; the designed differences are recognised one by one.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "lzma/lzma.h"
#include "tests/lzma/liblzma_reference.h"
#include "tests/support/decoder_run.h"

namespace {

using test_support::run_decoder;

// Sizes over the cap are decoded as the cap, by both decoders: the work per
// input stays bounded and no stated size is skipped.
constexpr uint32_t size_cap = 1u << 20;
// liblzma codes only streams with lc + lp up to this; above it there is no
// oracle, and only crashes count.
constexpr uint32_t liblzma_lclp_max = 4;

[[noreturn]] void finding(const char* what) {
  fprintf(stderr, "oracle: %s\n", what);
  abort();
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Whether liblzma decodes `stream` to ours `out`: with the stated size, or
// up to an end marker before it (designed: ours stops there with success).
bool liblzma_agrees(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& out) {
  const auto exact = liblzma_reference::decode(stream.data(), stream.size(), out.size());
  if (exact && exact->size() == out.size()) return *exact == out;
  const auto early =
      liblzma_reference::decode_to_end_marker(stream.data(), stream.size(), out.size());
  return early && early->size() < out.size() &&
         std::equal(early->begin(), early->end(), out.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const test_support::decoder_options capped{.size_cap = size_cap};
  const test_support::decode_run ours = run_decoder(data, size, capped);
  if (ours.header != header_ok) return 0;
  if (ours.props.lc + ours.props.lp > liblzma_lclp_max) return 0;
  const uint32_t unpacked_size = static_cast<uint32_t>(ours.out.size());

  // liblzma sees the stream with the size decoded here, and a dictionary
  // as large as the output, which is all the dictionary ours has.
  std::vector<uint8_t> stream(data, data + size);
  put_u32(&stream[1], std::max<uint32_t>(unpacked_size, 4096));
  put_u32(&stream[5], unpacked_size);
  put_u32(&stream[9], 0);
  // Designed: ours never looks at the first body byte; liblzma wants 0.
  if (stream.size() > lzma_header_size) stream[lzma_header_size] = 0;

  const auto reference = liblzma_reference::decode(stream.data(), stream.size(), unpacked_size);
  if (reference && reference->size() == unpacked_size) {
    if (ours.outcome != decode_success) finding("data error where liblzma decodes");
    if (*reference != ours.out) finding("other bytes than liblzma's");
    return 0;
  }
  if (ours.outcome != decode_success) return 0;
  if (liblzma_agrees(stream, ours.out)) return 0;
  // Designed: where the range ends below 2^24 the closing test wants one
  // byte more but does not read it; liblzma reads it and wants it 0. Cut
  // the stream behind the last byte ours needs, and try that byte as 0.
  // The rewritten header states unpacked_size, so each cut decodes to it.
  size_t low = 1, high = stream.size() - lzma_header_size;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + lzma_header_size + mid);
    if (run_decoder(cut, capped).outcome == decode_success)
      high = mid;
    else
      low = mid + 1;
  }
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + lzma_header_size + low);
  cut.back() = 0;
  const test_support::decode_run again = run_decoder(cut, capped);
  if (again.outcome == decode_success && again.out == ours.out && liblzma_agrees(cut, ours.out))
    return 0;
  finding("success where liblzma refuses");
  return 0;
}
