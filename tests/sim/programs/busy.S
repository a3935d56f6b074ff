// A long busy loop over memory, for measuring the emulation's speed:
// a0 passes over a 64 KiB buffer, each a word load, an add and a store.
        .set    noreorder
        .globl  start
start:
        move    $t2, $a0
pass:   li      $t0, 0x80100000
        li      $t1, 0x80110000
loop:   lw      $t3, 0($t0)
        addu    $t3, $t3, $t2
        sw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, loop
        nop
        addiu   $t2, $t2, -1
        bnez    $t2, pass
        nop
halt:   b       halt
        nop
