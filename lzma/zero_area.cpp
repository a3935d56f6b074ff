/*
 * Binds the decoder core to the zero area's globals; the steps run in order, since table setup
 * needs lc and lp from the header.
 */
#include "lzma/zero_area.h"

// Bounds of the image, from the linker script.
extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];
extern "C" uint32_t work_area[];

header_outcome zero_area_read_header() {
  return read_header(&zero_area.cursor, &zero_area.props, &zero_area.unpacked_size, payload_start,
                     payload_end);
}

void zero_area_table_setup() { lzma_table_setup(&zero_area.props, work_area); }

// Needs load_address set beforehand; the cursor is passed by value and stays at the body's start.
decode_outcome zero_area_decode() {
  return lzma_decode(&zero_area.props, zero_area.cursor.next, zero_area.cursor.remaining,
                     reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(zero_area.load_address)),
                     zero_area.unpacked_size);
}
