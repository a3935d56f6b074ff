// Test streams: .lzma files made by liblzma, used only as a reference
// encoder and decoder, and the corpus they are made from.
#ifndef CORVANE_TESTS_LZMA_LZMA_STREAMS_H
#define CORVANE_TESTS_LZMA_LZMA_STREAMS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace lzma_streams {

using bytes = std::vector<uint8_t>;

struct encoding {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dict_size = 1u << 20;
  uint32_t preset = 6;
  bool extreme = false;
  bool end_marker = false;
};

// A whole .lzma stream: the 13-byte header (with the real size) and body.
bytes compress(const bytes& data, const encoding& e);
// Whether liblzma accepts these properties.
bool encodable(uint32_t lc, uint32_t lp, uint32_t pb);

// Corpus pieces, deterministic.
bytes random_bytes(size_t size, uint32_t seed);
bytes text(size_t size);
bytes runs(size_t size);
// Real MIPS code: the cross toolchain's libraries, concatenated up to size.
bytes mips_code(size_t size);

}  // namespace lzma_streams

#endif
