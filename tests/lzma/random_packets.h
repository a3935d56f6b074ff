// Random but valid packet sequences, reproducible from a seed.
#ifndef CORVANE_TESTS_LZMA_RANDOM_PACKETS_H
#define CORVANE_TESTS_LZMA_RANDOM_PACKETS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tests/lzma/packet_encoder.h"

namespace packets {

// `count` packets of every kind, with distances that stay inside the output;
// about half of the literals after a match repeat the match byte, so both
// ends of the matched-literal path come up.
std::vector<packet> random_packets(uint32_t seed, size_t count);

}  // namespace packets

#endif
