// The printf-style entry, target only. On the o32 ABI va_start spills a1 to
// a3 into their home slots just above the caller's outgoing stack arguments,
// so the variadic words lie consecutively in memory and the va_list is a
// plain pointer to the first of them: exactly the word list lp_Print reads.
#include <stdarg.h>

#include "console/console.h"

namespace {
template <typename T>
constexpr bool is_pointer = false;
template <typename T>
constexpr bool is_pointer<T*> = true;
}  // namespace

#if !defined(_MIPS_SIM) || _MIPS_SIM != _ABIO32
#error "console_printf relies on the o32 calling convention"
#endif
static_assert(is_pointer<va_list>, "an o32 va_list is a pointer to the next word");
static_assert(sizeof(va_list) == sizeof(const uint32_t*));
static_assert(sizeof(int) == 4 && sizeof(void*) == 4 && sizeof(long) == 4,
              "every argument must be exactly one word");

void console_printf(const char* format, ...) {
  va_list words;
  va_start(words, format);
  lp_Print(format, reinterpret_cast<const uint32_t*>(words));
  va_end(words);
}
