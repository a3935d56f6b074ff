// What the console put on the UART, read back from the recording double.
#ifndef CORVANE_TESTS_CONSOLE_UART_CAPTURE_H
#define CORVANE_TESTS_CONSOLE_UART_CAPTURE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "arch/hw_double.h"
#include "arch/mips.h"

namespace uart_capture {

// A fresh record in which every line status read ends a wait at once.
inline void start() {
  hw_double::reset();
  hw_double::script_reads({}, 0x60);
}

// The words stored into the transmit holding register, in order.
inline std::vector<uint32_t> thr_words() {
  std::vector<uint32_t> words;
  for (const hw_double::event& e : hw_double::events()) {
    if (e.kind == hw_double::op::write && e.address == mips::uart_thr) {
      words.push_back(e.value);
    }
  }
  return words;
}

// The characters on the line: bits 0 to 7 of each stored word.
inline std::string wire() {
  std::string text;
  for (uint32_t word : thr_words()) text.push_back(static_cast<char>(word & 0xFF));
  return text;
}

inline hw_double::event lsr_read(uint32_t value) {
  return {hw_double::op::read, mips::uart_lsr, 4, value};
}

inline hw_double::event thr_write(uint32_t value) {
  return {hw_double::op::write, mips::uart_thr, 4, value};
}

}  // namespace uart_capture

#endif
