#include "arch/hw_double.h"

#include "arch/hw.h"

namespace {

struct double_state {
  std::vector<hw_double::event> events;
  std::deque<uint32_t> reads;
  uint32_t then = 0;
};

double_state& state() {
  static double_state s;
  return s;
}

void record(hw_double::op kind, uint32_t address, unsigned width, uint32_t value) {
  state().events.push_back({kind, address, width, value});
}

}  // namespace

namespace hw_double {

void reset() { state() = double_state{}; }

const std::vector<event>& events() { return state().events; }

void script_reads(std::deque<uint32_t> values, uint32_t then) {
  state().reads = std::move(values);
  state().then = then;
}

}  // namespace hw_double

namespace hw {

uint32_t mmio_read32(uint32_t address) {
  auto& s = state();
  uint32_t value = s.then;
  // With a script of {0, 0x40} and a `then` of 0x40, three loads return 0, 0x40 and 0x40.
  if (!s.reads.empty()) {
    value = s.reads.front();
    s.reads.pop_front();
  }
  record(hw_double::op::read, address, 4, value);
  return value;
}

void mmio_write32(uint32_t address, uint32_t value) {
  record(hw_double::op::write, address, 4, value);
}

void cache_writeback_invalidate_d(uint32_t address) {
  record(hw_double::op::cache_writeback_invalidate_d, address, 0, 0);
}

void cache_invalidate_i(uint32_t address) {
  record(hw_double::op::cache_invalidate_i, address, 0, 0);
}

// The throw adds no event, so the record ends at the last operation before the halt.
void halt() { throw hw_double::halted{}; }

}  // namespace hw
