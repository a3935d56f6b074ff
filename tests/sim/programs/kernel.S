// A tiny kernel for the hand-off program: linked at the load address,
// it prints "K\r\n" and halts.
#include "uart.h"
        .set    noreorder
FUNCTION(start)
        li      $t7, UART_BASE
        li      $t1, 'K'
        put_char $t1
        li      $t1, '\r'
        put_char $t1
        li      $t1, '\n'
        put_char $t1
halt:   b       halt
        nop
END(start)
        .balign 4
