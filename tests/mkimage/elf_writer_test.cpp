// The boot ELF, field by field, for raw images of several sizes: the sizes
// that leave .shstrtab's end at each remainder mod 4, and the size of the
// image the board ships with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkimage/elf_writer.h"

namespace {

// Builds the value from the highest byte down, so the bytes 34 12 with width 2 give 0x12 and then
// 0x1234. A width above 4 would push the top bytes out of the result. The checked at() throws on
// an offset past the end, so a short file fails the test instead of being read out of bounds.
uint32_t le(const std::vector<uint8_t>& f, uint32_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | f.at(at + i);
  return v;
}

// The seed depends on the size, so two sizes get different contents while each run repeats the
// same bytes. The byte comes from the top of x because the low bits of such a generator repeat
// after very short periods.
std::vector<uint8_t> synthetic_raw(uint32_t size) {
  std::vector<uint8_t> raw(size);
  uint32_t x = 0x12345678u ^ size;
  for (auto& b : raw) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return raw;
}

struct field {
  const char* what;
  uint32_t offset;
  int width;
  uint32_t value;
};

class boot_elf : public ::testing::TestWithParam<uint32_t> {};

TEST_P(boot_elf, every_field_has_its_value) {
  const uint32_t s = GetParam();
  const std::vector<uint8_t> raw = synthetic_raw(s);
  const std::vector<uint8_t> f = mkimage::wrap_boot_elf(raw);

  // The symbol table follows the raw image directly, without alignment: 0x60 is six symbols of
  // 0x10 bytes, 0x51 and 0x21 are the lengths of the two string tables compared below.
  const uint32_t symtab = 0x1000 + s;
  const uint32_t strtab = symtab + 0x60;
  const uint32_t shstrtab = strtab + 0x51;
  // The outer % 4 turns a padding of 4 into 0 when the end is already aligned. For s = 1,
  // .shstrtab starts at 0x10B2 and ends at 0x10D3, remainder 3, so pad is 1 and shoff is 0x10D4.
  const uint32_t pad = (4 - (shstrtab + 0x21) % 4) % 4;
  const uint32_t shoff = shstrtab + 0x21 + pad;
  // 0xC8 is five section headers of 0x28 bytes. This must be an ASSERT, because the iterator
  // ranges and f[at] further down are unchecked and rely on the size.
  ASSERT_EQ(f.size(), 0x1000 + s + 0x60 + 0x51 + 0x21 + pad + 0xC8);
  ASSERT_EQ(shoff % 4, 0u);

  // The seven padding bytes of the ident are split into 4 and 3, since le() returns at most four
  // bytes.
  std::vector<field> fields = {
      {"magic", 0x00, 4, 0x464C457F},
      {"class", 0x04, 1, 1},
      {"data encoding", 0x05, 1, 1},
      {"ident version", 0x06, 1, 1},
      {"os abi", 0x07, 1, 0},
      {"abi version", 0x08, 1, 0},
      {"ident pad", 0x09, 4, 0},
      {"ident pad", 0x0C, 3, 0},
      {"type", 0x10, 2, 2},
      {"machine", 0x12, 2, 8},
      {"version", 0x14, 4, 1},
      {"entry", 0x18, 4, 0x80001000},
      {"phoff", 0x1C, 4, 0x34},
      {"shoff", 0x20, 4, shoff},
      {"flags", 0x24, 4, 0},
      {"ehsize", 0x28, 2, 0x34},
      {"phentsize", 0x2A, 2, 0x20},
      {"phnum", 0x2C, 2, 1},
      {"shentsize", 0x2E, 2, 0x28},
      {"shnum", 0x30, 2, 5},
      {"shstrndx", 0x32, 2, 4},
      {"p_type", 0x34, 4, 1},
      {"p_offset", 0x38, 4, 0x1000},
      {"p_vaddr", 0x3C, 4, 0x80001000},
      {"p_paddr", 0x40, 4, 0x80001000},
      {"p_filesz", 0x44, 4, s},
      {"p_memsz", 0x48, 4, s},
      {"p_flags", 0x4C, 4, 5},
      {"p_align", 0x50, 4, 0x1000},
  };

  // Section headers: name type flags addr offset size link info align entsize.
  const uint32_t sections[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x1B, 1, 6, 0x80001000, 0x1000, s, 0, 0, 1, 0},
      {0x01, 2, 0, 0, symtab, 0x60, 3, 2, 4, 0x10},
      {0x09, 3, 0, 0, strtab, 0x51, 0, 0, 1, 0},
      {0x11, 3, 0, 0, shstrtab, 0x21, 0, 0, 1, 0},
  };
  for (uint32_t i = 0; i < 5; ++i)
    for (uint32_t k = 0; k < 10; ++k)
      fields.push_back({"section header field", shoff + i * 0x28 + 4 * k, 4, sections[i][k]});

  // Symbols: name value size info other shndx.
  const uint32_t symbols[6][6] = {
      {0, 0, 0, 0x00, 0, 0},
      {0, 0x80001000, 0, 0x03, 0, 1},
      {0x01, 0x80001000, 0, 0x10, 0, 1},
      {0x09, s, 0, 0x10, 0, 0xFFF1},
      {0x21, 0x80001000, 0, 0x10, 0, 1},
      {0x3A, 0x80001000 + s, 0, 0x10, 0, 1},
  };
  // The widths add up to 16, the 0x10 stride between symbols; info and other are single bytes, so
  // the offsets cannot be computed as 4 * k as for the section headers.
  const int symbol_widths[6] = {4, 4, 4, 1, 1, 2};
  const uint32_t symbol_offsets[6] = {0, 4, 8, 12, 13, 14};
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t k = 0; k < 6; ++k)
      fields.push_back({"symbol field", symtab + i * 0x10 + symbol_offsets[k], symbol_widths[k],
                        symbols[i][k]});

  for (const field& x : fields)
    EXPECT_EQ(le(f, x.offset, x.width), x.value)
        << x.what << " at 0x" << std::hex << x.offset << " for S = 0x" << s;

  // The explicit lengths are needed because a string built from a plain literal would stop at the
  // leading zero byte. Name offsets in the tables above index into these texts: 0x21 is 1 + 8 +
  // 24, where _binary_loader_bin_start begins.
  const std::string strtab_text("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                "_binary_loader_bin_end\0", 81);
  const std::string shstrtab_text("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
  EXPECT_EQ(std::string(f.begin() + strtab, f.begin() + strtab + 0x51), strtab_text);
  EXPECT_EQ(std::string(f.begin() + shstrtab, f.begin() + shstrtab + 0x21), shstrtab_text);

  // Zero from the program header's end to the section, and in the padding
  // before the section header table.
  for (uint32_t at = 0x54; at < 0x1000; ++at) ASSERT_EQ(f[at], 0) << "at 0x" << std::hex << at;
  for (uint32_t at = shstrtab + 0x21; at < shoff; ++at) EXPECT_EQ(f[at], 0);

  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), f.begin() + 0x1000)) << ".text is not the raw image";
}

// 0x34A284 is the shipped image; the rest put the header table's padding at
// 0, 1, 2 and 3 bytes.
INSTANTIATE_TEST_SUITE_P(sizes, boot_elf,
                         ::testing::Values(0x34A284u, 1u, 2u, 3u, 4u, 0x15FDu, 0x10000u));

// Literal results guard against the same mistake in the writer and in the formula above. The
// string tables end at 0x34B356, two padding bytes lead to 0x34B358, and 0xC8 bytes of headers end
// the file at 0x34B420.
TEST(boot_elf, shipped_image_size_gives_the_shipped_file_size) {
  const std::vector<uint8_t> f = mkimage::wrap_boot_elf(synthetic_raw(0x34A284));
  EXPECT_EQ(f.size(), 0x34B420u);
  EXPECT_EQ(le(f, 0x20, 4), 0x34B358u);
}

TEST(boot_elf, refuses_an_empty_image) {
  EXPECT_THROW(mkimage::wrap_boot_elf({}), std::length_error);
}

}  // namespace
