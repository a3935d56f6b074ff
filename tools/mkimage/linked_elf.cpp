#include "tools/mkimage/linked_elf.h"

#include <algorithm>
#include <cstring>

namespace mkimage {
namespace {

constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t shf_alloc = 2;

class reader {
 public:
  explicit reader(std::span<const uint8_t> f) : f_(f) {}
  bool has(uint64_t at, uint64_t n) const { return at <= f_.size() && n <= f_.size() - at; }
  uint32_t u8(uint64_t at) const { return f_[at]; }
  uint32_t u16(uint64_t at) const { return f_[at] | (f_[at + 1] << 8); }
  uint32_t u32(uint64_t at) const { return u16(at) | (u16(at + 2) << 16); }
  // A zero-terminated name inside [table, table + size).
  std::optional<std::string> name(uint64_t table, uint64_t size, uint64_t at) const {
    if (at >= size || !has(table, size)) return std::nullopt;
    const uint8_t* begin = f_.data() + table + at;
    const uint8_t* end = f_.data() + table + size;
    const uint8_t* nul = std::find(begin, end, 0);
    if (nul == end) return std::nullopt;
    return std::string(begin, nul);
  }

 private:
  std::span<const uint8_t> f_;
};

std::nullopt_t fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> linked_elf::symbol(const std::string& name) const {
  auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

const linked_section* linked_elf::section(const std::string& name) const {
  for (const linked_section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<linked_elf> parse_linked_elf(std::span<const uint8_t> file, std::string* error) {
  const reader r(file);
  if (!r.has(0, 0x34) || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0)
    return fail(error, "not an ELF file");
  if (r.u8(4) != 1 || r.u8(5) != 1 || r.u16(0x12) != 8)
    return fail(error, "not a 32-bit little-endian MIPS ELF file");
  const uint32_t shoff = r.u32(0x20);
  const uint32_t shentsize = r.u16(0x2E);
  const uint32_t shnum = r.u16(0x30);
  const uint32_t shstrndx = r.u16(0x32);
  if (shentsize < 0x28 || shnum == 0 || shstrndx >= shnum ||
      !r.has(shoff, uint64_t{shentsize} * shnum))
    return fail(error, "section header table out of bounds");

  struct raw_header {
    uint32_t name, type, flags, addr, offset, size, link;
  };
  std::vector<raw_header> headers;
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t at = shoff + uint64_t{i} * shentsize;
    headers.push_back({r.u32(at), r.u32(at + 4), r.u32(at + 8), r.u32(at + 12), r.u32(at + 16),
                       r.u32(at + 20), r.u32(at + 24)});
    const raw_header& h = headers.back();
    if (h.type != sht_nobits && h.type != 0 && !r.has(h.offset, h.size))
      return fail(error, "section contents out of bounds");
  }

  linked_elf elf;
  const raw_header& names = headers[shstrndx];
  for (const raw_header& h : headers) {
    std::optional<std::string> name = r.name(names.offset, names.size, h.name);
    if (!name) return fail(error, "bad section name");
    elf.sections.push_back({*name, h.type, h.flags, h.addr, h.offset, h.size});
  }

  for (const raw_header& h : headers) {
    if (h.type != sht_symtab) continue;
    if (h.link >= shnum) return fail(error, "symbol table without string table");
    const raw_header& strings = headers[h.link];
    for (uint64_t at = h.offset + 16; at + 16 <= uint64_t{h.offset} + h.size; at += 16) {
      const uint32_t name_at = r.u32(at);
      if (name_at == 0) continue;
      std::optional<std::string> name = r.name(strings.offset, strings.size, name_at);
      if (!name) return fail(error, "bad symbol name");
      elf.symbols.emplace(*name, r.u32(at + 4));
    }
  }
  return elf;
}

std::optional<std::vector<uint8_t>> extract_raw_image(const linked_elf& elf,
                                                      std::span<const uint8_t> file,
                                                      uint32_t base, uint32_t end,
                                                      std::string* error) {
  if (end < base) return fail(error, "image end below the link address");
  std::vector<uint8_t> raw(end - base, 0);
  for (const linked_section& s : elf.sections) {
    if (!(s.flags & shf_alloc) || s.type == sht_nobits || s.size == 0) continue;
    if (s.addr < base || uint64_t{s.addr} + s.size > end)
      return fail(error, "section " + s.name + " lies outside the stored image");
    std::copy_n(file.begin() + s.offset, s.size, raw.begin() + (s.addr - base));
  }
  return raw;
}

}  // namespace mkimage
