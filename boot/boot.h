// The boot sequence and the hand-off to the kernel.
#ifndef CORVANE_BOOT_BOOT_H
#define CORVANE_BOOT_BOOT_H

#include <stdint.h>

extern "C" {
// Entered by a jump from startup with the firmware's a0-a3; runs the boot
// and enters the kernel with them (boot/boot_main.S).
[[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// The boot road from the banner to the last message. Returns only to hand
// off, with the kernel's entry address; every failure halts inside.
uint32_t boot_sequence();
}

#endif
