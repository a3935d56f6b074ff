// Cache operations, barriers and CP0 writes in a known order, then a halt.
#include "arch/asm.h"
#include "arch/mips.h"
        .set    noreorder
        .set    mips32r2
FUNCTION(start)
        li      $t0, 0x80002000
        cache   CACHE_HIT_WRITEBACK_INV_D, 0($t0)
        cache   CACHE_HIT_INVALIDATE_I, 0($t0)
        cache   CACHE_HIT_WRITEBACK_INV_D, CACHE_LINE_SIZE($t0)
        cache   CACHE_HIT_INVALIDATE_I, CACHE_LINE_SIZE($t0)
        cache   CACHE_HIT_WRITEBACK_INV_D, -4($t0)
        sync
        mtc0    $zero, CP0_WATCHLO
        li      $t1, 0x12345678
        mtc0    $t1, CP0_COMPARE
        // Config2 (register 16, select 2) by number on purpose: the stub
        // never writes it, so it has no name; a write with a select is wanted.
        mtc0    $t1, $16, 2
        ehb
halt:   b       halt
        nop
END(start)
