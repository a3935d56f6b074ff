// The emulation's state behind sim::Board, shared by the simulator's
// sources: board.cpp (the run and the hooks), code_scan.cpp, uart.cpp,
// elf_load.cpp, phases.cpp, cache_check.cpp and store_check.cpp.
#ifndef CORVANE_SIM_BOARD_IMPL_H
#define CORVANE_SIM_BOARD_IMPL_H

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sim/sim.h"

namespace sim {

// The board's numbers are stated here again on purpose, not taken from the
// stub's headers: the simulator is the stub's judge, and a wrong number in
// the stub must not be mirrored by the board that tests it.
constexpr uint32_t uart_physical = 0x1E000C00;
constexpr uint32_t uart_page = 0x1E000000;
constexpr uint32_t uart_block_size = 0x100;  // the UART's share of the page
constexpr uint32_t uart_thr = 0x00;
constexpr uint32_t uart_lsr = 0x14;
constexpr uint32_t lsr_thre = 0x20;
constexpr uint32_t lsr_temt = 0x40;
// LSR reads that still show the transmitter busy after each THR store.
constexpr int uart_busy_reads = 3;
constexpr uint32_t page_size = 0x1000;
constexpr uint32_t line_size = 32;
constexpr uint8_t op_writeback_invalidate_d = 0x15, op_invalidate_i = 0x10;
constexpr uint32_t status_erl = 0x4;

enum class PageState : uint8_t { unscanned, scanned, stale };

enum class Special { none, cache, sync, ehb, mtc0, halt };

inline uint32_t physical(uint32_t address) {
  // kseg0 and kseg1 both map onto physical 0 (512 MiB).
  if (address >= 0x80000000u && address < 0xC0000000u) return address & 0x1FFFFFFFu;
  return address;
}

// What the hooks care about in an instruction word at pc.
Special classify(uint32_t word, uint32_t pc);

Registers read_registers(uc_engine* uc);

inline std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The code hook that scan_page puts on every instruction worth seeing.
void special_hook(uc_engine*, uint64_t address, uint32_t, void* user);

struct Board::Impl {
  Config config;
  uc_engine* uc = nullptr;
  uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  uint32_t entry = 0;
  bool loaded = false;
  bool ran = false;

  // Run state.
  Result* result = nullptr;
  uint64_t icount = 0;      // instructions up to the end of the current block
  uint64_t block_base = 0;  // instructions before the current block
  uint32_t block_start = 0;
  uint32_t block_end = 0;
  bool started = false;
  bool stopped = false;     // a hook decided the outcome
  int busy_reads = 0;
  unsigned uart_accesses_in_block = 0;
  std::optional<uint64_t> decode_start, decode_end;

  std::vector<PageState> pages;  // by virtual page number
  // By physical page: some code has run there, so translations may exist.
  std::vector<uint8_t> code_pages;
  // Code ran at an address the board cannot map to a physical page by
  // itself (a TLB-mapped segment): every store gets the library's check.
  bool code_unmapped = false;
  std::unordered_map<uint32_t, std::vector<uc_hook>> page_hooks;

  // The cache-discipline check: per physical 32-byte line, the place in a
  // running sequence of its last store and of its last Hit_Writeback_Inv_D
  // and Hit_Invalidate_I. Only pages that were stored to get a table.
  struct LineHistory {
    uint64_t store = 0, writeback = 0, invalidate = 0;  // 0: never
    uint32_t store_pc = 0;  // the start of the block that stored
    bool reported = false;  // its code already ran dirty once
    bool clean() const { return store < writeback && store < invalidate; }
  };
  using LinePage = std::array<LineHistory, page_size / line_size>;
  std::vector<std::unique_ptr<LinePage>> line_pages;  // by physical page
  uint64_t sequence = 0;

  // A store to physical [start, end) can hold no translated code.
  bool store_misses_code(uint64_t start, uint64_t end) const {
    if (code_unmapped || end <= start || end - start > 8) return false;
    const uint64_t first = start / page_size, last = (end - 1) / page_size;
    return last < code_pages.size() && !code_pages[first] && !code_pages[last];
  }

  bool in_ram(uint32_t address, uint32_t size) const {
    const uint32_t p = physical(address);
    return p < ram_size && size <= ram_size - p;
  }

  uint32_t word_at(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, ram + physical(address), 4);
    return w;
  }

  // Instructions executed before the one at pc, within the current block.
  uint64_t count_at(uint32_t pc) const {
    if (pc >= block_start && pc < block_end) return block_base + (pc - block_start) / 4;
    return block_base;
  }

  // What the core does between a stop and the emulator's return is not kept.
  void record(const Event& e) {
    if (stopped) return;
    if (result->events.size() < max_events) result->events.push_back(e);
    else ++result->events_dropped;
  }

  void violation(uint32_t pc, const std::string& what) {
    if (stopped) return;
    if (result->violations.size() < max_violations)
      result->violations.push_back("pc " + hex(pc) + ": " + what);
    else
      ++result->violations_dropped;
  }

  // `count`: the instructions before pc when pc lies outside the current
  // block (a fetch that failed).
  void stop(Outcome outcome, uint32_t pc, std::optional<uint64_t> count = std::nullopt) {
    if (stopped) return;
    stopped = true;
    result->outcome = outcome;
    result->stop = read_registers(uc);
    result->stop.pc = pc;
    result->instructions = count.value_or(count_at(pc));
    uc_emu_stop(uc);
  }

  void fault(uint32_t pc, uint32_t address, std::string what,
             std::optional<uint64_t> count = std::nullopt) {
    if (stopped) return;
    result->fault = Fault{pc, address, std::move(what)};
    stop(Outcome::fault, pc, count);
  }

  // Reached only through the TLB: kuseg once ERL is clear, kseg2, kseg3.
  bool mapped(uint32_t address) const {
    if (address >= 0x80000000u && address < 0xC0000000u) return false;
    if (address >= 0x80000000u) return true;
    uint32_t status = 0;
    uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &status);
    return (status & status_erl) == 0;
  }

  // code_scan.cpp
  uint32_t next_fetch() const;
  uint32_t access_pc(const std::function<bool(uint32_t, uint32_t)>& reaches, unsigned nth = 0);
  void scan_page(uint32_t vpage);

  // uart.cpp
  uint32_t uart_access_pc() {
    auto uart = [](uint32_t a, uint32_t) { return (physical(a) & ~(page_size - 1)) == uart_page; };
    return access_pc(uart, uart_accesses_in_block++);
  }
  uint64_t uart_read(uint32_t offset, unsigned size);
  void uart_write(uint32_t offset, unsigned size, uint32_t value);

  // phases.cpp
  void phase_console_byte(uint64_t count);
  void phase_handoff(uint64_t count);

  // cache_check.cpp
  LineHistory* history(uint32_t address, bool create);
  void on_cache_op(uint8_t op, uint32_t address);
  void on_store(uint32_t address, unsigned size);
  void check_code_lines(uint32_t address, uint32_t size);
  void check_kernel_lines(uint32_t pc);

  // board.cpp
  void on_block(uint32_t address, uint32_t size);
  void on_special(uint32_t pc);
  void on_watched(uint32_t pc);
  void check_kernel();
};

// The board whose emulation runs on this thread, for the store check.
extern constinit thread_local Board::Impl* running;

}  // namespace sim

#endif
