// Replay of the 1541 DOS idle loop. With trap idle the DOS runs one pass of its idle loop
// ($EBFF to the trapped jump at $EC9B) at the start of every burst and after every
// interrupt; once a pass has started from the same registers and RAM as a pass seen before,
// it does the same again, so its outcome is copied instead of executed: the RAM and
// registers the recorded pass left, its cycles, and its accesses to the chips, which are
// made for real at the clocks the pass made them. A read that gives another value than
// recorded, or a chip that asks for an interrupt, sends the pass back to the instruction
// loop, which then runs it from its start with the accesses already made fed to it. Either
// way the drive ends exactly where running every instruction would have left it.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct drive_unit_t;

// Set up and free with the unit's CPU.
void drive_idle_setup(drive_unit_t *unit);
void drive_idle_teardown(drive_unit_t *unit);

// The unit's code, memory map or state changed under the recorded pass: it no longer
// counts (any unit).
void drive_idle_forget_all(void);

// At the start of a burst, registers exported: the pass starting at PC is replayed when it
// can be, else, when a pass starts here, it is recorded while it runs.
void drive_idle_burst_start(drive_unit_t *unit);

// The trapped jump that ends a pass was reached (registers exported, PC on the jump).
void drive_idle_pass_end(drive_unit_t *unit);

// Something the recorded pass cannot have depended on happened during it (an instruction
// boundary with work to do, the byte-ready input looked at, a JAM): the recording is
// dropped. Called only while `idle_recording` of the unit's CPU is set.
void drive_idle_interrupted(drive_unit_t *unit);

// Drops a recording, what is fed and the recorded pass (resets, the monitor's watch tables).
void drive_idle_drop(drive_unit_t *unit);

// Tests compare a drive run with replays against one run instruction by instruction.
extern bool drive_idle_replay_enabled;
// Passes replayed since start-up, all units.
extern unsigned long drive_idle_replays;
