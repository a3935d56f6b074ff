// The board on Unicorn: RAM at physical 0, the UART as an MMIO page, the
// firmware's ELF load and register set-up, and the observers.
//
// Speed: a hook on every instruction would slow the emulation down tenfold
// or more, so only the instructions worth seeing (CACHE, SYNC, EHB, MTC0, a
// branch to itself) get a code hook, found by scanning each page of code
// before it first runs. A block hook counts the instructions and notices
// code on pages not scanned yet, or invalidated from the instruction cache
// since (the stub's copy of itself, the unpacked kernel): it rescans the
// page, drops its translations and restarts the block.
//
// Stores: Unicorn 2.0.1 keeps no dirty-page state, so its TLB holds every
// page of RAM as "not dirty" for good and every guest store (SWL and SWR
// byte by byte) goes through the library's check for translated code on
// the page, which allocates and frees a tree of pages each time: about
// 1,300 host instructions, most of the stub's run. The library
// makes that check through its own exported functions, so the board
// defines them (see the end of this file): a store to a page on which no
// code has run is let through at once, as no translation can exist there;
// every other call goes on to the library.
#include "sim/sim.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "tools/cli/cli.h"

namespace sim {
namespace {

// The board whose emulation runs on this thread, for the store check.
thread_local Board::Impl* running = nullptr;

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
constexpr char decoding_text[] = "Decompressing kernel... ";
// An address no MIPS32 instruction lives at: run until a hook stops us.
constexpr uint64_t no_until = 1;

enum class PageState : uint8_t { unscanned, scanned, stale };

enum class Special { none, cache, sync, ehb, mtc0, halt };

uint32_t physical(uint32_t address) {
  // kseg0 and kseg1 both map onto physical 0 (512 MiB).
  if (address >= 0x80000000u && address < 0xC0000000u) return address & 0x1FFFFFFFu;
  return address;
}

Special classify(uint32_t word, uint32_t pc) {
  const uint32_t opcode = word >> 26;
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  if (opcode == 0x2F) return Special::cache;
  if ((word & 0xFC00003Fu) == 0x0000000Fu) return Special::sync;
  if (word == 0x000000C0u) return Special::ehb;
  if (opcode == 0x10 && rs == 4) return Special::mtc0;
  // Unconditional branches to themselves: beq r,r / beql r,r / bgez $0 / j.
  if ((opcode == 0x04 || opcode == 0x14) && rs == rt && (word & 0xFFFF) == 0xFFFF)
    return Special::halt;
  if (word == 0x0401FFFFu) return Special::halt;
  if (opcode == 0x02 && ((((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2)) == pc))
    return Special::halt;
  return Special::none;
}

Registers read_registers(uc_engine* uc) {
  Registers r;
  for (unsigned i = 0; i < 32; ++i) {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + i, &v);
    r.gpr[i] = v;
  }
  uc_reg_read(uc, UC_MIPS_REG_PC, &r.pc);
  uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &r.status);
  return r;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

uint8_t fill_byte(uint32_t address) {
  return static_cast<uint8_t>(ram_fill_word >> (8 * (address & 3)));
}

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

  uint32_t next_fetch() const;

  uint32_t access_pc(const std::function<bool(uint32_t, uint32_t)>& reaches, unsigned nth = 0);
  uint32_t uart_access_pc() {
    auto uart = [](uint32_t a, uint32_t) { return (physical(a) & ~(page_size - 1)) == uart_page; };
    return access_pc(uart, uart_accesses_in_block++);
  }
  void scan_page(uint32_t vpage);
  void on_block(uint32_t address, uint32_t size);
  void on_special(uint32_t pc);
  void on_watched(uint32_t pc);
  uint64_t uart_read(uint32_t offset, unsigned size);
  void uart_write(uint32_t offset, unsigned size, uint32_t value);
  void check_kernel();
  LineHistory* history(uint32_t address, bool create);
  void on_store(uint32_t address, unsigned size);
  void check_code_lines(uint32_t address, uint32_t size);
  void check_kernel_lines(uint32_t pc);
};

namespace {

void block_hook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<Board::Impl*>(user)->on_block(static_cast<uint32_t>(address), size);
}

void special_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<Board::Impl*>(user)->on_special(static_cast<uint32_t>(address));
}

void watch_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<Board::Impl*>(user)->on_watched(static_cast<uint32_t>(address));
}

uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  return static_cast<Board::Impl*>(user)->uart_read(static_cast<uint32_t>(offset), size);
}

void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  static_cast<Board::Impl*>(user)->uart_write(static_cast<uint32_t>(offset), size,
                                              static_cast<uint32_t>(value));
}

void store_hook(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  static_cast<Board::Impl*>(user)->on_store(static_cast<uint32_t>(address),
                                            static_cast<unsigned>(size));
}

bool unmapped_hook(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                   void* user) {
  auto* impl = static_cast<Board::Impl*>(user);
  const uint32_t target = static_cast<uint32_t>(address);
  const uint32_t pc = type == UC_MEM_FETCH_UNMAPPED
                          ? target
                          : impl->access_pc([target](uint32_t a, uint32_t) { return a == target; });
  const char* what = type == UC_MEM_WRITE_UNMAPPED ? "write to unmapped address"
                     : type == UC_MEM_FETCH_UNMAPPED ? "fetch from unmapped address"
                                                     : "read from unmapped address";
  if (type == UC_MEM_FETCH_UNMAPPED)
    impl->fault(pc, target, what, impl->icount);
  else
    impl->fault(pc, target, what);
  return false;
}

bool invalid_hook(uc_engine* uc, void* user) {
  auto* impl = static_cast<Board::Impl*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  impl->fault(pc, pc, "invalid instruction");
  return false;
}

// The emulator's exception numbers.
constexpr uint32_t exception_load_address = 12, exception_store_address = 13;
constexpr uint32_t exception_tlb_load = 26, exception_tlb_store = 27;

std::string exception_name(uint32_t intno) {
  switch (intno) {
    case 7: return "machine check";
    case 8: return "interrupt";
    case 11: return "watchpoint on fetch";
    case 12: return "address error on load";
    case 13: return "address error on store";
    case 15: return "bus error on fetch";
    case 17: return "syscall";
    case 18: return "break";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 23: return "floating-point exception";
    case 24: return "watchpoint on data";
    case 25: return "TLB modified";
    // Kuseg once ERL is clear goes through the TLB, which the firmware
    // leaves empty.
    case 26: return "TLB miss on fetch or load (a mapped address: the board sets up no TLB)";
    case 27: return "TLB miss on store (a mapped address: the board sets up no TLB)";
    case 28: return "bus error on data";
    case 32: return "cache error";
    default: return "exception " + std::to_string(intno);
  }
}

void interrupt_hook(uc_engine*, uint32_t intno, void* user) {
  auto* impl = static_cast<Board::Impl*>(user);

  // The pc cannot be read here. A misaligned access is found in its block;
  // other exceptions (reserved instruction, syscall, break, trap) end their
  // block: the last instruction of the block is the one.
  uint32_t pc = impl->block_end > impl->block_start ? impl->block_end - 4 : impl->block_start;
  uint32_t address = pc;
  if (intno == exception_load_address || intno == exception_store_address) {
    auto misaligned = [&address](uint32_t a, uint32_t width) {
      if ((a & (width - 1)) == 0) return false;
      address = a;
      return true;
    };
    pc = impl->access_pc(misaligned);
  }
  if (intno == exception_tlb_load || intno == exception_tlb_store) {
    // A load or store of the block to a mapped address, or else the fetch
    // of the code the block went on to.
    bool found = false;
    auto mapped = [&](uint32_t a, uint32_t) {
      if (!impl->mapped(a) || found) return false;
      address = a;
      found = true;
      return true;
    };
    pc = impl->access_pc(mapped);
    if (!found) {
      address = pc = impl->next_fetch();
      impl->fault(pc, address, exception_name(intno), impl->icount);
      return;
    }
  }
  // The firmware installs no exception handlers: any exception ends the run.
  impl->fault(pc, address, exception_name(intno));
}

}  // namespace

// The emulator tells a memory callback only the pc of the block's start; the
// access is the next load or store of the block whose address, with the
// registers as they are now, the caller recognises.
uint32_t Board::Impl::access_pc(const std::function<bool(uint32_t, uint32_t)>& reaches,
                                unsigned nth) {
  unsigned seen = 0;
  for (uint32_t pc = block_start; pc < block_end && in_ram(pc, 4); pc += 4) {
    const uint32_t word = word_at(pc);
    const uint32_t opcode = word >> 26;
    const bool load = opcode >= 0x20 && opcode <= 0x26;
    const bool store = (opcode >= 0x28 && opcode <= 0x2B) || opcode == 0x2E;
    if (!load && !store && opcode != 0x30 && opcode != 0x38) continue;
    uint32_t base = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + ((word >> 21) & 31), &base);
    const uint32_t address = base + static_cast<uint32_t>(static_cast<int16_t>(word & 0xFFFF));
    // Access width from the opcode's low bits: byte, half-word, word.
    const uint32_t width = (opcode & 3) == 0 ? 1 : (opcode & 3) == 1 ? 2 : 4;
    if (reaches(address, width) && seen++ == nth) return pc;
  }
  return block_start;
}

// Where the core fetches after the current block: the target of the jump or
// branch that ends it (a taken conditional branch when its target is
// mapped), else the next instruction.
uint32_t Board::Impl::next_fetch() const {
  if (block_end - block_start < 8 || !in_ram(block_end - 8, 4)) return block_end;
  const uint32_t branch_pc = block_end - 8, word = word_at(branch_pc);
  const uint32_t opcode = word >> 26, rs = (word >> 21) & 31, function = word & 0x3F;
  if (opcode == 0x02 || opcode == 0x03)  // j, jal
    return ((branch_pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
  if (opcode == 0 && (function == 0x08 || function == 0x09)) {  // jr, jalr
    uint32_t target = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + rs, &target);
    return target;
  }
  const bool branch = (opcode >= 0x04 && opcode <= 0x07) || (opcode >= 0x14 && opcode <= 0x17) ||
                      opcode == 0x01;
  const uint32_t taken =
      branch_pc + 4 + (static_cast<uint32_t>(static_cast<int16_t>(word & 0xFFFF)) << 2);
  return branch && mapped(taken) ? taken : block_end;
}

void Board::Impl::scan_page(uint32_t vpage) {
  const uint32_t base = vpage * page_size;
  auto& hooks = page_hooks[vpage];
  for (uc_hook h : hooks) uc_hook_del(uc, h);
  hooks.clear();
  // Only kseg0 and kseg1 reach physical memory without the TLB (kuseg
  // does so only while ERL is set): code anywhere else ends the shortcut.
  if (base < 0x80000000u || base >= 0xC0000000u) code_unmapped = true;
  if (in_ram(base, page_size)) {
    code_pages[physical(base) / page_size] = 1;
    for (uint32_t pc = base; pc != base + page_size; pc += 4) {
      if (classify(word_at(pc), pc) == Special::none) continue;
      uc_hook h;
      if (uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(special_hook), this, pc,
                      pc) == UC_ERR_OK)
        hooks.push_back(h);
    }
  }
  pages[vpage] = PageState::scanned;
  uc_ctl_remove_cache(uc, base, base + page_size);
}

void Board::Impl::on_block(uint32_t address, uint32_t size) {
  const uint32_t first = address / page_size;
  const uint32_t last = (address + (size ? size - 1 : 0)) / page_size;
  if (pages[first] != PageState::scanned || pages[last] != PageState::scanned) {
    for (uint32_t p = first; p <= last; ++p)
      if (pages[p] != PageState::scanned) scan_page(p);
    // Restart the block so that its new translation carries the hooks.
    uint32_t pc = address;
    uc_reg_write(uc, UC_MIPS_REG_PC, &pc);
    return;
  }
  block_base = icount;
  uart_accesses_in_block = 0;
  block_start = address;
  block_end = address + size;
  icount += size / 4;
  started = true;
  if (icount > config.budget) stop(Outcome::budget, address);
  // The jump to the kernel is judged by the hand-off's check of the kernel area.
  if (config.check_caches && !(address == handoff_address && !result->handed_off))
    check_code_lines(address, size);
}

void Board::Impl::on_special(uint32_t pc) {
  if (stopped) return;
  const uint32_t word = word_at(pc);
  // The hook may outlive the code it was put on (code rewritten without an
  // instruction-cache invalidate): the word decides.
  const Special kind = classify(word, pc);
  Event e{};
  e.pc = pc;
  e.instructions = count_at(pc);
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  switch (kind) {
    case Special::none:
      return;
    case Special::halt:
      stop(Outcome::halted, pc);
      return;
    case Special::cache: {
      uint32_t base = 0;
      uc_reg_read(uc, UC_MIPS_REG_0 + rs, &base);
      e.kind = EventKind::cache;
      e.op = static_cast<uint8_t>(rt);
      e.address = base + static_cast<uint32_t>(static_cast<int16_t>(word & 0xFFFF));
      if (config.check_caches && (rt == op_writeback_invalidate_d || rt == op_invalidate_i)) {
        if (LineHistory* h = history(e.address, false))
          (rt == op_writeback_invalidate_d ? h->writeback : h->invalidate) = ++sequence;
      }
      // An instruction-cache operation: the code on that line may be new.
      if ((rt & 3) == 0) {
        const uint32_t vpage = e.address / page_size;
        if (pages[vpage] == PageState::scanned) pages[vpage] = PageState::stale;
      }
      break;
    }
    case Special::sync:
      e.kind = EventKind::sync;
      break;
    case Special::ehb:
      e.kind = EventKind::ehb;
      break;
    case Special::mtc0: {
      uint32_t value = 0;
      uc_reg_read(uc, UC_MIPS_REG_0 + rt, &value);
      e.kind = EventKind::cp0_write;
      e.op = static_cast<uint8_t>((word >> 11) & 31);
      e.sel = static_cast<uint8_t>(word & 7);
      e.value = value;
      break;
    }
  }
  record(e);
}

Board::Impl::LineHistory* Board::Impl::history(uint32_t address, bool create) {
  if (!in_ram(address, 1)) return nullptr;
  const uint32_t p = physical(address);
  auto& page = line_pages[p / page_size];
  if (!page) {
    if (!create) return nullptr;
    page = std::make_unique<LinePage>();
  }
  return &(*page)[p % page_size / line_size];
}

void Board::Impl::on_store(uint32_t address, unsigned size) {
  if (stopped) return;
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  const uint32_t last = address + (size ? size - 1 : 0);
  for (uint32_t line = address & ~(line_size - 1);; line += line_size) {
    if (LineHistory* h = history(line, true)) {
      h->store = ++sequence;
      h->store_pc = pc;
    }
    if (line == (last & ~(line_size - 1))) break;
  }
}

namespace {

// "has no Hit_Writeback_Inv_D (0x15) and no Hit_Invalidate_I (0x10) after it"
std::string missing_operations(const Board::Impl::LineHistory& h) {
  std::string text = "has no ";
  if (h.writeback < h.store) text += "Hit_Writeback_Inv_D (0x15)";
  if (h.writeback < h.store && h.invalidate < h.store) text += " and no ";
  if (h.invalidate < h.store) text += "Hit_Invalidate_I (0x10)";
  return text + " after it";
}

}  // namespace

// Code fetched from a line whose last store is not yet written back from the
// data cache, or whose old instructions may still sit in the instruction
// cache, runs stale on the board.
void Board::Impl::check_code_lines(uint32_t address, uint32_t size) {
  const uint32_t last = (address + (size ? size - 1 : 0)) & ~(line_size - 1);
  for (uint32_t line = address & ~(line_size - 1);; line += line_size) {
    LineHistory* h = history(line, false);
    if (h && h->store && !h->clean() && !h->reported) {
      h->reported = true;
      violation(std::max(line, address),
                "code runs from line " + hex(line) + " whose last store (in the block at " +
                    hex(h->store_pc) + ") " + missing_operations(*h));
    }
    if (line == last) break;
  }
}

// At the hand-off every line of the kernel area that was stored to must have
// been written back and invalidated since; runs of lines alike are reported
// as one.
void Board::Impl::check_kernel_lines(uint32_t pc) {
  const uint32_t end = std::min(physical(kernel_area_end), ram_size);
  std::optional<uint32_t> first;
  uint32_t previous = 0;
  std::string what;
  const auto flush = [&] {
    if (!first) return;
    const uint32_t lines = (previous - *first) / line_size + 1;
    violation(pc, "at the hand-off, kernel-area " +
                      (lines == 1 ? "line " + hex(*first)
                                  : std::to_string(lines) + " lines " + hex(*first) + ".." +
                                        hex(previous)) +
                      ": the last store " + what);
    first.reset();
  };
  for (uint32_t p = physical(handoff_address); p < end; p += line_size) {
    const auto& page = line_pages[p / page_size];
    if (!page) {
      flush();
      p += page_size - p % page_size - line_size;
      continue;
    }
    LineHistory& h = (*page)[p % page_size / line_size];
    const uint32_t line = p | 0x80000000u;
    if (!h.store || h.clean()) {
      flush();
      continue;
    }
    h.reported = true;  // not again when the kernel runs from it
    const std::string missing = missing_operations(h);
    if (first && missing != what) flush();
    if (!first) first = line;
    what = missing;
    previous = line;
  }
  flush();
}

void Board::Impl::check_kernel() {
  const auto& expected = *config.expect_kernel;
  KernelCheck check;
  check.size = expected.size();
  check.matched = true;
  for (uint64_t i = 0; i < expected.size(); ++i) {
    const uint32_t address = handoff_address + static_cast<uint32_t>(i);
    const bool present = in_ram(address, 1);
    const uint8_t actual = present ? ram[physical(address)] : 0;
    if (!present || actual != expected[i]) {
      check.matched = false;
      check.first_difference = i;
      check.expected = expected[i];
      check.actual = actual;
      break;
    }
  }
  result->kernel = check;
}

void Board::Impl::on_watched(uint32_t pc) {
  // The entry itself is neither a hand-off nor the stop.
  if (stopped || !started || count_at(pc) == 0) return;
  const bool stop_here = config.stop_at && *config.stop_at == pc;
  if (pc == handoff_address && !result->handed_off) {
    result->handed_off = true;
    result->handoff = read_registers(uc);
    result->handoff->pc = pc;
    if (decode_end) result->phases.after_decoding = count_at(pc) - *decode_end;
    if (config.expect_kernel) check_kernel();
    if (config.check_caches) check_kernel_lines(pc);
    if (!config.run_kernel && !stop_here) {
      stop(Outcome::handed_off, pc);
      return;
    }
    // From here the kernel's own code runs where the stub was loaded.
    const uint32_t vpage = pc / page_size;
    if (pages[vpage] == PageState::scanned) pages[vpage] = PageState::stale;
  }
  if (stop_here) stop(Outcome::stopped, pc);
}

uint64_t Board::Impl::uart_read(uint32_t offset, unsigned size) {
  if (stopped) return lsr_thre | lsr_temt;
  const uint32_t pc = uart_access_pc();
  if (offset < uart_physical - uart_page || offset >= uart_physical - uart_page + uart_block_size) {
    fault(pc, uart_page + offset, "read from unmapped address");
    return 0;
  }
  offset -= uart_physical - uart_page;
  uint32_t value = 0;
  if (offset == uart_lsr) {
    if (busy_reads > 0) {
      --busy_reads;
      value = lsr_thre;
    } else {
      value = lsr_thre | lsr_temt;
    }
  }
  if (offset != uart_lsr)
    violation(pc, "read of UART register at offset " + hex(offset) + " (only LSR is read)");
  if (size != 4)
    violation(pc, std::to_string(size) + "-byte read of the UART at offset " + hex(offset));
  record(Event{EventKind::uart_read, 0, 0, static_cast<uint8_t>(size), pc, offset, value,
               count_at(pc)});
  return value;
}

void Board::Impl::uart_write(uint32_t offset, unsigned size, uint32_t value) {
  if (stopped) return;
  const uint32_t pc = uart_access_pc();
  if (offset < uart_physical - uart_page || offset >= uart_physical - uart_page + uart_block_size) {
    fault(pc, uart_page + offset, "write to unmapped address");
    return;
  }
  offset -= uart_physical - uart_page;
  const uint64_t count = count_at(pc);
  record(Event{EventKind::uart_write, 0, 0, static_cast<uint8_t>(size), pc, offset, value,
               count});
  if (size != 4)
    violation(pc, std::to_string(size) + "-byte store to the UART at offset " + hex(offset));
  if (offset != uart_thr) {
    violation(pc, "store to UART register at offset " + hex(offset) + " (only THR is written)");
    return;
  }
  if (busy_reads > 0) violation(pc, "THR store while the transmitter is busy (no wait for TEMT)");
  busy_reads = uart_busy_reads;

  const uint8_t byte = static_cast<uint8_t>(value);
  if (!result->phases.before_uart) result->phases.before_uart = count;
  if (decode_start && !decode_end) {
    decode_end = count;
    result->phases.decoding = count - *decode_start;
  }
  if (result->console.size() < max_console) result->console.push_back(static_cast<char>(byte));
  else ++result->console_dropped;
  const std::string_view text = decoding_text;
  if (!decode_start && result->console.size() >= text.size() &&
      std::string_view(result->console).substr(result->console.size() - text.size()) == text)
    decode_start = count;
  if (config.console_sink) config.console_sink(byte);
}

Board::Board(const Config& config) : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
  if (config.ram_mib == 0 || config.ram_mib > 448)
    throw std::invalid_argument("RAM size must be 1 to 448 MiB");
  impl_->ram_size = config.ram_mib << 20;
  if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN),
              &impl_->uc) != UC_ERR_OK)
    throw std::runtime_error("cannot start the MIPS emulator");
  uc_ctl_set_cpu_model(impl_->uc, UC_CPU_MIPS32_24KF);
  void* ram = nullptr;
  if (posix_memalign(&ram, page_size, impl_->ram_size) != 0) throw std::bad_alloc();
  impl_->ram = static_cast<uint8_t*>(ram);
  auto* words = reinterpret_cast<uint32_t*>(impl_->ram);
  std::fill(words, words + impl_->ram_size / 4, ram_fill_word);
  uc_mem_map_ptr(impl_->uc, 0, impl_->ram_size, UC_PROT_ALL, impl_->ram);
  uc_mmio_map(impl_->uc, uart_page, page_size, mmio_read, impl_.get(), mmio_write, impl_.get());
  impl_->pages.assign(size_t{1} << 20, PageState::unscanned);
  impl_->code_pages.assign(impl_->ram_size / page_size, 0);
  impl_->line_pages.resize(impl_->ram_size / page_size);
}

Board::~Board() {
  if (impl_->uc) uc_close(impl_->uc);
  std::free(impl_->ram);
}

LoadError Board::load_elf(const std::vector<uint8_t>& file) {
  Impl& b = *impl_;
  auto u16 = [&](size_t off) { return uint32_t(file[off]) | uint32_t(file[off + 1]) << 8; };
  auto u32 = [&](size_t off) { return u16(off) | u16(off + 2) << 16; };
  if (file.size() < 4 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0)
    return "not an ELF file";
  if (file.size() < 0x34) return "truncated ELF header";
  if (file[4] == 2) return "64-bit ELF (ELFCLASS64); the board loads 32-bit ELF only";
  if (file[4] != 1) return "unknown ELF class " + std::to_string(file[4]);
  if (file[5] == 2) return "big-endian ELF; the board is little-endian";
  if (file[5] != 1) return "unknown ELF data encoding " + std::to_string(file[5]);
  if (u16(0x12) != 8) return "ELF machine " + std::to_string(u16(0x12)) + " is not MIPS (8)";
  if (u16(0x10) != 2) return "ELF type " + std::to_string(u16(0x10)) + " is not an executable (2)";
  const uint32_t phoff = u32(0x1C), phentsize = u16(0x2A), phnum = u16(0x2C);
  if (phnum == 0) return "no program headers";
  if (phentsize < 0x20 || phoff > file.size() ||
      uint64_t(phentsize) * phnum > file.size() - phoff)
    return "program headers lie outside the file";

  uint32_t entry = u32(0x18);
  std::optional<int64_t> shift;  // --at: added to every segment and the entry
  unsigned loads = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (u32(ph) != 1) continue;  // PT_LOAD only
    const uint32_t offset = u32(ph + 4), vaddr = u32(ph + 8);
    const uint32_t filesz = u32(ph + 16), memsz = u32(ph + 20);
    if (filesz > memsz) return "segment " + std::to_string(i) + ": file size above memory size";
    if (offset > file.size() || filesz > file.size() - offset)
      return "segment " + std::to_string(i) + " lies outside the file";
    if (!shift) shift = b.config.at ? int64_t(*b.config.at) - vaddr : 0;
    const uint32_t address = static_cast<uint32_t>(vaddr + *shift);
    if (!b.in_ram(address, memsz))
      return "segment " + std::to_string(i) + " at " + hex(address) + "+" + hex(memsz) +
             " does not fit in RAM (" + std::to_string(b.ram_size >> 20) + " MiB at physical 0)";
    std::memcpy(b.ram + physical(address), file.data() + offset, filesz);
    std::memset(b.ram + physical(address) + filesz, 0, memsz - filesz);
    for (uint32_t p = address / page_size; p <= (address + (memsz ? memsz - 1 : 0)) / page_size;
         ++p)
      b.pages[p] = PageState::stale;
    ++loads;
  }
  if (loads == 0) return "no loadable segment";
  b.entry = static_cast<uint32_t>(entry + *shift);
  if (b.entry & 3) return "entry " + hex(b.entry) + " is not word-aligned";
  b.loaded = true;
  return std::nullopt;
}

LoadError Board::load_elf_file(const std::string& path) {
  // No ELF the board can load is larger than its RAM.
  std::string error_text;
  const auto file = cli::read_file(path, ram_bytes(), &error_text);
  if (!file) return error_text;
  if (file->size() > ram_bytes()) return path + ": larger than the board's RAM";
  auto error = load_elf(*file);
  if (error) return path + ": " + *error;
  return std::nullopt;
}

Result Board::run() {
  Impl& b = *impl_;
  Result result;
  if (!b.loaded || b.ran) {
    result.outcome = Outcome::fault;
    result.fault = Fault{0, 0, b.ran ? "the board runs once" : "no image loaded"};
    return result;
  }
  b.ran = true;
  b.result = &result;
  result.stop_at = b.config.stop_at;
  uc_engine* uc = b.uc;

  for (unsigned i = 1; i < 32; ++i) {
    uint32_t v = (i >= reg::a0 && i <= reg::a3) ? b.config.args[i - reg::a0] : sentinel(i);
    uc_reg_write(uc, UC_MIPS_REG_0 + i, &v);
  }
  uint32_t status = b.config.status;
  uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &status);
  uc_reg_write(uc, UC_MIPS_REG_PC, &b.entry);
  result.entry = read_registers(uc);

  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), &b, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(watch_hook), &b, handoff_address,
              handoff_address);
  if (b.config.stop_at && *b.config.stop_at != handoff_address)
    uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(watch_hook), &b, *b.config.stop_at,
                *b.config.stop_at);
  if (b.config.check_caches)
    uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(store_hook), &b, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(unmapped_hook), &b, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(invalid_hook), &b, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), &b, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  running = &b;
  const uc_err err = uc_emu_start(uc, b.entry, no_until, 0, 0);
  running = nullptr;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!b.stopped) {
    uint32_t pc = 0;
    uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
    if (err == UC_ERR_INSN_INVALID)
      b.fault(pc, pc, "invalid instruction");
    else if (err != UC_ERR_OK)
      b.fault(pc, pc, uc_strerror(err));
    else
      b.fault(pc, pc, "emulation ended without a stop");
  }
  b.result = nullptr;
  return result;
}

std::vector<uint8_t> Board::read(uint32_t address, uint32_t size) const {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < size && impl_->in_ram(address + i, 1); ++i)
    bytes.push_back(impl_->ram[physical(address + i)]);
  return bytes;
}

uint32_t Board::read_word(uint32_t address) const {
  if (!impl_->in_ram(address, 4)) return 0;
  return impl_->word_at(address);
}

std::optional<uint32_t> Board::first_unfilled(uint32_t address, uint32_t size) const {
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t a = address + i;
    if (!impl_->in_ram(a, 1)) return a;
    if (impl_->ram[physical(a)] != fill_byte(a)) return a;
  }
  return std::nullopt;
}

uint32_t Board::entry() const { return impl_->entry; }
uint32_t Board::ram_bytes() const { return impl_->ram_size; }

}  // namespace sim

// The library's check for translated code on a stored-to page, as Unicorn
// 2.0.1 calls it for the MIPS32 little-endian core: collect and lock the
// pages of [start, end), invalidate what the store overlaps, unlock. For a
// store to a page without code the board answers with an empty collection
// of its own and nothing is looked up. Built against 2.0.1 only: other
// versions keep their dirty pages themselves, and their internals differ.
#if UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1
namespace sim {
namespace {

char no_pages;  // the empty collection

template <typename Function>
Function* library_function(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "corvane-sim: the emulator library has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(f);
}

}  // namespace
}  // namespace sim

extern "C" {

void* page_collection_lock_mipsel(uc_engine* uc, uint64_t start, uint64_t end) {
  static auto* library = sim::library_function<void*(uc_engine*, uint64_t, uint64_t)>(
      "page_collection_lock_mipsel");
  const sim::Board::Impl* board = sim::running;
  if (board && board->uc == uc && board->store_misses_code(start, end)) return &sim::no_pages;
  return library(uc, start, end);
}

void tb_invalidate_phys_page_fast_mipsel(uc_engine* uc, void* pages, uint64_t start, int size,
                                         uintptr_t return_address) {
  static auto* library = sim::library_function<void(uc_engine*, void*, uint64_t, int, uintptr_t)>(
      "tb_invalidate_phys_page_fast_mipsel");
  if (pages == &sim::no_pages) return;
  library(uc, pages, start, size, return_address);
}

void page_collection_unlock_mipsel(void* pages) {
  static auto* library =
      sim::library_function<void(void*)>("page_collection_unlock_mipsel");
  if (pages == &sim::no_pages) return;
  library(pages);
}

}  // extern "C"
#endif
