// boot_main(a0, a1, a2, a3): entered by a jump from startup with the boot
// firmware's four values as arguments. It keeps them and ra in its frame,
// runs the boot sequence, which comes back only to hand off (with the
// kernel's entry address), and then jumps to the kernel with a0-a3, s0-s7,
// fp, ra and sp as they were on entry here. The boot sequence is ordinary
// C++; the O32 calling convention brings s0-s7 and fp back, the rest is
// done below by hand, since no C++ call promises it.
#include "arch/asm.h"

        .set    noreorder
        .set    mips32r2

// 16 bytes of argument slots for the call, the four boot values, ra; the
// stack stays 8-byte aligned. The caller's argument slots above sp are not
// used: the 16 bytes below the stack's top are never written.
#define FRAME_SIZE 40
#define FRAME_BOOT_VALUES 16
#define FRAME_RA 32

        .text
FUNCTION(boot_main)
        addiu   $sp, $sp, -FRAME_SIZE
        sw      $a0, FRAME_BOOT_VALUES + 0($sp)
        sw      $a1, FRAME_BOOT_VALUES + 4($sp)
        sw      $a2, FRAME_BOOT_VALUES + 8($sp)
        sw      $a3, FRAME_BOOT_VALUES + 12($sp)
        sw      $ra, FRAME_RA($sp)
        jal     boot_sequence
        nop

        // Hand-off: a plain register jump through t9, no return address,
        // the frame released in the delay slot.
        move    $t9, $v0
        lw      $a0, FRAME_BOOT_VALUES + 0($sp)
        lw      $a1, FRAME_BOOT_VALUES + 4($sp)
        lw      $a2, FRAME_BOOT_VALUES + 8($sp)
        lw      $a3, FRAME_BOOT_VALUES + 12($sp)
        lw      $ra, FRAME_RA($sp)
        jr      $t9
        addiu   $sp, $sp, FRAME_SIZE
END(boot_main)
