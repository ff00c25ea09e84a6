// True drive emulation (drives 8 to 11 with their own 6502) as start-up and shutdown
// reach it: one record of entries. It is not built yet, so the record holds its absent
// form: the drive CPUs' set-up says once that true drive emulation is not available, and
// there is nothing to shut down. The serial bus's line reset is the drives' entry in
// core/serial.hpp. Building the drives means filling this record (and that entry) with
// their functions and deleting drive_component.cpp's absent form.
#pragma once


typedef struct drive_component_s {
  // Start-up: the four drive-unit contexts (before any settings exist), then the clock guard and alarm context of every drive CPU.
  void (*alloc_units)(void);
  void (*cpu_init_units)(void);
  // Shutdown of the true drives.
  void (*shutdown)(void);
} drive_component_t;

// The record in use, and its absent form (tests put their own entries in and back).
extern drive_component_t drive_component;
extern const drive_component_t drive_component_absent;
