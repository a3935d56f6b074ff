// Host test doubles of the hardware layer: every access is recorded in
// order, MMIO loads return values that the test scripts, halt() throws.
#ifndef CORVANE_ARCH_HW_DOUBLE_H
#define CORVANE_ARCH_HW_DOUBLE_H

#include <stdint.h>

#include <deque>
#include <vector>

namespace hw_double {

enum class op { read, write, cache_writeback_invalidate_d, cache_invalidate_i };

struct event {
  op kind;
  uint32_t address;  // MMIO or cache line address
  unsigned width;    // bytes moved by an MMIO access; 0 otherwise
  uint32_t value;    // value read or written; 0 otherwise
  bool operator==(const event&) const = default;
};

// Thrown by hw::halt() so that a test can see the stop.
struct halted {};

// Clears the record and the read script.
void reset();

// The events since the last reset, in order.
const std::vector<event>& events();

// MMIO loads take their values from this queue, front first; once it is
// empty every load returns `then`.
void script_reads(std::deque<uint32_t> values, uint32_t then);

}  // namespace hw_double

#endif
