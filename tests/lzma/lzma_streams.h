// Test streams: .lzma files made by liblzma, used only as a reference
// encoder and decoder, and the corpus they are made from.
#ifndef CORVANE_TESTS_LZMA_LZMA_STREAMS_H
#define CORVANE_TESTS_LZMA_LZMA_STREAMS_H

#include <stdint.h>

#include <optional>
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

// A small stream kept in the tree (tests/lzma/data/real_code.lzma: 800 bytes
// of mips_code, lc 1, lp 2, pb 2, no end marker), so that sweeps over its
// bits see the same stream on every machine.
bytes real_code_stream();

// That stream, its bytes (as liblzma decodes them), and the same bytes
// compressed with an end marker after them.
struct kept_streams {
  bytes plain;
  bytes data;
  bytes with_end_marker;
};
const kept_streams& real_code_streams();

// Writes `size` into the header's 64-bit size field.
void set_size_field(bytes& stream, uint64_t size);

// The stated size's worth of bytes liblzma decodes; nothing when it fails,
// ends short of the size or the size is over 64 MiB.
std::optional<bytes> reference_decode(const bytes& stream);
// What liblzma decodes up to an end marker that comes at or before the
// stated size.
std::optional<bytes> reference_decode_to_end_marker(const bytes& stream);

}  // namespace lzma_streams

#endif
