// The tape front end: the machine's one tape slot, unit 1. It attaches and detaches tape
// images, hands TAP images to the datasette and, for T64 archives (which the deck cannot
// play), replaces two Kernal tape routines with ROM traps that copy headers and file data
// straight from the archive into memory. While a TAP image is attached the traps are
// removed, so that the Kernal's own tape code reads the pulses the datasette plays.
#pragma once

#include <cstdint>

#include "core/traps.hpp"
#include "storage/tape/tapeimage.hpp"

// The machine's Kernal tape variables and traps.
typedef struct tape_kernal_params_s {
  uint16_t buffer_pointer_addr;  // two-byte pointer to the cassette buffer
  uint16_t status_addr;          // I/O status byte
  uint16_t verify_flag_addr;     // load/verify flag
  uint16_t irq_save_addr;        // two-byte IRQ save area; 0: none
  uint32_t irq_value;            // stored there by both traps
  uint16_t start_addr;           // two-byte start address of a load
  uint16_t end_addr;             // two-byte end address of a load
  uint16_t kbd_buf_addr;
  uint16_t kbd_buf_count_addr;
  const trap_record_t *traps;    // ended by a record without a name
  uint32_t pulse_windows[6];     // CBM short, medium, long pulses: lowest and highest, in cycles
} tape_kernal_params_t;

// The C64's: $B2, $90, $93, $029F, 0, $C1, $AE, $0277, $C6, "TapeFindHeader" and
// "TapeReceive", 288-432, 440-584, 592-800 cycles.
extern const tape_kernal_params_t tape_c64_params;

// Log channel, formats, an empty slot, the pulse windows, the traps registered.
int tape_init(const tape_kernal_params_t *params);
void tape_release(void);

// The public attach and detach (refused during event playback, sent to a connected peer).
int tape_attach_by_name(int unit, const char *name);
int tape_attach_immediate(int unit, const char *name);
int tape_detach_unit(int unit);
int tape_detach_immediate(int unit);
// Event playback: a name attaches, none or an empty one detaches.
int tape_apply_event(int unit, const char *name);

const char *tape_attached_file_name(void);
int tape_is_tap_attached(void);
// The slot's handle (no name while nothing is attached).
tape_image_handle_t *tape_slot(void);
// The named file is removed when the slot lets go of it (a snapshot's temporary copy).
void tape_remove_file_on_detach(const char *name);

int tape_header_trap(void);
int tape_load_data_trap(void);
