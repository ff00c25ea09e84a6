// A minimal sound core for tests and benchmarks of the SID glue and its engines: it opens
// the engine that `SidEngine` chooses on every channel the glue reports, brings the
// samples up to the current main-CPU clock before every register access and at flush(),
// and keeps them (or throws them away) instead of playing them. Header-only so that the
// benchmarks can use it without the test framework.
#pragma once

#include <cstdint>
#include <vector>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "sound/sid.hpp"
#include "sound/sound_core.hpp"

namespace sid_sound_core {

struct core_t {
  int rate = 44100;
  bool keep = true;  // keep the samples; false throws them away (benchmarks)
  int channels = 0;
  bool cycle_based = false;
  sid_sound_t *engine[2] = {nullptr, nullptr};
  double clock_step = 0.0;
  double sample_clock = 0.0;
  cpu_clock_t run_clock = 0;
  std::vector<int16_t> samples[2];
  int16_t scratch[2][4096];
  long generated = 0;  // samples made on channel 0 since open
  int opens = 0, closes = 0, resets = 0, reinits = 0, reopens = 0;
};
inline core_t core;

inline void close_core() {
  for (auto &e : core.engine)
    if (e) {
      sid_sound_close(e);
      e = nullptr;
    }
  core.channels = 0;
  core.closes++;
}

inline int open_core() {
  close_core();
  core.opens++;
  core.channels = sid_sound_channels();
  for (int c = 0; c < core.channels; c++) {
    core.engine[c] = sid_sound_open(c);
    if (!core.engine[c] || !sid_sound_init(core.engine[c], core.rate, static_cast<int>(c64_clock_rate()))) {
      close_core();
      return 1;
    }
  }
  core.cycle_based = sid_engine_is_cycle_based() != 0;
  core.clock_step = static_cast<double>(c64_clock_rate()) / core.rate;
  core.sample_clock = maincpu_clock;
  core.run_clock = maincpu_clock;
  core.generated = 0;
  return 0;
}

inline void keep(int c, const int16_t *buf, int n) {
  if (core.keep) core.samples[c].insert(core.samples[c].end(), buf, buf + n);
}

// 0 when the samples are up to date, 1 when none can be made.
inline int generate() {
  if (!core.engine[0] && open_core() != 0) return 1;
  if (core.cycle_based) {
    for (int c = 0; c < core.channels; c++) {
      int delta = static_cast<int>(maincpu_clock - core.run_clock);
      while (delta > 0) {
        const int n = sid_sound_calculate_samples(core.engine[c], core.scratch[c], 4096, 1, &delta);
        keep(c, core.scratch[c], n);
        if (c == 0) core.generated += n;
        if (n == 0) break;  // the engine kept what it could not use
      }
    }
  } else {
    long n = static_cast<long>((maincpu_clock - core.sample_clock) / core.clock_step);
    if (n > 0) {
      for (int c = 0; c < core.channels; c++) {
        for (long done = 0; done < n;) {
          const int k = static_cast<int>(n - done > 4096 ? 4096 : n - done);
          int delta = 0;
          sid_sound_calculate_samples(core.engine[c], core.scratch[c], k, 1, &delta);
          keep(c, core.scratch[c], k);
          done += k;
        }
      }
      core.generated += n;
      core.sample_clock += n * core.clock_step;
    }
  }
  core.run_clock = maincpu_clock;
  return 0;
}

inline int read(uint16_t reg, int chip) {
  if (generate() != 0 || chip >= core.channels) return -1;
  return sid_sound_read(core.engine[chip], reg);
}

inline void store(uint16_t reg, uint8_t byte, int chip) {
  if (generate() != 0 || chip >= core.channels) return;
  sid_sound_store(core.engine[chip], reg, byte);
}

inline int pending_samples() {
  if (core.clock_step <= 0.0) return 0;
  return static_cast<int>((maincpu_clock - core.sample_clock) / core.clock_step);
}

inline sid_sound_t *engine_state(int channel) { return channel >= 0 && channel < 2 ? core.engine[channel] : nullptr; }

inline void reset() {
  core.resets++;
  core.sample_clock = maincpu_clock;
  core.run_clock = maincpu_clock;
  for (auto *e : core.engine)
    if (e) sid_sound_reset(e, maincpu_clock);
}

inline void engines_changed() { core.reinits++; }
inline void state_changed() { core.reopens++; }

inline const sound_core_t record = {
    .open = open_core,
    .close = close_core,
    .reset = reset,
    .read = read,
    .store = store,
    .pending_samples = pending_samples,
    .engine_state = engine_state,
    .engines_changed = engines_changed,
    .state_changed = state_changed,
};

// Puts this core in place with sound on (the `Sound` setting is the sound core's, so the
// glue is told directly).
inline void install(int rate = 44100, bool keep_samples = true) {
  core.rate = rate;
  core.keep = keep_samples;
  sound_core_install(&record);
  sid_set_enabled(1);
}

// The samples up to now.
inline void flush() { generate(); }

inline void clear() {
  for (auto &s : core.samples) s.clear();
}

}  // namespace sid_sound_core
