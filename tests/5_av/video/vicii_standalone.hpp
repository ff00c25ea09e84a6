// The VIC-II on its own, without a CPU: the main clock, alarm context and interrupt
// status it runs on, PAL timing, the chip reading `ram` with the character ROM seen at
// $1000 and $9000. Shared by the chip tests, the sprite benchmark and the chip's fuzzers.
#pragma once

#include <cstdint>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/vicii.hpp"

#include "../../support/alarm_support.hpp"

namespace vicii_standalone {

inline constexpr machine_timing_t pal = {63, 19656, 985248, 985248.0 / 19656, 312};

// The frame work of the test, run at every frame end; every frame is drawn.
inline void (*frame_work)() = nullptr;
inline int frame_end(canvas_t *, int) {
  if (frame_work) frame_work();
  return 0;
}

// False when the chip could not be set up.
inline bool start(uint8_t *ram, void (*frame_hook)()) {
  maincpu_clock = 6;
  maincpu_alarms = alarm_context_new("MainCPU");
  maincpu_interrupts = interrupt_status_new();
  interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info);
  interrupt_status_set_clock(maincpu_interrupts, &maincpu_clock);
  vicii_set_ram_base(ram);
  vicii_change_timing(&pal, 0);
  if (!vicii_init(0)) return false;
  vicii_set_ram_base(ram);  // power-up points the chip at the computer's RAM
  vicii_set_chargen_mask(0x7000, 0x1000);
  frame_work = frame_hook;
  vicii_set_frame_hook(frame_end);
  return true;
}

// Advances the main clock to clk, running every alarm on its own clock.
inline void run_to(cpu_clock_t clk) {
  okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, clk);
  maincpu_clock = clk;
}

}  // namespace vicii_standalone
