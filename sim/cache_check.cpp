// The cache-discipline check: the board has no caches, so it records per
// 32-byte line of RAM the order of stores and of the write-back and
// invalidate operations, and reports code run from, or a kernel handed
// over on, lines a real core would still hold stale.
#include <algorithm>

#include "sim/board_impl.h"

namespace sim {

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

// A cache operation at a line's address: only the two that make code
// written there safe to run count.
void Board::Impl::on_cache_op(uint8_t op, uint32_t address) {
  if (op != op_writeback_invalidate_d && op != op_invalidate_i) return;
  if (LineHistory* h = history(address, false))
    (op == op_writeback_invalidate_d ? h->writeback : h->invalidate) = ++sequence;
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

}  // namespace sim
