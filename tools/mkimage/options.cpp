// corvane-mkimage's command line.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/mkimage/mkimage.h"
#include "tools/cli/cli.h"

#ifndef CORVANE_DEFAULT_STUB_DIR
#error "CORVANE_DEFAULT_STUB_DIR: the folder of corvane-stub.o and loader.ld"
#endif
#ifndef CORVANE_DEFAULT_CROSS_PREFIX
#error "CORVANE_DEFAULT_CROSS_PREFIX: the prefix of the cross tools"
#endif

namespace mkimage {
namespace {

const char* const usage_text =
    "usage: corvane-mkimage [options] KERNEL -o BOOT.elf\n"
    "       corvane-mkimage [options] --payload STREAM.lzma -o BOOT.elf\n";

// The limits come from the memory map, as the checks take them.
std::string help_text() {
  return
    "Makes the boot image: compresses KERNEL (the raw kernel as it must stand at\n"
    "0x80001000) into one .lzma stream, links the stub with it and wraps the\n"
    "raw loader image into the ELF file that the board firmware loads.\n"
    "\n"
    "  -o, --output FILE     the boot image to write, replaced only when complete; a\n"
    "                        symbolic link is followed and its target replaced; refused\n"
    "                        when it is an input, or exists and is not a regular file\n"
    "                        (a directory, a FIFO, a device)\n"
    "  --payload FILE        embed this ready .lzma stream, byte for byte, instead of\n"
    "                        compressing a KERNEL; only one of unstated size (as xz\n"
    "                        --format=lzma writes it) changes: liblzma decodes it to\n"
    "                        learn its size, which the header then states\n"
    "  --force               embed a --payload stream even though it fails the checks\n"
    "                        (to try the stub's own failure paths)\n"
    "  --lc N                literal context bits, 0..8 (default 1)\n"
    "  --lp N                literal position bits, 0..4 (default 2)\n"
    "  --pb N                position bits, 0..4 (default 2)\n"
    "                        liblzma needs lc + lp <= 4\n"
    "  --dict SIZE           dictionary size in bytes, or with a KiB or MiB suffix,\n"
    "                        4KiB..1536MiB (default 2MiB)\n"
    "  --preset N[e]         liblzma preset 0..9, e for extreme (default 9e)\n"
    "  --stub-dir DIR        folder of corvane-stub.o and loader.ld\n"
    "                        (default " CORVANE_DEFAULT_STUB_DIR ")\n"
    "  --cross-prefix P      prefix of the cross tools (default " CORVANE_DEFAULT_CROSS_PREFIX ")\n"
    "  -h, --help            this text\n"
    "\n"
    "Numbers are decimal, or hex after 0x. Options may also be written --opt=value;\n"
    "after -- every argument is a KERNEL.\n"
    "\n"
    "A kernel must be 1.." + hex(memory_map::max_unpacked_size) +
    " bytes. A --payload stream is decoded by the\n"
    "stub's own decoder and refused where the board would halt on it: shorter than\n"
    "13 bytes, a properties byte of 225 or more, a stated size outside 1.." +
    hex(memory_map::max_unpacked_size) + "\n"
    "(the high half of the size field must be 0), or a data error. A line says so\n"
    "where liblzma, decoding to the stated size, comes to another verdict.\n"
    "\n"
    "Exit status: 0 done; 1 failed (a file cannot be read or written, a cross tool\n"
    "failed); 64 usage error, also an output that is an input or not a regular\n"
    "file; 65 input refused (a kernel or stream that fails its checks, an image\n"
    "too large). On SIGINT or SIGTERM it removes its temporary files and then\n"
    "dies by that signal.\n";
}

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "corvane-mkimage: %s\n%s(corvane-mkimage --help tells more)\n",
               why.c_str(), usage_text);
  std::exit(exit_usage);
}

uint32_t parse_small(const char* option, const char* text, uint32_t max) {
  const std::optional<uint64_t> v = cli::parse_number(text);
  if (!v || *v > max)
    usage_error(std::string(option) + " " + text + ": must be a number from 0 to " +
                std::to_string(max));
  return static_cast<uint32_t>(*v);
}

uint32_t parse_dict(const char* text) {
  std::string t(text);
  uint64_t scale = 1;
  for (const auto& [suffix, factor] : {std::pair{"KiB", 1u << 10}, std::pair{"MiB", 1u << 20}}) {
    const std::string s(suffix);
    if (t.size() > s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0) {
      t.resize(t.size() - s.size());
      scale = factor;
    }
  }
  const std::optional<uint64_t> v = cli::parse_number(t);
  constexpr uint64_t min = 4096, max = 1536ull << 20;
  if (!v || *v > max || *v * scale < min || *v * scale > max)
    usage_error(std::string("--dict ") + text + ": must be from 4KiB (4096) to 1536MiB");
  return static_cast<uint32_t>(*v * scale);
}

}  // namespace

options parse_options(int argc, char** argv) {
  enum { opt_payload = 256, opt_force, opt_lc, opt_lp, opt_pb, opt_dict, opt_preset,
         opt_stub_dir, opt_cross_prefix };
  static const option long_options[] = {
      {"output", required_argument, nullptr, 'o'},
      {"payload", required_argument, nullptr, opt_payload},
      {"force", no_argument, nullptr, opt_force},
      {"lc", required_argument, nullptr, opt_lc},
      {"lp", required_argument, nullptr, opt_lp},
      {"pb", required_argument, nullptr, opt_pb},
      {"dict", required_argument, nullptr, opt_dict},
      {"preset", required_argument, nullptr, opt_preset},
      {"stub-dir", required_argument, nullptr, opt_stub_dir},
      {"cross-prefix", required_argument, nullptr, opt_cross_prefix},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  o.stub_dir = CORVANE_DEFAULT_STUB_DIR;
  o.cross_prefix = CORVANE_DEFAULT_CROSS_PREFIX;
  bool compress_option = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 'o': o.output = optarg; break;
      case opt_payload: o.payload = optarg; break;
      case opt_force: o.force = true; break;
      case opt_lc: o.compress.lc = parse_small("--lc", optarg, 8); compress_option = true; break;
      case opt_lp: o.compress.lp = parse_small("--lp", optarg, 4); compress_option = true; break;
      case opt_pb: o.compress.pb = parse_small("--pb", optarg, 4); compress_option = true; break;
      case opt_dict: o.compress.dict_size = parse_dict(optarg); compress_option = true; break;
      case opt_preset: {
        std::string p(optarg);
        const bool extreme = !p.empty() && p.back() == 'e';
        if (extreme) p.pop_back();
        const std::optional<uint64_t> v = cli::parse_number(p);
        if (p.size() != 1 || !v || *v > 9)
          usage_error(std::string("--preset ") + optarg + ": must be 0..9, optionally with e");
        o.compress.preset = static_cast<uint32_t>(*v);
        o.compress.extreme = extreme;
        compress_option = true;
        break;
      }
      case opt_stub_dir: o.stub_dir = optarg; break;
      case opt_cross_prefix: o.cross_prefix = optarg; break;
      case 'h': std::fputs(usage_text, stdout); std::fputs(help_text().c_str(), stdout); std::exit(0);
      case ':': usage_error(std::string(argv[optind - 1]) + " needs a value");
      default: usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.size() > 1) usage_error("more than one KERNEL given");
  if (!operands.empty()) o.kernel = operands[0];
  if (o.kernel.empty() == o.payload.empty())
    usage_error(o.kernel.empty() ? "give a KERNEL or --payload STREAM.lzma"
                                 : "give either a KERNEL or --payload, not both");
  if (o.output.empty()) usage_error("no output file: -o BOOT.elf is needed");
  if (!o.payload.empty() && compress_option)
    usage_error("--lc, --lp, --pb, --dict and --preset apply to a KERNEL, not to --payload");
  if (o.force && o.payload.empty()) usage_error("--force applies to --payload only");
  if (o.compress.lc + o.compress.lp > liblzma_lclp_max)
    usage_error("--lc " + std::to_string(o.compress.lc) + " with --lp " +
                std::to_string(o.compress.lp) +
                ": liblzma needs lc + lp <= 4 (a stream with more can be embedded with --payload)");
  return o;
}

}  // namespace mkimage
