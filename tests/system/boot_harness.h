// Boot images for the system tests and the checks they share. The images
// are made by the real corvane-mkimage from the cross-compiled stub, and
// booted in the board simulator.
#ifndef CORVANE_TESTS_SYSTEM_BOOT_HARNESS_H
#define CORVANE_TESTS_SYSTEM_BOOT_HARNESS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "sim/sim.h"
#include "tests/support/temp_dir.h"

namespace boot_harness {

using bytes = std::vector<uint8_t>;

// What the console shows, carriage returns included.
#define BOOT_BANNER "\n\r\n\rCorvane kernel loader for MIPS based SoC\n\r"
#define BOOT_DECODING "Decompressing kernel... "
#define BOOT_HALTED "\n\rSystem halted!\n\r"
inline constexpr char boot_messages[] =
    BOOT_BANNER BOOT_DECODING "done!\n\rStarting kernel at 80001000...\n\r\n\r";
inline constexpr char properties_refused[] =
    BOOT_BANNER "Incorrect LZMA stream properties!\n\r" BOOT_HALTED;
inline constexpr char size_refused[] = BOOT_BANNER "Incorrect LZMA stream size!\n\r" BOOT_HALTED;
inline constexpr char decoding_failed[] =
    BOOT_BANNER BOOT_DECODING "failed, data error!\n\r" BOOT_HALTED;

struct boot_image {
  std::string path;
  bytes file;  // the ELF
  bytes raw;   // its one segment: the raw loader image
};

// Where the regions lie that the link places behind a raw image of `size`
// bytes.
struct layout {
  uint32_t image_end;
  uint32_t zero_area;
  uint32_t stack_top;  // also the work area's start
  uint32_t initial_sp;
};
layout layout_for(uint32_t raw_size);

// Bytes of the probability table for these properties.
uint32_t table_bytes(uint32_t lc, uint32_t lp);

// Facts of the stub itself, from the build's link of it with an empty
// payload: the payload adds nothing before itself, so code and messages
// stand there as in every image.
struct stub_facts {
  uint32_t code_size;            // link address up to the messages
  uint32_t messages_size;        // up to the payload
  uint32_t probe_target_offset;  // where the position probe's target stands
  uint32_t boot_main_offset;
};

// A private directory for the images of one test program, removed at exit.
class workshop {
 public:
  workshop();

  // corvane-mkimage KERNEL [options].
  boot_image from_kernel(const std::string& name, const bytes& kernel,
                         const std::vector<std::string>& options = {});
  // corvane-mkimage --payload STREAM [--force].
  boot_image from_payload(const std::string& name, const bytes& stream, bool force);
  stub_facts stub() const { return stub_; }
  // Runs argv without a shell; returns its exit status and leaves its
  // stdout and stderr in *output.
  int run(const std::vector<std::string>& argv, std::string* output);
  std::string dir() const { return dir_.path().string(); }

 private:
  boot_image finish(const std::string& name, const std::vector<std::string>& argv);

  test_support::temp_dir dir_{"corvane-boot"};
  stub_facts stub_{};
};

// The raw demo kernel of the target build.
bytes demo_kernel();

// A board with the image loaded and run to its stop.
struct boot_run {
  std::unique_ptr<sim::Board> board;
  sim::Result result;
};
boot_run boot(const boot_image& image, const sim::Config& config);

// An instruction budget that a boot of this many output bytes stays well
// inside: the hang detector.
uint64_t budget_for(uint32_t unpacked_size, uint32_t lc_plus_lp);

// Where a boot may write: the kernel area up to kernel_end, the link copy,
// the zero area, the stack (not its top 16 bytes) and the work area up to
// work_end. Everything else but the firmware's copy at `entry` must still
// hold the fill pattern.
void expect_writes_confined(const boot_run& run, const boot_image& image, uint32_t entry,
                            uint32_t kernel_end, uint32_t work_end);

// The entry routine's work: coprocessor 0, the copy, its cache operations
// and barrier (when entered anywhere but the link address), the stack.
void expect_startup_done(const boot_run& run, const boot_image& image, uint32_t entry);

struct kernel_facts {
  bytes kernel;  // what must stand at the load address
  uint32_t unpacked_size;
  uint32_t lc, lp, pb;
};

// A whole successful boot, up to the kernel's first instruction.
void expect_successful_boot(const boot_run& run, const boot_image& image, uint32_t entry,
                            const kernel_facts& kernel, const stub_facts& stub);

uint32_t read_u32(const bytes& b, size_t offset);

}  // namespace boot_harness

#endif
