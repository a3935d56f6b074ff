// One misuse of the UART, chosen by a0, after a correct first character:
//   0 THR store without waiting for TEMT    1 byte-wide store to THR
//   2 half-word read of LSR                 3 store to LCR (offset 0x0C)
// then halts; or 4: stores to THR without waiting, for ever.
#include "uart.h"
        .set    noreorder
FUNCTION(start)
        li      $t7, UART_BASE
        li      $t1, 'A'
        put_char $t1
        li      $t1, 'B'
        beq     $a0, $zero, no_wait
        li      $t0, 1
        beq     $a0, $t0, byte_store
        li      $t0, 2
        beq     $a0, $t0, half_read
        li      $t0, 3
        bne     $a0, $t0, flood
        nop
        // LCR's offset, stated here on purpose: the stub never touches it.
        sw      $t1, 0x0C($t7)
        b       halt
        nop
flood:  sw      $t1, UART_THR_OFFSET($t7)
        b       flood
        nop
no_wait:
        sw      $t1, UART_THR_OFFSET($t7)
        sw      $t1, UART_THR_OFFSET($t7)
        b       halt
        nop
byte_store:
        wait_temt
        sb      $t1, UART_THR_OFFSET($t7)
        b       halt
        nop
half_read:
        lhu     $t0, UART_LSR_OFFSET($t7)
halt:   b       halt
        nop
END(start)
