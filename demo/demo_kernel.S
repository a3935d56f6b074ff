// The demo kernel: a stand-in for the Linux kernel that the stub normally
// carries. Linked at the load address and entered at its first byte, it
// prints the four values it received in a0-a3 on the UART and halts. It
// uses no stack and no memory of its own, only t-registers and ra.
#include "arch/asm.h"
#include "arch/mips.h"

        .set    noreorder
        .set    mips32r2

        .section .text.demo_entry, "ax", @progbits
FUNCTION(demo_entry)
        // t4-t7 keep the boot values while the printing uses the rest.
        move    $t4, $a0
        move    $t5, $a1
        move    $t6, $a2
        move    $t7, $a3

        la      $t0, text_start
        jal     put_text
        nop
        move    $t1, $t4
        jal     put_hex
        nop
        la      $t0, text_a1
        jal     put_text
        nop
        move    $t1, $t5
        jal     put_hex
        nop
        la      $t0, text_a2
        jal     put_text
        nop
        move    $t1, $t6
        jal     put_hex
        nop
        la      $t0, text_a3
        jal     put_text
        nop
        move    $t1, $t7
        jal     put_hex
        nop
        la      $t0, text_end
        jal     put_text
        nop
halt:
        b       halt
        nop
END(demo_entry)

// Sends the byte in t2, waiting for an empty transmitter before and after
// the 32-bit store, as the stub's console does. Clobbers t3, t8.
        .macro  put_char
        li      $t3, UART_BASE
1:      lw      $t8, UART_LSR_OFFSET($t3)
        andi    $t8, $t8, UART_LSR_TEMT
        beqz    $t8, 1b
        nop
        sw      $t2, UART_THR_OFFSET($t3)
2:      lw      $t8, UART_LSR_OFFSET($t3)
        andi    $t8, $t8, UART_LSR_TEMT
        beqz    $t8, 2b
        nop
        .endm

// put_text: sends the NUL-ended text at t0.
LOCAL_FUNCTION(put_text)
3:      lbu     $t2, 0($t0)
        beqz    $t2, 4f
        addiu   $t0, $t0, 1
        put_char
        b       3b
        nop
4:      jr      $ra
        nop
END(put_text)

// put_hex: sends t1 as eight lower-case hex digits, most significant first.
LOCAL_FUNCTION(put_hex)
        li      $t9, 8
3:      srl     $t2, $t1, 28
        sll     $t1, $t1, 4
        sltiu   $t8, $t2, 10
        bnez    $t8, 4f
        addiu   $t2, $t2, '0'
        addiu   $t2, $t2, 'a' - '0' - 10
4:      put_char
        addiu   $t9, $t9, -1
        bnez    $t9, 3b
        nop
        jr      $ra
        nop
END(put_hex)

        .section .rodata.demo, "a", @progbits
text_start:
        .asciz  "Demo kernel: a0="
text_a1:
        .asciz  " a1="
text_a2:
        .asciz  " a2="
text_a3:
        .asciz  " a3="
text_end:
        .asciz  "\n\r"
