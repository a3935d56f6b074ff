// corvane-mkimage as a user runs it: usage errors, refusals that leave no
// file behind, --force, and the image it makes checked against an
// independent link of the same stub and stream and against readelf.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/mkimage/lzma_stream.h"
#include "tests/support/tool_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tool_test;

// The path of the program under test and the folder holding corvane-stub.o and loader.ld, both set
// as macros at build time.
const std::string tool = CORVANE_MKIMAGE;
const std::string stub_dir = CORVANE_STUB_DIR;

// Tests that need a successful link skip themselves when this is false; usage and kernel refusals
// are tested either way.
bool stub_built() {
  return fs::exists(fs::path(stub_dir) / "corvane-stub.o") && fs::exists(fs::path(stub_dir) / "loader.ld");
}

class mkimage_tool : public tool_dir {
 protected:
  result mkimage(const std::vector<std::string>& args) { return run_program(tool, args); }
};

std::vector<uint8_t> sample_kernel(size_t size) {
  std::vector<uint8_t> k(size);
  uint32_t x = 7;
  for (size_t i = 0; i < size; ++i) {
    // The top three bits decide: 0 to 4, five cases in eight, give a letter of "kernel" by
    // position, the rest a noise byte. The data therefore compresses, but not to almost nothing,
    // and is the same on every run.
    x = x * 1664525u + 1013904223u;
    k[i] = (x >> 29) < 5 ? static_cast<uint8_t>("kernel"[i % 6]) : static_cast<uint8_t>(x >> 16);
  }
  return k;
}

uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
  // The highest byte is widened to unsigned first; as an int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16 | uint32_t{f.at(at + 3)} << 24;
}

// The raw image inside a boot ELF: p_filesz bytes from p_offset.
std::vector<uint8_t> raw_of(const std::vector<uint8_t>& elf) {
  // le32 throws if the file is too short for the program header, but the range below is unchecked
  // and relies on the offset and size found there.
  const uint32_t offset = le32(elf, 0x38), size = le32(elf, 0x44);
  return {elf.begin() + offset, elf.begin() + offset + size};
}

// The payload inside a raw image, from its start as the summary gives it.
std::vector<uint8_t> payload_of(const std::string& summary, const std::vector<uint8_t>& raw) {
  const size_t at = summary.find("payload     0x");
  if (at == std::string::npos) return {};
  // The number starts 12 characters into the match, after "payload" and five spaces, and is ten
  // characters long with its 0x. Subtracting the link address gives an offset: 0x82001400 would
  // become 0x1400. An address below the link address wraps to a huge value, which the next check
  // turns into an empty result.
  const uint32_t start = std::stoul(summary.substr(at + 12, 10), nullptr, 16) - 0x82000000;
  if (start > raw.size()) return {};
  return {raw.begin() + start, raw.end()};
}

bool ends_with(const std::vector<uint8_t>& raw, const std::vector<uint8_t>& tail) {
  // The length is compared first, since the backward comparison would otherwise run off the front
  // of a shorter raw image.
  return raw.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), raw.rbegin());
}

TEST_F(mkimage_tool, usage_errors_exit_64) {
  write_bytes(at("k"), sample_kernel(100));
  write_bytes(at("s.lzma"), sample_kernel(100));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "give a KERNEL or --payload"},
      {{"k"}, "no output file"},
      {{"-o", "out.elf"}, "give a KERNEL or --payload"},
      {{"k", "--payload", "s.lzma", "-o", "out.elf"}, "not both"},
      {{"k", "k", "-o", "out.elf"}, "more than one KERNEL"},
      {{"k", "-o"}, "-o needs a value"},
      {{"k", "-o", "out.elf", "--frobnicate"}, "unknown option --frobnicate"},
      {{"k", "-o", "out.elf", "--lc", "9"}, "--lc 9: must be a number from 0 to 8"},
      {{"k", "-o", "out.elf", "--lc=9"}, "--lc 9: must be a number from 0 to 8"},
      // One number grammar: a leading zero is no octal, a blank no number.
      {{"k", "-o", "out.elf", "--lc", "010"}, "--lc 010: must be a number from 0 to 8"},
      {{"k", "-o", "out.elf", "--lc", " 1"}, "--lc  1: must be"},
      {{"k", "-o", "out.elf", "--dict", "0x"}, "--dict 0x: must be"},
      {{"-o", "out.elf", "--", "k", "-k"}, "more than one KERNEL"},
      {{"k", "-o", "out.elf", "--lp", "-1"}, "--lp -1"},
      {{"k", "-o", "out.elf", "--pb", "5"}, "--pb 5"},
      {{"k", "-o", "out.elf", "--lc", "3", "--lp", "2"}, "liblzma needs lc + lp <= 4"},
      {{"k", "-o", "out.elf", "--lc", "8", "--lp", "0"}, "liblzma needs lc + lp <= 4"},
      {{"k", "-o", "out.elf", "--dict", "4095"}, "--dict 4095"},
      {{"k", "-o", "out.elf", "--dict", "2GiB"}, "--dict 2GiB"},
      {{"k", "-o", "out.elf", "--preset", "10"}, "--preset 10"},
      {{"k", "-o", "out.elf", "--force"}, "--force applies to --payload only"},
      {{"--payload", "s.lzma", "-o", "out.elf", "--lc", "0"}, "not to --payload"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const result r = mkimage(c.args);
    EXPECT_EQ(r.code, 64) << line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find("usage: corvane-mkimage"), std::string::npos) << line;
  }
  EXPECT_EQ(files(), (std::set<std::string>{"k", "s.lzma"}));

  const result help = mkimage({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: corvane-mkimage"), std::string::npos);
  for (const char* text : {"--payload", "--opt=value", "Numbers are decimal, or hex after 0x",
                           "Exit status: 0 done; 1 failed", "64 usage error", "65 input refused",
                           "dies by that signal"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// Numbers are decimal or 0x hex, written --opt N or --opt=N.
TEST_F(mkimage_tool, numbers_are_decimal_or_hex) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(3000));
  const struct {
    std::vector<std::string> options;
    const char* summary;
  } cases[] = {
      {{"--dict", "0100000"}, "dictionary 100000 bytes"},
      {{"--dict=0x10000"}, "dictionary 65536 bytes"},
      {{"--dict", "64KiB"}, "dictionary 65536 bytes"},
      {{"--lc=0", "--lp", "0x0", "--pb", "04"}, "lc 0, lp 0, pb 4,"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"k", "-o", "out.elf"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const result r = mkimage(args);
    EXPECT_EQ(r.code, 0) << c.summary << "\n" << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
  }
}

TEST_F(mkimage_tool, refused_kernels_leave_no_file_and_keep_an_old_output) {
  write_bytes(at("empty"), {});
  {
    std::ofstream(at("huge"));
    fs::resize_file(at("huge"), 0x1FFF001);
  }
  write_bytes(at("old.elf"), {'o', 'l', 'd'});
  const struct {
    const char* kernel;
    int code;
    const char* message;
  } cases[] = {
      {"empty", 65, "empty: the kernel is empty"},
      {"huge", 65, "huge: the kernel is larger than 0x1FFF000 bytes"},
      {"missing", 1, "cannot read missing: No such file"},
  };
  for (const auto& c : cases) {
    for (const char* out : {"new.elf", "old.elf"}) {
      const result r = mkimage({c.kernel, "-o", out});
      EXPECT_EQ(r.code, c.code) << c.kernel;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.kernel << "\n" << r.err;
    }
  }
  EXPECT_EQ(files(), (std::set<std::string>{"empty", "huge", "old.elf"}));
  EXPECT_EQ(read_text(at("old.elf")), "old");
}

// Bad streams: each refused with its message; with --force, embedded as it
// is at the image's end.
TEST_F(mkimage_tool, bad_streams_are_refused_and_embedded_with_force) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(30000));
  const result made = mkimage({"k", "-o", "good.elf"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::vector<uint8_t> good = payload_of(made.out, raw_of(read_bytes(at("good.elf"))));
  ASSERT_GT(good.size(), 13u);
  fs::remove(at("good.elf"));

  // A good ready stream goes in as it is, and needs no --force.
  write_bytes(at("good.lzma"), good);
  const result as_is = mkimage({"--payload", "good.lzma", "-o", "as-is.elf"});
  EXPECT_EQ(as_is.code, 0) << as_is.err;
  EXPECT_EQ(payload_of(as_is.out, raw_of(read_bytes(at("as-is.elf")))), good);
  fs::remove(at("as-is.elf"));

  const auto with = [&](size_t i, uint8_t v) { auto s = good; s[i] = v; return s; };
  const auto sized = [&](uint64_t n) {
    auto s = good;
    for (int i = 0; i < 8; ++i) s[5 + i] = static_cast<uint8_t>(n >> (8 * i));
    return s;
  };
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    const char* message;
  } cases[] = {
      {"short.lzma", std::vector<uint8_t>(good.begin(), good.begin() + 12), "shorter than its 13-byte header"},
      {"e1.lzma", with(0, 0xE1), "properties byte 0xE1"},
      {"ff.lzma", with(0, 0xFF), "properties byte 0xFF"},
      {"size0.lzma", sized(0), "unpacked size 0x0 is outside 1..0x1FFF000"},
      {"sizebig.lzma", sized(0x1FFF001), "unpacked size 0x1FFF001 is outside"},
      {"sizeones.lzma", sized(~0ull),
       "its size is unstated, and liblzma cannot decode it up to an end marker"},
      {"cut.lzma", std::vector<uint8_t>(good.begin(), good.end() - 1), "data error"},
      {"flip.lzma", flipped, "data error"},
  };
  std::set<std::string> inputs{"k", "good.lzma"};
  for (const auto& c : cases) {
    write_bytes(at(c.name), c.stream);
    inputs.insert(c.name);
    const result r = mkimage({"--payload", c.name, "-o", "out.elf"});
    EXPECT_EQ(r.code, 65) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << c.name;
    EXPECT_EQ(files(), inputs) << c.name;

    const result forced = mkimage({"--payload", c.name, "-o", "out.elf", "--force"});
    EXPECT_EQ(forced.code, 0) << c.name << "\n" << forced.err;
    EXPECT_NE(forced.err.find(c.message), std::string::npos) << c.name;
    EXPECT_TRUE(ends_with(raw_of(read_bytes(at("out.elf"))), c.stream)) << c.name;
    fs::remove(at("out.elf"));
  }
  EXPECT_EQ(files(), inputs);
}

// The image: the raw image equals the link of the same stub and stream done
// here by hand, ends with the stream, reads in readelf without a warning,
// and comes out byte for byte the same every time.
TEST_F(mkimage_tool, image_is_the_linked_loader_wrapped) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  const std::vector<uint8_t> kernel = sample_kernel(120000);
  write_bytes(at("k"), kernel);
  const result first = mkimage({"k", "-o", "a.elf"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "") << "nothing on stderr when it is no terminal";
  for (const char* line : {"code ", "messages ", "payload ", "reserved ", "zero area ", "stack ",
                           "work area ", "board memory: physical 0x00001000..", "ratio "})
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
  ASSERT_EQ(mkimage({"k", "-o", "b.elf"}).code, 0);
  const std::vector<uint8_t> a = read_bytes(at("a.elf"));
  EXPECT_EQ(a, read_bytes(at("b.elf"))) << "the same kernel must give the same image";

  const std::vector<uint8_t> raw = raw_of(a);
  const std::vector<uint8_t> stream = payload_of(first.out, raw);
  ASSERT_GT(stream.size(), 13u);
  EXPECT_EQ(stream[0], 0x6D);
  EXPECT_EQ(le32(stream, 5), kernel.size());

  // The same link by hand, with the cross tools directly; objcopy takes the
  // raw image from it.
  const std::string stub = (fs::path(stub_dir) / "corvane-stub.o").string();
  const std::string script = (fs::path(stub_dir) / "loader.ld").string();
  write_bytes(at("payload.bin"), stream);
  ASSERT_EQ(run_program(CORVANE_CROSS_PREFIX "objcopy",
                        {"-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips",
                         "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                         "payload.bin", "payload.o"}).code, 0);
  ASSERT_EQ(run_program(CORVANE_CROSS_PREFIX "ld", {"-T", script, stub, "payload.o", "-o", "loader.elf"}).code, 0);
  ASSERT_EQ(run_program(CORVANE_CROSS_PREFIX "objcopy", {"-O", "binary", "loader.elf", "loader.bin"}).code, 0);
  EXPECT_EQ(raw, read_bytes(at("loader.bin"))) << "the raw image is not the linked loader";

  const result re = run_program(CORVANE_CROSS_PREFIX "readelf", {"-a", "a.elf"});
  EXPECT_EQ(re.code, 0);
  for (const std::string& text : {re.out, re.err})
    for (const char* bad : {"Warning", "Error", "warning", "error"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in readelf's output:\n" << text;
  EXPECT_NE(re.out.find("GLOBAL DEFAULT    1 startup"), std::string::npos) << re.out;
}

// The firmware's copy of a larger image would reach the link address and be
// overwritten by the entry's own copy: refused, --force or not.
TEST_F(mkimage_tool, an_image_that_reaches_the_link_address_is_refused) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  // 16 bytes below the limit, so the stream alone would fit and it is the loader in front of it
  // that makes the image too large.
  std::vector<uint8_t> stream(0x1FFF000 - 16, 0);
  stream[0] = 0x6D;
  // With 0x6D before it, this gives a header without a fault, unpacked size 100. The zero body is
  // no real stream, so --force is passed to get beyond the stream check to the size check.
  stream[5] = 100;
  write_bytes(at("big.lzma"), stream);
  const result r = mkimage({"--payload", "big.lzma", "-o", "out.elf", "--force"});
  EXPECT_EQ(r.code, 65);
  EXPECT_NE(r.err.find("more than the 0x1FFF000 between the load and the link address"),
            std::string::npos) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"big.lzma"}));
}

// On a terminal the compression shows how far it has come, and the line is
// cleared before the summary.
TEST_F(mkimage_tool, progress_shows_on_a_terminal) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(1 << 20));
  const result r = run_program(tool, {"k", "-o", "out.elf"}, /*terminal=*/true);
  const std::string& screen = r.out;
  EXPECT_EQ(r.code, 0) << screen;
  EXPECT_NE(screen.find("\rcompressing: 100% of 1048576 bytes\r\033[K"), std::string::npos) << screen;
  EXPECT_LT(screen.find("compressing:"), screen.find("layout at the link address"));
}

// Refused before any work, with exit 64: an output that is an input under
// any name (the same device and inode), or that exists and is not a regular
// file. Nothing on disk changes.
TEST_F(mkimage_tool, an_output_that_is_an_input_or_no_regular_file_is_refused) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(2000));
  write_bytes(at("s.lzma"), sample_kernel(100));
  // A copy of the stub, so that a fault cannot replace the build's own.
  fs::create_directory(at("stub"));
  for (const char* f : {"corvane-stub.o", "loader.ld"})
    fs::copy_file(fs::path(stub_dir) / f, at("stub") / f);
  fs::create_symlink("k", at("link-to-k"));
  fs::create_symlink("link-to-k", at("link-to-link"));
  fs::create_hard_link(at("k"), at("hard-k"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", at("link-to-fifo"));
  fs::create_directory(at("dir"));
  // A device node of our own (the null device's numbers), where allowed.
  const bool device = ::mknod(at("dev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"k", "-o", "k"}, "the output k is the input k: refused"},
      {{"k", "-o", "./k"}, "the output ./k is the input k"},
      {{"k", "-o", "link-to-k"}, "the output link-to-k is the input k"},
      {{"k", "-o", "link-to-link"}, "the output link-to-link is the input k"},
      {{"k", "-o", "hard-k"}, "the output hard-k is the input k"},
      {{"link-to-k", "-o", "hard-k"}, "the output hard-k is the input link-to-k"},
      {{"--payload", "s.lzma", "-o", "s.lzma", "--force"}, "the output s.lzma is the input s.lzma"},
      {{"k", "--stub-dir", "stub", "-o", "stub/loader.ld"}, "is the input"},
      {{"k", "--stub-dir", "stub", "-o", "stub/corvane-stub.o"}, "is the input"},
      {{"k", "-o", "fifo"}, "fifo is a FIFO: only a regular file is replaced"},
      {{"k", "-o", "link-to-fifo"}, "link-to-fifo (through its link, fifo) is a FIFO"},
      {{"k", "-o", "dir"}, "dir is a directory"},
      {{"k", "-o", "dev"}, device ? "dev is a character device" : nullptr},
  };
  const auto before = files();
  for (const auto& c : cases) {
    if (!c.message) continue;
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const result r = mkimage(c.args);
    EXPECT_EQ(r.code, 64) << line;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(files(), before) << line;
  }
  EXPECT_EQ(read_bytes(at("k")), sample_kernel(2000));
  EXPECT_EQ(fs::read_symlink(at("link-to-k")), "k");
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(at("dev")));
  }
  EXPECT_EQ(read_bytes(at("stub/loader.ld")), read_bytes(fs::path(stub_dir) / "loader.ld"));
}

// A symbolic link as the output stays as it is; the file it leads to (which
// may not exist yet) is what gets replaced, through any chain of links.
TEST_F(mkimage_tool, a_symlink_output_is_followed_and_its_target_replaced) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(2000));
  fs::create_directory(at("sub"));
  write_bytes(at("old.elf"), {'o', 'l', 'd'});
  fs::create_symlink("old.elf", at("link"));
  fs::create_symlink("../new.elf", at("sub/dangling"));
  fs::create_symlink("link", at("chain"));
  fs::create_symlink(at("abs.elf"), at("absolute"));
  fs::create_symlink("loop", at("loop"));

  const struct {
    const char* output;
    const char* target;
  } cases[] = {
      {"link", "old.elf"}, {"sub/dangling", "new.elf"}, {"chain", "old.elf"},
      {"absolute", "abs.elf"},
  };
  for (const auto& c : cases) {
    const auto links = fs::read_symlink(at(c.output));
    const result r = mkimage({"k", "-o", c.output});
    ASSERT_EQ(r.code, 0) << c.output << "\n" << r.err;
    EXPECT_TRUE(fs::is_symlink(at(c.output))) << c.output;
    EXPECT_EQ(fs::read_symlink(at(c.output)), links) << c.output;
    const std::vector<uint8_t> image = read_bytes(at(c.target));
    ASSERT_GE(image.size(), 4u) << c.target;
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "\x7F" "ELF") << c.output;
    fs::remove(at(c.target));
    if (std::string(c.target) == "old.elf") write_bytes(at("old.elf"), {'o', 'l', 'd'});
  }
  const result loop = mkimage({"k", "-o", "loop"});
  EXPECT_EQ(loop.code, 64);
  EXPECT_NE(loop.err.find("loop: Too many levels of symbolic links"), std::string::npos) << loop.err;
  EXPECT_EQ(files(), (std::set<std::string>{"k", "sub", "old.elf", "link", "chain", "absolute",
                                            "loop"}));
}

// An empty payload is no object for objcopy; with --force it is embedded
// all the same (the board then halts with its size message).
TEST_F(mkimage_tool, an_empty_payload_is_refused_or_embedded_with_force) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("empty"), {});
  const result refused = mkimage({"--payload", "empty", "-o", "out.elf"});
  EXPECT_EQ(refused.code, 65);
  EXPECT_NE(refused.err.find("0 bytes long, shorter than its 13-byte header"), std::string::npos)
      << refused.err;
  const result forced = mkimage({"--payload", "empty", "-o", "out.elf", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(forced.err.find("embedded anyway: the stream is 0 bytes long"), std::string::npos);
  EXPECT_NE(forced.out.find("stream: 0 bytes, shorter than its header"), std::string::npos);
  const std::vector<uint8_t> raw = raw_of(read_bytes(at("out.elf")));
  const size_t at_payload = forced.out.find("payload     0x");
  ASSERT_NE(at_payload, std::string::npos) << forced.out;
  EXPECT_EQ(std::stoul(forced.out.substr(at_payload + 12, 10), nullptr, 16) - 0x82000000,
            raw.size()) << "the payload starts where the image ends";
}

// The stream with the size written into its header, given the stream as
// made and the size.
std::vector<uint8_t> with_size(std::vector<uint8_t> stream, uint64_t size) {
  for (int i = 0; i < 8; ++i) stream.at(5 + i) = static_cast<uint8_t>(size >> (8 * i));
  return stream;
}

// What xz --format=lzma writes (size unstated, an end marker) goes in with
// the size liblzma decodes stated in its header, the end marker behind the
// last byte; a stream whose end marker comes before the stated size, which
// the board boots and liblzma does not, goes in with a line saying so.
TEST_F(mkimage_tool, streams_of_unstated_size_and_early_end_markers) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  const std::vector<uint8_t> kernel = sample_kernel(30000);
  write_bytes(at("k"), kernel);
  write_bytes(at("nothing"), {});
  for (const char* f : {"k", "nothing"})
    ASSERT_EQ(run_program("xz", {"--format=lzma", "-k", f}).code, 0) << "xz " << f;
  const std::vector<uint8_t> xz = read_bytes(at("k.lzma"));
  ASSERT_EQ(mkimage::parse_stream_header(xz)->unpacked_size, ~0ull);
  write_bytes(at("early.lzma"), with_size(xz, kernel.size() + 50));
  write_bytes(at("cut.lzma"), std::vector<uint8_t>(xz.begin(), xz.end() - 6));

  const result made = mkimage({"--payload", "k.lzma", "-o", "out.elf"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_NE(made.out.find("stream: its size was unstated; liblzma decoded 30000 bytes up to its "
                          "end marker, the size the header now states"), std::string::npos)
      << made.out;
  EXPECT_NE(made.out.find("compression: 30000 -> "), std::string::npos) << made.out;
  EXPECT_EQ(payload_of(made.out, raw_of(read_bytes(at("out.elf")))), with_size(xz, kernel.size()));
  EXPECT_EQ(read_bytes(at("k.lzma")), xz) << "the input stays as it was";

  const result early = mkimage({"--payload", "early.lzma", "-o", "early.elf"});
  ASSERT_EQ(early.code, 0) << early.err;
  EXPECT_EQ(early.err, "corvane-mkimage: early.lzma: liblzma disagrees: decoding to the stated "
                       "size it stops after 30000 of 30050 bytes (data error), where the stub's "
                       "decoder succeeds\n");
  EXPECT_EQ(payload_of(early.out, raw_of(read_bytes(at("early.elf")))), read_bytes(at("early.lzma")));

  const struct {
    const char* name;
    const char* message;
  } refused[] = {
      {"cut.lzma", "its size is unstated, and liblzma cannot decode it up to an end marker"},
      {"nothing.lzma", "unpacked size 0x0 is outside 1..0x1FFF000"},
  };
  for (const auto& c : refused) {
    const result r = mkimage({"--payload", c.name, "-o", "bad.elf"});
    EXPECT_EQ(r.code, 65) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(at("bad.elf")));
  }
  // --force embeds the cut stream as it came, its size still unstated.
  const result forced = mkimage({"--payload", "cut.lzma", "-o", "forced.elf", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_TRUE(ends_with(raw_of(read_bytes(at("forced.elf"))), read_bytes(at("cut.lzma"))));
}

// SIGINT or SIGTERM while the stub is linked: the temporary directory goes,
// an old output stays, and the tool dies by that signal. Stand-in cross
// tools send the signal to the tool and then do their work.
TEST_F(mkimage_tool, an_interrupt_removes_the_temporary_files) {
  if (!stub_built()) GTEST_SKIP() << "the stub is not built in " << stub_dir;
  write_bytes(at("k"), sample_kernel(2000));
  write_bytes(at("old.elf"), {'o', 'l', 'd'});
  const struct {
    const char* tool;
    int signal;
  } cases[] = {
      {"objcopy", SIGINT}, {"objcopy", SIGTERM}, {"ld", SIGINT}, {"ld", SIGTERM},
  };
  for (const auto& c : cases) {
    for (const char* tool : {"objcopy", "ld"}) {
      const std::string signal = tool == std::string(c.tool) ? std::to_string(c.signal) : "0";
      std::ofstream(at(std::string("fake-") + tool))
          << "#!/bin/sh\nkill -" << signal << " $PPID\nexec " CORVANE_CROSS_PREFIX << tool
          << " \"$@\"\n";
      fs::permissions(at(std::string("fake-") + tool), fs::perms::owner_all);
    }
    const result r = mkimage({"k", "-o", "old.elf", "--cross-prefix", at("fake-").string()});
    EXPECT_EQ(r.signal, c.signal) << c.tool << " " << c.signal << ": exit " << r.code << "\n" << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"k", "old.elf", "fake-objcopy", "fake-ld"}));
    EXPECT_EQ(read_text(at("old.elf")), "old");
  }
  // The stand-ins without a signal do the real tools' work.
  for (const char* tool : {"objcopy", "ld"})
    std::ofstream(at(std::string("fake-") + tool))
        << "#!/bin/sh\nexec " CORVANE_CROSS_PREFIX << tool << " \"$@\"\n";
  const result r = mkimage({"k", "-o", "old.elf", "--cross-prefix", at("fake-").string()});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(mkimage_tool, a_missing_stub_is_named) {
  write_bytes(at("k"), sample_kernel(1000));
  // The folder name is relative to the test folder and does not exist there, so this test needs no
  // built stub and does not skip.
  const result r = mkimage({"k", "-o", "out.elf", "--stub-dir", "nowhere"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nowhere/corvane-stub.o not found"), std::string::npos) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"k"}));
}

}  // namespace
