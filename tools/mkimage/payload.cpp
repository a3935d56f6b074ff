// corvane-mkimage's payload: a kernel compressed, or a ready stream read
// and checked with the stub's own decoder.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "tools/mkimage/mkimage.h"
#include "tools/cli/cli.h"

namespace mkimage {
namespace {

// "\rcompressing: 42%" on a terminal, redrawn when the percentage moves.
class progress_line {
 public:
  progress_line() : shown_(::isatty(STDERR_FILENO)) {}
  void update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(stderr, "\rcompressing: %3d%% of %" PRIu64 " bytes", percent, total);
    std::fflush(stderr);
  }
  void finish() {
    if (shown_ && last_ >= 0) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  int last_ = -1;
};

}  // namespace

payload read_payload(const options& o) {
  std::string error;
  std::optional<std::vector<uint8_t>> s = cli::read_file(o.payload, max_raw_image, &error);
  if (!s) fail(exit_failure, error);
  payload p{std::move(*s), 0, std::nullopt};
  if (p.stream.size() > max_raw_image)
    fail(exit_refused, o.payload + ": the stream is larger than the " + hex(max_raw_image) +
                           " bytes an image can hold");
  const auto report = [&](const std::string& fault) {
    std::fprintf(stderr, "corvane-mkimage: %s: %s%s\n", o.payload.c_str(),
                 o.force ? "embedded anyway: " : "", fault.c_str());
  };
  if (size_unstated(p.stream)) {
    p.stated = state_decoded_size(p.stream, memory_map::max_unpacked_size, &error);
    if (!p.stated) {
      report(error);
      if (!o.force) fail(exit_refused, "refused " + o.payload + " (--force embeds it anyway)");
      return p;
    }
  }
  const stream_verdict v = check_stream(p.stream, memory_map::max_unpacked_size);
  for (const std::string& f : v.faults) report(f);
  if (!v.liblzma_differs.empty())
    std::fprintf(stderr, "corvane-mkimage: %s: %s\n", o.payload.c_str(), v.liblzma_differs.c_str());
  if (!v.faults.empty() && !o.force)
    fail(exit_refused, "refused " + o.payload + " (--force embeds it anyway)");
  // The ratio of a stream that checked out is that of its stated size.
  if (v.faults.empty())
    p.kernel_size = p.stated ? *p.stated : parse_stream_header(p.stream)->unpacked_size;
  return p;
}

payload compress(const options& o) {
  std::string error;
  std::optional<std::vector<uint8_t>> kernel =
      cli::read_file(o.kernel, memory_map::max_unpacked_size, &error);
  if (!kernel) fail(exit_failure, error);
  if (kernel->empty()) fail(exit_refused, o.kernel + ": the kernel is empty");
  if (kernel->size() > memory_map::max_unpacked_size)
    fail(exit_refused, o.kernel + ": the kernel is larger than " + hex(memory_map::max_unpacked_size) +
                           " bytes, the room between the load and the link address");
  progress_line progress;
  std::optional<std::vector<uint8_t>> s = compress_kernel(
      *kernel, o.compress, [&](uint64_t done, uint64_t total) { progress.update(done, total); },
      &error);
  progress.finish();
  if (!s) fail(exit_failure, error);
  // Our own stream gets the same check as a ready one.
  const stream_verdict v = check_stream(*s, memory_map::max_unpacked_size);
  if (!v.faults.empty()) fail(exit_failure, "the compressed stream fails its check: " + v.faults[0]);
  if (!v.liblzma_differs.empty())
    fail(exit_failure, "the compressed stream fails its check: " + v.liblzma_differs);
  return {std::move(*s), kernel->size(), std::nullopt};
}

}  // namespace mkimage
