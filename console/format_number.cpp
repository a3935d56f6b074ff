// Number to text for lp_Print: digits back to front, then one reversal. It
// calls nothing, so it needs no frame of its own.
#include "console/console.h"

int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_justify, char pad_char, int32_t uppercase) {
  const char letter_base = uppercase ? 'A' - 10 : 'a' - 10;
  // Least significant digit first; one 32-bit divu gives digit and quotient.
  int32_t n = 0;
  for (;;) {
    const uint32_t digit = value % base;
    const uint32_t quotient = value / base;
    buffer[n++] = static_cast<char>(digit < 10 ? '0' + digit : letter_base + digit);
    if (value < base) break;
    value = quotient;
  }
  if (negative) buffer[n++] = '-';

  // The field is built back to front up to `last`, then reversed in place.
  const int32_t length = width > n ? width : n;
  int32_t last = length - 1;
  if (left_justify) {
    for (int32_t i = n; i < length; ++i) buffer[i] = ' ';
    last = n - 1;
  } else if (negative && pad_char == '0') {
    // The zeros go between the sign and the digits: they overwrite the "-",
    // which moves to the far end and so comes first after the reversal.
    for (int32_t i = n - 1; i < length - 1; ++i) buffer[i] = '0';
    buffer[length - 1] = '-';
  } else {
    for (int32_t i = n; i < length; ++i) buffer[i] = pad_char;
  }
  for (int32_t i = 0; i < last - i; ++i) {
    const char c = buffer[i];
    buffer[i] = buffer[last - i];
    buffer[last - i] = c;
  }
  return length;
}
