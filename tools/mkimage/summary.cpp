// corvane-mkimage's summary: the layout at the link address, the stream,
// and the board memory the boot needs.
#include <cinttypes>
#include <cstdio>

#include "tools/mkimage/mkimage.h"

namespace mkimage {
namespace {

void print_region(const char* name, std::optional<uint32_t> from, std::optional<uint32_t> to) {
  if (!from || !to || *to < *from) {
    std::printf("  %-10s  (not in the link)\n", name);
    return;
  }
  std::printf("  %-10s  0x%08" PRIX32 "..0x%08" PRIX32 "  %9" PRIu32 " bytes\n", name, *from, *to,
              *to - *from);
}

}  // namespace

void print_summary(const options& o, const linked_image& image, size_t elf_size,
                   const payload& payload) {
  const std::vector<uint8_t>& stream = payload.stream;
  const linked_elf& elf = image.elf;
  const auto sym = [&](const char* n) { return elf.symbol(n); };
  const linked_section* rodata = elf.section(".rodata");
  const std::optional<uint32_t> messages =
      rodata && rodata->size ? std::optional(rodata->addr) : sym("payload_start");
  const std::optional<uint32_t> zero = sym("zero_area");
  const std::optional<uint32_t> stack = sym("stack_bottom");
  const std::optional<uint32_t> work = sym("work_area");

  // The table's size follows from lc and lp; a refused properties byte (or
  // no header at all, with --force) leaves it unknown.
  const std::optional<stream_header> h = parse_stream_header(stream);
  const bool known = h && h->properties < lzma_properties_limit;
  stream_props p{};
  lzma_split_properties(known ? h->properties : 0, &p);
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

}  // namespace mkimage
