/* The raw loader image, linked to run at the link address: the entry
   routine first, the rest of the code, the messages, then the payload,
   which ends the stored image. Above it, not stored: a reserved stretch,
   the zero area, the stack and the work area. Read through the C
   preprocessor with the memory map. */
#include "image/memory_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")

SECTIONS
{
  . = LINK_ADDRESS;

  .text : {
    KEEP(*(.text.startup_entry))
    *(.text .text.*)
  }

  .rodata : {
    *(.rodata .rodata.*)
  }

  /* The globals live in the zero area and nothing else may need storage;
     anything here would be lost outside the image or overwritten. */
  .data_and_bss : {
    *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
  }

  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .fini_array : { *(.fini_array .fini_array.* .dtors .dtors.*) }

  . = ALIGN(4);
  .payload : {
    payload_start = .;
    KEEP(*(.payload))
    payload_end = .;
  }

  /* Not stored: the reserved stretch, then the zero area on a line. */
  . = ALIGN(CACHE_LINE_SIZE) + RESERVED_STRETCH;
  zero_area = .;
  . += ZERO_AREA_SIZE;
  stack_bottom = .;
  . += STACK_SIZE;
  stack_top = .;
  work_area = .;

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .gcc_except_table)
    *(.comment .note .note.* .gnu.attributes)
    *(.MIPS.abiflags .MIPS.options .reginfo .pdr .mdebug.* .gnu.warning)
    *(.rel.* .rela.*)
  }
}

ASSERT(startup == LINK_ADDRESS, "startup must stand at offset 0 of the image")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "static constructors and destructors would never run")
ASSERT(SIZEOF(.data_and_bss) == 0, "data outside the zero area")
ASSERT(zero_area % CACHE_LINE_SIZE == 0, "the zero area must start on a cache line")
