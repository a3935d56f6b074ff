// Everything the stub's C++ does to the hardware goes through here: 32-bit
// uncached MMIO, the two cache line operations and the halt.
// On the target these are a few inline instructions; the host build links
// recording doubles instead (arch/hw_double.h), so the logic above this
// layer is the same source in both builds.
#ifndef CORVANE_ARCH_HW_H
#define CORVANE_ARCH_HW_H

#include <stdint.h>

#include "arch/mips.h"

#if defined(__mips__)

namespace hw {

inline uint32_t mmio_read32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

inline void mmio_write32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

// Hit_Writeback_Inv_D: write the data-cache line back and invalidate it.
inline void cache_writeback_invalidate_d(uint32_t address) {
  asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(CACHE_HIT_WRITEBACK_INV_D) : "memory");
}

// Hit_Invalidate_I: drop the instruction-cache line.
inline void cache_invalidate_i(uint32_t address) {
  asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(CACHE_HIT_INVALIDATE_I) : "memory");
}

// A branch to itself with interrupts off: the board stays here until reset.
[[noreturn]] inline void halt() {
  asm volatile(
      ".set push\n"
      ".set noreorder\n"
      "1: b 1b\n"
      " nop\n"
      ".set pop\n"
      :
      :
      : "memory");
  __builtin_unreachable();
}

}  // namespace hw

#else  // host build: the recording doubles of arch/hw_double.cpp

namespace hw {
uint32_t mmio_read32(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
void cache_writeback_invalidate_d(uint32_t address);
void cache_invalidate_i(uint32_t address);
[[noreturn]] void halt();
}  // namespace hw

#endif

#endif
