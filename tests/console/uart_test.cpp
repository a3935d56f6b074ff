/*
 * Drives uart_put_byte and console_write against the recording hardware double and compares the
 * ordered register accesses, not just the characters. Each test clears the record and scripts the
 * line status values, makes its call, then reads the events back. Values left out of the script
 * come from the fallback given with it, so the number of status reads is part of what is checked.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/hw_double.h"
#include "console/console.h"
#include "tests/console/uart_capture.h"

namespace {

using hw_double::event;
using uart_capture::lsr_read;
using uart_capture::thr_write;

TEST(uart_put_byte, waits_for_transmitter_empty_before_and_after_the_store) {
  hw_double::reset();
  // 0x00 keeps the first wait going and 0x40 ends it; the wait after the store then gets the
  // fallback 0x40.
  hw_double::script_reads({0x00, 0x40}, 0x40);
  uart_put_byte(0x41);
  const std::vector<event> expected = {lsr_read(0x00), lsr_read(0x40), thr_write(0x41),
                                       lsr_read(0x40)};
  EXPECT_EQ(hw_double::events(), expected);
}

// Only bit 6 (transmitter empty) ends a wait; holding-register-empty alone
// does not, whatever else is set.
TEST(uart_put_byte, only_bit_six_ends_a_wait) {
  struct lsr_case {
    uint32_t value;
    bool ends_wait;
  };
  // 0xBF sets every low bit except bit 6, and 0xFFFFFFBF does the same across the whole word, so a
  // test for "nonzero" or for bit 5 would fail here.
  const lsr_case cases[] = {{0x20, false}, {0x00, false}, {0xBF, false}, {0xFFFFFFBF, false},
                            {0x40, true},  {0x60, true},  {0xFF, true}};
  for (const lsr_case& c : cases) {
    SCOPED_TRACE(c.value);
    hw_double::reset();
    hw_double::script_reads({c.value}, 0x40);
    uart_put_byte(0x41);
    std::vector<event> expected;
    expected.push_back(lsr_read(c.value));
    // A value that does not end the wait costs one more read, which the fallback answers.
    if (!c.ends_wait) expected.push_back(lsr_read(0x40));
    expected.push_back(thr_write(0x41));
    expected.push_back(lsr_read(0x40));
    EXPECT_EQ(hw_double::events(), expected);
  }
}

TEST(console_write, line_feed_sequence) {
  hw_double::reset();
  // In order: 0x00 and 0x40 are the wait before the line feed, 0x20 and 0x60 the wait after it,
  // and the last 0x40 the wait before the carriage return. The final wait uses the fallback.
  hw_double::script_reads({0x00, 0x40, 0x20, 0x60, 0x40}, 0x40);
  console_write(0, "\n", 1);
  // The carriage return's own first wait reads again although bit 6 is set.
  const std::vector<event> expected = {lsr_read(0x00), lsr_read(0x40), thr_write(0x0A),
                                       lsr_read(0x20), lsr_read(0x60), lsr_read(0x40),
                                       thr_write(0x0D), lsr_read(0x40)};
  EXPECT_EQ(hw_double::events(), expected);
}

// Bytes from 0x80 up arrive sign-extended, so 0x8A is stored as 0xFFFFFF8A. The return follows
// each line feed even when one came before it: "\r\n" stores 0x0D, 0x0A, 0x0D.
TEST(console_write, stores_each_byte_widened_with_carriage_return_after_line_feed) {
  struct run_case {
    std::string bytes;
    std::vector<uint32_t> words;
  };
  using namespace std::string_literals;
  // The s suffix keeps the NULs: built from a plain literal, the string would end at the first
  // one. Two NULs are both stored, unlike a run of one.
  const run_case cases[] = {
      {"A", {0x41}},
      {"\0\0"s, {0x00, 0x00}},
      {"\0A"s, {0x00, 0x41}},
      {"\n\n", {0x0A, 0x0D, 0x0A, 0x0D}},
      {"\r\n", {0x0D, 0x0A, 0x0D}},
      {"a\nb", {0x61, 0x0A, 0x0D, 0x62}},
      {"\x8a", {0xFFFFFF8A}},
      {"\x80", {0xFFFFFF80}},
      {"\xff", {0xFFFFFFFF}},
      {"\x7f", {0x7F}},
      {"fatal error in lp_Print!",
       {'f', 'a', 't', 'a', 'l', ' ', 'e', 'r', 'r', 'o', 'r', ' ',
        'i', 'n', ' ', 'l', 'p', '_', 'P', 'r', 'i', 'n', 't', '!'}},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    uart_capture::start();
    console_write(0, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(uart_capture::thr_words(), c.words);
    // One wait (a single read here) before and after every store.
    std::vector<event> expected;
    for (uint32_t word : c.words) {
      expected.push_back(lsr_read(0x60));
      expected.push_back(thr_write(word));
      expected.push_back(lsr_read(0x60));
    }
    EXPECT_EQ(hw_double::events(), expected);
  }
}

TEST(console_write, runs_that_write_nothing_touch_nothing) {
  // Zero and negative counts read nothing: the pointer is one past the end
  // of a heap block, so any read of it fails under ASan.
  std::vector<char> block(1, 'x');
  const char* past_end = block.data() + block.size();
  // INT32_MIN has no positive counterpart in 32 bits, so neither negating it nor counting down
  // from it is defined.
  const int32_t counts[] = {0, -1, -24, INT32_MIN, INT32_MIN + 1};
  for (int32_t count : counts) {
    SCOPED_TRACE(count);
    uart_capture::start();
    console_write(0, past_end, count);
    // Not even a status read is allowed, so the count is tested before any wait.
    EXPECT_TRUE(hw_double::events().empty());
  }
  // The end-of-output run of lp_Print: one NUL byte.
  uart_capture::start();
  // The byte passed is the literal's own terminator. It must be recognised by count and value
  // together, since a NUL in a longer run is stored.
  console_write(0, "", 1);
  EXPECT_TRUE(hw_double::events().empty());
}

TEST(console_write, first_argument_has_no_effect) {
  std::vector<std::vector<event>> records;
  for (uint32_t unused : {0u, 1u, 0xFFFFFFFFu}) {
    uart_capture::start();
    // The line feed brings the carriage return path into the comparison too: four stores, each
    // with a read on either side.
    console_write(unused, "ok\n", 3);
    records.push_back(hw_double::events());
  }
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(records[0], records[2]);
}

}  // namespace
