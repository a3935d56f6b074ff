// The boot's phases in miniature: prints "Decompressing kernel... ", spins
// a0 times (two instructions each), prints "done!\n" and jumps back to its
// entry, the load address: the hand-off.
#include "uart.h"
        .set    noreorder
FUNCTION(start)
        li      $t7, UART_BASE
        la      $t0, decompressing
        jal     puts
        nop
        move    $t2, $a0
spin:   bnez    $t2, spin
        addiu   $t2, $t2, -1
        la      $t0, done
        jal     puts
        nop
        j       start
        nop
END(start)

        define_puts

decompressing:
        .asciz  "Decompressing kernel... "
done:   .asciz  "done!\n"
