// Host clock of the frame pacing; see frame_timer.hpp.
#include "host/frame_timer.hpp"

#include <allegro.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>


namespace {

// The callback Allegro (or our thread) runs; read on that thread.
std::atomic<void (*)(void)> tick_callback{nullptr};

bool allegro_timer_installed;
bool allegro_int_installed;

// Our own timer thread, when Allegro has none.
// The thread is detached: removing the timer only tells it to stop, so a program that
// ends with the timer running is not held up.
std::mutex thread_lock;
std::atomic<bool> thread_running{false};
std::atomic<unsigned int> thread_generation{0};
std::atomic<long> thread_period_ns{0};

void allegro_tick(void) {
  void (*cb)(void) = tick_callback.load();
  if (cb) cb();
}

void timespec_add_ns(timespec &t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    t.tv_sec++;
  }
}

void thread_main(unsigned int generation) {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  long period = thread_period_ns.load();
  timespec_add_ns(next, period);
  while (thread_generation.load() == generation) {
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (thread_generation.load() != generation) break;
    allegro_tick();
    long p = thread_period_ns.load();
    if (p != period) {
      // Re-timed: the new period counts from now.
      period = p;
      clock_gettime(CLOCK_MONOTONIC, &next);
    }
    timespec_add_ns(next, period);
  }
}

bool allegro_has_timer() { return system_driver != nullptr && system_driver->id != SYSTEM_NONE; }

int host_install(void (*tick)(void), long period) {
  tick_callback.store(tick);
  if (allegro_has_timer()) {
    if (!allegro_timer_installed) {
      if (install_timer() != 0) return -1;
      allegro_timer_installed = true;
    }
    if (install_int_ex(allegro_tick, period) != 0) return -1;
    allegro_int_installed = true;
    return 0;
  }
  std::lock_guard<std::mutex> guard(thread_lock);
  thread_period_ns.store(static_cast<long>(period * 1000000000.0 / SPEED_PIT_HZ + 0.5));
  if (!thread_running.load()) {
    thread_running.store(true);
    std::thread(thread_main, thread_generation.load()).detach();
  }
  return 0;
}

void host_remove(void) {
  if (allegro_int_installed) {
    remove_int(allegro_tick);
    allegro_int_installed = false;
  }
  std::lock_guard<std::mutex> guard(thread_lock);
  if (thread_running.load()) {
    thread_running.store(false);
    thread_generation.fetch_add(1);
  }
}

double host_now(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void host_wait(void) {
  const timespec pause = {0, 200000};
  nanosleep(&pause, nullptr);
}

const speed_clock_t host_clock = {
    .install = host_install,
    .remove = host_remove,
    .now = host_now,
    .wait = host_wait,
};

}  // namespace

const speed_clock_t *host_frame_clock(void) { return &host_clock; }
