// Runs our decoder on a whole .lzma stream the way the stub does, with the
// body and the output in exactly sized heap blocks so that ASan catches a
// read at the input limit or a write at unpacked_size.
#ifndef CORVANE_TESTS_LZMA_RUN_DECODER_H
#define CORVANE_TESTS_LZMA_RUN_DECODER_H

#include <algorithm>
#include <memory>
#include <vector>

#include "lzma/lzma.h"

struct decode_run {
  header_outcome header;
  decode_outcome outcome;
  std::vector<uint8_t> out;  // unpacked_size bytes
};

// `size_limit` caps the header's size (streams of unknown size, fuzzing).
inline decode_run run_decoder(const std::vector<uint8_t>& stream,
                              uint32_t size_limit = 64u << 20) {
  decode_run run{};
  auto payload = std::make_unique<uint8_t[]>(std::max<size_t>(stream.size(), 1));
  std::copy(stream.begin(), stream.end(), payload.get());
  payload_cursor cursor{};
  stream_props props{};
  uint32_t unpacked_size = 0;
  run.header = read_header(&cursor, &props, &unpacked_size, payload.get(),
                           payload.get() + stream.size());
  if (run.header != header_ok || unpacked_size > size_limit) return run;

  auto body = std::make_unique<uint8_t[]>(std::max<uint32_t>(cursor.remaining, 1));
  std::copy(cursor.next, cursor.next + cursor.remaining, body.get());
  auto out = std::make_unique<uint8_t[]>(std::max<uint32_t>(unpacked_size, 1));
  std::vector<uint32_t> table(probs_entry_count(props.lc, props.lp));
  lzma_table_setup(&props, table.data());
  run.outcome = lzma_decode(&props, body.get(), cursor.remaining, out.get(), unpacked_size);
  run.out.assign(out.get(), out.get() + unpacked_size);
  return run;
}

#endif
