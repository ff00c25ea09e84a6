// The sound core: settings, the registry of output devices, opening and closing one
// playback and at most one recording device with one SID engine state per channel, the
// sample buffer filled up to the main-CPU clock on every SID access and at frame end,
// the per-frame flush of whole fragments and the speed adjustment that keeps the
// emulation in step with a real-time device.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// One output device; every operation may be null.
typedef struct sound_device_s {
  const char *name;
  // Parameter text (or null), rate, fragment size in frames, fragment count, channels;
  // the device may change any of the four. 0 on success.
  int (*init)(const char *param, int *speed, int *fragsize, int *fragnr, int *channels);
  // Interleaved signed 16-bit values; 0 on success.
  int (*write)(int16_t *pbuf, int nr);
  // Every sound-chip register write with the cycles since the previous one.
  int (*dump)(uint16_t addr, uint8_t byte, cpu_clock_t clks, int chip);
  // Once per frame before samples are written, with the engine's state text.
  int (*flush)(char *state);
  // Free frames of a real-time device's own buffer; only real-time devices have it.
  int (*bufferspace)(void);
  void (*close)(void);
  int (*suspend)(void);
  // 0 when the device runs again.
  int (*resume)(void);
  int needs_attenuation;
} sound_device_t;

// What the sound core needs of the layers above it (the text UI, the frame pacing), put
// in place by the application. Until then the absent form says once that they are not
// there; errors still go to the sound log.
struct sound_ui_hooks_t {
  void (*report_error)(const char *text);
  void (*refresh_menu_values)(void);
  void (*volume_changed)(int volume);
  void (*suspend_speed_evaluation)(void);
  void (*sound_setting_changed)(void);
};
extern sound_ui_hooks_t sound_ui_hooks;
extern const sound_ui_hooks_t sound_ui_hooks_absent;

int sound_resources_register(void);
void sound_resources_release(void);
int sound_options_register(void);

void sound_init(unsigned int cycles_per_second, unsigned int cycles_per_frame);
void sound_set_clock_params(unsigned int cycles_per_second, unsigned int cycles_per_frame);
int sound_register_device(const sound_device_t *device);

int sound_open(void);
void sound_close(void);
int sound_error(const char *msg);
void sound_begin_suspend_time(const char *reason);
int sound_suspend_time_elapsed(void);
void sound_write_fade(int frames, int direction);
void sound_suspend(void);
void sound_resume(void);

int sound_flush(int relative_speed);
int sound_read(uint16_t addr, int chip);
void sound_store(uint16_t addr, uint8_t byte, int chip);
int sound_pending_samples(void);
void sound_reset(void);
void sound_clock_overflow(cpu_clock_t amount, void *data);
void sound_set_relative_speed(int speed);
void sound_set_warp(int flag);

// For tests: whether a playback device is open, and its fragment geometry.
int sound_is_open(void);
int sound_fragment_size(void);
int sound_fragment_count(void);

// Device registration (sounddev_*.cpp).
int sounddev_register_allegro(void);
int sounddev_register_dummy(void);
int sounddev_register_fs(void);
int sounddev_register_speed(void);
int sounddev_register_dump(void);
int sounddev_register_wav(void);
int sounddev_register_voc(void);
int sounddev_register_iff(void);
int sounddev_register_aiff(void);
int sounddev_register_mp3(void);
