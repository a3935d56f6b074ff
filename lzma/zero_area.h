// The stub's globals: eight words at the start of the zero area, which the
// entry routine clears, and the three decoding steps of the boot sequence on
// them. Target build only.
#ifndef CORVANE_LZMA_ZERO_AREA_H
#define CORVANE_LZMA_ZERO_AREA_H

#include <stddef.h>
#include <stdint.h>

#include "image/memory_map.h"
#include "lzma/lzma.h"

struct zero_area_globals {
  payload_cursor cursor;
  stream_props props;
  uint32_t unpacked_size;
  uint32_t load_address;
};

// The word order is fixed: the entry routine clears exactly these 32 bytes.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(zero_area_globals, cursor.remaining) == 0x00);
static_assert(offsetof(zero_area_globals, cursor.next) == 0x04);
static_assert(offsetof(zero_area_globals, props.lc) == 0x08);
static_assert(offsetof(zero_area_globals, props.lp) == 0x0C);
static_assert(offsetof(zero_area_globals, props.pb) == 0x10);
static_assert(offsetof(zero_area_globals, props.probs) == 0x14);
static_assert(offsetof(zero_area_globals, unpacked_size) == 0x18);
static_assert(offsetof(zero_area_globals, load_address) == 0x1C);
static_assert(sizeof(zero_area_globals) == ZERO_AREA_SIZE);
#endif

// Defined by the linker script at the zero area's start.
extern "C" zero_area_globals zero_area;

// The cursor over [payload_start, payload_end), then the header.
header_outcome zero_area_read_header();
// The probability table at the start of the work area.
void zero_area_table_setup();
// The body from the cursor to unpacked_size bytes at load_address.
decode_outcome zero_area_decode();

#endif
