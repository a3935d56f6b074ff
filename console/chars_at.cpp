// Host builds only: 64-bit host pointers do not fit an argument word, so
// strings are registered and stand for a word of their own.
#include "console/chars_at.h"

#include <map>

namespace {

struct string_table {
  std::map<uint32_t, const char*> strings;
  uint32_t next = 0x10000000;
};

string_table& table() {
  static string_table t;
  return t;
}

}  // namespace

const char* chars_at(uint32_t word) {
  const auto& strings = table().strings;
  const auto it = strings.find(word);
  return it == strings.end() ? nullptr : it->second;
}

uint32_t string_word(const char* text) {
  const uint32_t word = table().next;
  table().next += 0x1000;
  table().strings[word] = text;
  return word;
}
