// Runs our decoder on a whole .lzma stream the way the boot does (header
// reader, table set-up, lzma_decode), with the input, the body, the output
// and the table each in a heap block of exactly its size, so that ASan
// catches any access past one of them.
#ifndef CORVANE_TESTS_SUPPORT_DECODER_RUN_H
#define CORVANE_TESTS_SUPPORT_DECODER_RUN_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lzma/lzma.h"

namespace test_support {

struct decoder_options {
  // What the output holds before decoding, so that bytes the decoder leaves
  // alone can be told apart.
  uint8_t fill = 0xA5;
  // A stated size above this is decoded as this size (damaged headers,
  // fuzzing): the memory and the work per run stay bounded.
  uint32_t size_cap = 64u << 20;
};

struct decode_run {
  header_outcome header = header_too_short;
  decode_outcome outcome = decode_data_error;  // also when nothing was decoded
  stream_props props{};          // as the header gives them; probs points nowhere after the run
  uint32_t stated_size = 0;      // the size field's low half
  std::vector<uint8_t> out;      // the whole output area, min(stated_size, size_cap) bytes
  std::vector<uint32_t> table;   // the probability table after the decoding
};

decode_run run_decoder(const uint8_t* stream, size_t size, const decoder_options& options = {});
decode_run run_decoder(const std::vector<uint8_t>& stream, const decoder_options& options = {});

}  // namespace test_support

#endif
