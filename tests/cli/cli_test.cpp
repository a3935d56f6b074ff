/*
 * Checks the helpers that the command-line tools share for parsing numbers, printing hex and
 * reading files. Number parsing runs through a table in which an empty optional marks text that
 * must be refused, while the file tests rely on paths of a Linux system and compare whole error
 * messages.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/cli/cli.h"

namespace {

struct number_case {
  const char* text;
  std::optional<uint64_t> value;
};

// The limits are tested from both sides: 18446744073709551615 is the largest 64-bit value, and one
// more must be refused, not wrapped to 0.
const number_case number_cases[] = {
    {"0", 0},
    {"42", 42},
    {"010", 10},  // a leading zero is still decimal
    {"0x10", 16},
    {"0XfF", 255},
    {"0x0", 0},
    {"18446744073709551615", UINT64_MAX},
    {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
    {"18446744073709551616", std::nullopt},
    {"0x10000000000000000", std::nullopt},
    {"", std::nullopt},
    {"0x", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"+1", std::nullopt},
    {"-1", std::nullopt},
    {"1e3", std::nullopt},
    {"0x1g", std::nullopt},
    {"12abc", std::nullopt},
};

TEST(cli_parse_number, accepts_decimal_and_0x_hex_only) {
  for (const number_case& c : number_cases)
    EXPECT_EQ(cli::parse_number(c.text), c.value) << "text '" << c.text << "'";
}

TEST(cli_hex, prints_upper_case_digits_without_padding) {
  EXPECT_EQ(cli::hex(0), "0x0");
  EXPECT_EQ(cli::hex(0x1FFF000), "0x1FFF000");
  EXPECT_EQ(cli::hex(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
}

TEST(cli_read_file, says_which_file_and_why) {
  std::string error;
  EXPECT_FALSE(cli::read_file("/nonexistent/x", 100, &error));
  EXPECT_EQ(error, "cannot read /nonexistent/x: No such file or directory");
  EXPECT_FALSE(cli::read_file("/tmp", 100, &error));
  EXPECT_EQ(error, "cannot read /tmp: Is a directory");
}

// The running test program is surely longer than 10 bytes. The eleventh byte lets a caller tell a
// file over the limit from one exactly at it.
TEST(cli_read_file, stops_one_byte_past_the_limit) {
  std::string error;
  const auto bytes = cli::read_file("/proc/self/exe", 10, &error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(bytes->size(), 11u);
}

}  // namespace
