// A long busy loop over memory, for measuring the emulation's speed:
// a0 passes over a 64 KiB buffer, each word loaded and added up; with a1
// non-zero each word is also stored back (a read-modify-write pass).
#include "arch/asm.h"
        .set    noreorder
FUNCTION(start)
        move    $t2, $a0
        bnez    $a1, modify
        move    $t3, $zero
read:   li      $t0, 0x80100000
        li      $t1, 0x80110000
rloop:  lw      $t4, 0($t0)
        addu    $t3, $t3, $t4
        addiu   $t0, $t0, 4
        bne     $t0, $t1, rloop
        nop
        addiu   $t2, $t2, -1
        bnez    $t2, read
        nop
        b       halt
        nop
modify: li      $t0, 0x80100000
        li      $t1, 0x80110000
mloop:  lw      $t4, 0($t0)
        addu    $t4, $t4, $t2
        sw      $t4, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, mloop
        nop
        addiu   $t2, $t2, -1
        bnez    $t2, modify
        nop
halt:   b       halt
        nop
END(start)
