#include <stdint.h>

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "arch/hw_double.h"
#include "console/chars_at.h"
#include "console/console.h"
#include "image/memory_map.h"
#include "tests/console/uart_capture.h"

namespace {

using namespace std::string_literals;

// An argument: a number word, or a string passed by its 32-bit address.
using argument = std::variant<uint32_t, const char*>;

const std::string fatal = "fatal error in lp_Print!";

// Runs lp_Print and returns what reached the line; `halted` says whether it
// stopped in the fatal halt. The format and the words stand in heap blocks
// of exactly their size, so reading past the format's NUL or taking a word
// too many is an ASan error.
std::string print(const std::string& format, const std::vector<argument>& arguments,
                  bool* halted = nullptr) {
  uart_capture::start();
  const std::vector<char> text(format.c_str(), format.c_str() + format.size() + 1);
  std::vector<uint32_t> words;
  for (const argument& a : arguments) {
    words.push_back(std::holds_alternative<uint32_t>(a)
                        ? std::get<uint32_t>(a)
                        : string_word(std::get<const char*>(a)));
  }
  const uint32_t* list = words.empty() ? nullptr : words.data();
  bool stopped = false;
  try {
    lp_Print(text.data(), list);
  } catch (const hw_double::halted&) {
    stopped = true;
  }
  if (halted) *halted = stopped;
  return uart_capture::wire();
}

struct print_case {
  std::string format;
  std::vector<argument> arguments;
  std::string wire;  // with the carriage returns console_write adds
};

void run_table(const std::vector<print_case>& cases) {
  for (const print_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.format));
    bool halted = true;
    EXPECT_EQ(print(c.format, c.arguments, &halted), c.wire);
    EXPECT_FALSE(halted);
  }
}

TEST(lp_print, hand_off_line) {
  const std::string wire =
      print("Starting kernel at %08x...\n\n", {uint32_t{memory_map::load_address}});
  EXPECT_EQ(wire, "Starting kernel at 80001000...\n\r\n\r");
}

TEST(lp_print, empty_format_touches_nothing) {
  print("", {});
  EXPECT_TRUE(hw_double::events().empty());
}

TEST(lp_print, literal_text) {
  run_table({
      {"plain", {}, "plain"},
      {"a\nb\n", {}, "a\n\rb\n\r"},
      {"\x01\x7f\x80\xff", {}, "\x01\x7f\x80\xff"},
  });
}

TEST(lp_print, conversions) {
  run_table({
      {"%d|%D", {uint32_t{42}, uint32_t(-42)}, "42|-42"},
      {"%d", {0x80000000u}, "-2147483648"},
      {"%d", {0xFFFFFFFFu}, "-1"},
      {"%u|%U", {0xFFFFFFFFu, uint32_t{7}}, "4294967295|7"},
      {"%o|%O", {uint32_t{8}, 0xFFFFFFFFu}, "10|37777777777"},
      {"%x|%X", {0xABCDEF09u, 0xABCDEF09u}, "abcdef09|ABCDEF09"},
      {"%b|%b", {uint32_t{0}, 0xFFFFFFFFu}, "0|" + std::string(32, '1')},
      {"%c", {uint32_t{0x141}}, "A"},
      {"%s", {"text"}, "text"},
      {"%s", {""}, ""},
  });
}

TEST(lp_print, flags_width_and_precision) {
  run_table({
      {"%5d|%-5d|%05d", {uint32_t{42}, uint32_t{42}, uint32_t{42}}, "   42|42   |00042"},
      {"%05d|%-5d", {uint32_t(-42), uint32_t(-42)}, "-0042|-42  "},
      // "-" before "0": left-justified, so the "0" fill plays no part.
      {"%-05d", {uint32_t{42}}, "42   "},
      // The precision is skipped, with or without digits.
      {"%5.3d|%.d|%5.s", {uint32_t{42}, uint32_t{7}, "ab"}, "   42|7|   ab"},
      {"%08x", {uint32_t{0x1000}}, "00001000"},
      // "l" right after "%" changes nothing.
      {"%ld|%l-5d|%l05x", {uint32_t(-3), uint32_t{3}, uint32_t{0xF}}, "-3|3    |0000f"},
  });
}

TEST(lp_print, bytes_that_break_the_order_print_themselves) {
  // No word is taken by any of these: the argument list is empty.
  run_table({
      {"%0-5d", {}, "-5d"},
      {"%-ld", {}, "ld"},
      {"%5ld", {}, "ld"},
      {"%lld", {}, "ld"},
      {"%--d", {}, "-d"},
      {"%5.3.d", {}, ".d"},
      {"%i %p %B %C %S %5i", {}, "i p B C S i"},
      {"a%\nb", {}, "a\n\rb"},
      {"%%", {}, "%"},
      {"100%-08.2% done", {}, "100% done"},
  });
}

TEST(lp_print, nul_ends_the_format_after_every_part_of_a_directive) {
  for (const char* format : {"ab%", "ab%l", "ab%-", "ab%0", "ab%12", "ab%.", "ab%.3",
                             "ab%l-012.34"}) {
    SCOPED_TRACE(format);
    bool halted = true;
    EXPECT_EQ(print(format, {}, &halted), "ab");
    EXPECT_FALSE(halted);
  }
}

TEST(lp_print, character_field) {
  run_table({
      {"%5c|%-5c|%05c", {uint32_t{'A'}, uint32_t{'A'}, uint32_t{'A'}}, "    A|A    |    A"},
      // A NUL character alone is the one-byte run console_write drops...
      {"[%c][%1c]", {uint32_t{0}, uint32_t{0x100}}, "[][]"},
      // ...but inside a wider field it goes out.
      {"[%2c][%-2c]", {uint32_t{0}, uint32_t{0}}, "[ \0][\0 ]"s},
  });
}

TEST(lp_print, string_field_is_never_cut) {
  run_table({
      {"%2s", {"hello"}, "hello"},
      {"%8s|%-8s", {"hello", "hello"}, "   hello|hello   "},
      {"%08s", {"hello"}, "   hello"},
      {"%.2s", {"hello"}, "hello"},
      {"[%10s]", {""}, "[          ]"},
  });
}

TEST(lp_print, six_words_in_a_row) {
  run_table({
      {"%d %u %x %X %o %b",
       {uint32_t(-1), uint32_t{2}, uint32_t{0xab}, uint32_t{0xcd}, uint32_t{8}, uint32_t{5}},
       "-1 2 ab CD 10 101"},
  });
}

// 256 characters are allowed in a literal run and in a field.
TEST(lp_print, limits_allow_two_hundred_fifty_six) {
  const std::string a256(256, 'a');
  const std::string b256(256, 'b');
  const std::string s256(256, 's');
  run_table({
      {a256, {}, a256},
      {a256 + "%d" + b256, {uint32_t{1}}, a256 + "1" + b256},
      {"%256c", {uint32_t{'c'}}, std::string(255, ' ') + "c"},
      {"%-256c", {uint32_t{'c'}}, "c" + std::string(255, ' ')},
      {"%256s", {"xy"}, std::string(254, ' ') + "xy"},
      {"%s", {s256.c_str()}, s256},
      {"%256d", {uint32_t{7}}, std::string(255, ' ') + "7"},
      {"%-0256d", {uint32_t(-7)}, "-7" + std::string(254, ' ')},
  });
}

// Past a limit: earlier output of the call stays, nothing of the failing
// run or field goes out, then the fatal message alone and the halt.
TEST(lp_print, limits_stop_at_two_hundred_fifty_seven) {
  const std::string a257(257, 'a');
  const std::string s257(257, 's');
  struct limit_case {
    std::string format;
    std::vector<argument> arguments;
    std::string before;
  };
  const limit_case cases[] = {
      {a257, {}, ""},
      {"x%dy" + a257, {uint32_t{5}}, "x5"},
      {std::string(256, 'a') + "%%" + a257, {}, std::string(256, 'a') + "%"},
      {"ab%257c", {uint32_t{'c'}}, "ab"},
      {"ab%-257c", {uint32_t{'c'}}, "ab"},
      {"ab%257s", {"xy"}, "ab"},
      {"ab%s", {s257.c_str()}, "ab"},
      {"ab%2s", {s257.c_str()}, "ab"},
      {"ab%257d", {uint32_t{7}}, "ab"},
      {"ab%0257x", {uint32_t{7}}, "ab"},
      {"ab%-257u", {uint32_t{7}}, "ab"},
      // Widths beyond a signed 32-bit count saturate rather than wrap to a
      // small or negative width (2^32 + 1 would wrap to 1).
      {"ab%2147483647d", {uint32_t{7}}, "ab"},
      {"ab%2147483648d", {uint32_t{7}}, "ab"},
      {"ab%4294967297c", {uint32_t{'c'}}, "ab"},
      {"ab%4294967296s", {""}, "ab"},
      {"ab%99999999999999999999d", {uint32_t{7}}, "ab"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.format));
    bool halted = false;
    const std::string wire = print(c.format, c.arguments, &halted);
    EXPECT_TRUE(halted);
    EXPECT_EQ(wire, c.before + fatal);
  }
}

}  // namespace
