// Names for the coprocessor-0 registers and cache operations that the
// stub's assembly uses. Select 0 in every case.
#ifndef CORVANE_START_MIPS_H
#define CORVANE_START_MIPS_H

#define CP0_COUNT $9
#define CP0_COMPARE $11
#define CP0_STATUS $12
#define CP0_CAUSE $13
#define CP0_WATCHLO $18
#define CP0_WATCHHI $19

// Status: coprocessor 0 usable, and the low five bits that entry clears
// (interrupt enable, exception level, error level, the two mode bits).
#define STATUS_CU0 0x10000000
#define STATUS_LOW_BITS 0x1F

// Cache operations on one line, addressed by a virtual address.
#define CACHE_HIT_WRITEBACK_INV_D 0x15
#define CACHE_HIT_INVALIDATE_I 0x10

#endif
