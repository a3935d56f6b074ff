// The firmware's ELF load: checks the file, copies each loadable segment to
// RAM (or to --at), zero-fills the rest of it, sets the entry.
#include "sim/board_impl.h"
#include "tools/cli/cli.h"

namespace sim {

// Checks run in the order that makes the next read possible: the magic, then the 0x34-byte header,
// then the program header table, then each segment's own bounds. The result is an error text, or
// nothing on success. The first loadable segment fixes the shift that later segments and the entry
// share. A refusal at a later segment leaves the earlier ones already in RAM, but loaded is set
// only at the very end. load_elf_file does the file reading, hands the bytes over and puts the
// path before an error.
LoadError Board::load_elf(const std::vector<uint8_t>& file) {
  Impl& b = *impl_;
  // Neither reader checks bounds, so the size tests must come before each use.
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
  // 0x20 bytes per entry cover the fields read below, and testing phoff first keeps the
  // subtraction from wrapping.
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
    // With --at 0x80200000 and a first segment at 0x80100000 the shift is 0x100000, so a second
    // segment at 0x80140000 lands at 0x80240000.
    if (!shift) shift = b.config.at ? int64_t(*b.config.at) - vaddr : 0;
    const uint32_t address = static_cast<uint32_t>(vaddr + *shift);
    if (!b.in_ram(address, memsz))
      return "segment " + std::to_string(i) + " at " + hex(address) + "+" + hex(memsz) +
             " does not fit in RAM (" + std::to_string(b.ram_size >> 20) + " MiB at physical 0)";
    std::memcpy(b.ram + physical(address), file.data() + offset, filesz);
    // The earlier filesz > memsz test keeps this length from wrapping.
    std::memset(b.ram + physical(address) + filesz, 0, memsz - filesz);
    for (uint32_t p = address / page_size; p <= (address + (memsz ? memsz - 1 : 0)) / page_size;
         ++p)
      b.pages[p] = PageState::stale;
    ++loads;
  }
  if (loads == 0) return "no loadable segment";
  // At least one segment was loaded, so shift holds a value here.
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

}  // namespace sim
