// Cache operations, barriers and CP0 writes in a known order, then a halt.
        .set    noreorder
        .set    mips32r2
        .globl  start
start:
        li      $t0, 0x80002000
        cache   0x15, 0($t0)
        cache   0x10, 0($t0)
        cache   0x15, 32($t0)
        cache   0x10, 32($t0)
        cache   0x15, -4($t0)
        sync
        mtc0    $zero, $18
        li      $t1, 0x12345678
        mtc0    $t1, $11
        mtc0    $t1, $16, 2
        ehb
halt:   b       halt
        nop
