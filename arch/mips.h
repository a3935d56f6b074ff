// The MIPS32r2 core and the MT7621 board as the stub sees them: coprocessor-0
// registers, Status bits, cache operations and the line size, the UART's
// registers and line-status bits. Assembly and C++ both include this file,
// so each number stands here once.
#ifndef CORVANE_ARCH_MIPS_H
#define CORVANE_ARCH_MIPS_H

// Coprocessor-0 registers, select 0 in every case (operands of mtc0/mfc0).
#define CP0_COUNT $9
#define CP0_COMPARE $11
#define CP0_STATUS $12
#define CP0_CAUSE $13
#define CP0_WATCHLO $18
#define CP0_WATCHHI $19

// Status: coprocessor 0 usable; interrupt enable, exception level, error
// level and the two-bit operating mode, the low five bits that entry clears.
#define STATUS_CU0 0x10000000
#define STATUS_IE 0x01
#define STATUS_EXL 0x02
#define STATUS_ERL 0x04
#define STATUS_KSU 0x18
#define STATUS_LOW_BITS (STATUS_IE | STATUS_EXL | STATUS_ERL | STATUS_KSU)

// Cache operations on the line that holds a virtual address.
#define CACHE_HIT_WRITEBACK_INV_D 0x15
#define CACHE_HIT_INVALIDATE_I 0x10

// Every cache operation works on lines of this size, fixed for the core;
// it is never read from the processor.
#define CACHE_LINE_SHIFT 5
#define CACHE_LINE_SIZE (1 << CACHE_LINE_SHIFT)

// The 16550 UART, seen through the uncached segment (physical 0x1E000C00),
// its registers 4 bytes apart, every access a 32-bit word.
#define UART_BASE 0xBE000C00
#define UART_THR_OFFSET 0x00  // transmit holding register
#define UART_LSR_OFFSET 0x14  // line status register
// Line status: the holding register is free / the transmitter is empty
// (holding and shift register both drained).
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace mips {
constexpr uint32_t cache_line_size = CACHE_LINE_SIZE;
constexpr uint32_t uart_thr = UART_BASE + UART_THR_OFFSET;
constexpr uint32_t uart_lsr = UART_BASE + UART_LSR_OFFSET;
constexpr uint32_t uart_lsr_temt = UART_LSR_TEMT;
static_assert(STATUS_LOW_BITS == 0x1F, "entry clears exactly Status bits 0 to 4");
}  // namespace mips
#endif

#endif
