// Prints "Hi\r\n" the way the stub does, then halts.
#include "uart.h"
        .set    noreorder
        .globl  start
start:
        li      $t7, UART_BASE
        la      $t0, text
        jal     puts
        nop
halt:   b       halt
        nop

        define_puts
text:   .asciz  "Hi\r\n"
