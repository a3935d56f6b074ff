// What every host tool's command line shares: one number grammar and one
// way to read an input file and say why it could not be read.
#ifndef CORVANE_TOOLS_CLI_CLI_H
#define CORVANE_TOOLS_CLI_CLI_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Decimal digits, or hex digits after 0x (or 0X). Nothing else: no sign, no
// blank, no octal reading of a leading zero, no empty text, no value beyond
// 64 bits.
std::optional<uint64_t> parse_number(std::string_view text);

// "0x1FFF000": how the tools print a limit or an address.
std::string hex(uint64_t value);

// Reads the file whole, but never more than `limit` + 1 bytes (enough to
// tell "too large"). On failure returns nothing and sets *error to
// "cannot read PATH: reason".
std::optional<std::vector<uint8_t>> read_file(const std::string& path, uint64_t limit,
                                              std::string* error);

}  // namespace cli

#endif
