// The "s" conversion of lp_Print takes its string as one 32-bit argument
// word; this turns that word back into a pointer.
#ifndef CORVANE_CONSOLE_CHARS_AT_H
#define CORVANE_CONSOLE_CHARS_AT_H

#include <stdint.h>

#if defined(__mips__)

// On the board the word is the string's address.
inline const char* chars_at(uint32_t word) { return reinterpret_cast<const char*>(word); }

#else  // host builds: words stand in for host strings (console/chars_at.cpp)

const char* chars_at(uint32_t word);

// Hands out a word that chars_at() maps back to `text`, so that a host test
// can pass a host string as one argument word.
uint32_t string_word(const char* text);

#endif

#endif
