// corvane-mkimage: makes the boot image. Compresses a raw kernel into one
// .lzma stream (or takes a ready one), links the stub with it by the cross
// linker, takes the raw loader image from the link, and wraps that into the
// boot ELF.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "image/mkimage/elf_writer.h"
#include "image/mkimage/files.h"
#include "image/mkimage/linked_elf.h"
#include "image/mkimage/lzma_stream.h"
#include "tools/cli/cli.h"

#ifndef CORVANE_DEFAULT_STUB_DIR
#error "CORVANE_DEFAULT_STUB_DIR: the folder of corvane-stub.o and loader.ld"
#endif
#ifndef CORVANE_DEFAULT_CROSS_PREFIX
// run_tool gets this text with "objcopy" or "ld" appended, so a prefix ends in its own dash and
// may also hold a folder.
#define CORVANE_DEFAULT_CROSS_PREFIX "mipsel-linux-gnu-"
#endif

namespace {

// 1 is for a step that went wrong, 65 for input that was read but cannot be used. 64 and 65 match
// EX_USAGE and EX_DATAERR of sysexits.h.
constexpr int exit_failure = 1;
constexpr int exit_usage = 64;
constexpr int exit_refused = 65;

// The firmware's copy of the image must end at or below the link address:
// the entry's ascending copy would otherwise overwrite bytes it has still to
// copy.
constexpr uint32_t max_raw_image = memory_map::link_address - memory_map::load_address;

const char* const usage_text =
    "usage: corvane-mkimage [options] KERNEL -o BOOT.elf\n"
    "       corvane-mkimage [options] --payload STREAM.lzma -o BOOT.elf\n";

const char* const help_text =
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
    "A kernel must be 1..0x1FFF000 bytes. A --payload stream is decoded by the\n"
    "stub's own decoder and refused where the board would halt on it: shorter than\n"
    "13 bytes, a properties byte of 225 or more, a stated size outside 1..0x1FFF000\n"
    "(the high half of the size field must be 0), or a data error. A line says so\n"
    "where liblzma, decoding to the stated size, comes to another verdict.\n"
    "\n"
    "Exit status: 0 done; 1 failed (a file cannot be read or written, a cross tool\n"
    "failed); 64 usage error, also an output that is an input or not a regular\n"
    "file; 65 input refused (a kernel or stream that fails its checks, an image\n"
    "too large). On SIGINT or SIGTERM it removes its temporary files and then\n"
    "dies by that signal.\n";

// Once parse_options returns, exactly one of kernel and payload is non-empty. compress is used
// only with a kernel, force only with a payload.
struct options {
  std::string kernel;
  std::string payload;
  std::string output;
  bool force = false;
  mkimage::compress_options compress;
  std::string stub_dir = CORVANE_DEFAULT_STUB_DIR;
  std::string cross_prefix = CORVANE_DEFAULT_CROSS_PREFIX;
};

// May exit on the spot because it is called only while the options are parsed, before make_image
// has created anything that needs removing.
[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "corvane-mkimage: %s\n%s(corvane-mkimage --help tells more)\n",
               why.c_str(), usage_text);
  std::exit(exit_usage);
}

// Thrown rather than exiting, so that the temporary directory and files
// are removed on the way out.
struct failure {
  int code;
  std::string why;
};

[[noreturn]] void fail(int code, const std::string& why) { throw failure{code, why}; }

// A SIGINT or SIGTERM held back meanwhile: unwinding removes the temporary
// files, and the signal then ends the process.
void stop_if_interrupted() {
  if (mkimage::held_signals::pending()) fail(exit_failure, "interrupted");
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
      case 'h': std::fputs(usage_text, stdout); std::fputs(help_text, stdout); std::exit(0);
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
  if (o.compress.lc + o.compress.lp > mkimage::liblzma_lclp_max)
    usage_error("--lc " + std::to_string(o.compress.lc) + " with --lp " +
                std::to_string(o.compress.lp) +
                ": liblzma needs lc + lp <= 4 (a stream with more can be embedded with --payload)");
  return o;
}

// "\rcompressing: 42%" on a terminal, redrawn when the percentage moves.
class progress_line {
 public:
  // When stderr goes to a file or a pipe nothing is drawn, so no carriage returns or escape codes
  // end up in a log.
  progress_line() : shown_(::isatty(STDERR_FILENO)) {}
  void update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    // compress_kernel reports after each lzma_code call, far more often than the percentage
    // changes. With last_ starting at -1, 0% is drawn too.
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(stderr, "\rcompressing: %3d%% of %" PRIu64 " bytes", percent, total);
    std::fflush(stderr);
  }
  void finish() {
    // Returns to the start of the line and erases it, so that the next message does not run into
    // the percentage. A last_ of -1 means that nothing was drawn.
    if (shown_ && last_ >= 0) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  int last_ = -1;
};

// raw[0] is the byte at the link address, so the index of a stored symbol is its address minus
// link_address.
struct linked_image {
  mkimage::linked_elf elf;
  std::vector<uint8_t> raw;
};

struct stub_files {
  std::string object, script;
};

stub_files find_stub(const options& o) {
  std::error_code ec;
  const std::filesystem::path stub_dir = std::filesystem::absolute(o.stub_dir, ec);
  const stub_files files{(stub_dir / "corvane-stub.o").string(), (stub_dir / "loader.ld").string()};
  for (const std::string& f : {files.object, files.script})
    if (::access(f.c_str(), R_OK) != 0)
      fail(exit_failure, f + " not found: build the stub first, or give --stub-dir");
  return files;
}

// The output must not be one of the inputs under another name (the same
// file by device and inode, through a link or not), nor anything but a
// regular file; checked before the work and again when it is written.
void check_output(const options& o, const stub_files& stub) {
  std::string error;
  const std::optional<std::string> target = mkimage::output_target(o.output, &error);
  if (!target) fail(exit_usage, error);
  struct stat out;
  if (::stat(target->c_str(), &out) != 0) return;
  const std::string& input = o.payload.empty() ? o.kernel : o.payload;
  for (const std::string& in : {input, stub.object, stub.script}) {
    struct stat st;
    if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      fail(exit_usage, "the output " + o.output + " is the input " + in + ": refused");
  }
}

linked_image link_stub(const options& o, const stub_files& files,
                       const std::vector<uint8_t>& stream) {
  const std::string& stub = files.object;
  const std::string& script = files.script;
  std::string error;
  mkimage::temp_dir dir;
  if (!dir.create(&error)) fail(exit_failure, error);
  const auto run = [&](const std::vector<std::string>& argv) {
    if (!mkimage::run_tool(argv, dir.path(), &error)) fail(exit_failure, error);
    stop_if_interrupted();
  };
  std::vector<std::string> link{o.cross_prefix + "ld", "-T", script, stub, "-o", "loader.elf"};
  // objcopy makes nothing of an empty file: an empty payload is no object at
  // all, and the stub then finds payload_start equal to payload_end.
  if (!stream.empty()) {
    if (!mkimage::write_file_atomically(dir.path() + "/payload.bin", stream, &error))
      fail(exit_failure, error);
    // The stream becomes the one section .payload of an object; the linker
    // script puts it behind the messages, where it ends the stored image.
    run({o.cross_prefix + "objcopy", "-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips",
         "--rename-section", ".data=.payload,alloc,load,readonly,data,contents", "payload.bin",
         "payload.o"});
    link.insert(link.begin() + 4, "payload.o");
  }
  run(link);

  const std::optional<std::vector<uint8_t>> file =
      cli::read_file(dir.path() + "/loader.elf", UINT32_MAX, &error);
  if (!file) fail(exit_failure, error);
  std::optional<mkimage::linked_elf> elf = mkimage::parse_linked_elf(*file, &error);
  if (!elf) fail(exit_failure, "the linked stub: " + error);

  const std::optional<uint32_t> startup = elf->symbol("startup");
  const std::optional<uint32_t> start = elf->symbol("payload_start");
  const std::optional<uint32_t> end = elf->symbol("payload_end");
  if (!startup || !start || !end)
    fail(exit_failure, "the linked stub lacks startup, payload_start or payload_end");
  if (*startup != memory_map::link_address)
    fail(exit_failure, "the linked stub does not start with startup at the link address");
  if (*start < memory_map::link_address || *end < *start || *end - *start != stream.size())
    fail(exit_failure, "the linked stub does not hold the payload between payload_start and payload_end");
  const uint64_t raw_size = uint64_t{*end} - memory_map::link_address;
  if (raw_size > max_raw_image)
    fail(exit_refused, "the raw image would be " + std::to_string(raw_size) +
                           " bytes, more than the 0x1FFF000 between the load and the link address");

  std::optional<std::vector<uint8_t>> raw =
      mkimage::extract_raw_image(*elf, *file, memory_map::link_address, *end, &error);
  if (!raw) fail(exit_failure, "the linked stub: " + error);
  if (!std::equal(stream.begin(), stream.end(), raw->begin() + (*start - memory_map::link_address)))
    fail(exit_failure, "the linked image does not end with the payload");
  return {std::move(*elf), std::move(*raw)};
}

struct payload {
  std::vector<uint8_t> stream;
  uint64_t kernel_size = 0;         // for the ratio; 0 when not known
  std::optional<uint64_t> stated;   // the decoded size written into a header that had none
};

// Takes optionals so that symbol lookups can be passed on unchecked. Refusing *to < *from also
// keeps the unsigned size from wrapping.
void print_region(const char* name, std::optional<uint32_t> from, std::optional<uint32_t> to) {
  if (!from || !to || *to < *from) {
    std::printf("  %-10s  (not in the link)\n", name);
    return;
  }
  std::printf("  %-10s  0x%08" PRIX32 "..0x%08" PRIX32 "  %9" PRIu32 " bytes\n", name, *from, *to,
              *to - *from);
}

void print_summary(const options& o, const linked_image& image, size_t elf_size,
                   const payload& payload) {
  const std::vector<uint8_t>& stream = payload.stream;
  const mkimage::linked_elf& elf = image.elf;
  const auto sym = [&](const char* n) { return elf.symbol(n); };
  const mkimage::linked_section* rodata = elf.section(".rodata");
  const std::optional<uint32_t> messages =
      rodata && rodata->size ? std::optional(rodata->addr) : sym("payload_start");
  const std::optional<uint32_t> zero = sym("zero_area");
  const std::optional<uint32_t> stack = sym("stack_bottom");
  const std::optional<uint32_t> work = sym("work_area");

  // The table's size follows from lc and lp; a refused properties byte (or
  // no header at all, with --force) leaves it unknown.
  const std::optional<mkimage::stream_header> h = mkimage::parse_stream_header(stream);
  const bool known = h && h->properties < lzma_properties_limit;
  const mkimage::lclppb p = mkimage::split_properties(known ? h->properties : 0);
  std::optional<uint32_t> work_end;
  if (work && known) work_end = *work + 4 * probs_entry_count(p.lc, p.lp);

  std::printf("%s: %zu bytes, raw loader image %zu bytes, entry 0x%08" PRIX32 "\n",
              o.output.c_str(), elf_size, image.raw.size(), memory_map::load_address);
  std::printf("layout at the link address:\n");
  print_region("code", memory_map::link_address, messages);
  print_region("messages", messages, sym("payload_start"));
  print_region("payload", sym("payload_start"), sym("payload_end"));
  print_region("reserved", sym("payload_end"), zero);
  print_region("zero area", zero, zero ? std::optional(*zero + memory_map::zero_area_size) : zero);
  print_region("stack", stack, sym("stack_top"));
  if (work && !work_end)
    std::printf("  %-10s  0x%08" PRIX32 "..  size unknown: it follows from lc and lp\n",
                "work area", *work);
  else
    print_region("work area", work, work_end);
  if (known)
    std::printf("stream: lc %" PRIu32 ", lp %" PRIu32 ", pb %" PRIu32 ", dictionary %" PRIu32
                " bytes, unpacked size %" PRIu64 " bytes\n",
                p.lc, p.lp, p.pb, h->dict_size, h->unpacked_size);
  else if (h)
    std::printf("stream: properties byte 0x%02" PRIX32 ", which the stub refuses\n", h->properties);
  else
    std::printf("stream: %zu bytes, shorter than its header\n", stream.size());
  if (payload.stated)
    std::printf("stream: its size was unstated; liblzma decoded %" PRIu64
                " bytes up to its end marker, the size the header now states (the end marker "
                "stays behind the last byte)\n",
                *payload.stated);
  const uint64_t kernel_size = payload.kernel_size;
  if (kernel_size != 0 && stream.size() != 0)
    std::printf("compression: %" PRIu64 " -> %zu bytes, ratio %.3f:1 (%.1f%%)\n", kernel_size,
                stream.size(), static_cast<double>(kernel_size) / stream.size(),
                100.0 * stream.size() / kernel_size);
  // From the load address, where the firmware's copy and the kernel stand,
  // to the work area's end, the highest byte the boot touches (the kernel
  // ends below the link address).
  if (work_end) {
    const uint32_t phys_from = memory_map::load_address & 0x1FFFFFFF;
    const uint32_t phys_to = *work_end & 0x1FFFFFFF;
    std::printf("board memory: physical 0x%08" PRIX32 "..0x%08" PRIX32
                " through the cached segment, at least %.1f MiB of RAM from 0\n",
                phys_from, phys_to, phys_to / 1048576.0);
  }
}

payload read_payload(const options& o) {
  std::string error;
  std::optional<std::vector<uint8_t>> s = cli::read_file(o.payload, max_raw_image, &error);
  if (!s) fail(exit_failure, error);
  payload p{std::move(*s), 0, std::nullopt};
  if (p.stream.size() > max_raw_image)
    fail(exit_refused, o.payload + ": the stream is larger than the 0x1FFF000 bytes an image can hold");
  const auto report = [&](const std::string& fault) {
    std::fprintf(stderr, "corvane-mkimage: %s: %s%s\n", o.payload.c_str(),
                 o.force ? "embedded anyway: " : "", fault.c_str());
  };
  const std::optional<mkimage::stream_header> h = mkimage::parse_stream_header(p.stream);
  if (h && h->unpacked_size == mkimage::unstated_size && h->properties < lzma_properties_limit) {
    p.stated = mkimage::state_decoded_size(p.stream, memory_map::max_unpacked_size, &error);
    if (!p.stated) {
      report(error);
      if (!o.force) fail(exit_refused, "refused " + o.payload + " (--force embeds it anyway)");
      return p;
    }
  }
  const mkimage::stream_verdict v = mkimage::check_stream(p.stream, memory_map::max_unpacked_size);
  for (const std::string& f : v.faults) report(f);
  if (!v.liblzma_differs.empty())
    std::fprintf(stderr, "corvane-mkimage: %s: %s\n", o.payload.c_str(), v.liblzma_differs.c_str());
  if (!v.faults.empty() && !o.force)
    fail(exit_refused, "refused " + o.payload + " (--force embeds it anyway)");
  // The ratio of a stream that checked out is that of its stated size.
  if (v.faults.empty()) p.kernel_size = h->unpacked_size == mkimage::unstated_size ? *p.stated
                                                                                : h->unpacked_size;
  return p;
}

payload compress(const options& o) {
  std::string error;
  std::optional<std::vector<uint8_t>> kernel =
      cli::read_file(o.kernel, memory_map::max_unpacked_size, &error);
  if (!kernel) fail(exit_failure, error);
  if (kernel->empty()) fail(exit_refused, o.kernel + ": the kernel is empty");
  if (kernel->size() > memory_map::max_unpacked_size)
    fail(exit_refused, o.kernel + ": the kernel is larger than 0x1FFF000 bytes, "
                                  "the room between the load and the link address");
  progress_line progress;
  std::optional<std::vector<uint8_t>> s = mkimage::compress_kernel(
      *kernel, o.compress, [&](uint64_t done, uint64_t total) { progress.update(done, total); },
      &error);
  progress.finish();
  if (!s) fail(exit_failure, error);
  // Our own stream gets the same check as a ready one.
  const mkimage::stream_verdict v = mkimage::check_stream(*s, memory_map::max_unpacked_size);
  if (!v.faults.empty()) fail(exit_failure, "the compressed stream fails its check: " + v.faults[0]);
  if (!v.liblzma_differs.empty())
    fail(exit_failure, "the compressed stream fails its check: " + v.liblzma_differs);
  return {std::move(*s), kernel->size(), std::nullopt};
}

int make_image(const options& o) {
  const stub_files stub = find_stub(o);
  check_output(o, stub);
  const payload p = o.payload.empty() ? compress(o) : read_payload(o);

  // From here on temporary files exist: an interrupt waits for them to go.
  const mkimage::held_signals held;
  const linked_image image = link_stub(o, stub, p.stream);
  const std::vector<uint8_t> boot = mkimage::wrap_boot_elf(image.raw);
  // The output is checked once more where it is replaced.
  check_output(o, stub);
  std::string error;
  if (!mkimage::write_file_atomically(o.output, boot, &error, mkimage::held_signals::pending))
    fail(exit_failure, error);
  print_summary(o, image, boot.size(), p);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stands outside the try block because bad options end in std::exit and not in a failure.
  const options o = parse_options(argc, argv);
  try {
    return make_image(o);
  } catch (const failure& f) {
    // failure does not derive from std::exception, so it needs its own handler, which also carries
    // the exit status.
    std::fprintf(stderr, "corvane-mkimage: %s\n", f.why.c_str());
    return f.code;
  } catch (const std::exception& e) {
    // Library exceptions, such as a failed allocation, end with the same prefix and status 1.
    std::fprintf(stderr, "corvane-mkimage: %s\n", e.what());
    return exit_failure;
  }
}
