// The header reader and the decoder core. Plain pointers and sizes only, so
// that the board and the host tests build this very file.
#include "lzma/lzma.h"

namespace {

// Offsets of the groups in the probability table, in entries.
constexpr uint32_t is_match = 0;
constexpr uint32_t is_rep = 192;
constexpr uint32_t is_rep_g0 = 204;
constexpr uint32_t is_rep_g1 = 216;
constexpr uint32_t is_rep_g2 = 228;
constexpr uint32_t is_rep0_long = 240;
constexpr uint32_t pos_slot = 432;
constexpr uint32_t spec_pos = 688;
constexpr uint32_t align = 802;
constexpr uint32_t len_coder = 818;
constexpr uint32_t rep_len_coder = 1332;
constexpr uint32_t literal = 1846;
static_assert(literal == probs_entry_count(0, 0) - 768);
// The decoder walks IsRep to IsRepG2 by steps of 12 entries.
static_assert(is_rep_g0 == is_rep + 12 && is_rep_g1 == is_rep + 24 && is_rep_g2 == is_rep + 36);

// Members of a length coder, from its first entry.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = 130;
constexpr uint32_t len_high = 258;
// The two choices are decided in a row.
static_assert(len_choice2 == len_choice + 1);

constexpr uint32_t literal_block = 768;
constexpr uint32_t first_matched_state = 7;
constexpr uint32_t range_top = 1u << 24;
constexpr uint32_t probability_half = 1024;

// The widest word the board moves in one access; the host build uses the
// same width, so that its tests run the board's copy code.
using word = uint32_t;

// sizeof(T) bytes from src to dst, in one load and one store.
template <typename T>
inline __attribute__((always_inline)) void move(uint8_t* dst, const uint8_t* src) {
  T value;
  __builtin_memcpy(&value, src, sizeof value);
  __builtin_memcpy(dst, &value, sizeof value);
}

}  // namespace

uint32_t payload_next_byte(payload_cursor* cursor) {
  cursor->remaining -= 1;
  const uint32_t byte = *cursor->next;
  cursor->next += 1;
  return byte;
}

header_outcome read_header(payload_cursor* cursor, stream_props* props, uint32_t* unpacked_size,
                           const uint8_t* start, const uint8_t* end) {
  cursor->next = start;
  cursor->remaining = static_cast<uint32_t>(end - start);
  // payload_next_byte trusts its caller: make sure all 13 bytes are there.
  if (end < start || cursor->remaining < lzma_header_size) return header_too_short;

  // Properties byte, then the dictionary size, which nothing uses.
  uint8_t head[5];
  for (uint32_t i = 0; i < 5; ++i) head[i] = static_cast<uint8_t>(payload_next_byte(cursor));
  uint32_t size = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) size |= payload_next_byte(cursor) << shift;
  // The high half of the 64-bit size field is dropped.
  uint32_t high = 0;
  for (uint32_t i = 0; i < 4; ++i) high |= payload_next_byte(cursor);
  *unpacked_size = size;

  uint32_t d = head[0];
  if (d >= lzma_properties_limit) return header_bad_properties;
  if (high != 0) return header_size_too_large;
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
  return header_ok;
}

void lzma_table_setup(stream_props* props, uint32_t* table) {
  props->probs = table;
  const uint32_t count = probs_entry_count(props->lc, props->lp);
  for (uint32_t i = 0; i < count; ++i) table[i] = probability_half;
}

// The range decoder's operations, expanded at every decision site. They work
// on the locals of lzma_decode (range, code, in_pos, in_limit, bit) and leave
// through data_error when the input runs out.

// At most one byte per call suffices: one decision never takes the range
// from 2^24 or more below 2^16.
#define RC_NORMALIZE()                          \
  do {                                          \
    if (range < range_top) {                    \
      if (in_pos == in_limit) goto data_error;  \
      range <<= 8;                              \
      code = (code << 8) | *in_pos++;           \
    }                                           \
  } while (0)

// One decision on the entry at `entry_ptr`; the result lands in `bit`.
#define RC_BIT(entry_ptr)                                \
  do {                                                   \
    uint32_t* const entry_ = (entry_ptr);                \
    RC_NORMALIZE();                                      \
    const uint32_t p_ = *entry_;                         \
    const uint32_t bound_ = (range >> 11) * p_;          \
    if (code < bound_) {                                 \
      range = bound_;                                    \
      *entry_ = p_ + ((2048 - p_) >> 5);                 \
      bit = 0;                                           \
    } else {                                             \
      range -= bound_;                                   \
      code -= bound_;                                    \
      *entry_ = p_ - (p_ >> 5);                          \
      bit = 1;                                           \
    }                                                    \
  } while (0)

// The same decision without a branch on its outcome, for the bits of a plain
// literal, the least predictable ones. Both updates of the entry are one
// formula: (p - 2017) >> 5, shifted arithmetically, is -((2048 - p) >> 5).
#define RC_BIT_SELECT(entry_ptr)                         \
  do {                                                   \
    uint32_t* const entry_ = (entry_ptr);                \
    RC_NORMALIZE();                                      \
    const uint32_t p_ = *entry_;                         \
    const uint32_t bound_ = (range >> 11) * p_;          \
    bit = code >= bound_;                                \
    const uint32_t mask_ = 0 - bit;                      \
    range = bit ? range - bound_ : bound_;               \
    code -= bound_ & mask_;                              \
    *entry_ = p_ - (static_cast<uint32_t>(static_cast<int32_t>(p_ - (~mask_ & 2017)) >> 5)); \
  } while (0)

// The same decision with the one formula for both updates of the entry, as
// the forward trees take it: it costs the board fewer instructions there.
#define RC_BIT_MERGED(entry_ptr)                         \
  do {                                                   \
    uint32_t* const entry_ = (entry_ptr);                \
    RC_NORMALIZE();                                      \
    const uint32_t p_ = *entry_;                         \
    const uint32_t bound_ = (range >> 11) * p_;          \
    bit = code >= bound_;                                \
    range = bit ? range - bound_ : bound_;               \
    code = bit ? code - bound_ : code;                   \
    *entry_ = p_ - (static_cast<uint32_t>(static_cast<int32_t>(p_ - (bit ? 0 : 2017)) >> 5)); \
  } while (0)

// n decisions down the tree at `origin`, most significant bit first.
#define RC_TREE(origin, n, result)                  \
  do {                                              \
    uint32_t* const tree_ = (origin);               \
    const uint32_t limit_ = 1u << (n);              \
    uint32_t node_ = 1;                             \
    do {                                            \
      RC_BIT_MERGED(tree_ + node_);                 \
      node_ = node_ * 2 + bit;                      \
    } while (node_ < limit_);                       \
    (result) = node_ - limit_;                      \
  } while (0)

// n decisions down the tree at `origin`, least significant bit first.
#define RC_REVERSE_TREE(origin, n, result)          \
  do {                                              \
    uint32_t* const tree_ = (origin);               \
    uint32_t node_ = 1;                             \
    uint32_t value_ = 0;                            \
    for (uint32_t i_ = 0; i_ < (n); ++i_) {         \
      RC_BIT(tree_ + node_);                        \
      node_ = node_ * 2 + bit;                      \
      value_ |= bit << i_;                          \
    }                                               \
    (result) = value_;                              \
  } while (0)

decode_outcome lzma_decode(const stream_props* props, const uint8_t* in, uint32_t in_size,
                           uint8_t* out, uint32_t unpacked_size) {
  uint32_t* const probs = props->probs;
  const uint32_t lc = props->lc;
  const uint32_t literal_shift = 8 - lc;
  const uint32_t pos_state_mask = (1u << props->pb) - 1;
  const uint32_t literal_pos_mask = (1u << props->lp) - 1;

  const uint8_t* in_pos = in;
  const uint8_t* const in_limit = in + in_size;
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;
  // The first byte carries no information; it is shifted out of code.
  for (uint32_t i = 0; i < 5; ++i) {
    if (in_pos == in_limit) goto data_error;
    code = (code << 8) | *in_pos++;
  }

  {
    uint32_t state = 0;
    // rep0, and rep1 to rep3, most recent first.
    uint32_t rep0 = 1;
    uint32_t older[3] = {1, 1, 1};
    uint32_t out_pos = 0;
    uint32_t prev_byte = 0;
    uint32_t bit;

    for (;;) {
      const uint32_t pos_state = out_pos & pos_state_mask;
      if (out_pos == unpacked_size) {
        // The encoder's flush leaves code at 0 after the last symbol: here,
        // when the stream ends at unpacked_size, or after the end marker. A
        // damaged stream almost never ends that way. Past unpacked_size only
        // the end marker may follow: a literal fails here, a match at the
        // copy.
        if (code == 0) break;
        RC_BIT(probs + is_match + state * 16 + pos_state);
        if (bit == 0) goto data_error;
      } else {
        RC_BIT(probs + is_match + state * 16 + pos_state);
      }

      if (bit == 0) {
        uint32_t* const block =
            probs + literal +
            literal_block * (((out_pos & literal_pos_mask) << lc) + (prev_byte >> literal_shift));
        uint32_t symbol = 1;
        if (state >= first_matched_state) {
          // Right after a match the bits are decoded against the byte at
          // rep0; rep0 <= out_pos, as that match wrote at least one byte.
          uint32_t match_byte = out[out_pos - rep0];
          do {
            match_byte <<= 1;
            const uint32_t match_bit = match_byte & 0x100;
            RC_BIT(block + 0x100 + match_bit + symbol);
            symbol = symbol * 2 + bit;
            // The first bit that differs sends the rest down the plain tree.
            if (bit != match_bit >> 8) break;
          } while (symbol < 256);
        }
        while (symbol < 256) {
          RC_BIT_SELECT(block + symbol);
          symbol = symbol * 2 + bit;
        }
        prev_byte = symbol - 256;
        out[out_pos++] = static_cast<uint8_t>(prev_byte);
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        continue;
      }

      uint32_t* len_probs = probs + rep_len_coder;
      uint32_t len;
      // IsRep, IsRepG0, IsRepG1 and IsRepG2 lie 12 entries apart and are
      // decided in that order until one gives 0; `ones` counts the 1s:
      // 0 a new match, 1 rep0, 2 to 4 rep1 to rep3.
      uint32_t ones = 0;
      do {
        RC_BIT(probs + is_rep + 12 * ones + state);
      } while (bit != 0 && ++ones != 4);

      if (ones == 1) {
        RC_BIT(probs + is_rep0_long + state * 16 + pos_state);
        if (bit == 0) {
          // Short rep: one byte at rep0, a copy of length 1. The distance
          // test below fails exactly at out_pos 0, since rep0 <= out_pos
          // whenever out_pos > 0.
          state = state < first_matched_state ? 9 : 11;
          len = 0u - 1;
          goto copy;
        }
      } else {
        // The chosen distance moves to the front and those before it move
        // back one place. A new match pushes all back and drops rep3; its
        // own distance replaces rep0 further on.
        const uint32_t chosen = ones == 0 ? 2 : ones - 2;
        const uint32_t distance = older[chosen];
        for (uint32_t k = chosen; k != 0; --k) older[k] = older[k - 1];
        older[0] = rep0;
        rep0 = distance;
      }
      if (ones == 0) {
        len_probs = probs + len_coder;
        state = state < first_matched_state ? 7 : 10;
      } else {
        state = state < first_matched_state ? 8 : 11;
      }

      {
        // LenChoice, then LenChoice2: low, mid or high tree.
        uint32_t choice = 0;
        do {
          RC_BIT(len_probs + len_choice + choice);
        } while (bit != 0 && ++choice != 2);
        uint32_t* tree = len_probs + len_low + pos_state * 8 + (len_mid - len_low) * choice;
        uint32_t bits = 3;
        len = 8 * choice;
        if (choice == 2) {
          tree = len_probs + len_high;
          bits = 8;
        }
        // One tree site serves the length and then, for a new match, the
        // distance slot; the slot trees lie below the length coders.
        uint32_t value;
        for (;;) {
          RC_TREE(tree, bits, value);
          if (tree < probs + len_coder) break;
          len += value;
          if (len_probs != probs + len_coder) break;
          tree = probs + pos_slot + 64 * (len < 4 ? len : 3);
          bits = 6;
        }

        if (len_probs == probs + len_coder) {
          const uint32_t slot = value;
          uint32_t distance = slot;
          if (slot >= 4) {
            const uint32_t n = (slot >> 1) - 1;
            distance = (2 | (slot & 1)) << n;
            // The far slots' trees would lie beyond the table: they take
            // direct bits and then the Align tree.
            tree = probs + align;
            bits = 4;
            if (slot < 14) {
              tree = probs + spec_pos - 1 + distance - slot;
              bits = n;
            } else {
              uint32_t direct = 0;
              for (uint32_t i = n - 4; i != 0; --i) {
                RC_NORMALIZE();
                range >>= 1;
                const uint32_t b = code >= range;
                code -= range & (0 - b);
                direct = direct * 2 + b;
              }
              distance += direct << 4;
            }
            RC_REVERSE_TREE(tree, bits, value);
            distance += value;
          }
          rep0 = distance + 1;
          // Distance 0xFFFFFFFF is the end marker.
          if (rep0 == 0) break;
        }
      }

    copy:
      // The output is the dictionary: nothing before its first byte exists.
      if (rep0 > out_pos) goto data_error;
      // A correct stream's matches end at or before unpacked_size; past it
      // only the end marker may follow.
      const uint32_t count = len + 2;
      if (count > unpacked_size - out_pos) goto data_error;
      uint8_t* dst = out + out_pos;
      const uint8_t* src = dst - rep0;
      out_pos += count;
      // A block of w bytes may move at once when its source lies at least
      // w bytes behind it: every byte it reads has been written. The last
      // block ends exactly at count, rewriting the bytes it overlaps with
      // the values they already hold.
      uint8_t* const end = dst + count;
      if (rep0 >= sizeof(word) && count >= sizeof(word)) {
        for (; dst < end - sizeof(word); dst += sizeof(word), src += sizeof(word))
          move<word>(dst, src);
        move<word>(end - sizeof(word), end - sizeof(word) - rep0);
      } else if (rep0 >= 2 && count - 2 < 2) {
        move<uint16_t>(dst, src);
        move<uint16_t>(end - 2, end - 2 - rep0);
      } else {
        for (; dst != end; ++dst, ++src) *dst = *src;
      }
      prev_byte = end[-1];
    }
    // After an end marker, too, code must be 0.
    if (code != 0) goto data_error;
  }

  // The closing test takes no byte.
  if (range < range_top && in_pos == in_limit) goto data_error;
  return decode_success;

data_error:
  return decode_data_error;
}
