// The real-time device: a looping 16-bit mono sample of fragment_count fragments played
// by one voice of Allegro's digital sound; write fills the fragment the voice is not
// playing. Allegro mixes on its own thread; this side only uses its voice calls.
#include <allegro.h>

#include <string>

#include "base/log.hpp"
#include "host/console.hpp"
#include "sound/sound.hpp"

namespace {

SAMPLE *sample = nullptr;
int voice = -1;
int fragment_length = 0;  // bytes
int buffer_length = 0;    // bytes
int write_position = 0;   // bytes
int first_write = 1;
int written = 0;
int fragment_frames = 0;

int allegro_start(int rate) {
  log_message(LOG_CHANNEL_DEFAULT, "Starting up Allegro sound...  ");
  if (system_driver == nullptr) {
    log_message(LOG_CHANNEL_DEFAULT, "Failed: %s\n", "Allegro is not initialised");
    return -1;
  }
  remove_sound();
  // In an override held in memory: a setting made in the main configuration would be
  // written to an allegro.cfg in the current directory at exit.
  const std::string rate_config = "[sound]\nsb_freq = " + std::to_string(rate) + "\n";
  override_config_data(rate_config.c_str(), static_cast<int>(rate_config.size()));
  detect_digi_driver(DIGI_AUTODETECT);
  reserve_voices(1, 0);
  // The drivers autodetection would try, in its order, each by name: autodetection ends
  // with the silent driver, whose refusal ("Insufficient digital voices available")
  // would hide why the real ones failed.
  std::string why;
  const _DRIVER_INFO *list = system_driver->digi_drivers ? system_driver->digi_drivers() : nullptr;
  for (; list != nullptr && list->driver != nullptr; list++) {
    if (!list->autodetect) continue;
    if (install_sound(list->id, MIDI_NONE, nullptr) == 0) {
      log_message(LOG_CHANNEL_DEFAULT, "OK: %s, %s\n", digi_driver->name, digi_driver->desc);
      return 0;
    }
    if (!why.empty()) why += "; ";
    why += static_cast<const DIGI_DRIVER *>(list->driver)->ascii_name;
    why += ": ";
    why += allegro_error;
  }
  if (why.empty()) why = "no digital sound driver on this host";
  log_message(LOG_CHANNEL_DEFAULT, "Failed: %s\n", why.c_str());
  return -1;
}

int allegro_init_device(const char *, int *speed, int *fragsize, int *fragnr, int *channels) {
  *channels = 1;
  // Without a sound card ALSA tells standard error about every step of its search: the
  // log keeps that, the terminal has no use for it.
  const int capture = platform_stderr_to_log_begin();
  const int started = allegro_start(*speed);
  platform_stderr_to_log_end(capture);
  if (started < 0) return 1;
  fragment_frames = *fragsize;
  fragment_length = *fragsize * 2;
  buffer_length = fragment_length * *fragnr;
  sample = create_sample(16, 0, *speed, *fragsize * *fragnr);
  if (!sample) return 1;
  uint16_t *data = static_cast<uint16_t *>(sample->data);
  for (int i = 0; i < *fragsize * *fragnr; i++) data[i] = 0x8000;
  voice = allocate_voice(sample);
  if (voice < 0) {
    log_message(LOG_CHANNEL_DEFAULT, "Cannot allocate Allegro voice!\n");
    destroy_sample(sample);
    sample = nullptr;
    return 1;
  }
  write_position = 0;
  first_write = 1;
  written = 0;
  voice_set_playmode(voice, PLAYMODE_LOOP);
  voice_set_volume(voice, 255);
  voice_set_pan(voice, 128);
  return 0;
}

// The target fragment does not overlap the one being played.
bool slot_free() {
  const int p = voice_get_position(voice) * 2;
  const int l = fragment_length, b = buffer_length, w = write_position;
  if (p + l < b) return w >= p + l || w + l - 1 < p;
  return w + l - 1 < p && w >= p + l - b;
}

int allegro_write(int16_t *pbuf, int nr) {
  const int fragments = nr / fragment_frames;
  for (int f = 0; f < fragments; f++) {
    // A voice that stopped moving (a driver gone away) must not hang the machine.
    for (int tries = 0; !first_write && !slot_free() && tries < 2000; tries++) rest(1);
    uint16_t *dst = static_cast<uint16_t *>(sample->data) + write_position / 2;
    const int16_t *src = pbuf + f * fragment_frames;
    for (int i = 0; i < fragment_frames; i++) dst[i] = static_cast<uint16_t>(src[i] - 0x8000);
    write_position += fragment_length;
    if (write_position >= buffer_length) write_position = 0;
    if (first_write) {
      first_write = 0;
      voice_set_position(voice, 0);
      voice_start(voice);
    }
  }
  written += nr;
  if (written > buffer_length) written = buffer_length;
  return 0;
}

int allegro_bufferspace(void) {
  int a = write_position - 2 * voice_get_position(voice);
  if (a < 0) a += buffer_length;
  a /= 2;
  if (a > written) a = written;
  return buffer_length / 2 - a;
}

void allegro_close(void) {
  if (voice >= 0) {
    voice_stop(voice);
    deallocate_voice(voice);
  }
  voice = -1;
  if (sample) destroy_sample(sample);
  sample = nullptr;
}

int allegro_suspend(void) {
  if (voice >= 0) voice_stop(voice);
  first_write = 1;
  return 0;
}

int allegro_resume(void) {
  write_position = 0;
  written = 0;
  return 0;
}

const sound_device_t allegro_device = {
    .name = "allegro", .init = allegro_init_device, .write = allegro_write, .dump = nullptr, .flush = nullptr,
    .bufferspace = allegro_bufferspace, .close = allegro_close, .suspend = allegro_suspend,
    .resume = allegro_resume, .needs_attenuation = 1,
};

}  // namespace

int sounddev_register_allegro(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Initializing Allegro sound device.\n");
  return sound_register_device(&allegro_device);
}
