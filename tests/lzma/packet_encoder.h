// A test-only LZMA encoder that writes exactly the packets it is given.
//
// It range-codes a list of packets (literal, new match, rep0..rep3 match,
// short rep, end marker) over the same probability model as the decoder, so
// tests can build streams that no real compressor would produce: any lc/lp/pb
// (lc 8 / lp 4 / pb 4 included), chosen distances and lengths, matches that
// reach before the output's start. Host only.
#ifndef CORVANE_TESTS_LZMA_PACKET_ENCODER_H
#define CORVANE_TESTS_LZMA_PACKET_ENCODER_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

namespace packets {

enum class packet_kind : uint8_t { literal, match, rep, short_rep, end_marker };

struct packet {
  packet_kind kind;
  uint8_t byte;       // literal
  uint32_t length;    // match, rep, end marker: 2..273
  uint32_t distance;  // match: 0..0xFFFFFFFE; copies from distance + 1 back
  uint32_t rep;       // rep: which remembered distance, 0..3
};

packet literal(uint8_t byte);
packet match(uint32_t length, uint32_t distance);
packet rep(uint32_t index, uint32_t length);
packet short_rep();
// The end marker is a new match of distance 0xFFFFFFFF; any length may precede it.
packet end_marker(uint32_t length = 2);

struct stream_params {
  uint32_t lc = 3;  // 0..8
  uint32_t lp = 0;  // 0..4
  uint32_t pb = 2;  // 0..4
  uint32_t dictionary_size = 1u << 23;
  // The 64-bit size field; by default the length of the decoded output.
  std::optional<uint64_t> size_field;
  // Overrides lc + 9 * lp + 45 * pb in the header (the body still uses lc/lp/pb).
  std::optional<uint8_t> properties;
};

// A range encoder over the decoder's probability table, one packet at a time.
// It keeps its own copy of the output, both as the dictionary for matched
// literals and as the bytes a decoder must produce.
class packet_encoder {
 public:
  packet_encoder(uint32_t lc, uint32_t lp, uint32_t pb);

  // Encodes one packet. A packet the decoder must reject (a short rep at
  // position 0, a match reaching before the first byte) writes nothing and
  // must be the last; so must the end marker.
  void add(const packet& p);
  void add(const std::vector<packet>& list);

  // Called before every decision with the range that the decoder's
  // normalisation sees there (before it takes a byte).
  std::function<void(uint32_t range)> on_decision;

  // The range the decoder holds after the last decision, before it would
  // normalise again: what its closing test looks at.
  uint32_t decoder_range() const { return decoder_range_; }
  uint64_t decisions() const { return decisions_; }
  // The remembered distances, each plus one, most recent first.
  uint32_t rep_distance(uint32_t index) const { return reps_[index]; }
  uint32_t state() const { return state_; }

  // The decoded bytes so far, and the table as the decoder leaves it.
  const std::vector<uint8_t>& output() const { return out_; }
  const std::vector<uint32_t>& probabilities() const { return probs_; }

  // Flushes the range coder and returns the body: every byte the decoder
  // takes for these packets, plus the one its closing test needs when the
  // range ends below 2^24, and nothing more.
  std::vector<uint8_t> finish();

 private:
  void encode_bit(uint32_t index, uint32_t bit);
  void encode_tree(uint32_t origin, uint32_t bits, uint32_t value);
  void encode_reverse_tree(uint32_t origin, uint32_t bits, uint32_t value);
  void encode_direct(uint32_t value, uint32_t bits);
  void encode_length(uint32_t coder, uint32_t pos_state, uint32_t length);
  void encode_distance(uint32_t length, uint32_t distance);
  void encode_literal(uint8_t byte);
  void copy(uint32_t length);
  void note_decision();
  void normalize();
  void shift_low();

  uint32_t lc_, lp_, pb_;
  std::vector<uint32_t> probs_;
  std::vector<uint8_t> out_;
  uint32_t state_ = 0;
  uint32_t reps_[4] = {1, 1, 1, 1};
  bool closed_ = false;

  uint64_t low_ = 0;  // 33 bits: bit 32 is a carry into the bytes held back
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> body_;
  uint32_t decoder_range_ = 0xFFFFFFFFu;
  uint64_t decisions_ = 0;
};

uint8_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb);

// The 13-byte header.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size,
                                 uint64_t size_field);

// Header plus body for the packets. *expected_output (if given) receives the
// bytes a decoder produces for them, all of them even when size_field is set
// smaller.
std::vector<uint8_t> encode_packets(const stream_params& params,
                                    const std::vector<packet>& list,
                                    std::vector<uint8_t>* expected_output);

}  // namespace packets

#endif
