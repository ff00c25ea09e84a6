// A store into the RAM the VIC-II sees, made by a CPU-line expansion's handlers, around a
// bad line's matrix fetch: the chip must fetch the row as it was before the store's write
// cycle, so a store whose instruction ends just past the fetch cycle (with the chip's
// fetch alarm not run yet) does not reach that row.
#pragma once

#include <gtest/gtest.h>

#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "video/vicii_types.hpp"

namespace video_bank_store {

// Runs to a few cycles before the matrix fetch of a bad line (display on, Y scroll 3) and
// returns the fetch's clock.
inline cpu_clock_t run_to_bad_line_fetch() {
  constexpr cpu_clock_t kLine = 63, kFrame = 19656;
  for (int i = 0; i < 2 * static_cast<int>(kFrame); i++) {
    const cpu_clock_t line = maincpu_clock % kFrame / kLine, cycle = maincpu_clock % kLine;
    if (line >= 0x40 && line < 0xf0 && (line & 7) == 3 && cycle < 6) return maincpu_clock - cycle + 11;
    c64_harness::run_cycles(1);
  }
  ADD_FAILURE() << "no bad line reached";
  return 0;
}

// Screen codes at $0400 (through the CPU's stores) are 1; a store to column 5 of every row
// that ends two cycles after the fetch leaves the fetched row at 1 while the RAM at
// `screen` (the chip's view of $0400) holds the new byte; a store before the next bad
// line's fetch reaches its row.
inline void check(const uint8_t *screen) {
  c64mem_store_byte(0xd011, 0x1b);
  c64mem_store_byte(0xd018, 0x14);  // the screen at $0400
  for (uint16_t i = 0; i < 1000; i++) c64mem_store_byte(0x0400 + i, 1);
  c64_harness::run_cycles(2 * 19656);
  const cpu_clock_t fetch = run_to_bad_line_fetch();
  ASSERT_EQ(vicii.fetch_clock, fetch);
  maincpu_clock = fetch + 2;
  for (uint16_t row = 0; row < 25; row++) c64mem_store_byte(0x0405 + row * 40, 0x55);
  c64_harness::run_cycles(60);
  EXPECT_EQ(vicii.matrix_row[4], 1);
  EXPECT_EQ(vicii.matrix_row[5], 1) << "the store reached the row fetched before it";
  EXPECT_EQ(screen[5], 0x55);
  c64_harness::run_cycles(300);
  const cpu_clock_t next = run_to_bad_line_fetch();
  ASSERT_LT(maincpu_clock, next);
  for (uint16_t row = 0; row < 25; row++) c64mem_store_byte(0x0406 + row * 40, 0x66);
  c64_harness::run_cycles(60);
  EXPECT_EQ(vicii.matrix_row[6], 0x66);
}

}  // namespace video_bank_store
