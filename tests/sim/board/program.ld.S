/* The console_printf program: one segment at the load address, its entry
   first. Read through the C preprocessor with the memory map. */
#include "image/memory_map.h"

ENTRY(entry)
PHDRS { text PT_LOAD; }
SECTIONS {
  . = LOAD_ADDRESS;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .bss) } :text
  /DISCARD/ : { *(.comment .note .note.* .gnu.attributes .MIPS.abiflags .MIPS.options .reginfo .pdr) }
}
