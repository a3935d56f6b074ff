// What a run leaves for people (the summary) and for tests (JSON).
#include <cinttypes>
#include <cstdio>

#include "sim/sim.h"

namespace sim {
namespace {

// Renders a finished Result twice, as JSON text and as a readable summary, and derives from it the
// values both need. Neither rendering changes the Result. Both compare registers through the same
// list and the same choice of snapshot, and both get their cache operations from
// Result::cache_ranges, so the two agree. Result::exit_code gives the process its status, and the
// JSON repeats it. The name functions are open to other files, while the formatting helpers stay
// local.
constexpr const char* reg_names[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The registers the summary compares with their values at entry.
constexpr unsigned compared[] = {reg::a0, reg::a1, reg::a2, reg::a3, reg::t9, reg::sp, reg::ra,
                                 reg::s0, reg::s1, reg::s2, reg::s3, reg::s4, reg::s5, reg::s6,
                                 reg::s7, reg::fp, reg::gp, reg::k0, reg::k1};

// The buffer holds 255 characters and a terminator; snprintf cuts what is longer. Text of
// unbounded length, such as the console, is therefore appended directly instead.
std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// 124181 -> "124,181"
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: for 124181 that is i =
    // 3, with three left. The test on i keeps one from leading the number.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes outside ASCII stand as \u00XX, so the text stays valid UTF-8.
        if (c < 0x20 || c >= 0x7F) out += format("\\u%04x", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// null keeps a value that was never set apart from a real 0.
template <typename T>
std::string json_optional(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "null";
}

// Values are plain decimal numbers, as JSON has no hex form.
std::string json_registers(const Registers& r) {
  std::string out = "{\"pc\": " + std::to_string(r.pc) + ", \"status\": " + std::to_string(r.status);
  for (unsigned i = 0; i < 32; ++i)
    out += ", \"" + std::string(reg_names[i]) + "\": " + std::to_string(r.gpr[i]);
  return out + "}";
}

// Prefers the hand-off because a run may go on into the kernel, whose own register use would
// otherwise count as changes. The reference points into r, which must outlive it.
const Registers& compared_registers(const Result& r) { return r.handoff ? *r.handoff : r.stop; }

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::handed_off: return "handed_off";
    case Outcome::halted: return "halted";
    case Outcome::fault: return "fault";
    case Outcome::budget: return "budget";
    case Outcome::stopped: return "stopped";
  }
  // Reached only by a value outside the enumeration. With no default case above, compilers can
  // warn when a new outcome is left out.
  return "?";
}

// The bounds test keeps a bad number from reading past the table.
const char* reg_name(unsigned r) { return r < 32 ? reg_names[r] : "?"; }

const char* event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::cache: return "cache";
    case EventKind::sync: return "sync";
    case EventKind::ehb: return "ehb";
    case EventKind::cp0_write: return "cp0_write";
    case EventKind::uart_read: return "uart_read";
    case EventKind::uart_write: return "uart_write";
  }
  return "?";
}

std::vector<CacheRange> Result::cache_ranges() const {
  // Group the cache operations per line (consecutive operations on one
  // line), then lines with the same operations, 32 bytes apart, into ranges.
  struct Line {
    uint32_t address;
    std::vector<uint8_t> ops;
  };
  std::vector<Line> lines;
  for (const Event& e : events) {
    if (e.kind != EventKind::cache) continue;
    // Rounds down to the start of the 32-byte line: 0x80001234 becomes 0x80001220.
    const uint32_t line = e.address & ~31u;
    // Only the latest entry is compared, so coming back to a line after touching another starts a
    // new entry.
    if (lines.empty() || lines.back().address != line) lines.push_back({line, {}});
    lines.back().ops.push_back(e.op);
  }
  std::vector<CacheRange> ranges;
  for (const Line& l : lines) {
    // Growth is upwards only: a sweep from high to low addresses yields a range for each line. The
    // ops must be equal in order as well as in content.
    if (!ranges.empty() && ranges.back().ops == l.ops && ranges.back().last + 32 == l.address) {
      ranges.back().last = l.address;
      ++ranges.back().lines;
    } else {
      ranges.push_back({l.ops, l.address, l.address, 1});
    }
  }
  return ranges;
}

// The order of the tests sets the precedence: a run that stopped at --stop-at but recorded a
// violation counts as failed, not as stopped. handed_off stays apart from outcome, so a kernel
// that halts after the hand-off still gives exit_handed_off.
int Result::exit_code() const {
  if (outcome == Outcome::fault || outcome == Outcome::budget) return exit_failed;
  if (!violations.empty()) return exit_failed;
  if (kernel && !kernel->matched) return exit_failed;
  if (outcome == Outcome::stopped) return exit_stopped;
  return handed_off ? exit_handed_off : exit_halted;
}

// Builds the text by hand in a fixed key order. Absent parts are written as null rather than left
// out, so a reader finds the same top-level keys after every run. Each member brings its own
// trailing comma except the last.
std::string to_json(const Result& r) {
  std::string out = "{\n";
  out += "  \"outcome\": \"" + std::string(outcome_name(r.outcome)) + "\",\n";
  out += "  \"handed_off\": " + std::string(r.handed_off ? "true" : "false") + ",\n";
  out += "  \"exit_code\": " + std::to_string(r.exit_code()) + ",\n";
  if (r.stop_at)
    out += "  \"stop_at\": {\"address\": " + std::to_string(*r.stop_at) + ", \"reached\": " +
           (r.outcome == Outcome::stopped ? "true" : "false") + "},\n";
  else
    out += "  \"stop_at\": null,\n";
  if (r.fault)
    out += "  \"fault\": {\"pc\": " + std::to_string(r.fault->pc) +
           ", \"address\": " + std::to_string(r.fault->address) +
           ", \"what\": " + json_string(r.fault->what) + "},\n";
  else
    out += "  \"fault\": null,\n";
  out += "  \"entry\": " + json_registers(r.entry) + ",\n";
  out += "  \"stop\": " + json_registers(r.stop) + ",\n";
  out += "  \"handoff\": " + (r.handoff ? json_registers(*r.handoff) : "null") + ",\n";
  out += "  \"same_as_entry\": {";
  const Registers& now = compared_registers(r);
  // The separator goes before each member but the first, which avoids a trailing comma that JSON
  // would reject.
  for (size_t i = 0; i < std::size(compared); ++i)
    out += std::string(i ? ", " : "") + "\"" + reg_names[compared[i]] + "\": " +
           (now.gpr[compared[i]] == r.entry.gpr[compared[i]] ? "true" : "false");
  out += "},\n";
  out += "  \"console\": " + json_string(r.console) + ",\n";

  // One pass over the events collects the count and both lists, which are written further down in
  // their own places.
  uint64_t cache_ops = 0;
  std::string barriers, cp0;
  for (const Event& e : r.events) {
    if (e.kind == EventKind::cache) ++cache_ops;
    if (e.kind == EventKind::sync || e.kind == EventKind::ehb)
      barriers += std::string(barriers.empty() ? "" : ", ") + "{\"kind\": \"" +
                  event_kind_name(e.kind) + "\", \"pc\": " + std::to_string(e.pc) +
                  ", \"instructions\": " + std::to_string(e.instructions) + "}";
    if (e.kind == EventKind::cp0_write)
      cp0 += std::string(cp0.empty() ? "" : ", ") + "{\"reg\": " + std::to_string(e.op) +
             ", \"sel\": " + std::to_string(e.sel) + ", \"value\": " + std::to_string(e.value) +
             ", \"pc\": " + std::to_string(e.pc) + "}";
  }
  out += "  \"cache_ops\": " + std::to_string(cache_ops) + ",\n";
  out += "  \"cache_ranges\": [";
  bool first = true;
  for (const CacheRange& c : r.cache_ranges()) {
    out += std::string(first ? "" : ", ") + "{\"ops\": [";
    for (size_t i = 0; i < c.ops.size(); ++i) out += (i ? ", " : "") + std::to_string(c.ops[i]);
    out += "], \"lines\": " + std::to_string(c.lines) + ", \"first\": " + std::to_string(c.first) +
           ", \"last\": " + std::to_string(c.last) + "}";
    first = false;
  }
  out += "],\n";
  out += "  \"barriers\": [" + barriers + "],\n";
  out += "  \"cp0_writes\": [" + cp0 + "],\n";
  out += "  \"violations\": [";
  for (size_t i = 0; i < r.violations.size(); ++i)
    out += (i ? ", " : "") + json_string(r.violations[i]);
  out += "],\n";
  // Nonzero counts here tell the reader that the lists or the console above are incomplete.
  out += "  \"violations_dropped\": " + std::to_string(r.violations_dropped) +
         ", \"events_dropped\": " + std::to_string(r.events_dropped) +
         ", \"console_dropped\": " + std::to_string(r.console_dropped) + ",\n";
  out += "  \"phases\": {\"before_uart\": " + json_optional(r.phases.before_uart) +
         ", \"decoding\": " + json_optional(r.phases.decoding) +
         ", \"after_decoding\": " + json_optional(r.phases.after_decoding) + "},\n";
  out += "  \"instructions\": " + std::to_string(r.instructions) + ",\n";
  out += "  \"seconds\": " + format("%.6f", r.seconds) + ",\n";
  out += "  \"mips\": " + format("%.1f", r.mips()) + ",\n";
  // This is the last member, so neither branch ends in a comma; a new key belongs before it, or
  // needs the comma added here.
  if (r.kernel)
    out += "  \"kernel\": {\"matched\": " + std::string(r.kernel->matched ? "true" : "false") +
           ", \"size\": " + std::to_string(r.kernel->size) +
           ", \"first_difference\": " + json_optional(r.kernel->first_difference) +
           ", \"expected\": " + std::to_string(r.kernel->expected) +
           ", \"actual\": " + std::to_string(r.kernel->actual) + "}\n";
  else
    out += "  \"kernel\": null\n";
  return out + "}\n";
}

std::string summary(const Result& r) {
  std::string out;
  switch (r.outcome) {
    case Outcome::handed_off:
      out += format("outcome: handed off at 0x%08X", r.stop.pc);
      break;
    case Outcome::halted:
      out += format("outcome: halted at 0x%08X%s", r.stop.pc,
                    r.handed_off ? " (in the kernel, after the hand-off)" : "");
      break;
    case Outcome::fault:
      // Dereferences r.fault without a test, so a Result with this outcome must carry a fault.
      out += format("outcome: fault at pc 0x%08X: %s, address 0x%08X", r.fault->pc,
                    r.fault->what.c_str(), r.fault->address);
      break;
    case Outcome::budget:
      out += format("outcome: instruction budget spent at 0x%08X", r.stop.pc);
      break;
    case Outcome::stopped:
      out += format("outcome: stopped at 0x%08X as asked%s", r.stop.pc,
                    r.handed_off ? " (in the kernel, after the hand-off)" : "");
      break;
  }
  out += " after " + grouped(r.instructions) + " instructions\n";
  // Tells a run that ended some other way from one where no stop address was given.
  if (r.stop_at && r.outcome != Outcome::stopped)
    out += format("stop at 0x%08X: never reached\n", *r.stop_at);

  const Registers& regs = compared_registers(r);
  out += r.handoff ? "registers at the hand-off" : "registers at the stop";
  out += " (= same as at entry, * changed):\n";
  for (size_t i = 0; i < std::size(compared); ++i) {
    const unsigned n = compared[i];
    out += format("  %-2s %08X %c", reg_names[n], regs.gpr[n],
                  regs.gpr[n] == r.entry.gpr[n] ? '=' : '*');
    // Five registers go on a row. The 19 compared ones fill three rows and leave four, and the
    // second condition ends that short row.
    out += (i % 5 == 4 || i + 1 == std::size(compared)) ? "\n" : "";
  }
  out += format("Status %08X (at entry %08X)\n", regs.status, r.entry.status);

  const auto ranges = r.cache_ranges();
  out += "cache operations:";
  if (ranges.empty()) out += " none";
  out += "\n";
  for (const CacheRange& c : ranges) {
    std::string ops;
    for (uint8_t op : c.ops) ops += (ops.empty() ? "" : "+") + format("0x%02X", op);
    out += "  " + ops + " on " + grouped(c.lines) + (c.lines == 1 ? " line " : " lines ") +
           format("0x%08X", c.first) + (c.lines > 1 ? format("..0x%08X", c.last) : "") + "\n";
  }
  std::string barriers;
  for (const Event& e : r.events)
    if (e.kind == EventKind::sync || e.kind == EventKind::ehb)
      barriers += format(" %s@%08X", e.kind == EventKind::sync ? "SYNC" : "EHB", e.pc);
  out += "barriers:" + (barriers.empty() ? std::string(" none") : barriers) + "\n";
  std::string cp0;
  for (const Event& e : r.events)
    if (e.kind == EventKind::cp0_write) cp0 += format(" $%u,%u=%08X", e.op, e.sel, e.value);
  out += "CP0 writes:" + (cp0.empty() ? std::string(" none") : cp0) + "\n";

  out += "violations:";
  out += r.violations.empty() ? " none\n" : "\n";
  const size_t shown = 20;
  for (size_t i = 0; i < r.violations.size() && i < shown; ++i) out += "  " + r.violations[i] + "\n";
  // Counts recorded and dropped violations together: 25 recorded and 10 dropped make 35, so after
  // the 20 shown the text says 15 more.
  const uint64_t more = r.violations.size() + r.violations_dropped;
  if (more > shown) out += "  ... " + grouped(more - shown) + " more\n";
  if (r.events_dropped || r.console_dropped)
    out += "not recorded (record full): " + grouped(r.events_dropped) + " events, " +
           grouped(r.console_dropped) + " console bytes\n";

  // A dash marks a phase the run never completed, for example decoding when its text was not
  // printed.
  auto phase = [](const std::optional<uint64_t>& n) { return n ? grouped(*n) : std::string("-"); };
  out += "instructions: before the first UART byte " + phase(r.phases.before_uart) +
         ", decoding " + phase(r.phases.decoding) + ", after decoding to the hand-off " +
         phase(r.phases.after_decoding) + ", total " + grouped(r.instructions) + "\n";
  out += format("speed: %.1f million instructions per second (%.3f s)\n", r.mips(), r.seconds);
  // Without an expected kernel nothing is printed. On a mismatch first_difference is dereferenced
  // untested, so it must be set whenever matched is false; added to handoff_address it gives the
  // address of the first differing byte.
  if (r.kernel) {
    if (r.kernel->matched)
      out += "kernel: matches the expected " + grouped(r.kernel->size) + " bytes\n";
    else
      out += format("kernel: MISMATCH at offset 0x%" PRIX64 " (address 0x%08" PRIX64
                    "): expected 0x%02X, found 0x%02X\n",
                    *r.kernel->first_difference, handoff_address + *r.kernel->first_difference,
                    r.kernel->expected, r.kernel->actual);
  }
  return out;
}

}  // namespace sim
