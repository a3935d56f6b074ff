// The board on Unicorn: RAM at physical 0, the UART as an MMIO page, the
// firmware's register set-up, the run and the hooks that observe it. The
// board's other jobs have files of their own: the opcode scan
// (code_scan.cpp), the UART (uart.cpp), the ELF load (elf_load.cpp), the
// phases (phases.cpp), the cache-discipline check (cache_check.cpp) and
// the library's store check (store_check.cpp).
//
// Speed: a hook on every instruction would slow the emulation down tenfold
// or more, so only the instructions worth seeing (CACHE, SYNC, EHB, MTC0, a
// branch to itself) get a code hook, found by scanning each page of code
// before it first runs. A block hook counts the instructions and notices
// code on pages not scanned yet, or invalidated from the instruction cache
// since (the stub's copy of itself, the unpacked kernel): it rescans the
// page, drops its translations and restarts the block.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "sim/board_impl.h"

namespace sim {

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

uint8_t fill_byte(uint32_t address) {
  return static_cast<uint8_t>(ram_fill_word >> (8 * (address & 3)));
}

void special_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<Board::Impl*>(user)->on_special(static_cast<uint32_t>(address));
}

namespace {

// An address no MIPS32 instruction lives at: run until a hook stops us.
constexpr uint64_t no_until = 1;

void block_hook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<Board::Impl*>(user)->on_block(static_cast<uint32_t>(address), size);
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
      if (config.check_caches) on_cache_op(static_cast<uint8_t>(rt), e.address);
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
    phase_handoff(count_at(pc));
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
