// The reader of the linked stub, tried on a boot ELF (a well-formed file
// with known sections and symbols) and on damaged copies of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkimage/elf_writer.h"
#include "tools/mkimage/linked_elf.h"

namespace {

// 7 is odd, so the pattern 3, 10, 17... repeats only after 256 bytes, and an image read from a
// slightly wrong offset would not compare equal.
std::vector<uint8_t> sample_raw() {
  std::vector<uint8_t> raw(1000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
  return raw;
}

TEST(linked_elf, reads_sections_symbols_and_the_raw_image) {
  const std::vector<uint8_t> raw = sample_raw();
  const std::vector<uint8_t> file = mkimage::wrap_boot_elf(raw);
  std::string error;
  const auto elf = mkimage::parse_linked_elf(file, &error);
  // An ASSERT, since everything after it dereferences elf.
  ASSERT_TRUE(elf) << error;
  ASSERT_EQ(elf->sections.size(), 5u);
  ASSERT_NE(elf->section(".text"), nullptr);
  EXPECT_EQ(elf->section(".text")->addr, 0x80001000u);
  EXPECT_EQ(elf->section(".text")->size, raw.size());
  EXPECT_EQ(elf->symbol("startup"), 0x80001000u);
  EXPECT_EQ(elf->symbol("_binary_loader_bin_end"), 0x80001000u + raw.size());
  // This symbol's value is a length and not an address, so no load address is added to it.
  EXPECT_EQ(elf->symbol("_binary_loader_bin_size"), raw.size());
  // The boot ELF has no symbol of this name; the lookup must give an empty result rather than some
  // default address.
  EXPECT_FALSE(elf->symbol("payload_end"));

  // Up to the end of the section, or further (zero filled); not shorter.
  EXPECT_EQ(mkimage::extract_raw_image(*elf, file, 0x80001000, 0x80001000 + 1000, &error), raw);
  // Four bytes more than .text holds: the range asked for decides the length, and the bytes after
  // the section read as zero.
  std::vector<uint8_t> longer = raw;
  longer.resize(1004, 0);
  EXPECT_EQ(mkimage::extract_raw_image(*elf, file, 0x80001000, 0x80001000 + 1004, &error), longer);
  // One byte too few would cut .text's last byte, so this is refused instead of truncated. The
  // call at the end of this test is the same fault on the other side, a range that begins four
  // bytes after .text does.
  EXPECT_FALSE(mkimage::extract_raw_image(*elf, file, 0x80001000, 0x80001000 + 999, &error));
  EXPECT_NE(error.find(".text lies outside the stored image"), std::string::npos) << error;
  EXPECT_FALSE(mkimage::extract_raw_image(*elf, file, 0x80001004, 0x80001000 + 1000, &error));
}

TEST(linked_elf, damaged_files_are_refused) {
  const std::vector<uint8_t> good = mkimage::wrap_boot_elf(sample_raw());
  // Read from the file's own header, so the cases below find the section headers without repeating
  // the layout arithmetic; for 1000 raw bytes it is 0x14BC.
  const uint32_t shoff = good[0x20] | good[0x21] << 8 | good[0x22] << 16 | good[0x23] << 24;
  // Each call patches a fresh copy, so a case carries exactly one changed byte.
  const auto with = [&](size_t at, uint8_t v) { auto f = good; f[at] = v; return f; };
  // Section header fields are four bytes each, so size is at 20 and its highest byte at 20 + 3:
  // 0x7F there turns the size 0x3E8 into 0x7F0003E8. Name offset 0x40 lies past the 0x21 bytes of
  // .shstrtab, and index 9 past the five sections.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      {"empty", {}, "not an ELF file"},
      {"no magic", with(1, 'X'), "not an ELF file"},
      {"64-bit", with(4, 2), "not a 32-bit little-endian MIPS"},
      {"big-endian", with(5, 2), "not a 32-bit little-endian MIPS"},
      {"other machine", with(0x12, 3), "not a 32-bit little-endian MIPS"},
      {"cut before the section headers", {good.begin(), good.begin() + shoff + 10},
       "section header table out of bounds"},
      {"string table index out of range", with(0x32, 9), "section header table out of bounds"},
      // .text's size field made huge: its contents would lie past the end.
      {"section past the end", with(shoff + 0x28 + 20 + 3, 0x7F), "section contents out of bounds"},
      // .symtab's name offset moved past .shstrtab.
      {"section name out of range", with(shoff + 2 * 0x28, 0x40), "bad section name"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a message from the previous case cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(mkimage::parse_linked_elf(c.file, &error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
