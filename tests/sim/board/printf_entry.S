// The entry of the console_printf program: a stack, the calls, a halt.
#include "arch/asm.h"
        .set    noreorder
        .section .text.entry, "ax", @progbits
FUNCTION(entry)
        li      $sp, 0x80F00000
        jal     print_formats
        nop
halt:   b       halt
        nop
END(entry)
