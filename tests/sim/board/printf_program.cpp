// console_printf on the board, where the o32 convention puts the fourth and
// later variadic words on the caller's stack, behind the home slots of a1 to
// a3: each line takes more words than the one before.
#include "console/console.h"

extern "C" void print_formats() {
  console_printf("3 words: %d %x %s\n", -42, 0xBEEFu, "str");
  console_printf("4 words: %d %x %s %c\n", -42, 0xBEEFu, "str", 'Z');
  console_printf("8 words: %d %x %s %c %08X %u %o %-5d|\n", -42, 0xBEEFu, "str", 'Z', 0xC0FFEEu,
                 4000000000u, 8u, 7);
}
