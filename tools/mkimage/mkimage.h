// The steps of corvane-mkimage, one file each: the command line
// (options.cpp), the payload (payload.cpp: a kernel compressed, or a ready
// stream checked), the link (link.cpp), and the summary (summary.cpp);
// mkimage.cpp runs them in order.
#ifndef CORVANE_TOOLS_MKIMAGE_MKIMAGE_H
#define CORVANE_TOOLS_MKIMAGE_MKIMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "tools/mkimage/linked_elf.h"
#include "tools/mkimage/lzma_stream.h"
#include "tools/cli/cli.h"

namespace mkimage {

constexpr int exit_failure = 1;
constexpr int exit_usage = 64;
constexpr int exit_refused = 65;

// The firmware's copy of the image must end at or below the link address:
// the entry's ascending copy would otherwise overwrite bytes it has still to
// copy.
constexpr uint32_t max_raw_image = memory_map::link_address - memory_map::load_address;

using cli::hex;

struct options {
  std::string kernel;
  std::string payload;
  std::string output;
  bool force = false;
  compress_options compress;
  std::string stub_dir;
  std::string cross_prefix;
};

// The command line, or a usage error (exit 64); --help prints and exits 0.
options parse_options(int argc, char** argv);

// Thrown rather than exiting, so that the temporary directory and files
// are removed on the way out.
struct failure {
  int code;
  std::string why;
};

[[noreturn]] void fail(int code, const std::string& why);

// A SIGINT or SIGTERM held back meanwhile: unwinding removes the temporary
// files, and the signal then ends the process.
void stop_if_interrupted();

struct payload {
  std::vector<uint8_t> stream;
  uint64_t kernel_size = 0;         // for the ratio; 0 when not known
  std::optional<uint64_t> stated;   // the decoded size written into a header that had none
};

// The KERNEL compressed, and checked as a ready stream is.
payload compress(const options& o);

// The --payload stream, checked with the stub's own decoder; a stream of
// unstated size gets the size it decodes to.
payload read_payload(const options& o);

struct stub_files {
  std::string object, script;
};

// corvane-stub.o and loader.ld in --stub-dir.
stub_files find_stub(const options& o);

// The output must not be one of the inputs under another name (the same
// file by device and inode, through a link or not), nor anything but a
// regular file.
void check_output(const options& o, const stub_files& stub);

struct linked_image {
  linked_elf elf;
  std::vector<uint8_t> raw;
};

// The stub linked with the stream by the cross tools, and the raw loader
// image taken from the link.
linked_image link_stub(const options& o, const stub_files& files,
                       const std::vector<uint8_t>& stream);

void print_summary(const options& o, const linked_image& image, size_t elf_size,
                   const payload& payload);

}  // namespace mkimage

#endif
