// The board's 16550 UART: LSR reads show the transmitter busy for a few
// reads after each THR store; only 32-bit word accesses to THR and LSR are
// right, anything else is a violation and the rest of the page a fault.
#include "sim/board_impl.h"

namespace sim {

uint64_t Board::Impl::uart_read(uint32_t offset, unsigned size) {
  if (stopped) return lsr_thre | lsr_temt;
  const uint32_t pc = uart_access_pc();
  if (offset < uart_physical - uart_page || offset >= uart_physical - uart_page + uart_block_size) {
    fault(pc, uart_page + offset, "read from unmapped address");
    return 0;
  }
  offset -= uart_physical - uart_page;
  uint32_t value = 0;
  if (offset == uart_lsr) {
    if (busy_reads > 0) {
      --busy_reads;
      value = lsr_thre;
    } else {
      value = lsr_thre | lsr_temt;
    }
  }
  if (offset != uart_lsr)
    violation(pc, "read of UART register at offset " + hex(offset) + " (only LSR is read)");
  if (size != 4)
    violation(pc, std::to_string(size) + "-byte read of the UART at offset " + hex(offset));
  record(Event{EventKind::uart_read, 0, 0, static_cast<uint8_t>(size), pc, offset, value,
               count_at(pc)});
  return value;
}

void Board::Impl::uart_write(uint32_t offset, unsigned size, uint32_t value) {
  if (stopped) return;
  const uint32_t pc = uart_access_pc();
  if (offset < uart_physical - uart_page || offset >= uart_physical - uart_page + uart_block_size) {
    fault(pc, uart_page + offset, "write to unmapped address");
    return;
  }
  offset -= uart_physical - uart_page;
  const uint64_t count = count_at(pc);
  record(Event{EventKind::uart_write, 0, 0, static_cast<uint8_t>(size), pc, offset, value,
               count});
  if (size != 4)
    violation(pc, std::to_string(size) + "-byte store to the UART at offset " + hex(offset));
  if (offset != uart_thr) {
    violation(pc, "store to UART register at offset " + hex(offset) + " (only THR is written)");
    return;
  }
  if (busy_reads > 0) violation(pc, "THR store while the transmitter is busy (no wait for TEMT)");
  busy_reads = uart_busy_reads;

  const uint8_t byte = static_cast<uint8_t>(value);
  if (result->console.size() < max_console) result->console.push_back(static_cast<char>(byte));
  else ++result->console_dropped;
  phase_console_byte(count);
  if (config.console_sink) config.console_sink(byte);
}

}  // namespace sim
