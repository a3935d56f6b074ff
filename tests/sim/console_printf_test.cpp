// console_printf as the stub builds it, run on the simulated board: the
// variadic words beyond a1 to a3 come from the caller's stack.
#include <gtest/gtest.h>

#include "sim/sim.h"

// The emulator keeps a few translation buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

namespace {

TEST(console_printf_on_the_board, takes_words_from_registers_and_stack) {
  sim::Config config;
  config.ram_mib = 16;
  config.check_caches = true;
  sim::Board board(config);
  const sim::LoadError error = board.load_elf_file(PRINTF_PROGRAM);
  ASSERT_FALSE(error) << *error;
  const sim::Result r = board.run();
  ASSERT_EQ(r.outcome, sim::Outcome::halted) << sim::summary(r);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.console,
            "3 words: -42 beef str\n\r"
            "4 words: -42 beef str Z\n\r"
            "8 words: -42 beef str Z 00C0FFEE 4000000000 10 7    |\n\r");
}

}  // namespace
