/*
 * Makes the inputs of the LZMA tests and gives liblzma's reading of a stream, to compare a decoder
 * with. Encoding goes through mkimage::compress_kernel, while the reference decode calls liblzma
 * directly and takes the stated size from mkimage::parse_stream_header. An input that cannot be
 * made throws, so that no test goes on without it; a stream the reference refuses is an ordinary
 * result, returned as nothing.
 */
#include "tests/lzma/lzma_streams.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tools/mkimage/lzma_stream.h"
#include "tests/lzma/liblzma_reference.h"
#include "tools/cli/cli.h"

namespace lzma_streams {

namespace {

// Larger stated sizes are not decoded: the tests' streams are far smaller.
constexpr uint64_t max_reference_size = 64u << 20;

// lzma_lzma_preset returns true on failure. It fills the whole struct, so the fields taken from e
// must be set after it, or the preset would overwrite them.
bool make_options(const encoding& e, lzma_options_lzma* options) {
  if (lzma_lzma_preset(options, e.preset | (e.extreme ? LZMA_PRESET_EXTREME : 0))) return false;
  options->lc = e.lc;
  options->lp = e.lp;
  options->pb = e.pb;
  options->dict_size = e.dict_size;
  options->ext_flags = e.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  return true;
}

}  // namespace

// Sets up a raw encoder and compresses nothing, so the verdict is liblzma's own check of the
// properties. It refuses lc + lp above 4: lc 3 with lp 2 gives false.
bool encodable(uint32_t lc, uint32_t lp, uint32_t pb) {
  encoding e;
  e.lc = lc;
  e.lp = lp;
  e.pb = pb;
  lzma_options_lzma options;
  if (!make_options(e, &options)) return false;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  const bool ok = lzma_raw_encoder(&stream, filters) == LZMA_OK;
  lzma_end(&stream);
  return ok;
}

bytes compress(const bytes& data, const encoding& e) {
  mkimage::compress_options options;
  options.lc = e.lc;
  options.lp = e.lp;
  options.pb = e.pb;
  options.dict_size = e.dict_size;
  options.preset = e.preset;
  options.extreme = e.extreme;
  options.end_marker = e.end_marker;
  std::string error;
  auto stream = mkimage::compress_kernel(data, options, nullptr, &error);
  if (!stream) throw std::runtime_error("lzma encode: " + error);
  return *stream;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes with any library.
bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

bytes text(size_t size) {
  static const char* const words[] = {"the", "kernel", "loader", "decodes", "its", "payload",
                                      "into", "memory", "and", "starts", "it", "with", "a0",
                                      "to", "a3", "unchanged,", "then", "halts."};
  std::mt19937 gen(7);
  bytes out;
  while (out.size() < size) {
    const char* w = words[gen() % std::size(words)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(gen() % 11 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

bytes runs(size_t size) {
  std::mt19937 gen(11);
  bytes out;
  while (out.size() < size) {
    // Drawn in a statement of its own, which keeps the order of the draws fixed. Runs are 1 to
    // 3000 bytes long, about three in four of them zeros.
    const size_t length = 1 + gen() % 3000;
    out.insert(out.end(), length, static_cast<uint8_t>(gen() % 4 == 0 ? gen() : 0));
  }
  out.resize(size);
  return out;
}

bytes mips_code(size_t size) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  // The cross toolchain's own libraries: real MIPS code. Its folder is the
  // tools' prefix without the last dash.
  std::string prefix = CORVANE_CROSS_PREFIX;
  prefix.pop_back();
  for (const auto& entry : fs::directory_iterator("/usr/" + prefix + "/lib")) {
    if (entry.is_regular_file() && entry.path().string().find(".so") != std::string::npos)
      files.push_back(entry.path());
  }
  // Directory order is unspecified; without the sort the same libraries could give a different
  // corpus.
  std::sort(files.begin(), files.end());
  bytes out;
  for (const auto& file : files) {
    if (out.size() >= size) break;
    std::ifstream in(file, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (out.size() < size) throw std::runtime_error("not enough MIPS code");
  out.resize(size);
  return out;
}

bytes real_code_stream() {
  std::string error;
  auto stream = cli::read_file(CORVANE_LZMA_TEST_DATA "/real_code.lzma", 1u << 20, &error);
  if (!stream) throw std::runtime_error(error);
  return *stream;
}

const kept_streams& real_code_streams() {
  // Built once, on the first call, and shared by reference from then on.
  static const kept_streams kept = [] {
    kept_streams k;
    k.plain = real_code_stream();
    const auto data = reference_decode(k.plain);
    if (!data) throw std::runtime_error("liblzma refuses the kept stream");
    k.data = *data;
    encoding e;
    e.lc = 1;
    e.lp = 2;
    e.pb = 2;
    e.end_marker = true;
    k.with_end_marker = compress(k.data, e);
    return k;
  }();
  return kept;
}

// The field is bytes 5 to 12, lowest byte first: 800 (0x320) becomes 20 03 and six zeros. The
// stream must already hold its 13 header bytes.
void set_size_field(bytes& stream, uint64_t size) {
  for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}

std::optional<bytes> reference_decode(const bytes& stream) {
  const auto header = mkimage::parse_stream_header(stream);
  // Tested before decoding, because decode allocates the stated size plus one byte up front.
  if (!header || header->unpacked_size > max_reference_size) return std::nullopt;
  auto out = liblzma_reference::decode(stream.data(), stream.size(), header->unpacked_size);
  if (!out || out->size() != header->unpacked_size) return std::nullopt;
  return out;
}

std::optional<bytes> reference_decode_to_end_marker(const bytes& stream) {
  const auto header = mkimage::parse_stream_header(stream);
  if (!header || header->unpacked_size > max_reference_size) return std::nullopt;
  // The length is not compared with the stated size, since ending short is expected here: 800
  // bytes under a stated 809 come back as 800.
  return liblzma_reference::decode_to_end_marker(stream.data(), stream.size(),
                                                 header->unpacked_size);
}

}  // namespace lzma_streams
