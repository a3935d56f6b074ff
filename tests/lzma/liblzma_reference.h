// liblzma as the reference decoder, a black box: its LZMA-alone decoder on
// a whole .lzma stream, which takes the size the header states. Header only,
// so that the fuzzer, built apart by clang, uses the very same call.
#ifndef CORVANE_TESTS_LZMA_LIBLZMA_REFERENCE_H
#define CORVANE_TESTS_LZMA_LIBLZMA_REFERENCE_H

#include <lzma.h>
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

namespace liblzma_reference {

// What liblzma decodes from the stream when it reports the stream's end with
// at most out_limit bytes out; nothing on any error. It reports the end also
// when the input of a stream without end marker runs out between two packets
// before the stated size: the caller compares the length with the size.
inline std::optional<std::vector<uint8_t>> decode(const uint8_t* stream, size_t size,
                                                  size_t out_limit) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return std::nullopt;
  // One byte of room more than the limit, to see liblzma go past it.
  std::vector<uint8_t> out(out_limit + 1);
  s.next_in = stream;
  s.avail_in = size;
  s.next_out = out.data();
  s.avail_out = out.size();
  const lzma_ret result = lzma_code(&s, LZMA_FINISH);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  if (result != LZMA_STREAM_END || out.size() > out_limit) return std::nullopt;
  return out;
}

// The same with the header's size read as unknown, so that liblzma decodes
// up to the end marker: its verdict on a stream whose end marker comes
// before the stated size, which it refuses as it stands.
inline std::optional<std::vector<uint8_t>> decode_to_end_marker(const uint8_t* stream, size_t size,
                                                                size_t out_limit) {
  if (size < 13) return std::nullopt;
  std::vector<uint8_t> copy(stream, stream + size);
  for (size_t i = 5; i < 13; ++i) copy[i] = 0xFF;
  return decode(copy.data(), copy.size(), out_limit);
}

}  // namespace liblzma_reference

#endif
