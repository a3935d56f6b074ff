// The opcode scan: which instructions of a page of code get a hook, and,
// from a block's code and the registers, which load or store made a memory
// callback and where the core fetches next.
#include "sim/board_impl.h"

namespace sim {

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

}  // namespace sim
