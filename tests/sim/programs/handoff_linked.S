// A stub in miniature, linked at LINK but loaded at the load address: it
// moves itself to LINK when it runs elsewhere, prints "S", copies the kernel
// over its loaded copy, keeps the caches consistent over both, and jumps to
// the kernel with a0-a3, s0-s7, fp, gp, k0 and k1 untouched.
//
// Built with MISORDER set, it gets its cache discipline wrong on purpose:
//   1 the moved copy's lines are treated before the copy is written
//   2 a kernel word is stored again after the kernel's lines were treated
//   3 no Hit_Invalidate_I anywhere, only Hit_Writeback_Inv_D
#include "image/memory_map.h"
#include "uart.h"
#ifndef MISORDER
#define MISORDER 0
#endif
        .set    noreorder
        .set    mips32r2
FUNCTION(start)
        bal     probe
        nop
probe:  move    $t6, $ra                 // kept for the hand-off
        la      $t0, probe
        beq     $t6, $t0, moved
        nop
        addiu   $t1, $t6, start - probe  // where the image runs
        la      $t2, start
        la      $t3, image_end
#if MISORDER == 1
        bal     flush
        nop
        la      $t2, start
#endif
copy:   lw      $t4, 0($t1)
        sw      $t4, 0($t2)
        addiu   $t1, $t1, 4
        addiu   $t2, $t2, 4
        bne     $t2, $t3, copy
        nop
#if MISORDER != 1
        la      $t2, start
        bal     flush                    // the loaded copy's: the moved one is not clean yet
        nop
#endif
        sync
moved:  la      $t0, main
        jr      $t0
        nop
END(start)

LOCAL_FUNCTION(main)
        li      $t7, UART_BASE
        li      $t1, 'S'
        put_char $t1
        la      $t1, kernel
        la      $t3, kernel_end
        li      $t2, LOAD_ADDRESS
kcopy:  lw      $t4, 0($t1)
        sw      $t4, 0($t2)
        addiu   $t1, $t1, 4
        bne     $t1, $t3, kcopy
        addiu   $t2, $t2, 4
        move    $t3, $t2
        li      $t2, LOAD_ADDRESS
        jal     flush
        nop
#if MISORDER == 2
        li      $t2, LOAD_ADDRESS
        lw      $t4, 0($t2)
        sw      $t4, 0($t2)
#endif
        li      $t9, LOAD_ADDRESS
        li      $sp, 0x80200000
        move    $ra, $t6
        jr      $t9
        nop
END(main)

// Writes back and invalidates the lines from t2 up to t3. Clobbers t2, t4.
LOCAL_FUNCTION(flush)
        cache   CACHE_HIT_WRITEBACK_INV_D, 0($t2)
#if MISORDER != 3
        cache   CACHE_HIT_INVALIDATE_I, 0($t2)
#endif
        addiu   $t2, $t2, CACHE_LINE_SIZE
        sltu    $t4, $t2, $t3
        bnez    $t4, flush
        nop
        jr      $ra
        nop
END(flush)

        .balign 4
kernel: .incbin KERNEL_BIN
kernel_end:
image_end:
