// Interval timer of the 6526 CIA: a 13-bit state word stepped once per cycle through a
// shared transition table, with the 16-bit counter and latch. The chip never steps a
// timer in its main loop: it advances the timer to the clock of an access, and places an
// alarm at the next predicted underflow. Shortcuts make long stretches of counting or
// idling cost a division, with exactly the result of stepping cycle by cycle.
#pragma once

#include <array>
#include <cstdint>

#include "core/cpu_clock.hpp"

struct alarm_t;

// State bits. START, ONESHOT, FORCE_LOAD and PHI2 come from the control register;
// STEP is one count pulse from outside (timer A underflows for a cascaded timer B).
constexpr uint16_t CIA_TIMER_START = 0x0001;            // control bit 0: started
constexpr uint16_t CIA_TIMER_PHI2_ARMED = 0x0002;       // started and counting phi2 one cycle ago
constexpr uint16_t CIA_TIMER_STEP = 0x0004;             // one count pulse pending (one cycle)
constexpr uint16_t CIA_TIMER_ONESHOT = 0x0008;          // control bit 3: one-shot
constexpr uint16_t CIA_TIMER_FORCE_LOAD = 0x0010;       // control bit 4 written as 1 (one cycle)
constexpr uint16_t CIA_TIMER_PHI2 = 0x0020;             // the input is the system clock
constexpr uint16_t CIA_TIMER_COUNT = 0x0040;            // the counter decrements in this cycle
constexpr uint16_t CIA_TIMER_LOAD_ARMED = 0x0080;       // force load one cycle ago
constexpr uint16_t CIA_TIMER_ONESHOT_ARMED = 0x0100;    // one-shot one cycle ago
constexpr uint16_t CIA_TIMER_LOAD = 0x0200;             // counter loaded from the latch now
constexpr uint16_t CIA_TIMER_UNDERFLOW = 0x0400;        // underflow in this cycle (PB6/PB7 pulse)
constexpr uint16_t CIA_TIMER_COUNT_DELAYED = 0x0800;    // the counter decremented one cycle ago
constexpr uint16_t CIA_TIMER_ONESHOT_DELAYED = 0x1000;  // one-shot two cycles ago

// Bits 13-15 of a state word are always 0.
constexpr uint16_t CIA_TIMER_STATE_MASK = 0x1fff;
constexpr unsigned int CIA_TIMER_TABLE_SIZE = 16384;

// Next state of every state, shared by all timers of all chips (built at compile time).
extern const std::array<uint16_t, CIA_TIMER_TABLE_SIZE> cia_timer_table;

struct cia_timer_t {
  uint16_t state;
  uint16_t latch;
  uint16_t counter;
  cpu_clock_t clk;        // state and counter are valid up to this clock
  cpu_clock_t alarm_clk;  // next predicted underflow, CLOCK_MAX when none
  alarm_t *alarm;         // owned by the chip
  char *name;             // "%s_TA" / "%s_TB"; owned, freed by the chip
};

// The table is a compile-time constant, so there is nothing to build; the chip's start-up
// still calls this, which keeps a table computed at run time a local change.
void cia_timer_build_table(void);

// name is stored as given (the chip owns the copy); state 0, counter and latch $FFFF.
void cia_timer_init(cia_timer_t *timer, char *name, cpu_clock_t clk, alarm_t *alarm);
// Stopped, counter and latch $FFFF, alarm unset.
void cia_timer_reset(cia_timer_t *timer, cpu_clock_t clk);

// Brings state and counter up to the target clock; gives the number of underflows on the
// way (a target not after the timer's clock does nothing).
unsigned int cia_timer_advance(cia_timer_t *timer, cpu_clock_t target);
// Clock of the next underflow after the timer's clock, CLOCK_MAX when none will come.
cpu_clock_t cia_timer_next_underflow(const cia_timer_t *timer);
// Sets the timer's alarm at its next underflow, or unsets it when none will come.
void cia_timer_schedule(cia_timer_t *timer);
// Clock guard: the timer's clocks are lowered by the amount (its alarm is moved by the
// alarm context itself).
void cia_timer_rebase_clock(cia_timer_t *timer, cpu_clock_t amount);

// Commits restored values (state already validated) and places the alarm.
void cia_timer_restore(cia_timer_t *timer, cpu_clock_t clk, uint16_t counter, uint16_t latch,
                       uint16_t state);
