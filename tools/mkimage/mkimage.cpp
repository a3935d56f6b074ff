// corvane-mkimage: makes the boot image. Compresses a raw kernel into one
// .lzma stream (or takes a ready one), links the stub with it by the cross
// linker, takes the raw loader image from the link, and wraps that into the
// boot ELF.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/mkimage/elf_writer.h"
#include "tools/mkimage/files.h"
#include "tools/mkimage/mkimage.h"

namespace mkimage {

void fail(int code, const std::string& why) { throw failure{code, why}; }

void stop_if_interrupted() {
  if (held_signals::pending()) fail(exit_failure, "interrupted");
}

namespace {

int make_image(const options& o) {
  const stub_files stub = find_stub(o);
  check_output(o, stub);
  const payload p = o.payload.empty() ? compress(o) : read_payload(o);

  // From here on temporary files exist: an interrupt waits for them to go.
  const held_signals held;
  const linked_image image = link_stub(o, stub, p.stream);
  const std::vector<uint8_t> boot = wrap_boot_elf(image.raw);
  // The output is checked once more where it is replaced.
  check_output(o, stub);
  std::string error;
  if (!write_file_atomically(o.output, boot, &error, held_signals::pending))
    fail(exit_failure, error);
  print_summary(o, image, boot.size(), p);
  return 0;
}

}  // namespace
}  // namespace mkimage

int main(int argc, char** argv) {
  using namespace mkimage;
  const options o = parse_options(argc, argv);
  try {
    return make_image(o);
  } catch (const failure& f) {
    std::fprintf(stderr, "corvane-mkimage: %s\n", f.why.c_str());
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-mkimage: %s\n", e.what());
    return exit_failure;
  }
}
