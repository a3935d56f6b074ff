// The board simulator: an MT7621-like board (MIPS32r2 core, RAM at physical
// 0, the 16550 UART at physical 0x1E000C00) and its boot firmware, on the
// Unicorn CPU emulator. The system tests link this library directly; the
// program corvane-sim (sim/main.cpp) is a thin front end over it.
//
//   sim::Board board(config);
//   if (auto error = board.load_elf_file("boot.elf")) { ... *error ... }
//   sim::Result result = board.run();
//   auto bytes = board.read(0x80001000, 16);   // RAM after the stop
#ifndef CORVANE_SIM_SIM_H
#define CORVANE_SIM_SIM_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_map.h"

namespace sim {

// What the boot firmware leaves in a0-a3 unless told otherwise.
constexpr std::array<uint32_t, 4> default_args = {0x0A0A0000, 0x0A1A1111, 0x0A2A2222,
                                                  0x0A3A3333};
// Status as the firmware leaves it: BEV, all interrupt masks, ERL, EXL, IE.
constexpr uint32_t default_status = 0x0040FF07;
constexpr uint32_t default_ram_mib = 256;
// Enough for the largest kernel the stub can unpack (about 1e9 instructions
// for 16 MB) several times over; a boot that runs longer is hung.
constexpr uint64_t default_budget = 8'000'000'000;
// What one run records at most, so that a runaway program cannot exhaust
// the host's memory; whatever comes beyond is counted in the Result.
constexpr size_t max_events = 16u << 20;
constexpr size_t max_violations = 1000;
constexpr size_t max_console = 16u << 20;
// The pc reaching this address again after the entry is the hand-off.
constexpr uint32_t handoff_address = memory_map::load_address;
// The kernel's room: from the hand-off address up to the stub's link address.
constexpr uint32_t kernel_area_end = memory_map::link_address;
// Every 32-bit word of RAM holds this before the firmware loads the image,
// so code that relies on zeroed memory fails.
constexpr uint32_t ram_fill_word = 0xDEADBEEF;

// The firmware's value for every general register other than a0-a3 and zero:
// distinct per register so that a value moved to the wrong place shows.
constexpr uint32_t sentinel(unsigned reg) { return 0x5E000000u | (reg << 16) | (reg << 8) | reg; }

struct Config {
  uint32_t ram_mib = default_ram_mib;
  std::array<uint32_t, 4> args = default_args;
  uint32_t status = default_status;
  // Load the image's first segment here instead of at its own address;
  // the entry and any further segments move by the same distance.
  std::optional<uint32_t> at;
  // Stop after about this many instructions (block granularity).
  uint64_t budget = default_budget;
  // Stop when the pc reaches this address after the entry. The hand-off
  // still ends the run first, unless run_kernel goes on past it.
  std::optional<uint32_t> stop_at;
  // Go on past the hand-off into the kernel until it halts (or stop_at).
  bool run_kernel = false;
  // Watch the cache discipline: every store to RAM is recorded per 32-byte
  // line, and code that runs from a line stored to after its last
  // Hit_Writeback_Inv_D and Hit_Invalidate_I, or a kernel-area line left so
  // at the hand-off, is a violation. Costs a hook on every store.
  bool check_caches = false;
  // Compared with memory from the load address at the hand-off.
  std::optional<std::vector<uint8_t>> expect_kernel;
  // Called with every console byte as it is stored (carriage returns too),
  // from inside the emulation: it must not throw.
  std::function<void(uint8_t)> console_sink;
};

// The program's exit statuses that a run decides (Result::exit_code).
constexpr int exit_handed_off = 0, exit_halted = 1, exit_failed = 2, exit_stopped = 3;

// stopped: the pc reached Config::stop_at.
enum class Outcome { handed_off, halted, fault, budget, stopped };
const char* outcome_name(Outcome outcome);  // "handed_off", "halted", ...

struct Registers {
  std::array<uint32_t, 32> gpr{};  // indexed by register number
  uint32_t pc = 0;
  uint32_t status = 0;
};

// Register numbers by ABI name, for tests and the summary.
namespace reg {
enum : unsigned {
  zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
  s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra,
};
}  // namespace reg
const char* reg_name(unsigned reg);  // "a0", "fp", ...

enum class EventKind {
  cache,       // op = cache operation, address = effective address
  sync,        //
  ehb,         //
  cp0_write,   // op = register, sel = select, value = value written
  uart_read,   // address = register offset, value = value read, size = bytes
  uart_write,  // address = register offset, value = value stored, size = bytes
};
const char* event_kind_name(EventKind kind);

struct Event {
  EventKind kind;
  uint8_t op = 0;
  uint8_t sel = 0;
  uint8_t size = 4;
  uint32_t pc = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  // Instructions executed before this one since the entry.
  uint64_t instructions = 0;
};

// A run of cache lines treated alike, e.g. ops {0x15, 0x10} on 124,181
// lines from 0x82000000 to 0x823CA280.
struct CacheRange {
  std::vector<uint8_t> ops;  // the operations done on each line, in order
  uint32_t first = 0;        // first line address
  uint32_t last = 0;         // last line address
  uint64_t lines = 0;
};

struct Fault {
  uint32_t pc = 0;
  uint32_t address = 0;  // the address accessed; the pc for a bad instruction
  std::string what;      // e.g. "read from unmapped address"
};

struct KernelCheck {
  bool matched = false;
  std::optional<uint64_t> first_difference;  // offset from the load address
  uint8_t expected = 0, actual = 0;          // the bytes there
  uint64_t size = 0;                         // bytes compared
};

// Instruction counts per phase; a phase that did not happen is absent.
struct Phases {
  std::optional<uint64_t> before_uart;    // entry to the first console byte
  std::optional<uint64_t> decoding;       // "Decompressing kernel... " to the next byte
  std::optional<uint64_t> after_decoding; // that byte to the hand-off
};

struct Result {
  Outcome outcome = Outcome::budget;  // how the run ended
  bool handed_off = false;            // the hand-off happened (also with run_kernel)
  std::optional<Fault> fault;
  Registers entry;                    // as the firmware started the core
  Registers stop;                     // at the stop (the halt, fault, hand-off or stop_at)
  std::optional<Registers> handoff;   // at the hand-off's first instruction
  std::string console;                // every byte stored to THR, '\r' included
  std::vector<Event> events;          // in order
  std::vector<std::string> violations;
  // Beyond max_console, max_events and max_violations: counted, not kept.
  uint64_t console_dropped = 0, events_dropped = 0, violations_dropped = 0;
  Phases phases;
  std::optional<KernelCheck> kernel;  // when expect_kernel was given
  uint64_t instructions = 0;          // executed in all
  double seconds = 0;                 // wall time of the emulation
  double mips() const { return seconds > 0 ? instructions / seconds / 1e6 : 0; }

  std::vector<CacheRange> cache_ranges() const;
  // Config::stop_at, when given (reached or not: see outcome).
  std::optional<uint32_t> stop_at;

  // exit_handed_off (and the kernel matched), exit_halted, exit_failed
  // (fault, budget, violation or mismatch), exit_stopped.
  int exit_code() const;
};

// Empty on success; otherwise a message saying what is wrong with the file.
using LoadError = std::optional<std::string>;

class Board {
 public:
  // Throws std::invalid_argument for a RAM size outside 1 to 448 MiB.
  explicit Board(const Config& config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The firmware's load: checks the ELF (32-bit, little-endian, MIPS,
  // executable), copies every loadable segment to its address (or to
  // config.at), zero-fills the rest of each segment, sets the entry.
  LoadError load_elf(const std::vector<uint8_t>& file);
  LoadError load_elf_file(const std::string& path);

  // Starts the core at the entry with the firmware's registers and runs to a
  // stop. Call once, after a successful load.
  Result run();

  // RAM after the stop (or before the run). The address is kseg0, kseg1 or
  // physical; bytes outside RAM are not returned (the result is shorter).
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  uint32_t read_word(uint32_t address) const;
  // The first address in [address, address + size) whose byte no longer
  // holds the fill pattern, if any (aligned words hold ram_fill_word).
  std::optional<uint32_t> first_unfilled(uint32_t address, uint32_t size) const;
  uint32_t entry() const;
  uint32_t ram_bytes() const;

  struct Impl;  // the emulation's state, private to the simulator (sim/board_impl.h)

 private:
  std::unique_ptr<Impl> impl_;
};

// The pattern byte that RAM at this address held before the load.
uint8_t fill_byte(uint32_t address);

// The outcome as JSON (keys in sim/README.md) and as a person's summary.
std::string to_json(const Result& result);
std::string summary(const Result& result);

}  // namespace sim

#endif
