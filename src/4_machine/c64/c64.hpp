// The C64 as the machine layer sees it: video standard and timing, the chips' contexts,
// the raster position, the RESTORE key, the keymap count, the second SID's address range
// and the ROM set list. The whole-machine wiring above it (settings, initialisation,
// reset, snapshots and shutdown of every device) is the application's: app/machine.hpp.
#pragma once

#include <cstdint>

struct cia_context_t;
struct tpi_context_t;

typedef struct machine_timing_s {
  uint32_t cycles_per_line;
  uint32_t cycles_per_frame;
  uint32_t cycles_per_second;
  double frames_per_second;
  uint32_t lines_per_frame;
} machine_timing_t;

typedef struct c64_machine_context_s {
  struct cia_context_t *cia1;
  struct cia_context_t *cia2;
  struct tpi_context_t *tpi;
} c64_machine_context_t;

extern c64_machine_context_t c64_machine_context;
// The running timing; the application changes it with the video standard.
extern machine_timing_t c64_machine_timing;

#define MACHINE_VIDEO_STANDARD_PAL (-1)
#define MACHINE_VIDEO_STANDARD_NTSC (-2)
#define MACHINE_VIDEO_STANDARD_NTSC_OLD (-3)

// The timing of a video standard (MACHINE_VIDEO_STANDARD_*), nullptr for any other value.
const machine_timing_t *c64_timing_of_standard(int standard);

// Creates the two CIAs' contexts.
void c64_chips_setup(void);

uint32_t c64_clock_rate(void);
void c64_raster_position(unsigned int *line, unsigned int *cycle, int *third);

// RESTORE key.
int c64_restore_key_present(void);
// Keymap files of the machine (KeymapSymFile, KeymapPosFile, KeymapSymDeFile).
int c64_keymap_count(void);
void c64_restore_key_changed(int pressed);

int c64_check_sid_stereo_address(int address);

// ROM sets of the machine's ROM setting list.
extern const char *const c64_romset_list[];
int c64_romset_load(const char *path);
int c64_romset_save(const char *path);
char *c64_romset_text(void);
