// Boots of the real cross-compiled stub in the board simulator: whole boots
// to the kernel's first instruction, entry at the link address, and the
// stub's failure paths. Each image is made by corvane-mkimage once per test
// program and only when a test needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "tools/mkimage/lzma_stream.h"
#include "tests/lzma/lzma_streams.h"
#include "tests/lzma/packet_encoder.h"
#include "tests/system/boot_harness.h"

// The emulator keeps a few translation buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

namespace {

using namespace boot_harness;
namespace mm = memory_map;

// The size of the board's real kernel, for a payload of the same weight.
constexpr uint32_t kernel_sized = 8'068'337;
// Below cache_checked_size (262,144 against 1,048,576), so the property variants made at this size
// also boot with the cache check on.
constexpr uint32_t small_kernel = 256 * 1024;
// Up to this size a boot also runs the simulator's cache-discipline check,
// which hooks every store.
constexpr uint32_t cache_checked_size = 1024 * 1024;

// Built on the first call, so a run in which no test asks for an image makes no directory. All
// tests share the one instance, so image names must differ from each other.
workshop& shop() {
  static workshop w;
  return w;
}

// kernel.kernel may be shorter than kernel.unpacked_size: a stream with an end marker can promise
// more bytes than it gives.
struct made {
  boot_image image;
  kernel_facts kernel;
};

// The properties go both to the tool and into the expected facts from the same arguments, so the
// image and what the test expects of it cannot drift apart.
made with_mkimage(const std::string& name, const bytes& kernel, uint32_t lc, uint32_t lp,
                  uint32_t pb) {
  const std::vector<std::string> options{"--lc", std::to_string(lc), "--lp", std::to_string(lp),
                                         "--pb", std::to_string(pb)};
  return {shop().from_kernel(name, kernel, options),
          {kernel, static_cast<uint32_t>(kernel.size()), lc, lp, pb}};
}

// A stream no real compressor writes: every packet kind, for any lc/lp/pb
// (liblzma codes none with lc + lp above 4). With `promised_extra`, the
// header states that many bytes more than the packets give, and the stream
// ends with an end marker.
made with_packets(const std::string& name, packets::stream_params p, uint32_t promised_extra) {
  // The 600 bytes are spent on literals alone: 0 to 399 first, 400 and 401 between the matches,
  // 402 to 599 after them. The first 400 also give the matches their history, since one reaches
  // 300 bytes back.
  const bytes code = lzma_streams::mips_code(600);
  std::vector<packets::packet> list;
  for (size_t i = 0; i < 400; ++i) list.push_back(packets::literal(code[i]));
  // 273 is the longest match LZMA can code, and a repeat of 2 the shortest that is not a short
  // rep. The second match pushes the first one's distance to slot 1, from where rep(1, 12) takes
  // it up again. The literals right after matches make the decoder use its matched-literal coding.
  list.insert(list.end(), {packets::match(40, 99), packets::literal(code[400]),
                           packets::match(273, 300), packets::rep(1, 12), packets::short_rep(),
                           packets::rep(0, 2), packets::literal(code[401])});
  for (size_t i = 402; i < 600; ++i) list.push_back(packets::literal(code[i]));
  // The length exceeds the distance, so the copy reads bytes that it has itself just written. A
  // decoder that copied this as one block would give wrong output.
  list.push_back(packets::match(100, 7));
  if (promised_extra) list.push_back(packets::end_marker());
  bytes output;
  bytes stream = packets::encode_packets(p, list, &output);
  // The packets give 400 + 40 + 1 + 273 + 12 + 1 + 2 + 1 + 198 + 100 = 1028 bytes; with 1000
  // promised on top, the header states 2028.
  const uint32_t unpacked_size = static_cast<uint32_t>(output.size()) + promised_extra;
  // The output's length is known only once the packets are encoded, so a header that overstates it
  // takes a second pass over the same list.
  if (promised_extra) {
    p.size_field = unpacked_size;
    stream = packets::encode_packets(p, list, &output);
  }
  return {shop().from_payload(name, stream, true), {output, unpacked_size, p.lc, p.lp, p.pb}};
}

// The stream that corvane-mkimage makes of a little MIPS code, for
// the failure cases to damage.
const bytes& good_stream() {
  // The initialiser runs once. If it throws, the static stays uninitialised and the next caller
  // tries again, so each test that needs the stream reports the error itself.
  static const bytes stream = [] {
    std::string error;
    // Users of this stream state its facts by hand: 64 KiB unpacked, lc 1, lp 2, pb 2. A change to
    // the length or to the default options must be carried over to them.
    const auto s = mkimage::compress_kernel(lzma_streams::mips_code(64 * 1024),
                                            mkimage::compress_options{}, nullptr, &error);
    if (!s) throw std::runtime_error(error);
    return *s;
  }();
  return stream;
}

// Maps an image's name to the function that makes it. Building the map makes no image; the work is
// done when image_of calls an entry. The names are the ones that the test cases refer to.
const std::map<std::string, std::function<made()>>& recipes() {
  static const std::map<std::string, std::function<made()>> r{
      {"demo",
       [] {
         // No options are passed here, so 1, 2, 2 must be the properties that corvane-mkimage
         // chooses by itself.
         const bytes k = demo_kernel();
         return made{shop().from_kernel("demo", k), {k, static_cast<uint32_t>(k.size()), 1, 2, 2}};
       }},
      {"kernel_sized",
       [] { return with_mkimage("kernel_sized", lzma_streams::mips_code(kernel_sized), 1, 2, 2); }},
      {"lc0_lp0_pb0",
       [] { return with_mkimage("lc0_lp0_pb0", lzma_streams::mips_code(small_kernel), 0, 0, 0); }},
      {"lc3_lp0_pb2",
       [] { return with_mkimage("lc3_lp0_pb2", lzma_streams::mips_code(small_kernel), 3, 0, 2); }},
      {"lc0_lp4_pb4",
       [] { return with_mkimage("lc0_lp4_pb4", lzma_streams::mips_code(small_kernel), 0, 4, 4); }},
      {"lc8_lp4_pb4",
       [] {
         // The largest value of each property. They pack into the byte (4 * 5 + 4) * 9 + 8 = 224 =
         // 0xE0, the last valid one, and lc + lp = 12 gives the largest literal table the format
         // allows.
         packets::stream_params p;
         p.lc = 8, p.lp = 4, p.pb = 4;
         return with_packets("lc8_lp4_pb4", p, 0);
       }},
      {"end_marker_before_size",
       [] { return with_packets("end_marker_before_size", packets::stream_params{}, 1000); }},
      {"ignored_first_start_byte",
       [] {
         // The first byte of the range coder's input is shifted out unseen.
         bytes s = good_stream();
         // The header takes bytes 0 to 12: one of properties, four of dictionary size, eight of
         // unpacked size. Byte 13 is thus the first of the coded data.
         s[13] ^= 0xA5;
         // Must be the same call as in good_stream, since the boot is expected to give that kernel
         // back in spite of the changed byte.
         const bytes k = lzma_streams::mips_code(64 * 1024);
         return made{shop().from_payload("ignored_first_start_byte", s, true),
                     {k, static_cast<uint32_t>(k.size()), 1, 2, 2}};
       }},
      {"largest_kernel",
       [] {
         // Up to the link address exactly: the last byte the stub may write.
         bytes k(mm::max_unpacked_size, 0);
         // Code at the start, zeros for the rest, and a last byte unlike the zeros before it: a
         // decoder that let the run of zeros go one byte too far would not match.
         const bytes code = lzma_streams::mips_code(4096);
         std::copy(code.begin(), code.end(), k.begin());
         k.back() = 0x5A;
         return with_mkimage("largest_kernel", k, 1, 2, 2);
       }},
      {"kernel_1_byte", [] { return with_mkimage("kernel_1_byte", bytes{0x42}, 1, 2, 2); }},
      {"kernel_32_bytes",
       [] { return with_mkimage("kernel_32_bytes", lzma_streams::mips_code(32), 1, 2, 2); }},
      {"kernel_33_bytes",
       [] { return with_mkimage("kernel_33_bytes", lzma_streams::mips_code(33), 1, 2, 2); }},
  };
  return r;
}

// Makes the image on the first request and keeps it. The recipe runs before the insertion, so one
// that throws leaves no entry behind, and a name without a recipe throws from at(). References
// stay valid as more images are added, because map nodes do not move.
const made& image_of(const std::string& name) {
  static std::map<std::string, made> images;
  auto it = images.find(name);
  if (it == images.end()) it = images.emplace(name, recipes().at(name)()).first;
  return it->second;
}

// The base that the tests then adjust with their own arguments, entry or stop address. The failure
// cases pass the facts of the undamaged stream, so their budget covers a complete decoding.
sim::Config config_for(const kernel_facts& k) {
  sim::Config c;
  // The size of the probability table depends on lc + lp and not on pb, so the sum is all the
  // budget needs of the properties.
  c.budget = budget_for(k.unpacked_size, k.lc + k.lp);
  c.check_caches = k.unpacked_size <= cache_checked_size;
  return c;
}

// ---------------------------------------------------------------------------
// Whole boots, to the kernel's first instruction.

struct boot_case {
  // A key of recipes(). Several cases may name the same image, as the demo ones do, and it is
  // still made only once.
  std::string image;
  std::array<uint32_t, 4> args = sim::default_args;
  uint32_t status = sim::default_status;
  bool print_figures = false;
};

// Lets GoogleTest print a case by its image name in place of a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const boot_case& c) { return out << c.image; }

class successful_boot : public ::testing::TestWithParam<boot_case> {};

TEST_P(successful_boot, reaches_the_kernel_as_the_firmware_left_it) {
  const boot_case& c = GetParam();
  const made& m = image_of(c.image);
  sim::Config config = config_for(m.kernel);
  config.args = c.args;
  config.status = c.status;
  const boot_run run = boot(m.image, config);
  expect_successful_boot(run, m.image, mm::load_address, m.kernel, shop().stub());
  // Where the four arguments all differ, as in the second demo case, this also catches registers
  // swapped on the way to the kernel.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.result.handoff->gpr[sim::reg::a0 + i], c.args[i]);

  if (c.print_figures) {
    const sim::Phases& p = run.result.phases;
    // The phase is optional, and without it the figure is 0. The cast keeps the fraction; at the
    // stated goal of 84, the kernel-sized image may take 8,068,337 * 84, about 678 million
    // instructions.
    const double per_byte =
        p.decoding ? static_cast<double>(*p.decoding) / m.kernel.unpacked_size : 0;
    // The goals are printed for a reader to compare; no expectation here depends on them.
    std::printf(
        "figures: stub code %u bytes (goal <= 5344), messages %u bytes, raw image %zu bytes\n"
        "figures: decoding %llu instructions for %u bytes: %.2f per output byte (goal <= 84)\n"
        "figures: whole boot %llu instructions (before the first console byte %llu, after "
        "decoding %llu); %.0f emulated MIPS\n",
        shop().stub().code_size, shop().stub().messages_size, m.image.raw.size(),
        static_cast<unsigned long long>(p.decoding.value_or(0)), m.kernel.unpacked_size, per_byte,
        static_cast<unsigned long long>(run.result.instructions),
        static_cast<unsigned long long>(p.before_uart.value_or(0)),
        static_cast<unsigned long long>(p.after_decoding.value_or(0)), run.result.mips());
    // Puts the figures into the test report as well. The instruction count is 64 bits wide and the
    // property overload takes an int, so it goes in as text.
    RecordProperty("stub_code_bytes", static_cast<int>(shop().stub().code_size));
    RecordProperty("decoding_instructions_per_byte", std::to_string(per_byte));
    RecordProperty("boot_instructions", std::to_string(run.result.instructions));
  }
}

INSTANTIATE_TEST_SUITE_P(
    images, successful_boot,
    ::testing::Values(
        boot_case{"demo"},
        boot_case{"demo", {0, 0xFFFFFFFF, 0x80001000, 0x12345678}},
        // Status bits other than CU0 and the low five stay as they are.
        boot_case{"demo", sim::default_args, 0xA0C3FC1F},
        boot_case{"kernel_sized", sim::default_args, sim::default_status, true},
        boot_case{"lc0_lp0_pb0"}, boot_case{"lc3_lp0_pb2"}, boot_case{"lc0_lp4_pb4"},
        boot_case{"lc8_lp4_pb4"}, boot_case{"end_marker_before_size"},
        boot_case{"ignored_first_start_byte"}, boot_case{"largest_kernel"},
        boot_case{"kernel_1_byte"},
        boot_case{"kernel_32_bytes"}, boot_case{"kernel_33_bytes"}),
    [](const ::testing::TestParamInfo<boot_case>& info) {
      // Test names must be unique within the suite, and the demo image occurs more than once; the
      // index tells demo_0, demo_1 and demo_2 apart.
      return info.param.image + "_" + std::to_string(info.index);
    });

// The highest entry that works: the copy's source, as long as from the link
// address to the zero area, ends right at the link address.
uint32_t highest_entry(const boot_image& image) {
  // The copy is zero_area - link_address bytes long. If that were 0x6000, the highest entry would
  // lie 0x6000 below the link address; any higher and the source would run into its own
  // destination. A larger payload therefore lowers the bound.
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  return mm::link_address - (l.zero_area - mm::link_address);
}

// The entry is a function of the image because the bound depends on the raw image's size, which is
// known only once the image is made. The fixed addresses ignore the argument.
struct entry_case {
  std::string name;
  std::function<uint32_t(const boot_image&)> entry;
};

std::ostream& operator<<(std::ostream& out, const entry_case& c) { return out << c.name; }

// Shared by both entry suites, which boot different images, so the two bound cases come to
// different addresses in each. 0x80ABC124 lies 4 bytes past a multiple of 32, so the copy's source
// starts inside a cache line.
const entry_case entry_cases[] = {
    {"load_address", [](const boot_image&) { return mm::load_address; }},
    {"link_address", [](const boot_image&) { return mm::link_address; }},
    {"cached_segment_start", [](const boot_image&) { return 0x80000000u; }},
    {"load_address_plus_4", [](const boot_image&) { return mm::load_address + 4; }},
    {"mid_line", [](const boot_image&) { return 0x80ABC124u; }},
    {"below_the_bound", [](const boot_image& i) { return highest_entry(i) - 4; }},
    // The copy reads the last word below the link address.
    {"at_the_bound", [](const boot_image& i) { return highest_entry(i); }},
};

const auto entry_name = [](const ::testing::TestParamInfo<entry_case>& info) {
  return info.param.name;
};

// Whole boots from every kind of entry the stub admits.
class boot_entered_at : public ::testing::TestWithParam<entry_case> {};

TEST_P(boot_entered_at, reaches_the_kernel_the_same) {
  const made& m = image_of("lc3_lp0_pb2");
  const uint32_t entry = GetParam().entry(m.image);
  // MIPS fetches instructions only from word-aligned addresses. Some entries are computed from the
  // image's size, so this is checked before the boot and not left to end as a fetch fault.
  ASSERT_EQ(entry % 4, 0u);
  sim::Config config = config_for(m.kernel);
  config.at = entry;
  const boot_run run = boot(m.image, config);
  // Confirms that the board really started where the case asked; otherwise the boot could pass
  // without testing this entry.
  EXPECT_EQ(run.board->entry(), entry);
  expect_successful_boot(run, m.image, entry, m.kernel, shop().stub());
}

INSTANTIATE_TEST_SUITE_P(entries, boot_entered_at, ::testing::ValuesIn(entry_cases), entry_name);

// The entry routine's exit, stopped at the first instruction of boot_main.
class startup_exit : public ::testing::TestWithParam<entry_case> {};

// Stops the board before boot_main has run an instruction, so the registers and memory seen here
// are the entry routine's work alone.
TEST_P(startup_exit, enters_boot_main_with_a_clear_zero_area) {
  const made& m = image_of("demo");
  const uint32_t entry = GetParam().entry(m.image);
  sim::Config config = config_for(m.kernel);
  config.at = entry;
  config.args = {0, 0xFFFFFFFF, 0x00C0FFEE, 0x80000000};
  // The offset comes from the stub linked with an empty payload and holds for each image. It is
  // added to the link address, not to the entry, because the stub runs from its copy there by now.
  config.stop_at = mm::link_address + shop().stub().boot_main_offset;
  const boot_run run = boot(m.image, config);
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::stopped) << sim::summary(r);
  EXPECT_FALSE(r.handed_off);
  // The message after << is evaluated only when the expectation fails, and then the list has a
  // first element.
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  const sim::Registers& at = r.stop;
  EXPECT_EQ(at.pc, *config.stop_at);
  EXPECT_EQ(r.console, "") << "nothing is printed before boot_main";
  const layout l = layout_for(static_cast<uint32_t>(m.image.raw.size()));
  EXPECT_EQ(at.gpr[sim::reg::sp], l.initial_sp);
  // ra still holds what the position probe left, an address relative to where the image was
  // loaded. A linking call on the way to boot_main would have overwritten it.
  EXPECT_EQ(at.gpr[sim::reg::ra], entry + shop().stub().probe_target_offset);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(at.gpr[sim::reg::a0 + i], config.args[i]);
  // Compared with the values recorded at entry, since the entry routine must leave these registers
  // alone.
  for (unsigned n : {sim::reg::s0, sim::reg::s7, sim::reg::fp, sim::reg::gp, sim::reg::k0,
                     sim::reg::k1})
    EXPECT_EQ(at.gpr[n], r.entry.gpr[n]) << sim::reg_name(n);
  // Memory that nobody wrote holds the board's fill pattern, so zeros here show that the entry
  // routine cleared the area.
  EXPECT_EQ(run.board->read(l.zero_area, mm::zero_area_size), bytes(mm::zero_area_size, 0));
  expect_startup_done(run, m.image, entry);
}

INSTANTIATE_TEST_SUITE_P(entries, startup_exit, ::testing::ValuesIn(entry_cases), entry_name);

// Loaded in kuseg, the stub runs while ERL maps it straight to RAM; the
// fetch right after its Status write, which clears ERL, needs the TLB.
TEST(boot_entered_in_kuseg, faults_with_a_named_tlb_miss) {
  const made& m = image_of("demo");
  sim::Config config = config_for(m.kernel);
  config.at = 0;
  const boot_run run = boot(m.image, config);
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::fault) << sim::summary(r);
  ASSERT_TRUE(r.fault);
  EXPECT_EQ(r.fault->what, "TLB miss on fetch or load (a mapped address: the board sets up no TLB)");
  // The message covers fetches and loads alike; a fault address equal to the pc shows that it was
  // the fetch that missed.
  EXPECT_EQ(r.fault->address, r.fault->pc);
  // Straight-line code from the entry at 0, up to just past the Status write.
  EXPECT_EQ(r.instructions, r.fault->pc / 4);
  // Keeps the last write to coprocessor 0 register 12, which is Status. If that write stood at
  // 0x40, the fault would be at 0x44, after 17 instructions.
  std::optional<uint32_t> status_write;
  for (const sim::Event& e : r.events)
    if (e.kind == sim::EventKind::cp0_write && e.op == 12) status_write = e.pc;
  ASSERT_TRUE(status_write);
  EXPECT_EQ(r.fault->pc, *status_write + 4);
}

TEST(demo_kernel, prints_the_four_values_it_was_given) {
  const made& m = image_of("demo");
  sim::Config config = config_for(m.kernel);
  config.args = {0, 0xFFFFFFFF, 0x12345678, 0x80000000};
  // Lets the simulator go on past the hand-off, so the halt expected below is the kernel's own.
  config.run_kernel = true;
  const boot_run run = boot(m.image, config);
  // A halt inside the stub would give the same outcome, so the hand-off is checked separately.
  EXPECT_TRUE(run.result.handed_off);
  EXPECT_EQ(run.result.outcome, sim::Outcome::halted) << sim::summary(run.result);
  EXPECT_EQ(run.result.console,
            std::string(boot_messages) + "Demo kernel: a0=00000000 a1=ffffffff a2=12345678 a3=80000000\n\r");
}

// ---------------------------------------------------------------------------
// Failures: each ends in its messages and a halt inside the stub.

void set_size_field(bytes& s, uint64_t size) {
  // The unpacked size is little-endian in bytes 5 to 12, behind the properties byte and the
  // dictionary size. 0x1FFF001 becomes 01 F0 FF 01 00 00 00 00. The stream must hold at least 13
  // bytes.
  for (int i = 0; i < 8; ++i) s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// n must not exceed s.size(): the range is taken without a check.
bytes first(const bytes& s, size_t n) { return bytes(s.begin(), s.begin() + n); }

struct failure_case {
  std::string name;
  // Takes the stream by value, so the damage is done to a copy and the shared good stream stays
  // whole for the other cases.
  std::function<bytes(bytes)> damage;
  const char* console;
  bool decodes;  // the table is laid and the decoder runs
};

std::ostream& operator<<(std::ostream& out, const failure_case& c) { return out << c.name; }

class failed_boot : public ::testing::TestWithParam<failure_case> {};

TEST_P(failed_boot, halts_with_its_messages) {
  const failure_case& c = GetParam();
  const bytes stream = c.damage(good_stream());
  const boot_image image = shop().from_payload(c.name, stream, true);
  // The kernel's bytes are left empty because config_for reads only the size and the properties,
  // and a failed boot has no kernel to compare.
  const kernel_facts good{{}, 64 * 1024, 1, 2, 2};
  const boot_run run = boot(image, config_for(good));
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::halted) << sim::summary(r);
  EXPECT_FALSE(r.handed_off);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.console, c.console);
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  // The halt must lie in the stub's copy at the link address, not in the image at the load
  // address.
  EXPECT_GE(r.stop.pc, mm::link_address);
  EXPECT_LT(r.stop.pc, l.image_end) << "halted outside the stub";

  expect_startup_done(run, image, mm::load_address);
  // The one range belongs to the entry routine's copy of the stub; a second would mean that the
  // kernel area had been treated as ready to run.
  EXPECT_EQ(r.cache_ranges().size(), 1u) << "no cache maintenance over a kernel that failed";
  // If the stream is refused before decoding, both ends equal their starts, so the kernel area and
  // the work area must be untouched. Otherwise the decoder may write up to the promised 64 KiB and
  // the table for lc 1, lp 2.
  expect_writes_confined(run, image, mm::load_address,
                         c.decodes ? mm::load_address + good.unpacked_size : mm::load_address,
                         c.decodes ? l.stack_top + table_bytes(1, 2) : l.stack_top);
}

// 0xE1 = 225 = 9 * 5 * 5 is the first properties byte out of range. Payloads of 1 and 12 bytes
// keep a valid one but lack a whole size field, so the size is refused. With 13 bytes the header
// is complete and only decoding fails; 16 bytes hold 3 of the 5 that start the range coder.
INSTANTIATE_TEST_SUITE_P(
    streams, failed_boot,
    ::testing::Values(
        failure_case{"properties_0xE1", [](bytes s) { s[0] = 0xE1; return s; },
                     properties_refused, false},
        failure_case{"properties_0xFF", [](bytes s) { s[0] = 0xFF; return s; },
                     properties_refused, false},
        // A bad properties byte keeps its own message, whatever the size.
        failure_case{"properties_0xE1_size_0",
                     [](bytes s) { s[0] = 0xE1; set_size_field(s, 0); return s; },
                     properties_refused, false},
        failure_case{"size_0", [](bytes s) { set_size_field(s, 0); return s; }, size_refused,
                     false},
        failure_case{"size_0x1FFF001", [](bytes s) { set_size_field(s, 0x1FFF001); return s; },
                     size_refused, false},
        failure_case{"size_all_ones", [](bytes s) { set_size_field(s, ~0ull); return s; },
                     size_refused, false},
        failure_case{"payload_12_bytes", [](bytes s) { return first(s, 12); }, size_refused,
                     false},
        failure_case{"payload_1_byte", [](bytes s) { return first(s, 1); }, size_refused,
                     false},
        failure_case{"header_only", [](bytes s) { return first(s, 13); }, decoding_failed,
                     true},
        failure_case{"truncated_in_start_bytes", [](bytes s) { return first(s, 13 + 3); },
                     decoding_failed, true},
        failure_case{"truncated_in_middle", [](bytes s) { return first(s, s.size() / 2); },
                     decoding_failed, true},
        failure_case{"one_byte_short", [](bytes s) { return first(s, s.size() - 1); },
                     decoding_failed, true}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return info.param.name; });

// A flipped bit in the body of a kernel-sized stream: a data error, never a
// boot of wrong bytes, a fault or a stray write.
class flipped_bit : public ::testing::TestWithParam<double> {};

TEST_P(flipped_bit, ends_in_a_data_error) {
  bytes stream = good_stream();
  // Skips the 13-byte header and the first coded byte, which the decoder ignores: a flip there
  // would still boot.
  const size_t body = stream.size() - 14;
  // A fraction of 0.0 selects byte 14 and 1.0 the last byte, 14 + body - 1.
  const size_t at = 14 + static_cast<size_t>(GetParam() * (body - 1));
  stream[at] ^= 0x10;
  const boot_image image = shop().from_payload("flip_" + std::to_string(at), stream, true);
  const kernel_facts good{{}, 64 * 1024, 1, 2, 2};
  const boot_run run = boot(image, config_for(good));
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::halted) << "byte " << at << ": " << sim::summary(r);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.console, decoding_failed) << "byte " << at;
  expect_startup_done(run, image, mm::load_address);
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  // Damaged data may decode to wrong bytes before the error is found, but even those must stay
  // within the promised size and the table.
  expect_writes_confined(run, image, mm::load_address, mm::load_address + good.unpacked_size,
                         l.stack_top + table_bytes(1, 2));
}

INSTANTIATE_TEST_SUITE_P(body, flipped_bit, ::testing::Values(0.0, 0.001, 0.25, 0.5, 0.9, 1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // Test names cannot contain a decimal point, so the fraction is given
                           // in thousandths: 0.25 becomes at_250_per_mille.
                           return "at_" + std::to_string(static_cast<int>(info.param * 1000)) +
                                  "_per_mille";
                         });

// ---------------------------------------------------------------------------
// The boot image as the firmware and the tools see it.

TEST(boot_image_file, loads_at_the_load_address_and_reads_cleanly) {
  const made& m = image_of("demo");
  const bytes& f = m.image.file;
  // Offsets of a 32-bit ELF: the entry address is at 0x18, and the header is 0x34 bytes long, with
  // the one program header read right behind it.
  EXPECT_EQ(read_u32(f, 0x18), mm::load_address) << "entry";
  EXPECT_EQ(read_u32(f, 0x34 + 0x08), mm::load_address) << "segment address";
  EXPECT_EQ(read_u32(f, 0x34 + 0x0C), mm::load_address) << "segment physical address";
  // Equal file and memory sizes mean that the firmware has nothing to clear; the stub clears its
  // zero area itself.
  EXPECT_EQ(read_u32(f, 0x34 + 0x10), read_u32(f, 0x34 + 0x14)) << "nothing zero-filled";
  std::string output;
  EXPECT_EQ(shop().run({CORVANE_CROSS_PREFIX "readelf", "-a", "-W", m.image.path}, &output), 0);
  // readelf can warn and still exit with 0, so its text is searched too; run() collects stderr
  // along with stdout.
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

}  // namespace
