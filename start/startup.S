// startup: the stub's first instruction, at offset 0 of the raw image.
//
// Entry contract. The board firmware has placed the image at some address
// (normally the load address, 0x80001000; the link address also works) in
// the cached segment and jumps to its first byte in kernel mode, with the
// caches initialised and the loaded bytes visible to instruction fetch.
// a0-a3 hold whatever the firmware hands on to the kernel; they, s0-s7, fp,
// gp, k0 and k1 are never touched here. There is no stack: only t0-t3 and
// at are scratch, ra is taken by the position probe. Memory must be usable
// from the load address up to the end of the work area.
//
// On the way out: the stub stands at the link address (copied there, the
// copy written back and gone from the instruction cache), the zero area is
// cleared, interrupts are off, sp is 16 bytes below the stack's top, and
// ra is the run address of the probe's target in the copy that was entered.
//
// Every branch up to the last jump is relative to the pc; link addresses
// serve only as data, so this code runs wherever it was entered.
#include "arch/asm.h"
#include "arch/mips.h"
#include "image/memory_map.h"

        .set    noreorder
        .set    noat
        .set    mips32r2

        .section .text.startup_entry, "ax", @progbits
FUNCTION(startup)
        // Known coprocessor-0 state: no watchpoints, no pending causes.
        mtc0    $zero, CP0_WATCHLO
        mtc0    $zero, CP0_WATCHHI
        mtc0    $zero, CP0_CAUSE
        // Status: CU0 set, interrupts, EXL, ERL and the mode bits cleared,
        // everything else (interrupt mask, BEV) as the firmware left it.
        mfc0    $t0, CP0_STATUS
        li      $t1, STATUS_CU0 | STATUS_LOW_BITS
        or      $t0, $t0, $t1
        xori    $t0, $t0, STATUS_LOW_BITS
        mtc0    $t0, CP0_STATUS
        ehb
        mtc0    $zero, CP0_COUNT
        mtc0    $zero, CP0_COMPARE
        ehb

        // Where do we run? The branch-and-link leaves the probe target's run
        // address in ra; its link address is the reference.
        la      $t0, probe_target
        bal     probe_target
        nop
probe_target:
        subu    $t1, $ra, $t0           // displacement: run minus link address
        beqz    $t1, clear_zero_area    // already at the link address
        li      $t2, LINK_ADDRESS       // (delay slot) destination of the copy

        // Copy word by word, ascending, from the run address of the image's
        // first byte to the link address, up to the zero area.
        addu    $t0, $t2, $t1           // source
        la      $t3, zero_area          // end of the copy
copy_word:
        lw      $t1, 0($t0)
        addiu   $t2, $t2, 4
        sltu    $at, $t2, $t3
        addiu   $t0, $t0, 4
        bnez    $at, copy_word
        sw      $t1, -4($t2)            // (delay slot) the word just read

        // The copied code was written as data: push it to memory and drop
        // stale instruction lines, one 32-byte line at a time.
        li      $t0, LINK_ADDRESS
        ins     $t0, $zero, 0, CACHE_LINE_SHIFT  // first line
        b       next_line_test
        ins     $t3, $zero, 0, CACHE_LINE_SHIFT  // (delay slot) end line, not treated
next_line:
        cache   CACHE_HIT_WRITEBACK_INV_D, 0($t0)
        cache   CACHE_HIT_INVALIDATE_I, 0($t0)
        addiu   $t0, $t0, CACHE_LINE_SIZE
next_line_test:
        bne     $t0, $t3, next_line
        nop
        // The write-backs must be complete before the copy runs.
        sync

clear_zero_area:
        la      $t0, zero_area
        b       clear_word_test
        addiu   $t1, $t0, ZERO_AREA_SIZE  // (delay slot) end of the zero area
clear_word:
        sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
clear_word_test:
        bne     $t0, $t1, clear_word
        nop

        la      $sp, stack_top - STACK_TOP_GAP
        // Into the link copy, by absolute address; a0-a3 are boot_main's
        // arguments.
        la      $t0, boot_main
        jr      $t0
        nop
END(startup)
