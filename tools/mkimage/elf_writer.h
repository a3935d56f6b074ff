// The boot image: the raw loader image wrapped into the small ELF executable
// that the board firmware loads. The layout is fixed byte for byte, so it is
// written by hand rather than by a linker.
#ifndef CORVANE_TOOLS_MKIMAGE_ELF_WRITER_H
#define CORVANE_TOOLS_MKIMAGE_ELF_WRITER_H

#include <cstdint>
#include <span>
#include <vector>

namespace mkimage {

// The largest raw image whose file offsets and symbol values still fit in 32
// bits; the tool refuses far smaller images (they must fit below the link
// address), this only keeps the writer itself honest.
constexpr uint64_t elf_raw_image_limit = 0xFFFFF000u - 0x1000u;

// Returns the whole ELF file for the raw image `raw` (its S bytes form the
// one loadable segment at the load address). `raw` must not be empty and at
// most elf_raw_image_limit bytes long.
std::vector<uint8_t> wrap_boot_elf(std::span<const uint8_t> raw);

}  // namespace mkimage

#endif
