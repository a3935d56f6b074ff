// libFuzzer target: the header reader and the decoder on any payload. The
// input buffer, the table and the output are all exactly sized heap blocks,
// so ASan reports any read past the payload and any write past
// unpacked_size or the table.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "lzma/lzma.h"

namespace {
// Larger stated sizes are skipped, not decoded, to keep runs fast.
constexpr uint32_t max_unpacked_size = 4u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  payload_cursor cursor{};
  stream_props props{};
  uint32_t unpacked_size = 0;
  if (read_header(&cursor, &props, &unpacked_size, data, data + size) != header_ok) return 0;
  if (unpacked_size > max_unpacked_size) return 0;

  auto table = std::make_unique<uint32_t[]>(probs_entry_count(props.lc, props.lp));
  lzma_table_setup(&props, table.get());
  auto out = std::make_unique<uint8_t[]>(unpacked_size);
  lzma_decode(&props, cursor.next, cursor.remaining, out.get(), unpacked_size);
  return 0;
}
