// The bottom of the console path: the UART transmit and the counted write.
#include "arch/hw.h"
#include "arch/mips.h"
#include "console/console.h"

namespace {

// Transmitter empty, not just holding register free: a byte counts as sent
// only once it has wholly left the UART, so that nothing is still on the
// line when the stub halts or hands the UART over to the kernel.
void wait_transmitter_empty() {
  while ((hw::mmio_read32(mips::uart_lsr) & mips::uart_lsr_temt) == 0) {
  }
}

}  // namespace

void uart_put_byte(uint32_t word) {
  // The first wait also drains whatever the firmware left in the UART.
  wait_transmitter_empty();
  hw::mmio_write32(mips::uart_thr, word);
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
