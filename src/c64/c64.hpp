// The C64 machine glue: video standard and timing, settings and options of the machine,
// initialisation, reset, power-up and shutdown order, the per-frame hook, the RESTORE key
// and machine snapshots.
#pragma once

#include <cstdint>

struct cia_context_t;
typedef struct screenshot_s screenshot_t;
typedef struct canvas_s canvas_t;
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
extern machine_timing_t c64_machine_timing;

#define MACHINE_VIDEO_STANDARD_PAL (-1)
#define MACHINE_VIDEO_STANDARD_NTSC (-2)
#define MACHINE_VIDEO_STANDARD_NTSC_OLD (-3)

// Life cycle.
int c64_video_resources_register(void);
int c64_machine_resources_register(void);
int c64_machine_options_register(void);
void c64_machine_resources_release(void);
void c64_chips_setup(void);
int c64_machine_init(void);
void c64_machine_reset(void);
void c64_machine_shutdown(void);
void c64_vicii_powerup(void);
// Hands the computer's monitor interface (the drives have none yet) to the monitor.
void c64_monitor_setup(void);

// Installs the machine's render dispatchers: PAL emulation for render modes 1 and 2,
// the plain renderers for mode 5.
void c64_video_render_init(void);

int c64_resources_register(void);
int c64_options_register(void);

// Timing and frame.
int c64_set_video_standard(int value, void *param);
void c64_apply_video_standard(int encoded);
uint32_t c64_clock_rate(void);
void c64_raster_position(unsigned int *line, unsigned int *cycle, int *third);
void c64_frame_hook(void);
// Screenshot filler: -1 unless the canvas is the VIC-II's.
int c64_screenshot(screenshot_t *screenshot, canvas_t *canvas);
void c64_handle_video_alarms(int cycles_ahead);

// RESTORE key.
int c64_restore_key_present(void);
// Keymap files of the machine (KeymapSymFile, KeymapPosFile, KeymapSymDeFile).
int c64_keymap_count(void);
void c64_restore_key_changed(int pressed);

// Snapshots.
int c64_machine_snapshot_write(const char *path, int save_roms, int save_disks, int event_mode);
int c64_machine_snapshot_read(const char *path, int event_mode);

int c64_check_sid_stereo_address(int address);

// ROM sets of the machine's ROM setting list.
extern const char *const c64_romset_list[];
int c64_romset_load(const char *path);
int c64_romset_save(const char *path);
char *c64_romset_text(void);
int c64_romset_archive_store(const char *name);
