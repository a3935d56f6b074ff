/*
 * Checks format_number against a table of arguments and the exact text each must give. Every row
 * is formatted twice: into a block of just the field's size, then into a larger prefilled one, so
 * that both the text and the untouched bytes after it are tested. The returned length is compared
 * before it is used to split the larger buffer.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "image/memory_map.h"

namespace {

// One row: the arguments of format_number after the destination, in call order, then the expected
// text.
struct number_case {
  uint32_t value;
  uint32_t base;
  // The value is a magnitude and is not negated; this flag only puts "-" in front, so 0 with the
  // flag set gives "-0".
  int32_t negative;
  // A minimum, not a limit: 12345 at width 3 keeps all five digits. A negative width fills
  // nothing.
  int32_t width;
  // Wins over a '0' fill: 5, negative, width 4 gives "-5  ", not "-005".
  int32_t left_justify;
  // '0' goes between the sign and the digits; another fill goes before the sign.
  char pad_char;
  int32_t uppercase;
  std::string field;
};

// Must be defined before the table, whose initialisation copies it.
const std::string ones(32, '1');

const number_case cases[] = {
    {0, 10, 0, 0, 0, ' ', 0, "0"},
    {255, 16, 0, 0, 0, ' ', 0, "ff"},
    {255, 16, 0, 0, 0, ' ', 1, "FF"},
    {5, 10, 1, 4, 0, '0', 0, "-005"},
    {5, 10, 1, 4, 0, ' ', 0, "  -5"},
    {5, 10, 1, 4, 1, '0', 0, "-5  "},
    {42, 10, 0, 5, 1, '0', 0, "42   "},
    {42, 10, 0, 5, 0, '0', 0, "00042"},
    {42, 10, 0, 5, 0, ' ', 0, "   42"},
    {12345, 10, 0, 3, 0, '0', 0, "12345"},
    {12345, 10, 1, 3, 0, '0', 0, "-12345"},
    {12345, 10, 1, 7, 0, '0', 0, "-012345"},
    {12345, 10, 1, 7, 0, ' ', 0, " -12345"},
    {12345, 10, 1, 7, 1, ' ', 0, "-12345 "},
    {4294967295, 2, 0, 0, 0, ' ', 0, ones},
    {4294967295, 2, 1, 0, 0, ' ', 0, "-" + ones},
    {8, 8, 0, 0, 0, ' ', 0, "10"},
    {4294967295, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {4294967295, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {2147483648, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {4096, 16, 0, 8, 0, '0', 0, "00001000"},
    {memory_map::load_address, 16, 0, 8, 0, '0', 0, "80001000"},
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {0, 10, 1, 3, 0, '0', 0, "-00"},
    {7, 10, 0, -3, 0, '0', 0, "7"},
    // Width equal to the number's own length fills nothing in any layout.
    {12345, 10, 1, 6, 0, '0', 0, "-12345"},
    {12345, 10, 1, 6, 1, ' ', 0, "-12345"},
    // Flags count for any nonzero value; other fill characters take the
    // plain layout; upper case only touches letters.
    {5, 10, -1, 4, 0, '0', 0, "-005"},
    {5, 10, 1, 4, 7, '0', 0, "-5  "},
    {0xABC, 16, 0, 0, 0, ' ', 0x100, "ABC"},
    {5, 10, 1, 4, 0, '*', 0, "**-5"},
    {123, 10, 0, 0, 0, ' ', 1, "123"},
    {35, 36, 0, 0, 0, ' ', 0, "z"},
    {0xFFFFFFFF, 16, 0, 256, 0, ' ', 0, std::string(248, ' ') + "ffffffff"},
};

TEST(format_number, table) {
  for (const number_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " base " << c.base << " -> \"" << c.field
                                      << "\"");
    // Exactly `length` bytes on the heap: ASan catches any access past the
    // field.
    std::vector<char> exact(c.field.size());
    int32_t length = format_number(exact.data(), c.value, c.base, c.negative, c.width,
                                   c.left_justify, c.pad_char, c.uppercase);
    ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
    EXPECT_EQ(std::string(exact.begin(), exact.end()), c.field);

    // The bytes after the field keep what they held: no terminator.
    std::vector<char> roomy(300, '\x5a');
    // The widest field has 256 characters, so at least 44 of the 300 bytes stay behind it to show
    // a stray write.
    length = format_number(roomy.data(), c.value, c.base, c.negative, c.width, c.left_justify,
                           c.pad_char, c.uppercase);
    // Must stop on a mismatch: the length is used as an iterator offset below.
    ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
    EXPECT_EQ(std::string(roomy.begin(), roomy.begin() + length), c.field);
    EXPECT_EQ(std::string(roomy.begin() + length, roomy.end()),
              std::string(roomy.size() - length, '\x5a'));
  }
}

}  // namespace
