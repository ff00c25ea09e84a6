// The SID player mode ("-sidtune"): one PSID/RSID tune loaded from a file, the player
// driver (an o65 image, psid_driver.hpp) relocated into the free pages the tune leaves,
// driver and tune copied into RAM, and at every reset a cartridge signature at $8000 that
// makes the Kernal start the driver, which plays the chosen song.
#pragma once

#include <cstddef>
#include <cstdint>

// What the player tells the user about the tune and its play time; the application
// fills the record with the platform's tune screen. Each entry is a no-op until then.
struct psid_ui_hooks_t {
  int (*init)(void);
  void (*show_name)(const char *name);
  void (*show_author)(const char *author);
  void (*show_copyright)(const char *text);
  void (*show_sync)(int video_standard);
  void (*show_model)(int sid_model);
  void (*show_irq)(const char *text);
  void (*show_tune)(int song);
  void (*show_default_tune)(int song);
  void (*show_tune_count)(int songs);
  void (*show_time)(unsigned int seconds);
  void (*reset)(void);
  // The speed evaluation starts again after the restart with another song.
  void (*suspend_speed_evaluation)(void);
};
extern psid_ui_hooks_t psid_ui_hooks;
extern const psid_ui_hooks_t psid_ui_hooks_absent;

// Settings PSIDKeepEnv and PSIDTune, and the options "-sidtune", "-keepenv", "-tune" with
// "-pal", "-ntsc" and "-ntscold"; registered only in SID player mode.
int psid_resources_register(void);
int psid_options_register(void);

// Loads a tune file (through the compressed-file layer); 0 or -1 with the reason logged
// on "Sidtune" (no message for a file that is no tune at all). Null name: -1.
int psid_load_file(const char *name);
int c64_load_psid(const char *name);

// Places driver and tune in RAM after applying the tune's video standard and SID model
// (unless PSIDKeepEnv). Nothing without a tune.
void psid_install_driver(void);
// Copies driver and tune into RAM again, after a hard reset refilled it.
void psid_reinstall_memory(void);
// The player's part of every reset: the song chosen, the tune described, the reset stub
// written at $8000.
void psid_init_tune(void);

// -1 forgets the tune; otherwise selects song n (0 = the start song) for the next reset.
void psid_select_tune(int n);
// Selects the song and restarts the machine with it (-1 is the start song). 0.
int psid_restart_with_tune(int n);
// Number of songs (0 without a tune) and the start song.
int psid_tune_count(int *start_song);
// Counts a frame played; the new count (0 without a tune).
unsigned int psid_frame_tick(void);
// 1 while a tune is loaded.
int psid_tune_loaded(void);

// The driver's address (0 without a tune).
unsigned int psid_driver_address(void);

// Writes the cartridge start stub at $8000-$8008, keeping the bytes it covers at `save`.
// Returns 9, the number of bytes.
int psid_write_reset_stub(unsigned int driver, unsigned int save);

// Relocates the text segment of the o65 image (size bytes, changed in place) to `target`:
// 1 with *text and *text_length set to the relocated text; 0 for an image that is not a
// 16-bit, byte-wise relocatable o65 file or is cut short.
int o65_relocate(uint8_t *image, size_t size, unsigned int target, uint8_t **text, size_t *text_length);

// Offsets of the driver's parameter block.
#define PSID_DRV_SAVE 3
#define PSID_DRV_SONG 12
#define PSID_DRV_SONGS 13
#define PSID_DRV_LOAD 14
#define PSID_DRV_INIT 16
#define PSID_DRV_PLAY 18
#define PSID_DRV_SPEED 20
#define PSID_DRV_PAL 24
#define PSID_DRV_PLAY_CONFIG 25
#define PSID_DRV_VECTORS 26
