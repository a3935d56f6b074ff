// Reads the stub as the cross linker left it (a 32-bit little-endian MIPS
// executable linked at the link address): its symbols, its sections, and the
// raw loader image from the link address up to `payload_end`.
#ifndef CORVANE_TOOLS_MKIMAGE_LINKED_ELF_H
#define CORVANE_TOOLS_MKIMAGE_LINKED_ELF_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkimage {

struct linked_section {
  std::string name;
  uint32_t type;
  uint32_t flags;
  uint32_t addr;
  uint32_t offset;
  uint32_t size;
};

struct linked_elf {
  std::vector<linked_section> sections;
  std::map<std::string, uint32_t> symbols;

  std::optional<uint32_t> symbol(const std::string& name) const;
  const linked_section* section(const std::string& name) const;
};

// Parses `file`; on a malformed file returns nothing and sets *error.
std::optional<linked_elf> parse_linked_elf(std::span<const uint8_t> file, std::string* error);

// The bytes of every allocated section with contents, placed by address
// from `base` up to `end` (gaps read as zero). Fails, setting *error, when
// such a section reaches outside [base, end): its bytes would not be stored.
std::optional<std::vector<uint8_t>> extract_raw_image(const linked_elf& elf,
                                                      std::span<const uint8_t> file,
                                                      uint32_t base, uint32_t end,
                                                      std::string* error);

}  // namespace mkimage

#endif
