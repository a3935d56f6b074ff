#include "tools/mkimage/elf_writer.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "image/memory_map.h"

namespace mkimage {
namespace {

constexpr uint32_t text_offset = 0x1000;
constexpr uint32_t elf_header_size = 0x34;
constexpr uint32_t program_header_size = 0x20;
constexpr uint32_t section_header_size = 0x28;
constexpr uint32_t symbol_size = 0x10;
constexpr uint32_t section_count = 5;
constexpr uint32_t symbol_count = 6;

constexpr uint16_t section_index_absolute = 0xFFF1;

// Names in the order the string tables hold them; each offset below is the
// position of a name in its table.
constexpr std::string_view strtab_bytes{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81};
constexpr std::string_view shstrtab_bytes{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};

constexpr uint32_t name_startup = 0x01;
constexpr uint32_t name_size = 0x09;
constexpr uint32_t name_start = 0x21;
constexpr uint32_t name_end = 0x3A;
constexpr uint32_t name_symtab = 0x01;
constexpr uint32_t name_strtab = 0x09;
constexpr uint32_t name_shstrtab = 0x11;
constexpr uint32_t name_text = 0x1B;

static_assert(strtab_bytes.substr(name_end) == std::string_view("_binary_loader_bin_end\0", 23));
static_assert(shstrtab_bytes.substr(name_text) == std::string_view(".text\0", 6));

// Little-endian writer over a buffer that is already at its final size.
class le_buffer {
 public:
  explicit le_buffer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void u8(uint32_t at, uint8_t v) { bytes_.at(at) = v; }
  void u16(uint32_t at, uint16_t v) {
    u8(at, static_cast<uint8_t>(v));
    u8(at + 1, static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t at, uint32_t v) {
    u16(at, static_cast<uint16_t>(v));
    u16(at + 2, static_cast<uint16_t>(v >> 16));
  }
  void bytes(uint32_t at, std::span<const uint8_t> from) {
    if (from.empty()) return;
    if (at + from.size() > bytes_.size()) throw std::out_of_range("ELF write past the end");
    std::memcpy(bytes_.data() + at, from.data(), from.size());
  }
  void bytes(uint32_t at, std::string_view from) {
    bytes(at, std::span(reinterpret_cast<const uint8_t*>(from.data()), from.size()));
  }

 private:
  std::vector<uint8_t>& bytes_;
};

struct section {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

struct symbol {
  uint32_t name, value;
  uint8_t info;
  uint16_t shndx;
};

}  // namespace

std::vector<uint8_t> wrap_boot_elf(std::span<const uint8_t> raw) {
  if (raw.empty() || raw.size() > elf_raw_image_limit)
    throw std::length_error("raw image size out of range for the boot ELF");
  const uint32_t s = static_cast<uint32_t>(raw.size());
  const uint32_t load = memory_map::load_address;

  // .symtab follows .text directly, the string tables follow it, and the
  // section header table starts at the next multiple of 4.
  const uint32_t symtab_offset = text_offset + s;
  const uint32_t symtab_size = symbol_count * symbol_size;
  const uint32_t strtab_offset = symtab_offset + symtab_size;
  const uint32_t shstrtab_offset = strtab_offset + static_cast<uint32_t>(strtab_bytes.size());
  const uint32_t shstrtab_end = shstrtab_offset + static_cast<uint32_t>(shstrtab_bytes.size());
  const uint32_t shoff = (shstrtab_end + 3) & ~3u;
  const uint32_t file_size = shoff + section_count * section_header_size;

  std::vector<uint8_t> file(file_size, 0);
  le_buffer out(file);

  // ELF header: 32-bit, little-endian, executable for MIPS, flags 0.
  out.bytes(0, std::string_view("\x7f" "ELF\x01\x01\x01", 7));
  out.u16(0x10, 2);
  out.u16(0x12, 8);
  out.u32(0x14, 1);
  out.u32(0x18, load);
  out.u32(0x1C, elf_header_size);
  out.u32(0x20, shoff);
  out.u32(0x24, 0);
  out.u16(0x28, elf_header_size);
  out.u16(0x2A, program_header_size);
  out.u16(0x2C, 1);
  out.u16(0x2E, section_header_size);
  out.u16(0x30, section_count);
  out.u16(0x32, 4);

  // The one loadable segment, readable and executable, with no zero fill:
  // the physical address is the same cached-segment address.
  const uint32_t ph = elf_header_size;
  out.u32(ph + 0x00, 1);
  out.u32(ph + 0x04, text_offset);
  out.u32(ph + 0x08, load);
  out.u32(ph + 0x0C, load);
  out.u32(ph + 0x10, s);
  out.u32(ph + 0x14, s);
  out.u32(ph + 0x18, 5);
  out.u32(ph + 0x1C, 0x1000);

  out.bytes(text_offset, raw);

  const std::array<symbol, symbol_count> symbols{{
      {0, 0, 0x00, 0},
      {0, load, 0x03, 1},
      {name_startup, load, 0x10, 1},
      {name_size, s, 0x10, section_index_absolute},
      {name_start, load, 0x10, 1},
      {name_end, load + s, 0x10, 1},
  }};
  for (uint32_t i = 0; i < symbol_count; ++i) {
    const uint32_t at = symtab_offset + i * symbol_size;
    out.u32(at + 0x0, symbols[i].name);
    out.u32(at + 0x4, symbols[i].value);
    out.u32(at + 0x8, 0);
    out.u8(at + 0xC, symbols[i].info);
    out.u8(at + 0xD, 0);
    out.u16(at + 0xE, symbols[i].shndx);
  }
  out.bytes(strtab_offset, strtab_bytes);
  out.bytes(shstrtab_offset, shstrtab_bytes);

  const std::array<section, section_count> sections{{
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {name_text, 1, 6, load, text_offset, s, 0, 0, 1, 0},
      // Linked to .strtab; info 2 is the index of the first global symbol.
      {name_symtab, 2, 0, 0, symtab_offset, symtab_size, 3, 2, 4, symbol_size},
      {name_strtab, 3, 0, 0, strtab_offset, static_cast<uint32_t>(strtab_bytes.size()), 0, 0, 1, 0},
      {name_shstrtab, 3, 0, 0, shstrtab_offset, static_cast<uint32_t>(shstrtab_bytes.size()), 0, 0, 1, 0},
  }};
  for (uint32_t i = 0; i < section_count; ++i) {
    const uint32_t at = shoff + i * section_header_size;
    const section& h = sections[i];
    const uint32_t fields[] = {h.name, h.type, h.flags, h.addr, h.offset,
                               h.size, h.link, h.info, h.align, h.entsize};
    for (uint32_t f = 0; f < 10; ++f) out.u32(at + 4 * f, fields[f]);
  }
  return file;
}

}  // namespace mkimage
