// Replay of the 1541 DOS idle loop. With trap idle the DOS runs one pass of its idle loop
// ($EBFF to the trapped jump at $EC9B) at the start of every burst and after every
// interrupt, the timer interrupt's handler taking its turn inside the pass. A stretch runs
// from an instruction boundary whose services are done, at $EBFF or where they took an
// interrupt, to the fetch of the trapped jump. While one is recorded every instruction is
// seen before it runs, so that what it does with the RAM is known: the bytes it reads
// before it writes them, and those it writes. Once a stretch starts from the same
// registers, interrupt lines (their clocks counted from the start) and values of the bytes
// it reads first as one recorded, it does the same again, so its outcome is copied instead
// of executed: the bytes it wrote, the registers it left, its cycles, and its accesses to
// the chips, which are made for real at the clocks the stretch made them, each checked for
// the value it read and for what it did to the interrupt lines. The boundaries inside a
// stretch serve nothing but those lines (an interrupt taken, a line let go looked at), so
// the same lines give the same services. A read that gives another value than recorded, or
// lines that went otherwise, send the stretch back to the instruction loop, which then runs
// it from its start with the interrupt lines put back as they were there and the accesses
// already made fed to it, each with the lines it left. A stretch that the burst's end or an
// alarm would cut is replayed up to the boundary where that happens: the stretch's
// boundaries are recorded with the registers and lines there, and its RAM writes in order,
// so the drive can be left at any of them. One left by the burst's end goes on from there
// in the next burst when the drive is found as it was left (registers, clock, lines, the
// RAM bytes the stretch reads or writes); else the instruction loop takes it from there.
// Either way the drive ends exactly where running every instruction would have left it.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct drive_unit_t;

// Where a stretch starts.
constexpr uint32_t DRIVE_IDLE_PASS_START = 0xebff;

// Set up and free with the unit's CPU.
void drive_idle_setup(drive_unit_t *unit);
void drive_idle_teardown(drive_unit_t *unit);

// The unit's code, memory map or state changed under the recorded stretches: they no
// longer count (any unit).
void drive_idle_forget_all(void);

// At the start of a burst, registers exported: the stretch starting at PC is replayed when
// it can be, else, when one starts here, it is recorded while it runs. `follows`: the burst
// comes right after the last one of the same run, with nothing run in between (a stretch
// that left the RAM as it found it then finds it so again).
void drive_idle_burst_start(drive_unit_t *unit, bool follows);

// An instruction boundary at the start of a stretch was served (registers exported, PC
// at DRIVE_IDLE_PASS_START, or `entered`: an interrupt was taken there): as at the start of
// a burst. True when a replay left the CPU at a boundary whose services are still to be done:
// it stopped short at one of the stretch's, or it ran whole and the trapped jump after it was
// taken.
bool drive_idle_boundary_served(drive_unit_t *unit, bool entered);

// An instruction boundary is about to be served while `idle_recording` of the unit's CPU is
// set: the recording goes on through one that serves only the interrupt lines, and is
// dropped at any other.
void drive_idle_boundary(drive_unit_t *unit);

// The trapped jump that ends a stretch was reached (registers exported, PC on the jump).
void drive_idle_pass_end(drive_unit_t *unit);

// Something the recorded stretch cannot have depended on happened during it (the
// byte-ready input looked at, a JAM, another trap): the recording is dropped. Called only
// while `idle_recording` of the unit's CPU is set.
void drive_idle_interrupted(drive_unit_t *unit);

// Drops a recording, what is fed and the recorded stretches (resets, the monitor's watch
// tables).
void drive_idle_drop(drive_unit_t *unit);

// Tests compare a drive run with replays against one run instruction by instruction.
extern bool drive_idle_replay_enabled;
// Since start-up, all units: stretches replayed, those of them that started with an
// interrupt line active, and replays that went astray and were run again.
extern unsigned long drive_idle_replays;
extern unsigned long drive_idle_interrupt_replays;
extern unsigned long drive_idle_reruns;
// Replays that stopped short at the burst's end or before an alarm, and stopped ones that
// went on in the next burst.
extern unsigned long drive_idle_pauses;
extern unsigned long drive_idle_resumes;
