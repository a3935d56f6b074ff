// The header reader and the decoder core. Plain pointers and sizes only, so
// that the board and the host tests build this very file.
#include "lzma/lzma.h"

namespace {

// The probability table, in entries from its start: each group follows the
// one before it.
constexpr uint32_t state_count = 12;
constexpr uint32_t pos_states_max = 16;  // 1 << pb, pb at most 4
constexpr uint32_t slot_bits = 6;
constexpr uint32_t slot_len_states = 4;  // match lengths 2, 3, 4 and 5 or more
constexpr uint32_t first_far_slot = 14;  // from here on: direct bits, then the align tree
constexpr uint32_t full_distances = 128;  // 2 << (first_far_slot / 2 - 1)
constexpr uint32_t align_bits = 4;

constexpr uint32_t is_match = 0;
constexpr uint32_t is_rep = is_match + state_count * pos_states_max;
constexpr uint32_t is_rep_g0 = is_rep + state_count;
constexpr uint32_t is_rep_g1 = is_rep_g0 + state_count;
constexpr uint32_t is_rep_g2 = is_rep_g1 + state_count;
constexpr uint32_t is_rep0_long = is_rep_g2 + state_count;
constexpr uint32_t pos_slot = is_rep0_long + state_count * pos_states_max;
constexpr uint32_t spec_pos = pos_slot + (slot_len_states << slot_bits);
constexpr uint32_t align = spec_pos + full_distances - first_far_slot;
constexpr uint32_t len_coder = align + (1u << align_bits);

// A length coder, from its first entry: two choices, then the low and mid
// trees of 3 bits for each position state and the one high tree of 8 bits.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low_bits = 3;
constexpr uint32_t len_high_bits = 8;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = len_low + (pos_states_max << len_low_bits);
constexpr uint32_t len_high = len_mid + (pos_states_max << len_low_bits);
constexpr uint32_t len_coder_size = len_high + (1u << len_high_bits);
constexpr uint32_t len_mid_base = 1u << len_low_bits;
constexpr uint32_t len_high_base = 2 * len_mid_base;
constexpr uint32_t match_len_min = 2;

constexpr uint32_t rep_len_coder = len_coder + len_coder_size;
constexpr uint32_t literal = rep_len_coder + len_coder_size;
constexpr uint32_t literal_size = 0x300;  // a plain tree of 0x100 and a matched one of 0x200

// The header's count of entries and the groups above agree.
static_assert(literal == 1846 && literal == probs_entry_count(0, 0) - literal_size);
// The spec_pos trees of slots 4..13 end where the align tree starts: slot 13
// (5 bits, base 96) takes entries up to spec_pos + 96 - 13 - 1 + 31.
static_assert(spec_pos + (3u << 5) - 13 - 1 + 31 == align - 1);

// The probability model: 11-bit entries that move 1/32 towards each outcome.
constexpr uint32_t probability_bits = 11;
constexpr uint32_t probability_one = 1u << probability_bits;
constexpr uint32_t probability_half = probability_one / 2;
constexpr uint32_t move_bits = 5;
// The highest an entry climbs: a move up by (probability_one - p) >> move_bits
// is 0 from here on.
constexpr uint32_t probability_max = probability_one - (1u << move_bits) + 1;
constexpr uint32_t range_top = 1u << 24;

// States 0..6 follow a literal, 7..11 a match or a rep.
constexpr uint32_t first_match_state = 7;
inline __attribute__((always_inline)) uint32_t after_literal(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
inline __attribute__((always_inline)) uint32_t after_match(uint32_t state) {
  return state < first_match_state ? 7 : 10;
}
inline __attribute__((always_inline)) uint32_t after_rep(uint32_t state) {
  return state < first_match_state ? 8 : 11;
}
inline __attribute__((always_inline)) uint32_t after_short_rep(uint32_t state) {
  return state < first_match_state ? 9 : 11;
}

// The values of the range decoder, which live in registers while decoding.
struct range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* next;
  const uint8_t* limit;
};

// At most one byte per decision suffices: one decision never takes the range
// from 2^24 or more below 2^16. Input that runs out leaves next and limit
// both null: no later decision takes a byte, range stays below 2^24, and
// nothing more is written (see starved). Range itself is left as it is: set
// to a known 0, GCC copied the rest of every decision for it (about 30
// instructions per site, most of them never run).
inline __attribute__((always_inline)) void normalise(range_decoder& rc) {
  if (__builtin_expect(rc.range < range_top, 0)) {
    if (rc.next == rc.limit) {
      rc.next = rc.limit = nullptr;
      return;
    }
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.next++;
  }
}

// Whether the input ran out. Checked before every write, not in every
// decision.
inline __attribute__((always_inline)) bool starved(const range_decoder& rc) {
  return rc.limit == nullptr;
}

// One decision on `entry`, which then moves towards the outcome. With a
// branch on the outcome: the board's code for the branch-free updates took
// more instructions than the branch. Compiled (mipsel, -O2), a decision is
// the normalisation test (2), load, shift, multiply, compare and branch (5),
// then 4-5 to set range and code and update and store the entry.
inline __attribute__((always_inline)) bool decide(range_decoder& rc, uint32_t* entry) {
  normalise(rc);
  const uint32_t p = *entry;
  const uint32_t bound = (rc.range >> probability_bits) * p;
  if (rc.code < bound) {
    rc.range = bound;
    // p + ((probability_one - p) >> 5), written as p less the floor of
    // (p - probability_max) / 32: the two agree for every p up to
    // probability_max, and this form needs no register for probability_one
    // (0.54 fewer instructions per output byte, 48 bytes less code).
    *entry = p - (static_cast<int32_t>(p - probability_max) >> move_bits);
    return false;
  }
  // A fence at the head of the 1 side: without it GCC's first scheduler
  // moves that side's update above the branch, where the 0 side pays for it
  // too (about 2 more instructions per decision where it did, 4.3 more per
  // output byte in all).
  __asm__ volatile("");
  rc.range -= bound;
  rc.code -= bound;
  *entry = p - (p >> move_bits);
  return true;
}

// The entry `offset` bytes into `tree`. Tree nodes are kept as byte
// offsets, so that forming an entry's address is one addition.
inline __attribute__((always_inline)) uint32_t* entry_at(uint32_t* tree, uint32_t offset) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(tree) + offset);
}
constexpr uint32_t entry_size = sizeof(uint32_t);

// `bits` decisions down the tree at `tree`, most significant bit first;
// the result still carries the leading 1 (1 << bits or more). Compiled: 17
// instructions per bit in the loop (length and slot trees alike, the plain
// literal loop below the same); the root's decision, before the loop, 13-14
// with the loop's set-up (its two copies, for the length and the slot
// trees, took 256 bytes and saved 0.75 instructions per output byte).
inline __attribute__((always_inline)) uint32_t forward_tree(range_decoder& rc, uint32_t* tree,
                                                            uint32_t bits) {
  const uint32_t top = entry_size << bits;
  // The tree's address as one register: GCC would otherwise add its parts
  // to the node one by one in every decision.
  __asm__("" : "+r"(tree));
  // The first decision, on the root, stands apart: its entry is at a fixed
  // place, and a second one always follows (bits is 2 or more).
  uint32_t node = decide(rc, entry_at(tree, entry_size)) ? 3 * entry_size : 2 * entry_size;
  do {
    node = node * 2 + (decide(rc, entry_at(tree, node)) ? entry_size : 0);
  } while (node < top);
  return node / entry_size;
}

// `bits` (1 to 5) decisions down the tree at `tree`, least significant
// bit first. The bits gather at the top of value, where the last one's
// weight, shifted on, leaves the word: the loop ends on weight 0 without a
// compare. Compiled: 18 instructions per bit; `value |= bit << i` took 23,
// a compare of the weight with 1 << bits 19.
inline __attribute__((always_inline)) uint32_t reverse_tree(range_decoder& rc, uint32_t* tree,
                                                            uint32_t bits) {
  const uint32_t unused = 32 - bits;
  uint32_t node = entry_size;
  uint32_t value = 0;
  uint32_t weight = 1u << unused;
  do {
    if (decide(rc, entry_at(tree, node))) {
      node = node * 2 + entry_size;
      value += weight;
    } else {
      node = node * 2;
    }
    weight <<= 1;
  } while (weight != 0);
  return value >> unused;
}

// `count` (1 to 26) bits at even odds, most significant first. Once range
// is halved, code - range is below range in magnitude: its sign is the bit.
// The loop gathers the bits' complement below a marker that reaches the
// sign bit with the last one, so that the loop's test is that sign; a
// counter took one instruction more per bit. The doubling comes first, so
// that it fills the delay slot of the normalisation's test. Compiled: 10
// instructions per bit, the last one in a branch-likely's delay slot.
inline __attribute__((always_inline)) uint32_t direct_bits(range_decoder& rc, uint32_t count) {
  uint32_t zeros = 0x80000000u >> count;
  do {
    zeros *= 2;
    normalise(rc);
    rc.range >>= 1;
    rc.code -= rc.range;
    const uint32_t zero_bit = 0 - (rc.code >> 31);  // all ones for a 0
    rc.code += rc.range & zero_bit;
    zeros -= zero_bit;
  } while (static_cast<int32_t>(zeros) >= 0);
  return ~zeros & ((1u << count) - 1);
}

// A match length less match_len_min: 0..271.
inline __attribute__((always_inline)) uint32_t decode_length(range_decoder& rc, uint32_t* coder,
                                                             uint32_t pos_state) {
  uint32_t* tree = coder + len_low + (pos_state << len_low_bits);
  uint32_t bits = len_low_bits;
  uint32_t base = 0;
  if (decide(rc, coder + len_choice)) {
    tree += len_mid - len_low;
    base = len_mid_base;
    if (decide(rc, coder + len_choice2)) {
      tree = coder + len_high;
      bits = len_high_bits;
      base = len_high_base;
    }
  }
  return base + forward_tree(rc, tree, bits) - (1u << bits);
}

// A new match's distance less 1 for a length less match_len_min of `len`;
// 0xFFFFFFFF is the end marker.
inline __attribute__((always_inline)) uint32_t decode_distance(range_decoder& rc, uint32_t* probs,
                                                               uint32_t len) {
  const uint32_t len_state = len < slot_len_states ? len : slot_len_states - 1;
  const uint32_t slot =
      forward_tree(rc, probs + pos_slot + (len_state << slot_bits), slot_bits) - (1u << slot_bits);
  if (slot < 4) return slot;
  uint32_t bits = (slot >> 1) - 1;
  uint32_t distance = (2 | (slot & 1)) << bits;
  uint32_t* tree;
  if (slot < first_far_slot) {
    tree = probs + spec_pos + distance - slot - 1;
  } else {
    distance += direct_bits(rc, bits - align_bits) << align_bits;
    tree = probs + align;
    bits = align_bits;
  }
  return distance + reverse_tree(rc, tree, bits);
}

// A word at any address. Through this type GCC moves it with lwl/lwr and
// swl/swr in registers; a memcpy of 4 bytes went through the stack.
typedef uint32_t unaligned_word __attribute__((aligned(1), may_alias));
constexpr uint32_t word_size = sizeof(unaligned_word);
static_assert(word_size == 4);

inline __attribute__((always_inline)) void move_word(uint8_t* dst, const uint8_t* src) {
  *reinterpret_cast<unaligned_word*>(dst) = *reinterpret_cast<const unaligned_word*>(src);
}

// `count` (2 or more) bytes to dst from `distance` bytes behind it. A word
// may move at once when its source lies at least a word behind it: every
// byte it reads has been written. The last word ends exactly at count,
// rewriting the bytes it overlaps with the values they already hold.
// Shorter matches and nearer sources go byte by byte. Compiled: 8
// instructions per word, 5 per byte.
inline __attribute__((always_inline)) void copy_match(uint8_t* dst, uint32_t distance,
                                                      uint32_t count) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + count;
  if (distance >= word_size && count >= word_size) {
    for (; dst < end - word_size; dst += word_size, src += word_size) move_word(dst, src);
    move_word(end - word_size, end - word_size - distance);
  } else {
    for (; dst != end; ++dst, ++src) *dst = *src;
  }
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
  // The high half of the 64-bit size field must be 0: the kernel area is
  // far smaller than 4 GiB, and a size of unstated length has it all ones.
  uint32_t high = 0;
  for (uint32_t i = 0; i < 4; ++i) high |= payload_next_byte(cursor);
  *unpacked_size = size;

  const uint32_t d = head[0];
  if (d >= lzma_properties_limit) return header_bad_properties;
  if (high != 0) return header_size_too_large;
  lzma_split_properties(d, props);
  return header_ok;
}

void lzma_table_setup(stream_props* props, uint32_t* table) {
  props->probs = table;
  const uint32_t count = probs_entry_count(props->lc, props->lp);
  for (uint32_t i = 0; i < count; ++i) table[i] = probability_half;
}

decode_outcome lzma_decode(const stream_props* props, const uint8_t* in, uint32_t in_size,
                           uint8_t* out, uint32_t unpacked_size) {
  uint32_t* const probs = props->probs;
  // A literal's context, the low lp bits of out_pos and the top lc bits of
  // the previous byte, is ((out_pos << 8 | prev_byte) & context_mask) >> (8 - lc).
  // Its coder lies literal_size * context entries in: with the bits below
  // the context masked off, one multiplication by the coder's size in bytes
  // >> (8 - lc) gives that offset (literal_size is a multiple of 0x100).
  // The shift and the multiplication by 3 took 5 more instructions per literal.
  const uint32_t context_mask = ((0x100u << props->lp) - 1) & (0xFFFFFFFFu << (8 - props->lc));
  const uint32_t context_scale = (literal_size * entry_size) >> (8 - props->lc);
  const uint32_t pos_state_mask = (1u << props->pb) - 1;

  range_decoder rc{0xFFFFFFFF, 0, in, in + in_size};
  if (in_size < 5) return decode_data_error;
  // The first byte carries no information; it is shifted out of code.
  for (uint32_t i = 0; i < 5; ++i) rc.code = (rc.code << 8) | *rc.next++;

  uint32_t state = 0;
  // The last four distances, most recent first, as bytes back from out_pos:
  // rep0, then rep1, rep2 and rep3 in rep1_to_3. Those three stay in memory
  // (their address escapes, so every store of an output byte may have
  // changed them): only rep matches use them, and in registers they pushed
  // the literal loops' values onto the stack (0.33 more instructions per
  // output byte).
  uint32_t rep0 = 1;
  uint32_t rep1_to_3[3] = {1, 1, 1};
  __asm__("" : : "r"(rep1_to_3) : "memory");
  uint32_t out_pos = 0;
  uint32_t prev_byte = 0;
  for (;;) {
    const uint32_t pos_state = out_pos & pos_state_mask;
    uint32_t* const is_match_entry = probs + is_match + (state << 4) + pos_state;
    // The encoder leaves code at 0 after the last symbol. Otherwise only the
    // end marker may follow.
    if (__builtin_expect(out_pos == unpacked_size, 0) && rc.code == 0) break;
    if (!decide(rc, is_match_entry)) {
      uint32_t* const tree =
          entry_at(probs + literal, (((out_pos << 8) | prev_byte) & context_mask) * context_scale);
      // The symbol's node, as a byte offset; 8 bits put its leading 1 at
      // literal_top.
      constexpr uint32_t literal_top = entry_size << 8;
      uint32_t node = entry_size;
      if (state >= first_match_state) {
        // Right after a match its bits go against the byte at rep0 (which
        // lies inside the output, as that match wrote at least one byte)
        // until the first bit that differs. That byte's bits stand one by
        // one at literal_top, which is also where the matched tree lies.
        // The outcome's two branches test the match bit each: the one test
        // of bit against match bit took 3 more. Compiled: 21 instructions
        // per bit.
        // A marker above that byte reaches the sign bit with the 8th shift,
        // which ends the loop in one test.
        uint32_t match_byte = out[out_pos - rep0] * entry_size | literal_top << 13;
        uint32_t* matched = entry_at(tree, literal_top);
        __asm__("" : "+r"(matched));
        do {
          match_byte <<= 1;
          const uint32_t match_bit = match_byte & literal_top;
          if (decide(rc, entry_at(matched, match_bit + node))) {
            node = node * 2 + entry_size;
            if (match_bit == 0) break;
          } else {
            node = node * 2;
            if (match_bit != 0) break;
          }
        } while (static_cast<int32_t>(match_byte) >= 0);
      }
      while (node < literal_top)
        node = node * 2 + (decide(rc, entry_at(tree, node)) ? entry_size : 0);
      if (out_pos == unpacked_size || starved(rc)) return decode_data_error;
      prev_byte = (node / entry_size) & 0xFF;
      out[out_pos++] = static_cast<uint8_t>(prev_byte);
      state = after_literal(state);
      continue;
    }

    uint32_t* length_coder = probs + rep_len_coder;
    const bool new_match = !decide(rc, probs + is_rep + state);
    if (new_match) {
      rep1_to_3[2] = rep1_to_3[1];
      rep1_to_3[1] = rep1_to_3[0];
      rep1_to_3[0] = rep0;
      length_coder = probs + len_coder;
      state = after_match(state);
    } else if (!decide(rc, probs + is_rep_g0 + state)) {
      if (!decide(rc, probs + is_rep0_long + (state << 4) + pos_state)) {
        // Short rep: the one byte at rep0.
        if (rep0 > out_pos || out_pos == unpacked_size || starved(rc)) return decode_data_error;
        prev_byte = out[out_pos - rep0];
        out[out_pos++] = static_cast<uint8_t>(prev_byte);
        state = after_short_rep(state);
        continue;
      }
      state = after_rep(state);
    } else {
      // Rep1, rep2 or rep3: the IsRepG1 and IsRepG2 decisions share one
      // site (their groups follow each other), for a few instructions more
      // in these rare matches and 48 bytes less code.
      uint32_t age = 0;
      uint32_t* entry = probs + is_rep_g1 + state;
      do {
        if (!decide(rc, entry)) break;
        entry += state_count;
      } while (++age < 2);
      const uint32_t distance = rep1_to_3[age];
      for (; age > 0; --age) rep1_to_3[age] = rep1_to_3[age - 1];
      rep1_to_3[0] = rep0;
      rep0 = distance;
      state = after_rep(state);
    }

    const uint32_t len = decode_length(rc, length_coder, pos_state);
    if (new_match) {
      rep0 = decode_distance(rc, probs, len) + 1;
      if (rep0 == 0) break;  // the end marker
    }
    // The output is the dictionary: nothing before its first byte exists.
    // A match may not run past the size: only the end marker may follow it.
    const uint32_t count = len + match_len_min;
    if (rep0 > out_pos || count > unpacked_size - out_pos || starved(rc))
      return decode_data_error;
    copy_match(out + out_pos, rep0, count);
    out_pos += count;
    prev_byte = out[out_pos - 1];
  }

  // Both ends, the size and the end marker, leave code at 0. The closing
  // test takes no byte.
  if (rc.code != 0 || (rc.range < range_top && rc.next == rc.limit)) return decode_data_error;
  return decode_success;
}
