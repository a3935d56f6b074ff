// Code rewritten after it ran, with no cache operation: a routine that
// answers 1 is called, its first instruction is overwritten to answer 2
// (through kseg0) and then 3 (through kseg1), and it is called after each
// store. The answers end in s0, s1 and s2 at the halt.
#include "arch/asm.h"
        .set    noreorder
FUNCTION(start)
        jal     answer
        nop
        move    $s0, $v0
        la      $t0, answer
        li      $t1, 0x24020002         # addiu v0, zero, 2
        sw      $t1, 0($t0)
        jal     answer
        nop
        move    $s1, $v0
        li      $t2, 0x20000000         # the same word through kseg1
        or      $t0, $t0, $t2
        li      $t1, 0x24020003         # addiu v0, zero, 3
        sw      $t1, 0($t0)
        jal     answer
        nop
        move    $s2, $v0
halt:   b       halt
        nop
END(start)

LOCAL_FUNCTION(answer)
        addiu   $v0, $zero, 1
        jr      $ra
        nop
END(answer)
