// One fault, chosen by a0 (run with 16 MiB of RAM):
//   0 read beyond RAM (0x81000000)    1 write beyond RAM (0x81000010)
//   2 a reserved instruction          3 jump to the boot ROM (0xBFC00000)
//   4 read from kuseg (0x00001000) with ERL clear, which only the TLB maps
#include "arch/asm.h"
#include "arch/mips.h"
        .set    noreorder
        .set    mips32r2
FUNCTION(start)
        li      $t0, 1
        beq     $a0, $zero, read
        li      $t1, 2
        beq     $a0, $t0, write
        nop
        beq     $a0, $t1, reserved
        li      $t1, 4
        beq     $a0, $t1, mapped
        nop
        li      $t0, 0xBFC00000
        jr      $t0
        nop
read:   li      $t0, 0x81000000
        lw      $t1, 0($t0)
        b       .
        nop
write:  li      $t0, 0x81000000
        sw      $t1, 16($t0)
        b       .
        nop
mapped: mfc0    $t0, CP0_STATUS
        li      $t1, ~STATUS_ERL
        and     $t0, $t0, $t1
        mtc0    $t0, CP0_STATUS
        ehb
        li      $t0, 0x00001000
        lw      $t1, 0($t0)
        b       .
        nop
reserved:
        .word   0xFC000000
        b       .
        nop
END(start)
