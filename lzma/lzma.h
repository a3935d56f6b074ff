// The .lzma payload: its header reader and the decoder core. The core works
// on plain pointers and sizes so that the same source builds for the board
// and for host tests; lzma/zero_area.h binds it to the stub's globals.
#ifndef CORVANE_LZMA_LZMA_H
#define CORVANE_LZMA_LZMA_H

#include <stdint.h>

// Bytes of the payload not yet taken, and the next one.
struct payload_cursor {
  uint32_t remaining;
  const uint8_t* next;
};

struct stream_props {
  uint32_t lc;  // literal context bits, 0..8
  uint32_t lp;  // literal position bits, 0..4
  uint32_t pb;  // position bits, 0..4
  uint32_t* probs;  // the probability table
};

constexpr uint32_t lzma_header_size = 13;
constexpr uint32_t lzma_properties_limit = 225;  // 9 * 5 * 5

// The properties byte of lc, lp and pb: lc + 9 * lp + 45 * pb.
constexpr uint32_t lzma_properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
  return (pb * 5 + lp) * 9 + lc;
}

// Splits a properties byte below lzma_properties_limit into props->lc, lp
// and pb. Inline: the board's one caller, the header reader, takes it whole.
inline void lzma_split_properties(uint32_t d, stream_props* props) {
  // Repeated subtraction: the board has no divide we want to depend on.
  uint32_t pb = 0;
  while (d >= 45) {
    d -= 45;
    ++pb;
  }
  uint32_t lp = 0;
  while (d >= 9) {
    d -= 9;
    ++lp;
  }
  props->lc = d;
  props->lp = lp;
  props->pb = pb;
}

enum header_outcome : uint32_t {
  header_ok,
  header_bad_properties,  // properties byte 225 or more
  header_too_short,       // fewer than 13 bytes of payload
  header_size_too_large,  // the size field's high half is not 0
};

enum decode_outcome : uint32_t {
  decode_success,
  decode_data_error,
};

// Takes one payload byte; the caller has made sure one is left.
uint32_t payload_next_byte(payload_cursor* cursor);

// Sets the cursor to [start, end), takes the 13 header bytes, sets
// *unpacked_size from the low half of the size field, then tests the
// properties byte, then the size field's high half, and splits the
// properties into props->lc/lp/pb. A payload shorter than the header is
// reported without a byte being read and leaves the cursor at the payload's
// start.
header_outcome read_header(payload_cursor* cursor, stream_props* props, uint32_t* unpacked_size,
                           const uint8_t* start, const uint8_t* end);

// Entries of the probability table: 1846 + 768 << (lc + lp).
constexpr uint32_t probs_entry_count(uint32_t lc, uint32_t lp) {
  return 1846u + (768u << (lc + lp));
}

// Records `table` in props->probs and sets every entry to 1024.
void lzma_table_setup(stream_props* props, uint32_t* table);

// Decodes the body [in, in + in_size) to out[0 .. unpacked_size). Reads
// nothing at or past in + in_size and writes nothing at or past
// out + unpacked_size. Success needs the range decoder's code at 0 where the
// stream ends: after unpacked_size bytes, or after an end marker, which may
// come before unpacked_size or right after it. A match that runs past
// unpacked_size is a data error.
decode_outcome lzma_decode(const stream_props* props, const uint8_t* in, uint32_t in_size,
                           uint8_t* out, uint32_t unpacked_size);

#endif
