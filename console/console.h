// The serial console: every message of the stub goes
//   console_printf -> lp_Print (with format_number) -> console_write -> uart_put_byte.
// Output is synchronous, byte by byte, and nothing is kept between calls.
#ifndef CORVANE_CONSOLE_CONSOLE_H
#define CORVANE_CONSOLE_CONSOLE_H

#include <stdint.h>

extern "C" {

// Hands the character in bits 0 to 7 of `word` to the UART and returns once
// the transmitter is empty again.
void uart_put_byte(uint32_t word);

// Writes `count` bytes from `bytes`, each line feed followed by a carriage
// return. A run of exactly one NUL byte and counts of 0 or less write
// nothing. The first argument is not read.
void console_write(uint32_t unused, const char* bytes, int32_t count);

// Lays out `value` in `base` (2 to 36) at buffer[0 .. length - 1], with a
// "-" when `negative` is set, filled up to `width`; returns length. Writes
// no terminator and nothing past length; the caller bounds `width`.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_justify, char pad_char, int32_t uppercase);

// The formatted-print engine. `args` holds one 32-bit word per argument
// (numbers, characters, string addresses). A literal run or a field of more
// than 256 characters prints "fatal error in lp_Print!" and halts.
void lp_Print(const char* format, const uint32_t* args);

// The printf-style entry; every argument after the format is one 32-bit
// word. Built for the target only.
void console_printf(const char* format, ...);

}  // extern "C"

#endif
