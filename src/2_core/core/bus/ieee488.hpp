// The IEEE-488 bus as its parties share it: five wired-AND control lines and eight data
// lines. The computer (the IEEE-488 cartridge), up to two true drives and the trap device
// that lets the virtual drives answer each drive their own source bit of a line, and a
// line is low while any source pulls it. The data lines are active low: a party that
// sends byte v drives NOT v, one that sends nothing drives $FF, and a receiver takes
// NOT ieee488_bus.
//
// What reacts to the lines (the trap device's handshake state machine, the drives' ATN
// inputs, the drives' catch-up before the computer reads or changes a line) is on the
// bus's list of devices, which the modules that have them attach.
#pragma once

#include <cstdint>

#include "core/bus/bus.hpp"
#include "core/cpu_clock.hpp"

// Source bits of the control lines; the clear operations take their complements.
constexpr uint8_t IEEE488_SOURCE_TRAP = 0x01;
constexpr uint8_t IEEE488_SOURCE_CPU = 0x02;
constexpr uint8_t IEEE488_SOURCE_DRIVE0 = 0x04;
constexpr uint8_t IEEE488_SOURCE_DRIVE1 = 0x08;

// Sets of sources pulling each line low (0: released). Parties read them directly.
extern uint8_t ieee488_eoi;
extern uint8_t ieee488_ndac;
extern uint8_t ieee488_nrfd;
extern uint8_t ieee488_dav;
extern uint8_t ieee488_atn;

// Data drivers ($FF: nothing driven) and the bus, the AND of the four.
extern uint8_t ieee488_bus_emu;
extern uint8_t ieee488_bus_cpu;
extern uint8_t ieee488_bus_drv0;
extern uint8_t ieee488_bus_drv1;
extern uint8_t ieee488_bus;

// Line events of the handshake state machine, in the order of its table.
enum : int {
  IEEE488_ATN_LOW = 0,
  IEEE488_ATN_HIGH = 1,
  IEEE488_DAV_LOW = 2,
  IEEE488_DAV_HIGH = 3,
  IEEE488_NDAC_LOW = 4,
  IEEE488_NDAC_HIGH = 5,
  IEEE488_NRFD_LOW = 6,
  IEEE488_NRFD_HIGH = 7,
};
constexpr int IEEE488_EVENT_COUNT = 8;

// Line operations. A set ORs its source bit into the line, a clear ANDs the complement of
// one. With the trap switch on, a set that pulls a released line low raises the line's
// low event and a clear that releases its last source raises its high event. EOI never
// raises an event.
void set_eoi(uint8_t mask);
void clr_eoi(uint8_t mask);
void set_dav(uint8_t mask);
void clr_dav(uint8_t mask);
void set_nrfd(uint8_t mask);
void clr_nrfd(uint8_t mask);
void set_ndac(uint8_t mask);
void clr_ndac(uint8_t mask);
// ATN edges raise the state machine's event (trap switch on) and then, whatever the
// switch, tell the drives the new level.
void set_atn(uint8_t mask);
void clr_atn(uint8_t mask);
// ATN changed with no event and no word to the drives (restoring a state).
void set_atn_quiet(uint8_t mask);
void clr_atn_quiet(uint8_t mask);

// Data drivers: the driver byte stored and ieee488_bus recomputed.
void emu_set_bus(uint8_t value);
void cpu_set_bus(uint8_t value);
void drv0_set_bus(uint8_t value);
void drv1_set_bus(uint8_t value);

// The computer's ATN: the devices are first brought up to the clock, so that each sees
// the edge at its own cycle; a non-zero level asserts.
void ieee488_cpu_write_atn(int level, cpu_clock_t clock);

// The trap switch (starts on): off, the lines work between the computer and true drives
// and the state machine never moves.
extern int ieee488_traps_enabled;
void ieee488_set_traps_enabled(int flag);

// What a drive unit drives: its data driver and four lines, each level non-zero to assert
// with the unit's source bit, zero to release.
typedef struct ieee488_drive_lines_s {
  void (*bus)(uint8_t value);
  void (*eoi)(int level);
  void (*dav)(int level);
  void (*ndac)(int level);
  void (*nrfd)(int level);
} ieee488_drive_lines_t;

// The lines of drive unit 0-3 (units 8-11): unit 0 drives the first drive's driver and
// source bit, units 1-3 share the second's.
const ieee488_drive_lines_t *ieee488_drive_lines_of(int unit_index);
// Copies them into a unit's own record.
void ieee488_drive_lines_fill(ieee488_drive_lines_t *lines, int unit_index);

// A device on the bus, a const record of the module that has it. Entries left null are
// skipped; the lines alone work while no device is attached.
struct ieee488_bus_device_t {
  int kind;        // BUS_DEVICE_TRAP or BUS_DEVICE_TRUE_DRIVE
  uint8_t source;  // the source bits it pulls the control lines with
  // Every line event (IEEE488_*) while the trap switch is on: the trap device's state machine.
  void (*line_event)(int event);
  // An ATN edge, 1 asserted, 0 released, whatever the switch; after the line events.
  void (*atn_edge)(int asserted);
  // Run up to the main clock before the computer reads or moves a line.
  void (*catch_up)(cpu_clock_t clock);
};

// A device joins the bus: 0 (also when it is there already); -1 when the list is full or
// another device pulls with one of its source bits.
int ieee488_bus_attach(const ieee488_bus_device_t *record);
void ieee488_bus_detach(const ieee488_bus_device_t *record);
// Every device run up to the clock, in the order they joined.
void ieee488_bus_catch_up(cpu_clock_t clock);

// Every line released and every driver at $FF, as at start. Only tests call it: the bus
// lives for the whole run, and neither a reset nor a detached cartridge touches it.
void ieee488_bus_lines_init(void);
