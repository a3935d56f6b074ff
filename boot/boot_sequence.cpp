#include "boot/boot.h"

#include "arch/hw.h"
#include "arch/mips.h"
#include "console/console.h"
#include "image/memory_map.h"
#include "lzma/lzma.h"
#include "lzma/zero_area.h"

namespace {

[[noreturn]] void halt_after(const char* message) {
  console_printf(message);
  console_printf("\nSystem halted!\n");
  hw::halt();
}

// A size the kernel area can hold: at least one byte, ending at or below the
// link address where the running stub begins.
bool unpacked_size_admissible(uint32_t size) {
  return size >= 1 && size <= memory_map::max_unpacked_size;
}

// Writes back and invalidates the data cache and invalidates the instruction
// cache over every line that holds a byte of [start, start + size); size is
// at least 1.
void maintain_kernel_caches(uint32_t start, uint32_t size) {
  constexpr uint32_t line_mask = ~(mips::cache_line_size - 1);
  uint32_t line = start & line_mask;
  const uint32_t last = (start + size - 1) & line_mask;
  for (;;) {
    hw::cache_writeback_invalidate_d(line);
    hw::cache_invalidate_i(line);
    if (line == last) break;
    line += mips::cache_line_size;
  }
}

}  // namespace

extern "C" uint32_t boot_sequence() {
  console_printf("\n\nCorvane kernel loader for MIPS based SoC\n");
  zero_area.load_address = memory_map::load_address;

  switch (zero_area_read_header()) {
    case header_ok:
      break;
    case header_bad_properties:
      halt_after("Incorrect LZMA stream properties!\n");
    case header_too_short:
      halt_after("Incorrect LZMA stream size!\n");
  }
  // A size outside the kernel area would send the decoder over the running
  // stub, or the cache loop through the whole address space.
  if (!unpacked_size_admissible(zero_area.unpacked_size)) {
    halt_after("Incorrect LZMA stream size!\n");
  }

  console_printf("Decompressing kernel... ");
  zero_area_table_setup();
  if (zero_area_decode() != decode_success) {
    console_printf("failed, ");
    halt_after("data error!\n");
  }
  console_printf("done!\n");

  maintain_kernel_caches(zero_area.load_address, zero_area.unpacked_size);
  console_printf("Starting kernel at %08x...\n\n", zero_area.load_address);
  return zero_area.load_address;
}
