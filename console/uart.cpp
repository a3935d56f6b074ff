// The bottom of the console path: the UART transmit and the counted write.
#include "arch/hw.h"
#include "console/console.h"
#include "image/memory_map.h"

namespace {

// Transmitter empty: holding register and shift register both drained.
// Holding-register-empty (0x20) alone would let the next store overtake a
// character still on the line.
constexpr uint32_t lsr_temt = 0x40;

void wait_transmitter_empty() {
  while ((hw::mmio_read32(memory_map::uart_lsr) & lsr_temt) == 0) {
  }
}

}  // namespace

void uart_put_byte(uint32_t word) {
  // The first wait also drains whatever the firmware left in the UART.
  wait_transmitter_empty();
  hw::mmio_write32(memory_map::uart_thr, word);
  wait_transmitter_empty();
}

void console_write(uint32_t /*unused*/, const char* bytes, int32_t count) {
  // lp_Print ends every output with the one-byte run of an empty string.
  if (count == 1 && bytes[0] == '\0') return;
  for (int32_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    // Widened as a signed character; the UART latches bits 0 to 7 only.
    uart_put_byte(static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))));
    if (byte == '\n') uart_put_byte('\r');
  }
}
