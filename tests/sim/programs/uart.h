// The UART as the stub uses it: wait for an empty transmitter before and
// after every 32-bit store to THR. Clobbers t8; t7 holds the UART's base.
#include "arch/asm.h"
#include "arch/mips.h"

        .macro  wait_temt
1:      lw      $t8, UART_LSR_OFFSET($t7)
        andi    $t8, $t8, UART_LSR_TEMT
        beqz    $t8, 1b
        nop
        .endm

        .macro  put_char reg
        wait_temt
        sw      \reg, UART_THR_OFFSET($t7)
        wait_temt
        .endm

// puts: prints the NUL-ended text at t0 and returns. Clobbers t0, t1, t8.
        .macro  define_puts
LOCAL_FUNCTION(puts)
        lbu     $t1, 0($t0)
        beqz    $t1, puts_end
        addiu   $t0, $t0, 1
        put_char $t1
        b       puts
        nop
puts_end:
        jr      $ra
        nop
END(puts)
        .endm
