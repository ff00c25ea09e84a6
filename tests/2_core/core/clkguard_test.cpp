/*
 * Checks that a clock guard lowers a cycle counter once it reaches a limit, by a whole number of
 * steps, and passes the amount to its callbacks. The tests give the guard a pointer to a local
 * clock, set a step, register callbacks and then ask for an overflow check, which returns 0 when
 * nothing had to move. The last test ties in a real alarm context and interrupt status, whose
 * stored absolute clocks have to move by the same amount as the counter.
 */
#include "core/clkguard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alarm.hpp"
#include "core/interrupt.hpp"

namespace {

constexpr cpu_clock_t MAIN_LIMIT = 0xfff00000u;

TEST(ClockGuard, LimitMustLeaveRoomForTheAmount) {
  cpu_clock_t clk = 0;
  // The lowest accepted limit is 0x2ffffd, which is three times the 0xfffff cycles that stay on
  // the clock when no step is set.
  EXPECT_EQ(clock_guard_new(&clk, 0x2ffffc), nullptr);
  EXPECT_EQ(clock_guard_new(&clk, 0), nullptr);
  clock_guard_t *guard = clock_guard_new(&clk, 0x2ffffd);
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->clk_ptr, &clk);
  EXPECT_EQ(clock_guard_get_step(guard), 0u);
  EXPECT_EQ(guard->callbacks, nullptr);
  clock_guard_destroy(guard);

  clock_guard_t local;
  EXPECT_EQ(clock_guard_init(&local, &clk, 0x2ffffc), -1);
  EXPECT_EQ(clock_guard_init(&local, &clk, MAIN_LIMIT), 0);
  clock_guard_destroy(nullptr);
}

TEST(ClockGuard, AmountIsWholeStepsBelowTheLimitMinusTheMargin) {
  // Without a step the amount is 0xfff00000 - 0xfffff = 0xffe00001. A step rounds this down to a
  // multiple: 0xffe00001 is 218399 steps of 19656 plus 19401 cycles, which gives 0xffdfb438.
  struct Row {
    const char *name;
    cpu_clock_t step;
    cpu_clock_t amount;
  } rows[] = {
      {"no step", 0, 0xffe00001u},
      {"PAL", 19656, 0xffdfb438u},
      {"NTSC", 17095, 0xffdfe102u},
      {"old NTSC", 16768, 0xffdfd680u},
  };
  cpu_clock_t clk = 0;
  clock_guard_t *guard = clock_guard_new(&clk, MAIN_LIMIT);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    clock_guard_set_step(guard, row.step);
    EXPECT_EQ(clock_guard_get_step(guard), row.step);
    EXPECT_EQ(clock_guard_get_amount(guard), row.amount);
    if (row.step) {
      EXPECT_EQ(row.amount % row.step, 0u);
    }
  }
  clock_guard_destroy(guard);
}

struct Calls {
  std::string order;
  std::vector<cpu_clock_t> amounts;
};

void record_a(cpu_clock_t amount, void *data) {
  static_cast<Calls *>(data)->order += "A";
  static_cast<Calls *>(data)->amounts.push_back(amount);
}
void record_b(cpu_clock_t amount, void *data) {
  static_cast<Calls *>(data)->order += "B";
  static_cast<Calls *>(data)->amounts.push_back(amount);
}

TEST(ClockGuard, LowersTheClockAtTheLimitAndTellsNewestFirst) {
  cpu_clock_t clk = MAIN_LIMIT - 1;
  clock_guard_t *guard = clock_guard_new(&clk, MAIN_LIMIT);
  clock_guard_set_step(guard, 19656);
  Calls calls;
  clock_guard_add_callback(guard, record_a, &calls);
  clock_guard_add_callback(guard, record_b, &calls);

  // One cycle below the limit neither the clock nor the callbacks are touched; being equal to the
  // limit is already enough.
  EXPECT_EQ(clock_guard_check_overflow(guard), 0u);
  EXPECT_EQ(clk, MAIN_LIMIT - 1);
  EXPECT_TRUE(calls.order.empty());

  clk = MAIN_LIMIT;
  const cpu_clock_t line_pos = clk % 19656;
  EXPECT_EQ(clock_guard_check_overflow(guard), 0xffdfb438u);
  // 0xfff00000 - 0xffdfb438 = 0x104bc8.
  EXPECT_EQ(clk, 0x104bc8u);
  EXPECT_EQ(clk % 19656, line_pos);  // raster position unchanged
  EXPECT_EQ(calls.order, "BA");
  EXPECT_EQ(calls.amounts, (std::vector<cpu_clock_t>{0xffdfb438u, 0xffdfb438u}));

  EXPECT_EQ(clock_guard_check_overflow(guard), 0u);  // well below the limit again
  EXPECT_EQ(calls.order, "BA");
  clock_guard_destroy(guard);
}

// The main CPU's own registration: its alarms and interrupt clocks keep their distance
// to the clock across the wrap.
struct MainCpu {
  cpu_clock_t clk = 0;
  alarm_context_t *alarms = alarm_context_new("MainCPU");
  interrupt_status_t *ints = interrupt_status_new();
  unsigned int opcode_info = 0;
  std::vector<cpu_clock_t> fired;  // lateness of each alarm run

  static void shift(cpu_clock_t amount, void *data) {
    auto *cpu = static_cast<MainCpu *>(data);
    // The direction -1 subtracts the amount, as the guard does with the clock itself.
    alarm_context_shift_clocks(cpu->alarms, amount, -1);
    interrupt_shift_clocks(cpu->ints, amount, -1);
  }
  ~MainCpu() {
    alarm_context_destroy(alarms);
    interrupt_status_destroy(ints);
  }
};

TEST(ClockGuard, AlarmsAndInterruptClocksMoveWithTheClock) {
  MainCpu cpu;
  interrupt_status_init(cpu.ints, &cpu.opcode_info);
  const unsigned int src = interrupt_register_source(cpu.ints, "CIA1");
  clock_guard_t *guard = clock_guard_new(&cpu.clk, MAIN_LIMIT);
  clock_guard_set_step(guard, 19656);
  clock_guard_add_callback(guard, MainCpu::shift, &cpu);

  alarm_t *alarm = alarm_new(cpu.alarms, "VicIIRasterDraw", [](cpu_clock_t offset, void *data) {
    auto *c = static_cast<MainCpu *>(data);
    c->fired.push_back(offset);
    // The handler unsets its own alarm, found as the first entry of the context; this works
    // because the test creates only one.
    alarm_unset(c->alarms->alarms);
  }, &cpu);

  cpu.clk = MAIN_LIMIT + 10;
  // One clock lies ahead and one behind. Left unshifted, the alarm would be 0xffdfb438 cycles too
  // far in the future.
  alarm_set(alarm, cpu.clk + 63);
  interrupt_set_irq(cpu.ints, src, 1, cpu.clk - 5);

  const cpu_clock_t amount = clock_guard_check_overflow(guard);
  ASSERT_EQ(amount, 0xffdfb438u);
  EXPECT_EQ(cpu.alarms->next_clk, cpu.clk + 63);
  EXPECT_EQ(cpu.ints->irq_clk, cpu.clk - 5);
  EXPECT_TRUE(interrupt_irq_due(cpu.ints, cpu.clk, 0));

  // The alarm is due 63 cycles on, so 62 must not run it and the next cycle must run it with
  // lateness 0.
  cpu.clk += 62;
  alarm_context_dispatch(cpu.alarms, &cpu.clk);
  EXPECT_TRUE(cpu.fired.empty());
  cpu.clk += 1;
  alarm_context_dispatch(cpu.alarms, &cpu.clk);
  EXPECT_EQ(cpu.fired, (std::vector<cpu_clock_t>{0}));
  clock_guard_destroy(guard);
}

}  // namespace
