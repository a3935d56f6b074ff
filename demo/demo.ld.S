/* The demo kernel, linked at the load address with its entry first. Read
   through the C preprocessor with the memory map. */
#include "image/memory_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
ENTRY(demo_entry)

SECTIONS
{
  . = LOAD_ADDRESS;
  .text : {
    KEEP(*(.text.demo_entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  /DISCARD/ : {
    *(.data .bss .comment .note .note.* .gnu.attributes .MIPS.abiflags .MIPS.options .reginfo .pdr)
  }
}

ASSERT(demo_entry == LOAD_ADDRESS, "the demo kernel is entered at its first byte")
