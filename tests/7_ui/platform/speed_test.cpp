// Frame pacing against a fake clock: the timer period, the skip decisions per refresh
// mode, warp, the tick debt and the speed and frame-rate figures.
#include "platform/speed.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c64/maincpu_state.hpp"
#include "core/resources.hpp"
#include "platform/entry.hpp"
#include "platform/kbd.hpp"
#include "platform/ui_component.hpp"
#include "sound/sound_output.hpp"

// The sound output's answer at frame end, and what the status bar was shown (put into
// their records below).
int sound_flush_result;
std::vector<int> sound_flush_speeds;
int test_sound_flush(int relative_speed) {
  sound_flush_speeds.push_back(relative_speed);
  return sound_flush_result;
}
std::vector<std::string> statusbar_shown;
void recorded_show_speed(double percent, double fps, int warp) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%% %.2ffps%s", percent, fps, warp ? " warp" : "");
  statusbar_shown.push_back(buf);
}
[[maybe_unused]] const bool services_installed =
    (sound_output.flush = test_sound_flush, ui_component.statusbar_show_speed = recorded_show_speed, true);

namespace {

constexpr double PAL_FPS = 985248.0 / 19656.0;
constexpr long PAL_CPS = 985248;
constexpr unsigned int PAL_CYCLES_PER_FRAME = 19656;

// A timer that fires only when the pacing waits: each wait is one period of host time.
struct FakeClock {
  void (*tick)(void) = nullptr;
  long period = 0;
  bool installed = false;
  bool refuse = false;
  int installs = 0;
  int waits = 0;
  double time = 100.0;
} fake;

int fake_install(void (*tick)(void), long period) {
  if (fake.refuse) return -1;
  fake.tick = tick;
  fake.period = period;
  fake.installed = true;
  fake.installs++;
  return 0;
}
void fake_remove(void) { fake.installed = false; }
double fake_now(void) { return fake.time; }
void fake_elapse_tick() {
  fake.time += static_cast<double>(fake.period) / SPEED_PIT_HZ;
  if (fake.installed && fake.tick) fake.tick();
}
void fake_wait(void) {
  fake.waits++;
  fake_elapse_tick();
}
const speed_clock_t fake_clock = {.install = fake_install, .remove = fake_remove, .now = fake_now, .wait = fake_wait};

int frame_hook_runs;
void frame_hook() { frame_hook_runs++; }

class Speed : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeClock{};
    sound_flush_result = 0;
    sound_flush_speeds.clear();
    statusbar_shown.clear();
    frame_hook_runs = 0;
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(speed_resources_register(), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    speed_set_clock(&fake_clock);
    speed_init(frame_hook);
    speed_set_machine_timing(PAL_FPS, PAL_CPS);
  }
  void TearDown() override {
    speed_shutdown();
    speed_set_clock(nullptr);
    resource_registry_destroy();
  }

  // Skip decisions of n frame ends, as a string of 'd' (draw next) and 's' (skip next).
  static std::string frames(int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
      maincpu_clock += PAL_CYCLES_PER_FRAME;
      s += speed_end_of_frame(nullptr, 0) ? 's' : 'd';
    }
    return s;
  }
};

TEST_F(Speed, TimerPeriodFollowsTheLimitAndTheVideoStandard) {
  EXPECT_EQ(speed_active_limit(), -1);
  EXPECT_FALSE(fake.installed);  // armed at the first frame end
  frames(1);
  EXPECT_EQ(speed_active_limit(), 100);
  EXPECT_EQ(fake.period, 23804);
  ASSERT_EQ(resource_assign_int("Speed", 200), 0);
  EXPECT_EQ(fake.period, 23804);  // not before the next frame end
  frames(1);
  EXPECT_EQ(fake.period, 11902);
  ASSERT_EQ(resource_assign_int("Speed", 100), 0);
  frames(1);
  speed_set_machine_timing(1022730.0 / 17095.0, 1022730);
  EXPECT_EQ(fake.period, 19944);
  EXPECT_EQ(frame_hook_runs, 3);
}

TEST_F(Speed, FixedRefreshWaitsForEveryTick) {
  ASSERT_EQ(resource_assign_int("RefreshRate", 1), 0);
  EXPECT_EQ(frames(6), "dddddd");
  EXPECT_EQ(fake.waits, 6);

  ASSERT_EQ(resource_assign_int("RefreshRate", 3), 0);
  fake.waits = 0;
  EXPECT_EQ(frames(9), "ssdssdssd");
  EXPECT_EQ(fake.waits, 9);
}

TEST_F(Speed, WarpDrawsOneFrameOfElevenWithoutTimer) {
  frames(1);
  ASSERT_TRUE(fake.installed);
  ASSERT_EQ(resource_assign_int("WarpMode", 1), 0);
  fake.waits = 0;
  sound_flush_speeds.clear();
  EXPECT_EQ(frames(22), "ssssssssssdssssssssssd");
  EXPECT_EQ(speed_active_limit(), 0);
  EXPECT_FALSE(fake.installed);
  EXPECT_EQ(fake.waits, 0);
  EXPECT_EQ(sound_flush_speeds, std::vector<int>(22, 0));
}

TEST_F(Speed, LimitFromSpeedAndRefresh) {
  frames(1);
  ASSERT_TRUE(fake.installed);
  // Speed 0 is no limit: the timer goes and no frame end waits, with automatic refresh
  // (which then draws one frame of eleven) as with a fixed one.
  ASSERT_EQ(resource_assign_int("Speed", 0), 0);
  fake.waits = 0;
  EXPECT_EQ(frames(11), "ssssssssssd");
  EXPECT_EQ(speed_active_limit(), 0);
  EXPECT_FALSE(fake.installed);
  EXPECT_EQ(fake.waits, 0);

  ASSERT_EQ(resource_assign_int("RefreshRate", 2), 0);
  EXPECT_EQ(frames(6), "sdsdsd");
  EXPECT_EQ(speed_active_limit(), 0);
  EXPECT_FALSE(fake.installed);
  EXPECT_EQ(fake.waits, 0);
}

TEST_F(Speed, AutomaticRefreshSkipsAtMostTenWhenBehind) {
  frames(1);
  // The host fell far behind: many ticks are due.
  for (int i = 0; i < 40; i++) fake_elapse_tick();
  EXPECT_EQ(frames(10), "ssssssssss");
  EXPECT_EQ(frames(1), "d");  // the 11th frame in a row is drawn although still behind
  EXPECT_EQ(fake.waits, 1);   // only the first frame end waited
  // On time again: every frame waits and is drawn.
  fake.waits = 0;
  EXPECT_EQ(frames(3), "ddd");
  EXPECT_EQ(fake.waits, 3);
}

TEST_F(Speed, RefusedTimerRunsUnthrottled) {
  fake.refuse = true;
  EXPECT_EQ(frames(12), "ssssssssssds");
  EXPECT_EQ(speed_active_limit(), 0);
  int speed = -1;
  ASSERT_EQ(resource_read_int("Speed", &speed), 0);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(fake.waits, 0);
}

TEST_F(Speed, SettingsRefuseNegativeValues) {
  EXPECT_LT(resource_assign_int("RefreshRate", -1), 0);
  EXPECT_LT(resource_assign_int("Speed", -50), 0);
  int v = -1;
  ASSERT_EQ(resource_read_int("RefreshRate", &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(resource_read_int("Speed", &v), 0);
  EXPECT_EQ(v, 100);
}

TEST_F(Speed, TickDebtFromTheSoundCore) {
  ASSERT_EQ(resource_assign_int("RefreshRate", 1), 0);
  frames(1);
  // The sound core asks for delay: the next three timer ticks are swallowed.
  sound_flush_result = -3;
  frames(1);
  sound_flush_result = 0;
  EXPECT_EQ(speed_tick_debt(), -3);
  fake.waits = 0;
  frames(1);
  EXPECT_EQ(fake.waits, 4);
  EXPECT_EQ(speed_tick_debt(), 0);
  // It asks for speed: the frame end adds a tick, so the next frame needs no wait.
  speed_add_tick_debt(1);
  fake.waits = 0;
  frames(1);
  EXPECT_EQ(fake.waits, 0);
  EXPECT_EQ(sound_flush_speeds.back(), 100);
}

// The measurement starts at the first frame end after a stall (start-up, reset, menu):
// the bar shows no figure at once, and the figures of undisturbed emulation one period
// (2 x 50.12 frames) later.
TEST_F(Speed, FiguresOnePeriodAfterEveryStall) {
  EXPECT_EQ(speed_current_percent(), -1.0);
  EXPECT_EQ(speed_current_fps(), -1.0);
  frames(1);
  ASSERT_EQ(statusbar_shown.size(), 1u);
  EXPECT_EQ(statusbar_shown[0], "-1.0% -1.00fps");
  frames(101);
  EXPECT_EQ(statusbar_shown.size(), 1u);
  frames(1);
  ASSERT_EQ(statusbar_shown.size(), 2u);
  EXPECT_NEAR(speed_current_percent(), 100.0, 0.1);
  EXPECT_NEAR(speed_current_fps(), PAL_FPS, 0.6);
  // A menu open for half a minute of host time: invalid at once, and the time spent in
  // it does not count against the next figures.
  speed_suspend_evaluation();
  EXPECT_EQ(speed_current_percent(), -1.0);
  fake.time += 30.0;
  frames(1);
  EXPECT_EQ(statusbar_shown.back(), "-1.0% -1.00fps");
  EXPECT_EQ(speed_current_percent(), -1.0);
  frames(102);
  ASSERT_EQ(statusbar_shown.size(), 4u);
  EXPECT_NEAR(speed_current_percent(), 100.0, 0.1);
  // In warp the bar hears of it with the figures.
  resource_assign_int("WarpMode", 1);
  speed_suspend_evaluation();
  frames(1);
  EXPECT_EQ(statusbar_shown.back(), "-1.0% -1.00fps warp");
}

TEST_F(Speed, ClockOverflowKeepsTheSpeedFigure) {
  frames(102);
  frames(51);
  // The main clock is lowered in the middle of a period.
  maincpu_clock -= 0x100000;
  speed_clock_overflow(0x100000, nullptr);
  frames(51);
  EXPECT_NEAR(speed_current_percent(), 100.0, 0.1);
}

TEST_F(Speed, FrameEndRunsTheHotkeyCommands) {
  kbd_queue_command(KBD_CMD_TOGGLE_WARP, 0);
  frames(1);
  int warp = 0;
  ASSERT_EQ(resource_read_int("WarpMode", &warp), 0);
  EXPECT_EQ(warp, 1);
  EXPECT_EQ(kbd_command_count(), 0u);
}

TEST_F(Speed, FrameEndCarriesOutAHangup) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGHUP);
        frames(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(Speed, TimerCallbackPaysNegativeDebtFirst) {
  speed_add_tick_debt(-2);
  int before = speed_tick_counter();
  speed_timer_isr();
  speed_timer_isr();
  EXPECT_EQ(speed_tick_counter(), before);
  speed_timer_isr();
  EXPECT_EQ(speed_tick_counter(), before + 1);
}

}  // namespace
