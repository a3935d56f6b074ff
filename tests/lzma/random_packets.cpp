#include "tests/lzma/random_packets.h"

#include <random>

namespace packets {

std::vector<packet> random_packets(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  auto below = [&rng](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  auto length = [&]() -> uint32_t {
    switch (below(4)) {
      case 0: return 2 + below(8);     // the low trees
      case 1: return 10 + below(8);    // the middle trees
      case 2: return 18 + below(256);  // the high tree
      default: return 2 + below(3);
    }
  };
  // The model is tracked by a real encoder, so literals can copy the match byte.
  packet_encoder model(0, 0, 0);
  std::vector<packet> list;
  while (list.size() < count) {
    uint32_t out_pos = static_cast<uint32_t>(model.output().size());
    uint32_t pick = out_pos == 0 ? 0 : below(100);
    packet p;
    if (pick < 45) {
      uint8_t byte = static_cast<uint8_t>(below(4) == 0 ? below(256) : 'a' + below(6));
      if (model.state() >= 7 && below(2) == 0) {
        byte = model.output()[out_pos - model.rep_distance(0)];
      }
      p = literal(byte);
    } else if (pick < 70) {
      uint32_t distance = below(3) == 0 ? below(out_pos) : below(out_pos < 16 ? out_pos : 16);
      p = match(length(), distance);
    } else if (pick < 90) {
      p = rep(below(4), length());
    } else {
      p = short_rep();
    }
    model.add(p);
    list.push_back(p);
  }
  return list;
}

}  // namespace packets
