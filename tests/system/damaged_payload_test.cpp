// Boots of payloads whose end does not match their header, and of single
// bit flips of a small real stream: the board boots exactly what the host
// decoder accepts and halts with its message on everything else.
#include <gtest/gtest.h>

#include <functional>

#include "tests/lzma/lzma_streams.h"
#include "tests/support/decoder_run.h"
#include "tests/system/boot_harness.h"

// The emulator keeps a few translation buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

namespace {

using test_support::decode_run;
using test_support::run_decoder;

using namespace boot_harness;
namespace mm = memory_map;

workshop& shop() {
  static workshop w;
  return w;
}

const lzma_streams::kept_streams& kept() { return lzma_streams::real_code_streams(); }

using lzma_streams::set_size_field;

// Boots the stream; a success must hold the kept bytes, a failure must end
// in `console` and write nothing beyond the stated size and the table.
void expect_boot(const std::string& name, const bytes& stream, const char* console) {
  const boot_image image = shop().from_payload(name, stream, true);
  uint32_t stated = 0;
  for (int i = 3; i >= 0; --i) stated = stated << 8 | stream[5 + i];
  const kernel_facts k{kept().data, stated, 1, 2, 2};
  sim::Config config;
  config.budget = budget_for(stated < mm::max_unpacked_size ? stated : 1, 3);
  const boot_run run = boot(image, config);
  if (console == boot_messages) {
    expect_successful_boot(run, image, mm::load_address, k, shop().stub());
    return;
  }
  const sim::Result& r = run.result;
  ASSERT_EQ(r.outcome, sim::Outcome::halted) << sim::summary(r);
  EXPECT_FALSE(r.handed_off);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.console, console);
  const layout l = layout_for(static_cast<uint32_t>(image.raw.size()));
  const bool decodes = console == decoding_failed;
  expect_writes_confined(run, image, mm::load_address,
                         decodes ? mm::load_address + stated : mm::load_address,
                         decodes ? l.stack_top + table_bytes(1, 2) : l.stack_top);
}

struct board_case {
  const char* name;
  bool end_marker;
  std::function<void(bytes&, uint64_t size)> change;
  const char* console;
};

std::ostream& operator<<(std::ostream& out, const board_case& c) { return out << c.name; }

class stream_end_on_the_board : public testing::TestWithParam<board_case> {};

TEST_P(stream_end_on_the_board, boots_or_halts_as_designed) {
  const board_case& c = GetParam();
  bytes stream = c.end_marker ? kept().with_end_marker : kept().plain;
  if (c.change) c.change(stream, kept().data.size());
  expect_boot(c.name, stream, c.console);
}

INSTANTIATE_TEST_SUITE_P(
    cases, stream_end_on_the_board,
    testing::Values(
        board_case{"exact_size", false, nullptr, boot_messages},
        board_case{"end_marker_right_after_the_size", true, nullptr, boot_messages},
        board_case{"end_marker_before_the_size", true,
                   [](bytes& s, uint64_t n) { set_size_field(s, n + 1); }, boot_messages},
        board_case{"size_one_smaller", false,
                   [](bytes& s, uint64_t n) { set_size_field(s, n - 1); }, decoding_failed},
        board_case{"size_one_smaller_end_marker", true,
                   [](bytes& s, uint64_t n) { set_size_field(s, n - 1); }, decoding_failed},
        board_case{"size_one_larger", false,
                   [](bytes& s, uint64_t n) { set_size_field(s, n + 1); }, decoding_failed},
        board_case{"high_half_1", false,
                   [](bytes& s, uint64_t n) { set_size_field(s, n | 1ull << 32); }, size_refused},
        board_case{"high_half_all_ones", true,
                   [](bytes& s, uint64_t n) { set_size_field(s, n | 0xFFFFFFFFull << 32); },
                   size_refused},
        board_case{"first_body_byte_ff", false,
                   [](bytes& s, uint64_t) { s[lzma_header_size] = 0xFF; }, boot_messages},
        board_case{"trailing_garbage", false,
                   [](bytes& s, uint64_t) { s.insert(s.end(), {0xFF, 0x00, 0x5A, 0xA5}); },
                   boot_messages}),
    [](const auto& info) { return std::string(info.param.name); });

// A sample of the body's single-bit flips, spread over the whole body: the
// board reaches the host decoder's verdict, and the flips the host refuses
// halt with the data error.
constexpr int flip_samples = 28;

class flip_sample : public testing::TestWithParam<int> {};

TEST_P(flip_sample, the_board_agrees_with_the_host) {
  const bytes& good = kept().plain;
  const size_t body = good.size() - lzma_header_size;
  const size_t at = lzma_header_size + 1 + GetParam() * (body - 2) / (flip_samples - 1);
  const uint32_t bit = at % 8;
  SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit);
  bytes flipped = good;
  flipped[at] ^= static_cast<uint8_t>(1u << bit);
  const bool host_accepts = run_decoder(flipped).outcome == decode_success;
  expect_boot("flip_" + std::to_string(at), flipped, host_accepts ? boot_messages : decoding_failed);
}

INSTANTIATE_TEST_SUITE_P(body, flip_sample, testing::Range(0, flip_samples));

}  // namespace
