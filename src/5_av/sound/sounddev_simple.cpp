// The devices that play nothing in real time: `dummy` and `speed` take the samples and
// do nothing, `fs` writes them raw to a file, `dump` writes a text line per sound-chip
// register write and the engine's state per frame.
#include <cstdio>

#include "base/log.hpp"
#include "sound/sound.hpp"

namespace {

// Fills four sound_device_t tables and hands each to sound_register_device through its own small
// function. The samples of dummy, speed and dump go to the shared accept_write, which ignores them
// and returns 0 for success. The fs and dump devices each keep their stream in a file-scope
// pointer: init sets it, the output callbacks test it, and close clears it. An output callback
// that runs while no file is open therefore returns 1 instead of using a null stream.
int accept_write(int16_t *, int) { return 0; }

const sound_device_t dummy_device = {
    .name = "dummy", .init = nullptr, .write = accept_write, .dump = nullptr, .flush = nullptr,
    .bufferspace = nullptr, .close = nullptr, .suspend = nullptr, .resume = nullptr, .needs_attenuation = 0,
};

const sound_device_t speed_device = {
    .name = "speed", .init = nullptr, .write = accept_write, .dump = nullptr, .flush = nullptr,
    .bufferspace = nullptr, .close = nullptr, .suspend = nullptr, .resume = nullptr, .needs_attenuation = 0,
};

FILE *fs_file = nullptr;

// Forces a single channel through the last pointer and leaves the three unnamed settings as the
// caller passed them.
int fs_init(const char *param, int *, int *, int *, int *channels) {
  *channels = 1;
  fs_file = std::fopen(param ? param : "okrasnd.raw", "wb");
  return fs_file ? 0 : 1;
}

int fs_write(int16_t *pbuf, int nr) {
  if (!fs_file) return 1;
  // nr counts 16-bit samples, not bytes, so nr = 512 must put out 1024 bytes. The comparison is
  // the result: a short write gives 1.
  return std::fwrite(pbuf, sizeof(int16_t), static_cast<size_t>(nr), fs_file) != static_cast<size_t>(nr);
}

// Clearing the pointer makes a second close harmless and later writes return 1.
void fs_close(void) {
  if (fs_file) std::fclose(fs_file);
  fs_file = nullptr;
}

const sound_device_t fs_device = {
    .name = "fs", .init = fs_init, .write = fs_write, .dump = nullptr, .flush = nullptr,
    .bufferspace = nullptr, .close = fs_close, .suspend = nullptr, .resume = nullptr, .needs_attenuation = 0,
};

FILE *dump_file = nullptr;

int dump_init(const char *param, int *, int *, int *, int *channels) {
  *channels = 1;
  dump_file = std::fopen(param ? param : "okrasnd.sid", "w");
  return dump_file ? 0 : 1;
}

// All three numbers are printed in decimal: clock 100, address 54296 and byte 15 give the line
// "100 54296 15".
int dump_store(uint16_t addr, uint8_t byte, cpu_clock_t clks, int) {
  if (!dump_file) return 1;
  return std::fprintf(dump_file, "%d %d %d\n", static_cast<int>(clks), addr, byte) < 0;
}

// The state goes through "%s", so percent signs in it are copied as text. A null state adds
// nothing, but the stream is still flushed.
int dump_flush(char *state) {
  if (!dump_file) return 1;
  if (std::fprintf(dump_file, "%s", state ? state : "") < 0) return 1;
  return std::fflush(dump_file) != 0;
}

void dump_close(void) {
  if (dump_file) std::fclose(dump_file);
  dump_file = nullptr;
}

const sound_device_t dump_device = {
    .name = "dump", .init = dump_init, .write = accept_write, .dump = dump_store, .flush = dump_flush,
    .bufferspace = nullptr, .close = dump_close, .suspend = nullptr, .resume = nullptr, .needs_attenuation = 0,
};

}  // namespace

int sounddev_register_dummy(void) { return sound_register_device(&dummy_device); }
int sounddev_register_speed(void) { return sound_register_device(&speed_device); }
int sounddev_register_fs(void) { return sound_register_device(&fs_device); }
int sounddev_register_dump(void) { return sound_register_device(&dump_device); }
