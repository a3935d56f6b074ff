// Runs our decoder the way the boot does (header reader, table set-up,
// lzma_decode), with the input, the output and the table each in a heap
// block of exactly its size, so ASan catches any access past one of them.
#ifndef CORVANE_TESTS_LZMA_PACKETS_DECODE_RUN_H
#define CORVANE_TESTS_LZMA_PACKETS_DECODE_RUN_H

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lzma/lzma.h"

namespace packets {

struct decode_run {
  header_outcome header = header_too_short;
  decode_outcome outcome = decode_data_error;
  std::vector<uint8_t> out;     // the whole output area, unpacked_size bytes
  std::vector<uint32_t> table;  // the probability table after the decoding
};

// The output area starts filled with `fill`, so bytes the decoder leaves
// alone can be told apart.
inline decode_run run_decoder(const std::vector<uint8_t>& stream, uint8_t fill = 0xA5) {
  decode_run run;
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);
  std::copy(stream.begin(), stream.end(), in.get());
  payload_cursor cursor{};
  stream_props props{};
  uint32_t unpacked_size = 0;
  run.header = read_header(&cursor, &props, &unpacked_size, in.get(), in.get() + stream.size());
  if (run.header != header_ok) return run;
  uint32_t entries = probs_entry_count(props.lc, props.lp);
  std::unique_ptr<uint32_t[]> table(new uint32_t[entries]);
  lzma_table_setup(&props, table.get());
  std::unique_ptr<uint8_t[]> out(new uint8_t[unpacked_size]);
  std::fill(out.get(), out.get() + unpacked_size, fill);
  run.outcome = lzma_decode(&props, cursor.next, cursor.remaining, out.get(), unpacked_size);
  run.out.assign(out.get(), out.get() + unpacked_size);
  run.table.assign(table.get(), table.get() + entries);
  return run;
}

}  // namespace packets

#endif
