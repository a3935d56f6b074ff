// The board simulator through its library API, one small MIPS program per
// behaviour of the board (tests/sim/programs).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/sim.h"

namespace {

// The path has no trailing slash of its own, so users put "/" between it and a file name.
const std::string programs = SIM_PROGRAMS;

// A file that can't be opened gives an empty vector and no error, so the tests that patch bytes at
// fixed offsets assert the size first.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterators take raw bytes, with no skipping of whitespace. They don't convert
  // to uint8_t, so the braces pick the vector's range constructor and not a list of two elements.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small board: the programs live in the first few MiB.
sim::Config small(std::array<uint32_t, 4> args = sim::default_args) {
  // With 16 MiB, RAM seen through the cached segment runs from 0x80000000 to 0x80FFFFFF. The fault
  // addresses and the short read at 0x80FFFFFE in the tests below depend on this size.
  sim::Config config;
  config.ram_mib = 16;
  config.args = args;
  return config;
}

// The board stays alive beside the result, so a test can still read memory, the entry address and
// the instruction words behind a reported pc after the run has ended.
struct Booted {
  std::unique_ptr<sim::Board> board;
  sim::Result result;
};

// Takes the program's name without directory or extension. Each call builds a fresh board, so no
// memory or console text carries over from one run to the next.
Booted run(const std::string& program, const sim::Config& config) {
  Booted r{std::make_unique<sim::Board>(config), {}};
  auto error = r.board->load_elf_file(programs + "/" + program + ".elf");
  // ASSERT macros return without a value and can't be used in a function that returns one, so a
  // failed load is recorded here and the run still goes on. The error text is dereferenced just
  // when the check fails.
  EXPECT_FALSE(error) << *error;
  r.result = r.board->run();
  return r;
}

// Keeps the events in the order they happened. A kind listed twice would put its events in the
// output twice.
std::vector<sim::Event> of_kind(const sim::Result& result, std::initializer_list<sim::EventKind> kinds) {
  std::vector<sim::Event> out;
  for (const sim::Event& e : result.events)
    for (sim::EventKind k : kinds)
      if (e.kind == k) out.push_back(e);
  return out;
}

// Offsets within the UART, which is how the UART events give their address, not full bus
// addresses.
constexpr uint32_t lsr = 0x14, thr = 0x00;

TEST(uart, waited_stores_reach_the_console_and_lsr_shows_the_transmitter_busy) {
  const Booted r = run("uart_ok", small());
  EXPECT_EQ(r.result.outcome, sim::Outcome::halted);
  EXPECT_EQ(r.result.console, "Hi\r\n");
  EXPECT_TRUE(r.result.violations.empty());
  // A halt without a hand-off exits with 1, even with no violation; the same outcome after a
  // hand-off exits with 0, as the run_kernel test shows.
  EXPECT_EQ(r.result.exit_code(), 1);

  // Each store: LSR reads 0x60 before it; after it 0x20 while the character
  // is on its way, then 0x60.
  const auto uart = of_kind(r.result, {sim::EventKind::uart_read, sim::EventKind::uart_write});
  // One letter per UART access: W for a store, E for a status read of 0x60, b for 0x20. Any other
  // status becomes "?", so the final comparison fails and shows where it happened.
  std::string trace;
  for (const sim::Event& e : uart) {
    if (e.kind == sim::EventKind::uart_write) {
      ASSERT_EQ(e.address, thr);
      trace += "W";
    } else {
      ASSERT_EQ(e.address, lsr);
      trace += e.value == 0x60 ? "E" : e.value == 0x20 ? "b" : "?";
    }
  }
  // Four groups of "EWbbbE", one for each of H, i, CR and LF: ready, store, three busy reads,
  // ready again. The number of b's also pins how long the simulated transmitter stays busy.
  EXPECT_EQ(trace, "EWbbbEEWbbbEEWbbbEEWbbbE");
  // The reported pc is the store itself.
  for (const sim::Event& e : uart)
    if (e.kind == sim::EventKind::uart_write) {
      // The top six bits of a MIPS instruction are its opcode, and 0x2B is sw. A pc that pointed
      // at a neighbouring instruction or a delay slot would give another opcode.
      EXPECT_EQ(r.board->read_word(e.pc) >> 26, 0x2Bu);
    }
}

TEST(uart, misuse_is_a_violation) {
  // The value of a0 selects which misuse the program commits, so one ELF file serves all rows.
  struct Case {
    uint32_t a0;
    const char* violation;
  };
  const Case cases[] = {
      {0, "THR store while the transmitter is busy"},
      {1, "1-byte store to the UART at offset 0x00000000"},
      {2, "2-byte read of the UART at offset 0x00000014"},
      {3, "store to UART register at offset 0x0000000C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a0);
    const Booted r = run("uart_misuse", small({c.a0, 0, 0, 0}));
    EXPECT_EQ(r.result.outcome, sim::Outcome::halted);
    // Exactly one violation is expected, and the assertion also guards the indexing of element 0
    // below.
    ASSERT_EQ(r.result.violations.size(), 1u);
    EXPECT_NE(r.result.violations[0].find(c.violation), std::string::npos) << r.result.violations[0];
    // The program halts normally, which alone would give 1 here; a recorded violation raises the
    // exit code to 2.
    EXPECT_EQ(r.result.exit_code(), 2);
    EXPECT_EQ(r.result.console.substr(0, 1), "A");
  }
}

TEST(uart, a_flood_of_violations_is_counted_not_kept) {
  sim::Config config = small({4, 0, 0, 0});
  // With a0 at 4 the run doesn't end by itself within these 20000 instructions, so the budget has
  // to stop it.
  config.budget = 20000;
  const Booted r = run("uart_misuse", config);
  EXPECT_EQ(r.result.outcome, sim::Outcome::budget);
  // The list stops growing at max_violations and the rest are just counted, which bounds the
  // memory a runaway program can use up in the result.
  EXPECT_EQ(r.result.violations.size(), sim::max_violations);
  EXPECT_GT(r.result.violations_dropped, 0u);
  EXPECT_EQ(r.result.exit_code(), 2);
}

TEST(observers, cache_ops_barriers_and_cp0_writes_in_order_with_pc_and_count) {
  const Booted r = run("cache", small());
  EXPECT_EQ(r.result.outcome, sim::Outcome::halted);
  // For a cache event op is the cache operation; for a CP0 write it is the register number, with
  // sel as its select. Fields that don't apply to a kind are zero here.
  struct Expected {
    sim::EventKind kind;
    uint8_t op;
    uint8_t sel;
    uint32_t address;
    uint32_t value;
  };
  using K = sim::EventKind;
  const Expected expected[] = {
      {K::cache, 0x15, 0, 0x80002000, 0}, {K::cache, 0x10, 0, 0x80002000, 0},
      {K::cache, 0x15, 0, 0x80002020, 0}, {K::cache, 0x10, 0, 0x80002020, 0},
      {K::cache, 0x15, 0, 0x80001FFC, 0}, {K::sync, 0, 0, 0, 0},
      {K::cp0_write, 18, 0, 0, 0},        {K::cp0_write, 11, 0, 0, 0x12345678},
      {K::cp0_write, 16, 2, 0, 0x12345678}, {K::ehb, 0, 0, 0, 0},
  };
  // The sizes must match before the loop indexes both sequences in step; a missing or extra event
  // ends the test here.
  ASSERT_EQ(r.result.events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const sim::Event& e = r.result.events[i];
    EXPECT_EQ(e.kind, expected[i].kind);
    EXPECT_EQ(e.op, expected[i].op);
    EXPECT_EQ(e.sel, expected[i].sel);
    // Address and value are compared just for the kinds that give them a meaning, while kind, op
    // and sel are compared for every event.
    if (e.kind == K::cache) {
      EXPECT_EQ(e.address, expected[i].address);
    }
    if (e.kind == K::cp0_write) {
      EXPECT_EQ(e.value, expected[i].value);
    }
    // Straight-line code: the count before an instruction is its distance
    // from the entry.
    EXPECT_EQ(e.instructions, (e.pc - r.board->entry()) / 4);
  }
  const auto ranges = r.result.cache_ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].ops, (std::vector<uint8_t>{0x15, 0x10}));
  EXPECT_EQ(ranges[0].first, 0x80002000u);
  EXPECT_EQ(ranges[0].last, 0x80002020u);
  EXPECT_EQ(ranges[0].lines, 2u);
  EXPECT_EQ(ranges[1].ops, (std::vector<uint8_t>{0x15}));
  EXPECT_EQ(ranges[1].first, 0x80001FE0u);
}

TEST(stops, halt_is_a_branch_to_itself) {
  const Booted r = run("uart_ok", small());
  ASSERT_EQ(r.result.outcome, sim::Outcome::halted);
  // The word is beq zero, zero with an offset of -1 instruction. Branch offsets count from the
  // delay slot, so the target is pc + 4 - 4, the branch itself.
  EXPECT_EQ(r.board->read_word(r.result.stop.pc), 0x1000FFFFu);  // b .
  EXPECT_FALSE(r.result.handed_off);
}

TEST(stops, faults_report_pc_and_address) {
  struct Case {
    uint32_t a0;
    const char* what;
    std::optional<uint32_t> address;  // absent: the pc
    uint32_t opcode;                  // of the instruction at the fault's pc
  };
  // 0x81000000 is the first address past the 16 MiB of RAM. The reserved instruction has no data
  // address, so its row leaves the address out and the pc is expected instead. The last row loads
  // from a low address, which the CPU translates through the TLB even though RAM exists at that
  // physical address.
  const Case cases[] = {
      {0, "read from unmapped address", 0x81000000, 0x23},   // lw
      {1, "write to unmapped address", 0x81000010, 0x2B},    // sw
      {2, "reserved instruction", std::nullopt, 0x3F},
      {3, "fetch from unmapped address", 0xBFC00000, 0},
      {4, "TLB miss on fetch or load (a mapped address: the board sets up no TLB)", 0x00001000,
       0x23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Booted r = run("fault", small({c.a0, 0, 0, 0}));
    ASSERT_EQ(r.result.outcome, sim::Outcome::fault);
    ASSERT_TRUE(r.result.fault);
    EXPECT_EQ(r.result.fault->what, c.what);
    EXPECT_EQ(r.result.fault->address, c.address.value_or(r.result.fault->pc));
    // In the fetch case the pc itself lies outside mapped memory, so there is no instruction word
    // to read back; the pc is compared directly and the row's opcode is unused.
    if (c.a0 != 3) {
      EXPECT_EQ(r.board->read_word(r.result.fault->pc) >> 26, c.opcode);
    } else {
      EXPECT_EQ(r.result.fault->pc, 0xBFC00000u);
    }
    EXPECT_EQ(r.result.exit_code(), 2);
  }
}

TEST(stops, budget_stops_a_hung_program) {
  sim::Config config = small({1000000, 0, 0, 0});
  config.budget = 100000;
  const Booted r = run("busy", config);
  EXPECT_EQ(r.result.outcome, sim::Outcome::budget);
  // The run may end slightly to either side of the budget, so 16 instructions of slack are allowed
  // each way.
  EXPECT_GE(r.result.instructions, 100000u - 16);
  EXPECT_LE(r.result.instructions, 100000u + 16);
  EXPECT_EQ(r.result.exit_code(), 2);
}

// A stop is its own outcome; the hand-off still ends the run first unless
// the run goes on into the kernel.
TEST(stops, stop_at_is_its_own_outcome) {
  struct Case {
    const char* name;
    const char* program;
    uint32_t stop_at;
    bool run_kernel;
    sim::Outcome outcome;
    bool handed_off;
    uint64_t instructions;  // 0: not checked
    int exit_code;
  };
  // The kernel's last wait for the UART: code the loaded mini stub never runs.
  const uint32_t in_kernel = sim::handoff_address + 0x70;
  // The first row stops at entry + 8 after two instructions, so the instruction at the stop
  // address has not run. The hand-off address is also where the loaded stub starts; the second row
  // expects handed_off to be true, so the stop must come at the jump back there and not at the
  // first instruction. A reached stop exits with 3, while a missed one leaves the exit code of the
  // actual outcome.
  const Case cases[] = {
      {"before any hand-off", "cache", 0x80001008, false, sim::Outcome::stopped, false, 2, 3},
      {"at the hand-off itself", "handoff", sim::handoff_address, false, sim::Outcome::stopped,
       true, 0, 3},
      {"in the kernel", "handoff", in_kernel, true, sim::Outcome::stopped, true, 0, 3},
      {"past the hand-off, never reached", "handoff", in_kernel, false, sim::Outcome::handed_off,
       true, 0, 0},
      {"never reached before a halt", "uart_ok", 0x80F00000, false, sim::Outcome::halted, false, 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config = small();
    config.stop_at = c.stop_at;
    config.run_kernel = c.run_kernel;
    const Booted r = run(c.program, config);
    EXPECT_EQ(r.result.outcome, c.outcome) << sim::summary(r.result);
    EXPECT_EQ(r.result.handed_off, c.handed_off);
    EXPECT_EQ(r.result.stop_at, c.stop_at);
    if (c.outcome == sim::Outcome::stopped) {
      EXPECT_EQ(r.result.stop.pc, c.stop_at);
    }
    if (c.instructions) {
      EXPECT_EQ(r.result.instructions, c.instructions);
    }
    EXPECT_EQ(r.result.exit_code(), c.exit_code);
    const std::string json = sim::to_json(r.result);
    const std::string reached = c.outcome == sim::Outcome::stopped ? "true" : "false";
    // The JSON holds addresses as decimal numbers, hence to_string and not a hexadecimal form.
    EXPECT_NE(json.find("\"stop_at\": {\"address\": " + std::to_string(c.stop_at) +
                        ", \"reached\": " + reached + "}"),
              std::string::npos)
        << json;
    // The summary must mention a missed stop, and must not do so for one that was reached; the
    // comparison checks both directions.
    const bool never = sim::summary(r.result).find("never reached") != std::string::npos;
    EXPECT_EQ(never, c.outcome != sim::Outcome::stopped);
  }
}

// Stores to a page whose code has run still reach the emulator's check for
// stale translations, through either segment.
TEST(code, rewritten_code_runs_as_written) {
  const Booted r = run("rewrite", small());
  ASSERT_EQ(r.result.outcome, sim::Outcome::halted);
  // The three registers must end with different values, so a result repeated from a stale
  // translation shows up as a mismatch.
  EXPECT_EQ(r.result.stop.gpr[sim::reg::s0], 1u);
  EXPECT_EQ(r.result.stop.gpr[sim::reg::s1], 2u);
  EXPECT_EQ(r.result.stop.gpr[sim::reg::s2], 3u);
}

// The mini stub moves itself to 0x80100000, copies its kernel over its
// loaded copy at the load address and jumps there.
TEST(handoff, registers_at_the_kernel_are_the_firmwares_except_t9_sp_ra) {
  // Four different values, so that swapped argument registers would be noticed as well as lost
  // ones.
  const std::array<uint32_t, 4> args = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const Booted r = run("handoff", small(args));
  ASSERT_EQ(r.result.outcome, sim::Outcome::handed_off);
  ASSERT_TRUE(r.result.handoff);
  const sim::Registers& entry = r.result.entry;
  const sim::Registers& kernel = *r.result.handoff;
  EXPECT_EQ(kernel.pc, sim::handoff_address);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(entry.gpr[sim::reg::a0 + i], args[i]);
    EXPECT_EQ(kernel.gpr[sim::reg::a0 + i], args[i]);
  }
  // Each register is compared with its own sentinel at both ends of the run: at the entry to prove
  // the board set it, at the kernel to prove the stub preserved it.
  for (unsigned reg : {sim::reg::s0, sim::reg::s1, sim::reg::s2, sim::reg::s3, sim::reg::s4,
                       sim::reg::s5, sim::reg::s6, sim::reg::s7, sim::reg::fp, sim::reg::gp,
                       sim::reg::k0, sim::reg::k1}) {
    EXPECT_EQ(kernel.gpr[reg], sim::sentinel(reg)) << sim::reg_name(reg);
    EXPECT_EQ(entry.gpr[reg], sim::sentinel(reg)) << sim::reg_name(reg);
  }
  EXPECT_EQ(kernel.gpr[sim::reg::t9], 0x80001000u);
  EXPECT_EQ(kernel.gpr[sim::reg::sp], 0x80200000u);
  // A branch-and-link at the entry leaves the address after its delay slot, 0x80001000 + 8. The
  // stub can compare this with its link address to learn where it runs.
  EXPECT_EQ(kernel.gpr[sim::reg::ra], 0x80001008u);  // the probe in the loaded copy
  EXPECT_EQ(kernel.status, sim::default_status);
  EXPECT_EQ(r.result.console, "S");
  EXPECT_EQ(r.result.exit_code(), 0);

  // The moved copy and the kernel got their cache lines, in that order.
  const auto ranges = r.result.cache_ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, 0x80100000u);
  EXPECT_EQ(ranges[1].first, 0x80001000u);
}

TEST(handoff, memory_outside_what_the_program_wrote_keeps_the_fill) {
  const Booted r = run("handoff", small());
  ASSERT_EQ(r.result.outcome, sim::Outcome::handed_off);
  const auto kernel = file_bytes(programs + "/kernel.bin");
  EXPECT_EQ(r.board->read(0x80001000, kernel.size()), kernel);
  // The page below the load address must stay untouched too; nullopt means that every byte of the
  // range still holds the fill pattern.
  EXPECT_EQ(r.board->first_unfilled(0x80000000, 0x1000), std::nullopt);
  // Between the loaded image's end and the moved copy, and above the copy.
  const uint32_t moved_end = 0x80100000 + 0x1000;  // the image is under a page
  EXPECT_EQ(r.board->first_unfilled(0x80002000, 0x80100000 - 0x80002000), std::nullopt);
  // This range includes the memory just below the stub's stack pointer of 0x80200000, so a stub
  // that began to spill registers to its stack would fail here. The last MiB of RAM is not
  // covered.
  EXPECT_EQ(r.board->first_unfilled(moved_end, 0x80F00000 - moved_end), std::nullopt);
  // Reads beyond RAM are cut short.
  EXPECT_EQ(r.board->read(0x80FFFFFE, 8).size(), 2u);
  // 0xA0001000 and 0x00001000 name the same physical memory. The board's read accepts the low
  // address directly, although a load from there by the program would miss in the TLB.
  EXPECT_EQ(r.board->read(0xA0001000, 4), r.board->read(0x00001000, 4));
  // The fill word is little-endian, with byte 0 lowest. The cast keeps the shift by 24 unsigned,
  // since a byte of 0x80 or more promoted to int would reach the sign bit.
  EXPECT_EQ(sim::fill_byte(0) | sim::fill_byte(1) << 8 | sim::fill_byte(2) << 16 |
                uint32_t(sim::fill_byte(3)) << 24,
            sim::ram_fill_word);
}

TEST(handoff, entering_at_the_link_address_skips_the_copy) {
  sim::Config config = small();
  config.at = 0x80100000;
  const Booted r = run("handoff", config);
  ASSERT_EQ(r.result.outcome, sim::Outcome::handed_off);
  EXPECT_EQ(r.board->entry(), 0x80100000u);
  EXPECT_EQ(r.result.entry.pc, 0x80100000u);
  const auto ranges = r.result.cache_ranges();
  // Starting at the link address leaves nothing to move, so the one range is the kernel's and the
  // sync that follows the first copy is absent.
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, 0x80001000u);
  EXPECT_TRUE(of_kind(r.result, {sim::EventKind::sync}).empty());
  EXPECT_EQ(r.result.handoff->gpr[sim::reg::ra], 0x80100008u);
}

TEST(handoff, run_kernel_executes_the_code_written_over_the_loaded_copy) {
  sim::Config config = small();
  config.run_kernel = true;
  const Booted r = run("handoff", config);
  EXPECT_EQ(r.result.outcome, sim::Outcome::halted);
  EXPECT_TRUE(r.result.handed_off);
  // The S comes from the stub and the rest from the kernel, so stale code at the load address
  // could not produce this text.
  EXPECT_EQ(r.result.console, "SK\r\n");
  EXPECT_EQ(r.result.exit_code(), 0);
}

// The mini stub with its cache discipline right and broken on purpose.
TEST(cache_check, reports_code_and_kernel_lines_stored_after_their_cache_operations) {
  struct Case {
    const char* program;
    std::vector<std::string> violations;  // each in some violation, in this order
  };
  const std::string code = "code runs from line ";
  const std::string kernel = "at the hand-off, kernel-area line 0x80001000: the last store ";
  const std::string neither = "has no Hit_Writeback_Inv_D (0x15) and no Hit_Invalidate_I (0x10)";
  const std::string no_invalidate = "has no Hit_Invalidate_I (0x10) after it";
  // Lines are 32 bytes and a range names the start of its last line: 0x80001000..0x80001080 is
  // 0x80 / 0x20 + 1 = 5 lines. Without the invalidate both the moved code and the kernel area are
  // reported, in the order in which they are detected.
  const Case cases[] = {
      {"handoff", {}},
      {"misordered_copy", {code + "0x80100060 whose last store", neither}},
      {"misordered_kernel", {kernel + neither}},
      {"misordered_no_invalidate",
       {code + "0x80100060 whose last store", no_invalidate,
        "at the hand-off, kernel-area 5 lines 0x80001000..0x80001080: the last store " +
            no_invalidate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    sim::Config config = small();
    config.check_caches = true;
    const Booted r = run(c.program, config);
    // Only the check sees the fault: the boot itself succeeds.
    EXPECT_EQ(r.result.outcome, sim::Outcome::handed_off) << sim::summary(r.result);
    EXPECT_EQ(r.result.console, "S");
    EXPECT_EQ(r.result.violations.empty(), c.violations.empty()) << sim::summary(r.result);
    std::string all;
    for (const std::string& v : r.result.violations) all += v + "\n";
    size_t at = 0;
    for (const std::string& v : c.violations) {
      // Each search begins at the previous match, so the expected pieces must appear in the listed
      // order, though other text may stand between them.
      at = all.find(v, at);
      ASSERT_NE(at, std::string::npos) << v << "\n" << all;
    }
    EXPECT_EQ(r.result.exit_code(), c.violations.empty() ? 0 : 2);

    // Without the check the same run passes.
    const Booted unchecked = run(c.program, small());
    // This shows that the reports above come from check_caches alone, and that a broken stub still
    // boots on the simulator without it.
    EXPECT_TRUE(unchecked.result.violations.empty());
    EXPECT_EQ(unchecked.result.exit_code(), 0);
  }
}

// A line that is clean at the hand-off is not reported again when the
// kernel runs from it, nor is a line reported twice.
TEST(cache_check, reports_each_line_once) {
  sim::Config config = small();
  config.check_caches = true;
  config.run_kernel = true;
  const Booted r = run("misordered_kernel", config);
  EXPECT_EQ(r.result.outcome, sim::Outcome::halted);
  EXPECT_EQ(r.result.console, "SK\r\n");
  // The line is faulty at the hand-off and is then executed by the kernel, which gives two
  // occasions to report it.
  ASSERT_EQ(r.result.violations.size(), 1u) << sim::summary(r.result);
  EXPECT_NE(r.result.violations[0].find("kernel-area line 0x80001000"), std::string::npos);
}

TEST(handoff, expect_kernel_reports_the_first_difference) {
  const auto kernel = file_bytes(programs + "/kernel.bin");
  ASSERT_GT(kernel.size(), 0x20u);
  struct Case {
    std::vector<uint8_t> expected;
    bool matched;
    std::optional<uint64_t> first_difference;
  };
  auto changed = kernel;
  // Flipping all bits guarantees a different byte whatever the kernel holds at that offset.
  changed[0x14] ^= 0xFF;
  auto longer = kernel;
  longer.push_back(0x00);  // memory there holds the fill
  const Case cases[] = {
      {kernel, true, std::nullopt},
      {changed, false, 0x14},
      {longer, false, kernel.size()},
  };
  // A difference is reported as an offset from the kernel's start. For the longer image it equals
  // kernel.size(), the index of the appended byte, so all the real bytes matched first.
  for (const Case& c : cases) {
    sim::Config config = small();
    config.expect_kernel = c.expected;
    const Booted r = run("handoff", config);
    ASSERT_TRUE(r.result.kernel);
    EXPECT_EQ(r.result.kernel->matched, c.matched);
    EXPECT_EQ(r.result.kernel->first_difference, c.first_difference);
    if (c.first_difference) {
      EXPECT_EQ(r.result.kernel->expected, c.expected[*c.first_difference]);
      // For the longer image this also confirms that the memory behind the kernel is not zero
      // there; otherwise the appended zero would match by chance.
      EXPECT_NE(r.result.kernel->actual, r.result.kernel->expected);
    }
    EXPECT_EQ(r.result.exit_code(), c.matched ? 0 : 2);
  }
}

TEST(phases, decoding_is_counted_from_the_progress_text_to_the_next_byte) {
  const Booted r100 = run("phases", small({100, 0, 0, 0}));
  const Booted r300 = run("phases", small({300, 0, 0, 0}));
  // Pointers are needed because Booted holds a unique_ptr and can't be copied into the list.
  for (const Booted* r : {&r100, &r300}) {
    ASSERT_EQ(r->result.outcome, sim::Outcome::handed_off);
    EXPECT_EQ(r->result.console, "Decompressing kernel... done!\n");
    ASSERT_TRUE(r->result.phases.before_uart && r->result.phases.decoding &&
                r->result.phases.after_decoding);
  }
  // Subtracting the runs cancels the fixed cost around the loop: 200 more rounds at two
  // instructions each make 400. The phases before and after must not depend on a0 at all.
  EXPECT_EQ(*r300.result.phases.decoding - *r100.result.phases.decoding, 2u * 200);
  EXPECT_EQ(*r300.result.phases.before_uart, *r100.result.phases.before_uart);
  EXPECT_EQ(*r300.result.phases.after_decoding, *r100.result.phases.after_decoding);
}

TEST(load, elf_files_the_firmware_rejects) {
  const auto good = file_bytes(programs + "/uart_ok.elf");
  // 0x54 is the 0x34-byte ELF header plus one 0x20-byte program header, so the patches below stay
  // inside the file.
  ASSERT_GT(good.size(), 0x54u);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // Writes the value lowest byte first, the byte order of the little-endian ELF files used here.
  auto put32 = [](std::vector<uint8_t>& f, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The patches rely on the first program header following the ELF header at 0x34: its type is at
  // +0, address at +8, file size at +16 and memory size at +20. Both sizes are raised together so
  // that the file size doesn't exceed the memory size, which would be a different defect.
  // 0x81FFF000 lies past the 16 MiB of RAM.
  const Case cases[] = {
      {"not ELF", [](auto& f) { f[1] = 'X'; }, "not an ELF file"},
      {"64-bit", [](auto& f) { f[4] = 2; }, "64-bit ELF"},
      {"big-endian", [](auto& f) { f[5] = 2; }, "big-endian"},
      {"x86", [](auto& f) { f[0x12] = 3; }, "is not MIPS"},
      {"relocatable", [](auto& f) { f[0x10] = 1; }, "not an executable"},
      {"truncated", [](auto& f) { f.resize(0x20); }, "truncated"},
      {"headers outside", [&](auto& f) { put32(f, 0x1C, 0xFFFFFF00); }, "outside the file"},
      {"segment outside file", [&](auto& f) { put32(f, 0x34 + 16, 0x7FFFFFFF); put32(f, 0x34 + 20, 0x7FFFFFFF); },
       "outside the file"},
      {"segment outside RAM", [&](auto& f) { put32(f, 0x34 + 8, 0x81FFF000); }, "does not fit in RAM"},
      {"no load", [&](auto& f) { put32(f, 0x34, 6); }, "no loadable segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case damages its own copy, so one defect can't hide behind another.
    auto file = good;
    c.damage(file);
    sim::Board board(small());
    const auto error = board.load_elf(file);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.message), std::string::npos) << *error;
  }
  sim::Board board(small());
  // The unmodified file must load, or the rejections above would prove nothing about the damage.
  EXPECT_FALSE(board.load_elf(good));
  const auto missing = sim::Board(small()).load_elf_file(programs + "/no-such.elf");
  ASSERT_TRUE(missing);
  // The end of the message is the system's text for a missing file, so the reason is reported
  // along with the path.
  EXPECT_EQ(*missing, "cannot read " + programs + "/no-such.elf: No such file or directory");
}

TEST(report, json_carries_the_outcome) {
  const Booted r = run("handoff", small());
  const std::string json = sim::to_json(r.result);
  // The JSON numbers are decimal: 2147487744 is 0x80001000, 2148532224 is 0x80100000, and the
  // operations 21 and 16 are 0x15 and 0x10.
  for (const char* key : {"\"outcome\": \"handed_off\"", "\"exit_code\": 0", "\"console\": \"S\"",
                          "\"t9\": 2147487744", "\"same_as_entry\": {\"a0\": true",
                          "\"ops\": [21, 16], \"lines\": 14, \"first\": 2148532224",
                          "\"violations\": []", "\"kernel\": null", "\"mips\": "})
    EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
  const std::string text = sim::summary(r.result);
  // The same range as in the JSON, written in hexadecimal: 0x1A0 / 0x20 + 1 = 14 lines, with the
  // second address being the start of the last line.
  EXPECT_NE(text.find("0x15+0x10 on 14 lines 0x80100000..0x801001A0"), std::string::npos) << text;
}

}  // namespace
