// The formatted-print engine behind console_printf.
//
// Grammar of a directive: "%" ["l"] ["-"] ["0"] [width digits] ["." digits]
// conversion. Literal text goes out straight from the format; each field is
// built in a local buffer and written with one console_write.
#include "arch/hw.h"
#include "console/chars_at.h"
#include "console/console.h"

namespace {

// Longest literal run and longest field, in characters.
constexpr int32_t field_limit = 256;
constexpr int32_t width_max = 0x7FFFFFFF;

const char fatal_message[] = "fatal error in lp_Print!";
static_assert(sizeof(fatal_message) - 1 == 24);

[[noreturn]] void fail() {
  console_write(0, fatal_message, sizeof(fatal_message) - 1);
  hw::halt();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fills `count` bytes; a loop the compiler is kept from turning into memset.
void fill(char* to, int32_t count, char c) {
  for (int32_t i = 0; i < count; ++i) to[i] = c;
}

}  // namespace

void lp_Print(const char* format, const uint32_t* args) {
  char field[field_limit];

  for (;;) {
    const char* run = format;
    while (*format != '\0' && *format != '%') ++format;
    if (format - run > field_limit) fail();
    console_write(0, run, static_cast<int32_t>(format - run));
    if (*format == '\0') break;

    ++format;  // the "%"
    if (*format == 'l') ++format;
    int32_t left_justify = 0;
    if (*format == '-') {
      left_justify = 1;
      ++format;
    }
    char pad_char = ' ';
    if (*format == '0') {
      pad_char = '0';
      ++format;
    }
    // Saturates instead of wrapping, so an absurd width still fails the
    // field limit rather than turning small or negative. The test is a
    // comparison with a constant: no division at run time.
    int32_t width = 0;
    for (; is_digit(*format); ++format) {
      const int32_t digit = *format - '0';
      width = width > (width_max - 9) / 10 ? width_max : width * 10 + digit;
    }
    if (*format == '.') {
      ++format;
      while (is_digit(*format)) ++format;
    }

    const char conversion = *format;
    if (conversion == '\0') break;

    uint32_t base = 0;
    int32_t uppercase = 0;
    switch (conversion) {
      case 'd':
      case 'D':
      case 'u':
      case 'U':
        base = 10;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      case 'x':
        base = 16;
        break;
      case 'X':
        base = 16;
        uppercase = 1;
        break;
      case 'c': {
        const char c = static_cast<char>(*args++);
        const int32_t length = width > 1 ? width : 1;
        if (length > field_limit) fail();
        if (left_justify) {
          field[0] = c;
          fill(field + 1, length - 1, ' ');
        } else {
          fill(field, length - 1, ' ');
          field[length - 1] = c;
        }
        console_write(0, field, length);
        break;
      }
      case 's': {
        const char* string = chars_at(*args++);
        const char* end = string;
        while (*end != '\0') ++end;
        // Measured before anything is built: the string is never cut.
        if (end - string > field_limit || width > field_limit) fail();
        const int32_t n = static_cast<int32_t>(end - string);
        const int32_t length = width > n ? width : n;
        char* to = field;
        if (!left_justify) {
          fill(to, length - n, ' ');
          to += length - n;
        }
        for (int32_t i = 0; i < n; ++i) to[i] = string[i];
        if (left_justify) fill(to + n, length - n, ' ');
        console_write(0, field, length);
        break;
      }
      default:
        // Any other byte, "%" included, prints itself; flags and width
        // play no part.
        console_write(0, format, 1);
        break;
    }

    if (base != 0) {
      uint32_t value = *args++;
      int32_t negative = 0;
      if ((conversion == 'd' || conversion == 'D') && static_cast<int32_t>(value) < 0) {
        negative = 1;
        value = 0u - value;
      }
      // The number itself is at most 33 characters, so only the width can
      // take the field past the limit.
      if (width > field_limit) fail();
      console_write(0, field, format_number(field, value, base, negative, width, left_justify,
                                            pad_char, uppercase));
    }
    ++format;  // past the conversion character
  }

  // The terminator of an empty string: console_write drops it.
  console_write(0, "", 1);
}
