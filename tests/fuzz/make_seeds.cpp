// Writes the fuzzer's seeds: one small stream for every lc/lp/pb that
// liblzma accepts, with and without an end marker, the size stated exactly.
// Run `build/bin/corvane-fuzz-seeds tests/fuzz/corpus` to remake them.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/lzma/lzma_streams.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-fuzz-seeds DIR\n");
    return 2;
  }
  // Code and text, so that literals, matches and reps all come up.
  lzma_streams::bytes data = lzma_streams::mips_code(160);
  const lzma_streams::bytes words = lzma_streams::text(120);
  data.insert(data.end(), words.begin(), words.end());
  int written = 0;
  for (uint32_t lc = 0; lc <= 8; ++lc) {
    for (uint32_t lp = 0; lp <= 4; ++lp) {
      for (uint32_t pb = 0; pb <= 4; ++pb) {
        if (!lzma_streams::encodable(lc, lp, pb)) continue;
        for (bool end_marker : {false, true}) {
          lzma_streams::encoding e;
          e.lc = lc;
          e.lp = lp;
          e.pb = pb;
          e.dict_size = 4096;
          e.end_marker = end_marker;
          // Lengths differ from seed to seed.
          const size_t length = 40 + (written * 37) % (data.size() - 40);
          const lzma_streams::bytes stream =
              lzma_streams::compress(lzma_streams::bytes(data.begin(), data.begin() + length), e);
          const std::string name = std::string(argv[1]) + "/lc" + std::to_string(lc) + "_lp" +
                                   std::to_string(lp) + "_pb" + std::to_string(pb) +
                                   (end_marker ? "_end_marker" : "") + ".lzma";
          std::ofstream file(name, std::ios::binary);
          file.write(reinterpret_cast<const char*>(stream.data()),
                     static_cast<std::streamsize>(stream.size()));
          if (!file) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
          }
          ++written;
        }
      }
    }
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
