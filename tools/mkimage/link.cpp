// corvane-mkimage's link: the stub and the stream through the cross
// linker, and the raw loader image out of the result.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tools/mkimage/files.h"
#include "tools/mkimage/mkimage.h"
#include "tools/cli/cli.h"

namespace mkimage {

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
  const std::optional<std::string> target = output_target(o.output, &error);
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
  temp_dir dir;
  if (!dir.create(&error)) fail(exit_failure, error);
  const auto run = [&](const std::vector<std::string>& argv) {
    if (!run_tool(argv, dir.path(), &error)) fail(exit_failure, error);
    stop_if_interrupted();
  };
  std::vector<std::string> link{o.cross_prefix + "ld", "-T", script, stub, "-o", "loader.elf"};
  // objcopy makes nothing of an empty file: an empty payload is no object at
  // all, and the stub then finds payload_start equal to payload_end.
  if (!stream.empty()) {
    if (!write_file_atomically(dir.path() + "/payload.bin", stream, &error))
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
  std::optional<linked_elf> elf = parse_linked_elf(*file, &error);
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
                           " bytes, more than the " + hex(max_raw_image) +
                           " between the load and the link address");

  std::optional<std::vector<uint8_t>> raw =
      extract_raw_image(*elf, *file, memory_map::link_address, *end, &error);
  if (!raw) fail(exit_failure, "the linked stub: " + error);
  if (!std::equal(stream.begin(), stream.end(), raw->begin() + (*start - memory_map::link_address)))
    fail(exit_failure, "the linked image does not end with the payload");
  return {std::move(*elf), std::move(*raw)};
}

}  // namespace mkimage
