// Prints "Hi\r\n" the way the stub does, then halts.
#include "uart.h"
        .set    noreorder
        .globl  start
start:
        li      $t7, UART_BASE
        la      $t0, text
next:   lbu     $t1, 0($t0)
        beqz    $t1, halt
        addiu   $t0, $t0, 1
        put_char $t1
        b       next
        nop
halt:   b       halt
        nop
text:   .asciz  "Hi\r\n"
