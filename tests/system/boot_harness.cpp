#include "tests/system/boot_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tools/mkimage/linked_elf.h"
#include "lzma/lzma.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace boot_harness {

namespace mm = memory_map;

namespace {

constexpr uint32_t line_mask = ~(mips::cache_line_size - 1);
// The core's cache operations and Status bit, restated here on purpose, as
// the simulator states them: the harness judges the stub, so a wrong number
// in arch/mips.h must not pass unnoticed.
constexpr uint8_t op_writeback_invalidate_d = 0x15;
constexpr uint8_t op_invalidate_i = 0x10;
constexpr uint32_t status_cu0 = 0x10000000;

using test_support::read_bytes;
using test_support::write_bytes;

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

}  // namespace

uint32_t read_u32(const bytes& b, size_t offset) {
  return b.at(offset) | b.at(offset + 1) << 8 | b.at(offset + 2) << 16 |
         static_cast<uint32_t>(b.at(offset + 3)) << 24;
}

layout layout_for(uint32_t raw_size) {
  layout l{};
  l.image_end = mm::link_address + raw_size;
  l.zero_area = ((l.image_end + mips::cache_line_size - 1) & line_mask) + mm::reserved_stretch;
  l.stack_top = l.zero_area + mm::zero_area_size + mm::stack_size;
  l.initial_sp = l.stack_top - mm::stack_top_gap;
  return l;
}

uint32_t table_bytes(uint32_t lc, uint32_t lp) { return 4 * probs_entry_count(lc, lp); }

workshop::workshop() {
  const std::string elf_path = CORVANE_STUB_DIR "/loader-empty.elf";
  const bytes file = read_bytes(elf_path);
  std::string error;
  const std::optional<mkimage::linked_elf> elf = mkimage::parse_linked_elf(file, &error);
  if (!elf) throw std::runtime_error(elf_path + ": " + error);
  const mkimage::linked_section* rodata = elf->section(".rodata");
  const uint32_t payload_start = elf->symbol("payload_start").value();
  const uint32_t messages = rodata ? rodata->addr : payload_start;
  stub_.code_size = messages - mm::link_address;
  stub_.messages_size = payload_start - messages;
  stub_.probe_target_offset = elf->symbol("probe_target").value() - mm::link_address;
  stub_.boot_main_offset = elf->symbol("boot_main").value() - mm::link_address;
}

int workshop::run(const std::vector<std::string>& argv, std::string* output) {
  const test_support::process_result r = test_support::run_process(argv);
  *output = r.out + r.err;
  return r.code;
}

boot_image workshop::finish(const std::string& name, const std::vector<std::string>& argv) {
  std::string output;
  if (run(argv, &output) != 0)
    throw std::runtime_error("corvane-mkimage for " + name + ": " + output);
  boot_image image;
  image.path = argv.at(argv.size() - 1);
  image.file = read_bytes(image.path);
  // The one program header: file offset and size of the segment.
  const uint32_t offset = read_u32(image.file, 0x34 + 0x04);
  const uint32_t size = read_u32(image.file, 0x34 + 0x10);
  image.raw.assign(image.file.begin() + offset, image.file.begin() + offset + size);
  return image;
}

boot_image workshop::from_kernel(const std::string& name, const bytes& kernel,
                                 const std::vector<std::string>& options) {
  const std::string kernel_path = dir() + "/" + name + ".kernel";
  write_bytes(kernel_path, kernel);
  std::vector<std::string> argv{CORVANE_MKIMAGE};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {kernel_path, "-o", dir() + "/" + name + ".elf"});
  return finish(name, argv);
}

boot_image workshop::from_payload(const std::string& name, const bytes& stream, bool force) {
  const std::string stream_path = dir() + "/" + name + ".lzma";
  write_bytes(stream_path, stream);
  std::vector<std::string> argv{CORVANE_MKIMAGE, "--payload", stream_path};
  if (force) argv.push_back("--force");
  argv.insert(argv.end(), {"-o", dir() + "/" + name + ".elf"});
  return finish(name, argv);
}

bytes demo_kernel() { return read_bytes(CORVANE_DEMO_KERNEL); }

boot_run boot(const boot_image& image, const sim::Config& config) {
  boot_run r;
  r.board = std::make_unique<sim::Board>(config);
  // A load error is recorded as a test failure and the board comes back without having run, so the
  // result keeps its defaults.
  if (const sim::LoadError error = r.board->load_elf(image.file)) {
    ADD_FAILURE() << image.path << ": " << *error;
    return r;
  }
  r.result = r.board->run();
  return r;
}

// The limit grows with the output and the table size. For 1 MiB unpacked and lc + lp = 3 it is
// 209715200 + 20000000 + 8 * 6144 = 229764352 instructions. The 64-bit literals keep the products
// from wrapping at 32 bits.
uint64_t budget_for(uint32_t unpacked_size, uint32_t lc_plus_lp) {
  // Generous per output byte, plus the copy, the cache loops and the table.
  return 200ull * unpacked_size + 20'000'000ull + 8ull * (768u << lc_plus_lp);
}

void expect_writes_confined(const boot_run& run, const boot_image& image, uint32_t entry,
                            uint32_t kernel_end, uint32_t work_end) {
  const sim::Board& board = *run.board;
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  struct region {
    uint32_t from, to;
    const char* what;
  };
  // Entered anywhere but the link address, the copy fills the reserved
  // stretch with what lay behind the firmware's copy: the same pattern, the
  // displacement being a multiple of 4.
  std::vector<region> written{
      {entry, entry + static_cast<uint32_t>(image.raw.size()), "the loaded image"},
      {mm::load_address, std::max(kernel_end, mm::load_address), "the kernel"},
      {mm::link_address, l.image_end, "the link copy"},
      {l.zero_area, l.stack_top - mm::stack_top_gap, "the zero area and the stack"},
      {l.stack_top, std::max(work_end, l.stack_top), "the work area"},
  };
  std::sort(written.begin(), written.end(),
            [](const region& a, const region& b) { return a.from < b.from; });
  // Everything between the regions, from the bottom of RAM to its top.
  uint32_t cursor = 0x80000000;
  const char* below = "the bottom of RAM";
  const auto untouched = [&](uint32_t to, const char* above) {
    if (to <= cursor) return;
    const std::optional<uint32_t> at = board.first_unfilled(cursor, to - cursor);
    EXPECT_FALSE(at) << "written at " << hex(at.value_or(0)) << ", between " << below << " and "
                     << above;
  };
  for (const region& r : written) {
    untouched(r.from, r.what);
    if (r.to > cursor) {
      cursor = r.to;
      below = r.what;
    }
  }
  untouched(0x80000000u + board.ram_bytes(), "the top of RAM");
}

void expect_startup_done(const boot_run& run, const boot_image& image, uint32_t entry) {
  const sim::Result& r = run.result;
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  const sim::Registers& last = r.handoff ? *r.handoff : r.stop;
  EXPECT_EQ(last.status, (r.entry.status | status_cu0) & ~0x1Fu);

  // Coprocessor 0 in this order, before anything else happens.
  struct cp0_step {
    sim::EventKind kind;
    uint8_t reg;
    uint32_t value;
  };
  const uint32_t status = (r.entry.status | status_cu0) & ~0x1Fu;
  const std::vector<cp0_step> expected{
      {sim::EventKind::cp0_write, 18, 0},      {sim::EventKind::cp0_write, 19, 0},
      {sim::EventKind::cp0_write, 13, 0},      {sim::EventKind::cp0_write, 12, status},
      {sim::EventKind::ehb, 0, 0},             {sim::EventKind::cp0_write, 9, 0},
      {sim::EventKind::cp0_write, 11, 0},      {sim::EventKind::ehb, 0, 0}};
  std::vector<const sim::Event*> cp0;
  for (const sim::Event& e : r.events)
    if (e.kind == sim::EventKind::cp0_write || e.kind == sim::EventKind::ehb) cp0.push_back(&e);
  ASSERT_EQ(cp0.size(), expected.size()) << "coprocessor-0 writes and hazard barriers";
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("coprocessor-0 step " + std::to_string(i));
    EXPECT_EQ(&r.events.at(i), cp0[i]) << "not among the first events";
    EXPECT_EQ(cp0[i]->kind, expected[i].kind);
    if (expected[i].kind == sim::EventKind::cp0_write) {
      EXPECT_EQ(cp0[i]->op, expected[i].reg);
      EXPECT_EQ(cp0[i]->sel, 0);
      EXPECT_EQ(cp0[i]->value, expected[i].value);
    }
  }

  // The link copy holds the loaded image byte for byte.
  EXPECT_TRUE(run.board->read(mm::link_address, image.raw.size()) == image.raw)
      << "the link copy differs from the loaded image";

  // The relocation's cache operations cover every line of the copy, then one
  // barrier; none of it when entered at the link address.
  size_t last_copy_op = 0;
  bool copy_ops = false;
  size_t syncs = 0, sync_at = 0;
  for (size_t i = 0; i < r.events.size(); ++i) {
    const sim::Event& e = r.events[i];
    if (e.kind == sim::EventKind::cache && e.address >= mm::link_address) {
      last_copy_op = i;
      copy_ops = true;
    }
    if (e.kind == sim::EventKind::sync) {
      ++syncs;
      sync_at = i;
    }
  }
  const std::vector<sim::CacheRange> ranges = r.cache_ranges();
  if (entry == mm::link_address) {
    EXPECT_FALSE(copy_ops) << "cache operations over the stub at the link address";
    EXPECT_EQ(syncs, 0u);
  } else {
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0].ops, (std::vector<uint8_t>{op_writeback_invalidate_d, op_invalidate_i}));
    EXPECT_EQ(ranges[0].first, mm::link_address);
    EXPECT_EQ(ranges[0].last, l.zero_area - mips::cache_line_size);
    EXPECT_EQ(ranges[0].lines, (l.zero_area - mm::link_address) / mips::cache_line_size);
    EXPECT_EQ(syncs, 1u);
    EXPECT_EQ(sync_at, last_copy_op + 1) << "the barrier follows the relocation's last line";
  }
}

void expect_successful_boot(const boot_run& run, const boot_image& image, uint32_t entry,
                            const kernel_facts& k, const stub_facts& stub) {
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::handed_off)
      << sim::outcome_name(r.outcome) << "\n" << sim::summary(r);
  ASSERT_TRUE(r.handoff);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.console, boot_messages);
  EXPECT_TRUE(run.board->read(mm::load_address, k.kernel.size()) == k.kernel)
      << "the kernel's bytes";

  // The registers at the kernel's first instruction.
  namespace reg = sim::reg;
  const sim::Registers& h = *r.handoff;
  EXPECT_EQ(h.pc, mm::load_address);
  for (unsigned n : {reg::a0, reg::a1, reg::a2, reg::a3, reg::s0, reg::s1, reg::s2, reg::s3,
                     reg::s4, reg::s5, reg::s6, reg::s7, reg::fp, reg::gp, reg::k0, reg::k1})
    EXPECT_EQ(h.gpr[n], r.entry.gpr[n]) << sim::reg_name(n) << " is not the firmware's";
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  EXPECT_EQ(h.gpr[reg::t9], mm::load_address);
  EXPECT_EQ(h.gpr[reg::sp], l.initial_sp);
  EXPECT_EQ(h.gpr[reg::ra], entry + stub.probe_target_offset);

  expect_startup_done(run, image, entry);

  // The hand-off's cache operations: every line of the kernel, no barrier
  // after them.
  const std::vector<sim::CacheRange> ranges = r.cache_ranges();
  ASSERT_FALSE(ranges.empty());
  const sim::CacheRange& kernel = ranges.back();
  const uint32_t first = mm::load_address & line_mask;
  const uint32_t last = (mm::load_address + k.unpacked_size - 1) & line_mask;
  EXPECT_EQ(kernel.ops, (std::vector<uint8_t>{op_writeback_invalidate_d, op_invalidate_i}));
  EXPECT_EQ(kernel.first, first);
  EXPECT_EQ(kernel.last, last);
  EXPECT_EQ(kernel.lines, (last - first) / mips::cache_line_size + 1);
  EXPECT_EQ(ranges.size(), entry == mm::link_address ? 1u : 2u);
  bool in_kernel_ops = false;
  for (const sim::Event& e : r.events) {
    if (e.kind == sim::EventKind::cache && e.address < mm::link_address) in_kernel_ops = true;
    if (in_kernel_ops) {
      EXPECT_NE(e.kind, sim::EventKind::sync) << "a barrier after the kernel's lines";
    }
  }

  // The globals as the boot leaves them.
  const bytes zero = run.board->read(l.zero_area, mm::zero_area_size);
  ASSERT_EQ(zero.size(), mm::zero_area_size);
  const uint32_t remaining = read_u32(zero, 0x00), next = read_u32(zero, 0x04);
  EXPECT_EQ(next + remaining, l.image_end) << "the payload cursor";
  const bytes header = run.board->read(next - 13, 13);
  EXPECT_EQ(read_u32(header, 5), k.unpacked_size) << "the cursor stands behind the header";
  EXPECT_EQ(read_u32(zero, 0x08), k.lc);
  EXPECT_EQ(read_u32(zero, 0x0C), k.lp);
  EXPECT_EQ(read_u32(zero, 0x10), k.pb);
  EXPECT_EQ(read_u32(zero, 0x14), l.stack_top) << "the table at the work area";
  EXPECT_EQ(read_u32(zero, 0x18), k.unpacked_size);
  EXPECT_EQ(read_u32(zero, 0x1C), mm::load_address);

  expect_writes_confined(run, image, entry, mm::load_address + k.unpacked_size,
                         l.stack_top + table_bytes(k.lc, k.lp));
}

}  // namespace boot_harness
