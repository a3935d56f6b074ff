// Whole files in and out, for tests: a file that cannot be read or written
// throws std::runtime_error, which fails the test that met it.
#ifndef CORVANE_TESTS_SUPPORT_FILES_H
#define CORVANE_TESTS_SUPPORT_FILES_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& data);

}  // namespace test_support

#endif
