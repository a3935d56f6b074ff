// Number to text for lp_Print: digits back to front, then one reversal.
#include "console/console.h"

namespace {

char digit_char(uint32_t digit, int32_t uppercase) {
  if (digit < 10) return static_cast<char>('0' + digit);
  return static_cast<char>((uppercase ? 'A' : 'a') + (digit - 10));
}

void reverse(char* buffer, int32_t last) {
  for (int32_t i = 0; i < last - i; ++i) {
    const char c = buffer[i];
    buffer[i] = buffer[last - i];
    buffer[last - i] = c;
  }
}

}  // namespace

int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_justify, char pad_char, int32_t uppercase) {
  // Least significant digit first; one 32-bit divu gives digit and quotient.
  int32_t n = 0;
  for (;;) {
    const uint32_t digit = value % base;
    const uint32_t quotient = value / base;
    buffer[n++] = digit_char(digit, uppercase);
    if (value < base) break;
    value = quotient;
  }
  if (negative) buffer[n++] = '-';

  const int32_t length = width > n ? width : n;
  if (left_justify) {
    for (int32_t i = n; i < length; ++i) buffer[i] = ' ';
    reverse(buffer, n - 1);
  } else if (negative && pad_char == '0') {
    // The zeros go between the sign and the digits: they overwrite the "-",
    // which moves to the far end and so comes first after the reversal.
    for (int32_t i = n - 1; i < length - 1; ++i) buffer[i] = '0';
    buffer[length - 1] = '-';
    reverse(buffer, length - 1);
  } else {
    for (int32_t i = n; i < length; ++i) buffer[i] = pad_char;
    reverse(buffer, length - 1);
  }
  return length;
}
