// Prints "Hi\r\n" the way the stub does, then halts.
#include "uart.h"
        .set    noreorder
FUNCTION(start)
        li      $t7, UART_BASE
        la      $t0, text
        jal     puts
        nop
halt:   b       halt
        nop
END(start)

        define_puts
text:   .asciz  "Hi\r\n"
