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
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lzma/lzma.h"
#include "tests/lzma/liblzma_reference.h"

namespace {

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

// Ours on the body of `stream`, from a fresh table.
decode_outcome decode_ours(stream_props* props, uint32_t* table, const std::vector<uint8_t>& stream,
                           uint8_t* out, uint32_t unpacked_size) {
  lzma_table_setup(props, table);
  return lzma_decode(props, stream.data() + lzma_header_size,
                     static_cast<uint32_t>(stream.size() - lzma_header_size), out, unpacked_size);
}

// Whether liblzma decodes `stream` to ours `out`: with the stated size, or
// up to an end marker before it (designed: ours stops there with success).
bool liblzma_agrees(const std::vector<uint8_t>& stream, const uint8_t* out, uint32_t unpacked_size) {
  const auto exact = liblzma_reference::decode(stream.data(), stream.size(), unpacked_size);
  if (exact && exact->size() == unpacked_size) return memcmp(out, exact->data(), unpacked_size) == 0;
  const auto early =
      liblzma_reference::decode_to_end_marker(stream.data(), stream.size(), unpacked_size);
  return early && early->size() < unpacked_size && memcmp(out, early->data(), early->size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  payload_cursor cursor{};
  stream_props props{};
  uint32_t stated = 0;
  if (read_header(&cursor, &props, &stated, data, data + size) != header_ok) return 0;
  const uint32_t unpacked_size = std::min(stated, size_cap);

  auto table = std::make_unique<uint32_t[]>(probs_entry_count(props.lc, props.lp));
  lzma_table_setup(&props, table.get());
  auto out = std::make_unique<uint8_t[]>(unpacked_size);
  const decode_outcome ours =
      lzma_decode(&props, cursor.next, cursor.remaining, out.get(), unpacked_size);
  if (props.lc + props.lp > liblzma_lclp_max) return 0;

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
    if (ours != decode_success) finding("data error where liblzma decodes");
    if (memcmp(out.get(), reference->data(), unpacked_size) != 0) finding("other bytes than liblzma's");
    return 0;
  }
  if (ours != decode_success) return 0;
  if (liblzma_agrees(stream, out.get(), unpacked_size)) return 0;
  // Designed: where the range ends below 2^24 the closing test wants one
  // byte more but does not read it; liblzma reads it and wants it 0. Cut
  // the stream behind the last byte ours needs, and try that byte as 0.
  size_t low = 1, high = stream.size() - lzma_header_size;
  auto again = std::make_unique<uint8_t[]>(unpacked_size);
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + lzma_header_size + mid);
    if (decode_ours(&props, table.get(), cut, again.get(), unpacked_size) == decode_success)
      high = mid;
    else
      low = mid + 1;
  }
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + lzma_header_size + low);
  cut.back() = 0;
  if (decode_ours(&props, table.get(), cut, again.get(), unpacked_size) == decode_success &&
      memcmp(again.get(), out.get(), unpacked_size) == 0 &&
      liblzma_agrees(cut, out.get(), unpacked_size))
    return 0;
  finding("success where liblzma refuses");
  return 0;
}
