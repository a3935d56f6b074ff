/*
 * Turns packets into range-coded bytes while following the state a decoder would hold. add()
 * breaks each packet into decisions for encode_bit and encode_direct, which narrow low_ and
 * range_; normalize() and shift_low() then move settled bytes into body_. The same call updates
 * state_, reps_ and out_, which choose the contexts of later packets, so packets must come in
 * stream order and finish() once, after the last. encode_packets runs the whole path and puts the
 * header in front.
 */
#include "tests/lzma/packet_encoder.h"

#include <stdexcept>

namespace packets {
namespace {

// Where each group of the probability table starts, in entries. Stated here
// again rather than taken from the decoder, so that a slip in either layout
// shows up when the tests compare the two tables.
constexpr uint32_t is_match = 0;
// is_match takes 12 states of 16 positions, 192 entries. Each later group likewise starts where
// the one before it ends, so resizing one moves all that follow.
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
constexpr uint32_t literal_group = 1846;

// Offsets inside a length coder.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = 130;
constexpr uint32_t len_high = 258;

constexpr uint32_t top = 1u << 24;

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// Twice the position of the top bit, plus the bit below it. Distance 100 has top bit 6 and a 1
// below, so slot 13; 0xFFFFFFFF gives 63, the highest slot.
uint32_t distance_slot(uint32_t distance) {
  if (distance < 4) return distance;
  uint32_t top_bit = 31;
  while (!(distance >> top_bit)) --top_bit;
  return 2 * top_bit + ((distance >> (top_bit - 1)) & 1);
}

}  // namespace

packet literal(uint8_t byte) { return {packet_kind::literal, byte, 0, 0, 0}; }
packet match(uint32_t length, uint32_t distance) {
  return {packet_kind::match, 0, length, distance, 0};
}
packet rep(uint32_t index, uint32_t length) { return {packet_kind::rep, 0, length, 0, index}; }
packet short_rep() { return {packet_kind::short_rep, 0, 0, 0, 0}; }
packet end_marker(uint32_t length) { return {packet_kind::end_marker, 0, length, 0, 0}; }

packet_encoder::packet_encoder(uint32_t lc, uint32_t lp, uint32_t pb) : lc_(lc), lp_(lp), pb_(pb) {
  require(lc <= 8 && lp <= 4 && pb <= 4, "lc/lp/pb out of range");
  // 1024 out of 2048 is even odds. Each of the 2^(lc + lp) literal contexts takes 768 entries, 256
  // for plain literals and 512 for matched ones: lc 3 with lp 0 gives 1846 + 6144 = 7990.
  probs_.assign(literal_group + (768u << (lc + lp)), 1024);
}

void packet_encoder::note_decision() {
  if (on_decision) on_decision(decoder_range_);
  ++decisions_;
}

void packet_encoder::shift_low() {
  // A byte that is 0xFF may still take a carry, so it is held back (counted
  // in cache_size_) until the next byte shows whether one comes.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    // A carry adds one to the held byte and turns each waiting 0xFF into 0x00: a cache_ of 0x12
    // with two 0xFF behind it comes out as 13 00 00.
    uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t held = cache_;
    do {
      body_.push_back(static_cast<uint8_t>(held + carry));
      held = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  // Counts the byte that leaves low_ below: the new cache_, or one more waiting 0xFF.
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void packet_encoder::normalize() {
  // The decoder normalises lazily, at its next decision; it sees this value.
  decoder_range_ = range_;
  // One shift is enough. Probabilities stay within 31..2017, so a decision made at a range of 2^24
  // or more leaves at least 2^17.
  if (range_ < top) {
    range_ <<= 8;
    shift_low();
  }
}

// The probability is that of a 0, which takes the lower part of the range; a 1 takes the upper. It
// moves by a 32nd of the way: 1024 becomes 1056 after a 0 and 992 after a 1.
void packet_encoder::encode_bit(uint32_t index, uint32_t bit) {
  note_decision();
  uint32_t& p = probs_.at(index);
  uint32_t bound = (range_ >> 11) * p;
  if (bit == 0) {
    range_ = bound;
    p += (2048 - p) >> 5;
  } else {
    low_ += bound;
    range_ -= bound;
    p -= p >> 5;
  }
  normalize();
}

// Highest bit first. The bits sent so far, behind a leading 1, name the node, so entry 0 of a tree
// stays unused. Value 6 in 3 bits visits nodes 1, 3 and 7.
void packet_encoder::encode_tree(uint32_t origin, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bits; i-- > 0;) {
    uint32_t bit = (value >> i) & 1;
    encode_bit(origin + node, bit);
    node = 2 * node + bit;
  }
}

// Lowest bit first: value 6 in 3 bits visits nodes 1, 2 and 5.
void packet_encoder::encode_reverse_tree(uint32_t origin, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t bit = (value >> i) & 1;
    encode_bit(origin + node, bit);
    node = 2 * node + bit;
  }
}

// Bits at even odds, highest first, which read and adapt no probability.
void packet_encoder::encode_direct(uint32_t value, uint32_t bits) {
  for (uint32_t i = bits; i-- > 0;) {
    note_decision();
    range_ >>= 1;
    if ((value >> i) & 1) low_ += range_;
    normalize();
  }
}

// Lengths 2..9 and 10..17 have a tree for each pos_state; 18..273 share one. Length 20 is symbol
// 18, sent as the choices 1 and 1 and then the value 2.
void packet_encoder::encode_length(uint32_t coder, uint32_t pos_state, uint32_t length) {
  require(length >= 2 && length <= 273, "length out of 2..273");
  uint32_t symbol = length - 2;
  if (symbol < 8) {
    encode_bit(coder + len_choice, 0);
    encode_tree(coder + len_low + 8 * pos_state, 3, symbol);
  } else if (symbol < 16) {
    encode_bit(coder + len_choice, 1);
    encode_bit(coder + len_choice2, 0);
    encode_tree(coder + len_mid + 8 * pos_state, 3, symbol - 8);
  } else {
    encode_bit(coder + len_choice, 1);
    encode_bit(coder + len_choice2, 1);
    encode_tree(coder + len_high, 8, symbol - 16);
  }
}

void packet_encoder::encode_distance(uint32_t length, uint32_t distance) {
  // Lengths 2, 3 and 4 have a slot tree each; all longer ones share the fourth.
  uint32_t len_state = length - 2 < 4 ? length - 2 : 3;
  uint32_t slot = distance_slot(distance);
  encode_tree(pos_slot + 64 * len_state, 6, slot);
  if (slot < 4) return;
  // The slot gives the top two bits, the rest follows as extra. Distance 100 is slot 13: 5 bits,
  // base 96, extra 4. From slot 14 on only the low four bits are modelled: distance 1000 is slot
  // 19, base 768, extra 232, sent as 14 in four direct bits and 8 through align.
  uint32_t bits = (slot >> 1) - 1;
  uint32_t base = (2 | (slot & 1)) << bits;
  uint32_t extra = distance - base;
  if (slot < 14) {
    // The slots' reverse trees lie back to back from spec_pos on.
    encode_reverse_tree(spec_pos - 1 + base - slot, bits, extra);
  } else {
    encode_direct(extra >> 4, bits - 4);
    encode_reverse_tree(align, 4, extra & 15);
  }
}

void packet_encoder::encode_literal(uint8_t byte) {
  uint32_t out_pos = static_cast<uint32_t>(out_.size());
  uint32_t prev = out_.empty() ? 0 : out_.back();
  // The low lp_ bits of the position and the top lc_ bits of the previous byte. With lc 0 the
  // shift by 8 leaves nothing of that byte.
  uint32_t context = ((out_pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
  uint32_t block = literal_group + 768 * context;
  uint32_t symbol = 1;
  int bit_index = 7;
  if (state_ >= 7) {
    // After a match the byte at rep0 guides the first bits, for as long as
    // the literal agrees with it.
    uint32_t match_byte = out_[out_pos - reps_[0]];
    while (bit_index >= 0) {
      match_byte <<= 1;
      uint32_t match_bit = match_byte & 0x100;
      uint32_t bit = (byte >> bit_index--) & 1;
      // The first bit that differs is still coded here, and only the bits after it use the plain
      // tree, going on from the same symbol.
      encode_bit(block + 256 + match_bit + symbol, bit);
      symbol = 2 * symbol + bit;
      if (bit != (match_bit >> 8)) break;
    }
  }
  while (bit_index >= 0) {
    uint32_t bit = (byte >> bit_index--) & 1;
    encode_bit(block + symbol, bit);
    symbol = 2 * symbol + bit;
  }
  out_.push_back(byte);
  // States from 7 up mean that the last packet was a match of some kind. Literals lead back in
  // steps: 7 goes to 4, then 1, then 0.
  state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

// Goes byte by byte because the source may overlap what is being written: after "ab", distance 2
// and length 5 add "ababa".
void packet_encoder::copy(uint32_t length) {
  uint32_t distance = reps_[0];
  for (uint32_t i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
}

void packet_encoder::add(const packet& p) {
  require(!closed_, "packet after the end marker or a rejected packet");
  uint32_t out_pos = static_cast<uint32_t>(out_.size());
  uint32_t pos_state = out_pos & ((1u << pb_) - 1);
  // The contexts of a packet come from the position and state before it, so they are read before
  // anything changes.
  uint32_t s = state_;
  if (p.kind == packet_kind::literal) {
    encode_bit(is_match + 16 * s + pos_state, 0);
    encode_literal(p.byte);
    return;
  }
  encode_bit(is_match + 16 * s + pos_state, 1);
  if (p.kind == packet_kind::match || p.kind == packet_kind::end_marker) {
    uint32_t distance = p.kind == packet_kind::match ? p.distance : 0xFFFFFFFFu;
    require(p.kind == packet_kind::end_marker || distance != 0xFFFFFFFFu,
            "distance 0xFFFFFFFF is the end marker");
    encode_bit(is_rep + s, 0);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    encode_length(len_coder, pos_state, p.length);
    encode_distance(p.length, distance);
    if (p.kind == packet_kind::end_marker) {
      closed_ = true;
      return;
    }
    // Remembered distances are one-based, ready to subtract from the output size. The marker's
    // 0xFFFFFFFF would wrap to 0 here, so it returns earlier.
    reps_[0] = distance + 1;
    state_ = s < 7 ? 7 : 10;
  } else if (p.kind == packet_kind::short_rep) {
    encode_bit(is_rep + s, 1);
    encode_bit(is_rep_g0 + s, 0);
    encode_bit(is_rep0_long + 16 * s + pos_state, 0);
    // Position 0 is the only case to reject: reps_[0] starts at 1, and a distance that reaches too
    // far closes the encoder.
    if (out_pos == 0) {
      closed_ = true;
      return;
    }
    state_ = s < 7 ? 9 : 11;
    copy(1);
    return;
  } else {
    require(p.rep < 4, "rep index out of 0..3");
    encode_bit(is_rep + s, 1);
    if (p.rep == 0) {
      encode_bit(is_rep_g0 + s, 0);
      encode_bit(is_rep0_long + 16 * s + pos_state, 1);
    } else {
      encode_bit(is_rep_g0 + s, 1);
      if (p.rep == 1) {
        encode_bit(is_rep_g1 + s, 0);
      } else {
        encode_bit(is_rep_g1 + s, 1);
        encode_bit(is_rep_g2 + s, p.rep == 2 ? 0 : 1);
      }
      // The chosen distance moves to the front; those before it move back.
      uint32_t chosen = reps_[p.rep];
      // Runs downwards so that no distance is overwritten before it has moved: index 2 turns 5, 9,
      // 3, 7 into 3, 5, 9, 7.
      for (uint32_t i = p.rep; i > 0; --i) reps_[i] = reps_[i - 1];
      reps_[0] = chosen;
    }
    state_ = s < 7 ? 8 : 11;
    encode_length(rep_len_coder, pos_state, p.length);
  }
  if (reps_[0] > out_pos) {
    // The decoder rejects this match before copying anything.
    closed_ = true;
    return;
  }
  copy(p.length);
}

void packet_encoder::add(const std::vector<packet>& list) {
  for (const packet& p : list) add(p);
}

// With no packets this gives five zero bytes. A second call would append more bytes to body_.
std::vector<uint8_t> packet_encoder::finish() {
  // Five shifts push out the held-back byte and the four bytes of low.
  for (int i = 0; i < 5; ++i) shift_low();
  return body_;
}

// lc 3, lp 0, pb 2 gives 3 + 0 + 90 = 93.
uint8_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
  return static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
}

// Both numbers are stored lowest byte first, and neither is checked, so a test can state a size or
// properties that do not fit the body.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size,
                                 uint64_t size_field) {
  std::vector<uint8_t> header{properties};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(size_field >> (8 * i)));
  return header;
}

std::vector<uint8_t> encode_packets(const stream_params& params,
                                    const std::vector<packet>& list,
                                    std::vector<uint8_t>* expected_output) {
  // An lc, lp or pb out of range throws here, before *expected_output is touched.
  packet_encoder encoder(params.lc, params.lp, params.pb);
  encoder.add(list);
  std::vector<uint8_t> body = encoder.finish();
  std::vector<uint8_t> stream =
      lzma_header(params.properties.value_or(properties_byte(params.lc, params.lp, params.pb)),
                  params.dictionary_size, params.size_field.value_or(encoder.output().size()));
  stream.insert(stream.end(), body.begin(), body.end());
  if (expected_output) *expected_output = encoder.output();
  return stream;
}

}  // namespace packets
