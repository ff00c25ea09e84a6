// The machine layer: main CPU timing objects, reset requests, the JAM answer and a
// shutdown that is safe whatever start-up reached.
#include "app/machine.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c64/maincpu_state.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "app/event.hpp"
#include "app/machine_devices.hpp"
#include "core/interrupt.hpp"
#include "app/netplay.hpp"
#include "platform/entry.hpp"

namespace {

struct Queued {
  unsigned int type;
  std::vector<uint8_t> data;
};
std::vector<Queued> queued;

void record_event(unsigned int type, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  queued.push_back({type, std::vector<uint8_t>(p, p + size)});
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    maincpu_int_status_create();
    machine_maincpu_alarm_init();
    machine_maincpu_init();
    queued.clear();
  }
  void TearDown() override {
    netplay_test_set_mode(NETPLAY_IDLE);
    netplay_test_set_queue_hook(nullptr);
    machine_maincpu_shutdown();
  }
};

int fired;
void count_alarm(cpu_clock_t, void *) { fired++; }

TEST_F(Machine, MainCpuTimingObjects) {
  ASSERT_NE(maincpu_alarms, nullptr);
  EXPECT_STREQ(maincpu_alarms->name, "MainCPU");
  ASSERT_NE(maincpu_clock_guard, nullptr);
  EXPECT_EQ(maincpu_clock_guard->limit, 0xfff00000u);
  EXPECT_EQ(maincpu_clock_guard->clk_ptr, &maincpu_clock);

  // A clock wrap lowers the pending alarms and the interrupt clocks with it.
  maincpu_clock = 0xfff00000u;
  alarm_t *a = alarm_new(maincpu_alarms, "Test", count_alarm, nullptr);
  alarm_set(a, 0xfff00010u);
  maincpu_interrupts->irq_clk = 0xffefff00u;
  cpu_clock_t amount = clock_guard_check_overflow(maincpu_clock_guard);
  ASSERT_NE(amount, 0u);
  EXPECT_EQ(maincpu_clock, 0xfff00000u - amount);
  EXPECT_EQ(alarm_context_next_pending_clk(maincpu_alarms), 0xfff00010u - amount);
  EXPECT_EQ(maincpu_interrupts->irq_clk, 0xffefff00u - amount);
  maincpu_clock = 0;
}

TEST_F(Machine, ResetRequests) {
  struct Row {
    const char *name;
    netplay_mode_t net;
    int mode;
    bool flag;      // the CPU's reset flag raised here
    bool to_peer;   // handed to the peer instead
  } rows[] = {
      {"soft", NETPLAY_IDLE, MACHINE_RESET_MODE_SOFT, true, false},
      {"hard", NETPLAY_IDLE, MACHINE_RESET_MODE_HARD, true, false},
      {"unknown mode", NETPLAY_IDLE, 7, false, false},
      {"peer connected", NETPLAY_CLIENT, MACHINE_RESET_MODE_HARD, false, true},
      {"server waiting", NETPLAY_SERVER_WAITING, MACHINE_RESET_MODE_SOFT, true, false},
  };
  netplay_test_set_queue_hook(record_event);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    queued.clear();
    interrupt_ack_reset(maincpu_interrupts);
    netplay_test_set_mode(r.net);
    machine_request_reset(r.mode);
    EXPECT_EQ((maincpu_interrupts->pending & INTERRUPT_FLAG_RESET) != 0, r.flag);
    if (r.to_peer) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].type, static_cast<unsigned int>(EVT_MACHINE_RESET));
      EXPECT_EQ(queued[0].data, (std::vector<uint8_t>{static_cast<uint8_t>(r.mode), 0, 0, 0}));
    } else {
      EXPECT_TRUE(queued.empty());
    }
  }
}

TEST_F(Machine, RecordedResetReplaysItsMode) {
  const uint8_t hard[4] = {1, 0, 0, 0};
  machine_reset_event_playback(hard);
  EXPECT_NE(maincpu_interrupts->pending & INTERRUPT_FLAG_RESET, 0u);
  interrupt_ack_reset(maincpu_interrupts);
  const uint8_t other[4] = {0, 1, 0, 0};  // mode 256: nothing
  machine_reset_event_playback(other);
  EXPECT_EQ(maincpu_interrupts->pending & INTERRUPT_FLAG_RESET, 0u);
}

TEST_F(Machine, JamLeadsToAHardReset) {
  // The text UI always answers 1, which means a hard reset.
  EXPECT_EQ(machine_ask_jam_action("JAM at $%04X", 0x1234), MACHINE_JAM_ACTION_HARD_RESET);
}

// A JAM answered by a reset over and over never reaches a frame's end: the question itself
// takes a pending exit request, so SIGHUP still ends the program in order.
TEST(MachineJamDeathTest, PendingExitSignalIsTakenAtTheJamQuestion) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        std::atexit([] { ssize_t n = write(STDERR_FILENO, "handlers ran\n", 13); (void)n; });
        raise(SIGHUP);
        machine_ask_jam_action("JAM at $%04X", 0xe000);
        std::exit(3);
      },
      ::testing::ExitedWithCode(255), "handlers ran\n");
}

TEST(MachineShutdown, SafeWhateverStartUpReached) {
  machine_maincpu_shutdown();  // nothing made yet
  machine_shutdown();          // nothing started
  maincpu_int_status_create();
  machine_maincpu_alarm_init();
  machine_note_started(MACHINE_STARTED_OBJECTS);
  machine_shutdown();
  EXPECT_EQ(maincpu_alarms, nullptr);
  EXPECT_EQ(maincpu_clock_guard, nullptr);
  EXPECT_EQ(maincpu_interrupts, nullptr);
  EXPECT_EQ(machine_started(), 0u);
}

// The table drives every step: a device whose step is left out of the order that step
// follows, or that no mode takes, would silently never register, start or be saved.
TEST(MachineDevices, EveryStepReachesTheDevicesThatTakeIt) {
  const auto devices = c64_machine_devices();
  std::set<const machine_device_t *> in_table;
  std::set<std::string> names;
  for (const machine_device_t *d : devices) {
    ASSERT_NE(d->name, nullptr);
    EXPECT_TRUE(in_table.insert(d).second) << d->name;
    EXPECT_TRUE(names.insert(d->name).second) << d->name;
  }
  struct Order {
    const char *what;
    std::span<const machine_device_t *const> order;
    bool (*has)(const machine_device_t *);
  };
  const Order orders[] = {
      {"settings", c64_machine_settings_order(), [](const machine_device_t *d) { return d->settings != nullptr; }},
      {"options", c64_machine_options_order(), [](const machine_device_t *d) { return d->options != nullptr; }},
      {"init", c64_machine_init_order(),
       [](const machine_device_t *d) { return d->init != nullptr || d->io_slot.read != nullptr; }},
  };
  for (const Order &o : orders) {
    SCOPED_TRACE(o.what);
    std::set<const machine_device_t *> listed;
    for (const machine_device_t *d : o.order) {
      EXPECT_TRUE(in_table.count(d)) << d->name;
      EXPECT_TRUE(listed.insert(d).second) << d->name;
      EXPECT_TRUE(o.has(d)) << d->name;
    }
    for (const machine_device_t *d : devices) EXPECT_EQ(listed.count(d), o.has(d) ? 1u : 0u) << d->name;
  }
  for (const machine_device_t *d : devices) {
    SCOPED_TRACE(d->name);
    const unsigned steps = d->c64_steps | d->player_steps;
    // A module written is a module read, at the same place in the file.
    EXPECT_EQ(d->snapshot_write == nullptr, d->snapshot_read == nullptr);
    const struct {
      bool present;
      unsigned step;
    } parts[] = {
        {d->settings != nullptr, MACHINE_STEP_SETTINGS}, {d->options != nullptr, MACHINE_STEP_OPTIONS},
        {d->init != nullptr || d->io_slot.read != nullptr, MACHINE_STEP_INIT},
        {d->start != nullptr, MACHINE_STEP_START},       {d->reset != nullptr, MACHINE_STEP_RESET},
        {d->shutdown != nullptr, MACHINE_STEP_SHUTDOWN}, {d->settings_release != nullptr, MACHINE_STEP_RELEASE},
        {d->snapshot_write != nullptr, MACHINE_STEP_SNAPSHOT},
    };
    for (const auto &part : parts)
      if (part.present) EXPECT_NE(steps & part.step, 0u) << "step " << part.step << " taken in no mode";
  }
}

}  // namespace
