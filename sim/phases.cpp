// Phase accounting: the instructions from the entry to the first console
// byte, while the stub decodes (from the end of the text below to the next
// byte), and from that byte to the hand-off.
#include <string_view>

#include "sim/board_impl.h"

namespace sim {
namespace {

constexpr char decoding_text[] = "Decompressing kernel... ";

}  // namespace

// After each console byte, already in result->console; count: the
// instructions before its store.
void Board::Impl::phase_console_byte(uint64_t count) {
  if (!result->phases.before_uart) result->phases.before_uart = count;
  if (decode_start && !decode_end) {
    decode_end = count;
    result->phases.decoding = count - *decode_start;
  }
  const std::string_view text = decoding_text;
  if (!decode_start && result->console.size() >= text.size() &&
      std::string_view(result->console).substr(result->console.size() - text.size()) == text)
    decode_start = count;
}

void Board::Impl::phase_handoff(uint64_t count) {
  if (decode_end) result->phases.after_decoding = count - *decode_end;
}

}  // namespace sim
