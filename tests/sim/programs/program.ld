/* One loadable segment of code and data, without the ELF headers in it;
   the address comes from -Ttext. */
ENTRY(start)
PHDRS { text PT_LOAD; }
SECTIONS {
  .text : { *(.text*) *(.rodata*) *(.data*) *(.bss*) } :text
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
