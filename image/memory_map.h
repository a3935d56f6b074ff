// The stub's memory map, defined once. The assembly, the C++ and the linker
// script all include this file; the linker script goes through the C
// preprocessor for that. The UART's address and the cache line size are the
// board's and the core's: arch/mips.h.
#ifndef CORVANE_IMAGE_MEMORY_MAP_H
#define CORVANE_IMAGE_MEMORY_MAP_H

#include "arch/mips.h"

// Where the board firmware loads the boot image and enters it; the kernel is
// later unpacked to the same address and entered there.
#define LOAD_ADDRESS 0x80001000
// Where the stub is linked to run once it has moved itself.
#define LINK_ADDRESS 0x82000000
// Room left between the stored image's end (rounded up to a line) and the
// zero area; nothing in the stub uses it.
#define RESERVED_STRETCH 0x80000
// Eight words of globals, cleared by the entry routine.
#define ZERO_AREA_SIZE 32
#define STACK_SIZE 0x2000
// The stack pointer starts this far below the stack's top.
#define STACK_TOP_GAP 16
// The kernel must end at or below the link address.
#define MAX_UNPACKED_SIZE (LINK_ADDRESS - LOAD_ADDRESS)

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace memory_map {
constexpr uint32_t load_address = LOAD_ADDRESS;
constexpr uint32_t link_address = LINK_ADDRESS;
constexpr uint32_t reserved_stretch = RESERVED_STRETCH;
constexpr uint32_t zero_area_size = ZERO_AREA_SIZE;
constexpr uint32_t stack_size = STACK_SIZE;
constexpr uint32_t stack_top_gap = STACK_TOP_GAP;
constexpr uint32_t max_unpacked_size = MAX_UNPACKED_SIZE;
static_assert(max_unpacked_size == 0x1FFF000, "kernel room below the link address");
}  // namespace memory_map
#endif

#endif
