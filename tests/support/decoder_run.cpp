#include "tests/support/decoder_run.h"

#include <algorithm>
#include <memory>

namespace test_support {

decode_run run_decoder(const uint8_t* stream, size_t size, const decoder_options& options) {
  decode_run run;
  std::unique_ptr<uint8_t[]> payload(new uint8_t[size]);
  std::copy(stream, stream + size, payload.get());
  payload_cursor cursor{};
  run.header = read_header(&cursor, &run.props, &run.stated_size, payload.get(),
                           payload.get() + size);
  if (run.header != header_ok) return run;

  // The body alone, so that a read before it is caught as well.
  std::unique_ptr<uint8_t[]> body(new uint8_t[cursor.remaining]);
  std::copy(cursor.next, cursor.next + cursor.remaining, body.get());
  const uint32_t unpacked_size = std::min(run.stated_size, options.size_cap);
  std::unique_ptr<uint8_t[]> out(new uint8_t[unpacked_size]);
  std::fill(out.get(), out.get() + unpacked_size, options.fill);
  run.table = std::vector<uint32_t>(probs_entry_count(run.props.lc, run.props.lp));
  lzma_table_setup(&run.props, run.table.data());
  run.outcome = lzma_decode(&run.props, body.get(), cursor.remaining, out.get(), unpacked_size);
  run.props.probs = nullptr;
  run.out.assign(out.get(), out.get() + unpacked_size);
  return run;
}

decode_run run_decoder(const std::vector<uint8_t>& stream, const decoder_options& options) {
  return run_decoder(stream.data(), stream.size(), options);
}

}  // namespace test_support
