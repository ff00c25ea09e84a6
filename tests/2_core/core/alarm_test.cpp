#include "core/alarm.hpp"

#include <gtest/gtest.h>

#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

#include <random>
#include <string>
#include <vector>

namespace {

// The log written into a scratch file, as start-up sets it up; gives the file's path.
std::string start_log() {
  EXPECT_EQ(okra_test::settings_begin(), 0);
  EXPECT_EQ(okra_test::settings_finish_with_log(), 0);
  return okra_test::log_file();
}

// The reference for the context's choice of the next alarm: the pending table, unordered,
// rescanned whenever the next entry moves or goes, taking the lowest clock and, among
// equal clocks, the highest entry.
struct RescanningModel {
  std::vector<std::pair<alarm_t *, cpu_clock_t>> pending;
  int next = -1;
  cpu_clock_t next_clk = CLOCK_MAX;
  void rescan() {
    next = -1;
    next_clk = CLOCK_MAX;
    for (int i = 0; i < static_cast<int>(pending.size()); i++)
      if (pending[i].second <= next_clk) next_clk = pending[i].second, next = i;
  }
  int find(alarm_t *a) const {
    for (int i = 0; i < static_cast<int>(pending.size()); i++)
      if (pending[i].first == a) return i;
    return -1;
  }
  void set(alarm_t *a, cpu_clock_t clk) {
    const int i = find(a);
    if (i >= 0) {
      pending[i].second = clk;
      if (clk < next_clk || i == next) rescan();
      return;
    }
    pending.push_back({a, clk});
    if (clk < next_clk) next_clk = clk, next = static_cast<int>(pending.size()) - 1;
  }
  void unset(alarm_t *a) {
    const int i = find(a);
    if (i < 0) return;
    const int last = static_cast<int>(pending.size()) - 1;
    pending[i] = pending[last];
    pending.pop_back();
    if (pending.empty()) {
      next = -1, next_clk = CLOCK_MAX;
    } else if (i == next) {
      rescan();
    } else if (last == next) {
      next = i;
    }
  }
  void shift(cpu_clock_t amount) {
    for (auto &e : pending) e.second = e.second > amount ? e.second - amount : 0;
    if (next >= 0) next_clk = pending[next].second;
  }
};

// A fake CPU: a clock, the alarm context and a record of which alarm ran when.
struct AlarmTest : ::testing::Test {
  struct Record {
    std::string name;
    cpu_clock_t clk;
    cpu_clock_t offset;
  };
  struct Hook {
    AlarmTest *f;
    alarm_t *alarm;
    std::string name;
    // What the callback does to its own alarm: -1 unset, else set at now + rearm.
    long rearm = -1;
    void (*extra)(Hook *) = nullptr;
  };

  cpu_clock_t clk = 0;
  alarm_context_t *ctx = nullptr;
  std::vector<Record> ran;
  std::vector<Hook *> hooks;

  void SetUp() override { ctx = alarm_context_new("MainCPU"); }
  void TearDown() override {
    alarm_context_destroy(ctx);
    for (Hook *h : hooks) delete h;
  }

  static void callback(cpu_clock_t offset, void *data) {
    auto *h = static_cast<Hook *>(data);
    h->f->ran.push_back({h->name, h->f->clk, offset});
    if (h->extra) h->extra(h);
    if (h->alarm && h->alarm->context) {
      if (h->rearm < 0) {
        alarm_unset(h->alarm);
      } else {
        alarm_set(h->alarm, h->f->clk + static_cast<cpu_clock_t>(h->rearm));
      }
    }
  }

  alarm_t *make(const char *name, long rearm = -1) {
    auto *h = new Hook{this, nullptr, name, rearm};
    hooks.push_back(h);
    h->alarm = alarm_new(ctx, name, callback, h);
    return h->alarm;
  }
  Hook *hook(alarm_t *a) { return static_cast<Hook *>(a->data); }

  void run_to(cpu_clock_t c) {
    clk = c;
    alarm_context_dispatch(ctx, &clk);
  }
  std::string order() const {
    std::string s;
    for (const Record &r : ran) s += r.name;
    return s;
  }
  // The invariants the CPU loop relies on.
  void check_consistent() const {
    cpu_clock_t min = CLOCK_MAX;
    for (int i = 0; i < ctx->num_pending; i++) {
      ASSERT_EQ(ctx->pending[i].alarm->pending_idx, i);
      if (ctx->pending[i].clk < min) min = ctx->pending[i].clk;
    }
    ASSERT_EQ(ctx->next_clk, min);
    if (ctx->num_pending == 0) {
      ASSERT_EQ(ctx->next_idx, -1);
    } else {
      ASSERT_GE(ctx->next_idx, 0);
      ASSERT_LT(ctx->next_idx, ctx->num_pending);
      ASSERT_EQ(ctx->pending[ctx->next_idx].clk, min);
    }
    // The chain holds every entry once, in clock order, the higher entry first among
    // equal clocks.
    int count = 0, prev = -1;
    for (int i = ctx->first; i >= 0; prev = i, i = ctx->pending[i].next, count++) {
      ASSERT_LT(count, ctx->num_pending);
      ASSERT_EQ(ctx->pending[i].prev, prev);
      if (prev >= 0) {
        const cpu_clock_t a = ctx->pending[prev].clk, b = ctx->pending[i].clk;
        ASSERT_TRUE(a < b || (a == b && prev > i)) << prev << " before " << i;
      }
    }
    ASSERT_EQ(count, ctx->num_pending);
  }
};

TEST_F(AlarmTest, NewContextHasNothingPending) {
  EXPECT_STREQ(ctx->name, "MainCPU");
  EXPECT_EQ(ctx->num_pending, 0);
  EXPECT_EQ(ctx->next_clk, CLOCK_MAX);
  EXPECT_EQ(alarm_context_next_pending_clk(ctx), CLOCK_MAX);
  EXPECT_EQ(ctx->next_idx, -1);
  alarm_t *a = make("A");
  EXPECT_STREQ(a->name, "A");
  EXPECT_EQ(a->pending_idx, -1);
  EXPECT_EQ(ctx->alarms, a);
  alarm_t *b = make("B");
  EXPECT_EQ(ctx->alarms, b);  // newest first
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->prev, b);
  run_to(0xfffffff0u);
  EXPECT_TRUE(ran.empty());
}

TEST_F(AlarmTest, EqualClocksRunInSetOrderWithTheirLateness) {
  struct Row {
    cpu_clock_t first_check;
    cpu_clock_t offset;
  } rows[] = {{1000, 0}, {1005, 5}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.first_check);
    ran.clear();
    alarm_t *a = make("A");
    alarm_t *b = make("B");
    alarm_set(a, 1000);
    alarm_set(b, 1000);
    run_to(999);
    EXPECT_TRUE(ran.empty());
    run_to(row.first_check);
    ASSERT_EQ(order(), "AB");
    EXPECT_EQ(ran[0].offset, row.offset);
    EXPECT_EQ(ran[1].offset, row.offset);
    EXPECT_EQ(ctx->num_pending, 0);
    EXPECT_EQ(ctx->next_clk, CLOCK_MAX);
  }
}

TEST_F(AlarmTest, EarliestRunsFirstWhateverTheSetOrder) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_t *c = make("C");
  alarm_set(a, 300);
  alarm_set(b, 100);
  alarm_set(c, 200);
  EXPECT_EQ(ctx->next_clk, 100u);
  run_to(1000);
  EXPECT_EQ(order(), "BCA");
  EXPECT_EQ(ran[0].offset, 900u);
  EXPECT_EQ(ran[2].offset, 700u);
}

TEST_F(AlarmTest, MovingTheNextAlarmLaterPicksTheHighestEntryAmongEqualClocks) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_set(b, 100);  // entry 0
  alarm_set(a, 200);  // entry 1
  alarm_set(b, 200);  // b was next: rescan, both at 200, entry 1 wins
  EXPECT_EQ(ctx->next_clk, 200u);
  EXPECT_EQ(ctx->next_idx, 1);
  run_to(200);
  EXPECT_EQ(order(), "AB");
}

TEST_F(AlarmTest, ReArmingFromTheCallbackFollowsTheRescanOrder) {
  // A, B, C at 1000 in entries 0, 1, 2. A re-arms itself later: the rescan takes the
  // highest entry among the equal clocks, so C runs before B.
  alarm_t *a = make("A", 50);
  alarm_t *b = make("B");
  alarm_t *c = make("C");
  alarm_set(a, 1000);
  alarm_set(b, 1000);
  alarm_set(c, 1000);
  run_to(1000);
  EXPECT_EQ(order(), "ACB");
  EXPECT_EQ(ctx->num_pending, 1);
  EXPECT_EQ(ctx->next_clk, 1050u);
  // When A unsets itself instead, C moves into A's slot and B still runs second.
  ran.clear();
  hook(a)->rearm = -1;
  alarm_unset(a);
  alarm_set(a, 1100);
  alarm_set(b, 1100);
  alarm_set(c, 1100);
  run_to(1100);
  EXPECT_EQ(order(), "ABC");
}

TEST_F(AlarmTest, MovingAPendingAlarmToTheNextClockKeepsItBehind) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_set(a, 100);
  alarm_set(b, 500);
  alarm_set(b, 100);  // equal, not lower, and not the next entry: no rescan
  EXPECT_EQ(ctx->next_idx, 0);
  run_to(100);
  EXPECT_EQ(order(), "AB");
}

TEST_F(AlarmTest, MovingBeforeTheNextAlarmMakesItNext) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_set(a, 100);
  alarm_set(b, 500);
  alarm_set(b, 50);
  EXPECT_EQ(ctx->next_clk, 50u);
  EXPECT_EQ(ctx->next_idx, 1);
  run_to(100);
  EXPECT_EQ(order(), "BA");
}

TEST_F(AlarmTest, UnsettingTheOnlyAlarmEmptiesTheContext) {
  alarm_t *a = make("A");
  EXPECT_EQ(alarm_unset(a), 0);  // not pending: nothing
  alarm_set(a, 10);
  EXPECT_EQ(alarm_unset(a), 0);
  EXPECT_EQ(ctx->num_pending, 0);
  EXPECT_EQ(ctx->next_clk, CLOCK_MAX);
  EXPECT_EQ(ctx->next_idx, -1);
  EXPECT_EQ(a->pending_idx, -1);
  run_to(100);
  EXPECT_TRUE(ran.empty());
}

TEST_F(AlarmTest, UnsettingInTheMiddleMovesTheLastEntry) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_t *c = make("C");
  alarm_set(a, 100);
  alarm_set(b, 200);
  alarm_set(c, 300);
  alarm_unset(b);
  EXPECT_EQ(ctx->num_pending, 2);
  EXPECT_EQ(c->pending_idx, 1);
  EXPECT_EQ(ctx->pending[1].alarm, c);
  EXPECT_EQ(ctx->pending[1].clk, 300u);
  check_consistent();
  // The moved alarm can still be moved and unset.
  alarm_set(c, 50);
  EXPECT_EQ(ctx->next_idx, 1);
  EXPECT_EQ(ctx->next_clk, 50u);
  alarm_unset(c);
  EXPECT_EQ(ctx->next_clk, 100u);
  EXPECT_EQ(ctx->next_idx, 0);
  check_consistent();
}

TEST_F(AlarmTest, UnsettingAnotherAlarmKeepsTrackOfTheMovedNextEntry) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_t *c = make("C");
  alarm_set(a, 200);
  alarm_set(b, 300);
  alarm_set(c, 100);  // next, in the last entry
  alarm_unset(a);     // c moves to entry 0 and stays next
  EXPECT_EQ(ctx->next_idx, 0);
  EXPECT_EQ(ctx->next_clk, 100u);
  check_consistent();
  run_to(1000);
  EXPECT_EQ(order(), "CB");
}

TEST_F(AlarmTest, TheTwoHundredFiftySeventhAlarmIsRefusedWithALogLine) {
  std::vector<alarm_t *> alarms;
  for (int i = 0; i < ALARM_CONTEXT_MAX_PENDING_ALARMS; i++) {
    alarms.push_back(make("x"));
    alarm_set(alarms.back(), 1000 + static_cast<cpu_clock_t>(i));
  }
  EXPECT_EQ(ctx->num_pending, 256);
  alarm_t *extra = make("y");
  const std::string log = start_log();
  alarm_set(extra, 10);
  EXPECT_EQ(okra_test::read_file(log), "alarm_set(): Too many alarms set!\n");
  EXPECT_EQ(extra->pending_idx, -1);
  EXPECT_EQ(ctx->num_pending, 256);
  EXPECT_EQ(ctx->next_clk, 1000u);
  // A pending alarm can still be moved while the array is full.
  alarm_set(alarms[5], 10);
  EXPECT_EQ(ctx->next_clk, 10u);
  check_consistent();
  // After one fires there is room again.
  run_to(10);
  alarm_set(extra, 20);
  EXPECT_GE(extra->pending_idx, 0);
  check_consistent();
}

TEST_F(AlarmTest, ShiftingClocks) {
  struct Row {
    int direction;
    cpu_clock_t a, b, next;
  } rows[] = {{-1, 4000, 9000, 4000}, {0, 5000, 10000, 5000}, {1, 6000, 11000, 6000}};
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.direction);
    alarm_set(a, 5000);
    alarm_set(b, 10000);
    alarm_context_shift_clocks(ctx, 1000, row.direction);
    EXPECT_EQ(ctx->pending[a->pending_idx].clk, row.a);
    EXPECT_EQ(ctx->pending[b->pending_idx].clk, row.b);
    EXPECT_EQ(ctx->next_clk, row.next);
  }
  alarm_unset(a);
  alarm_unset(b);
  alarm_context_shift_clocks(ctx, 1000, -1);
  EXPECT_EQ(ctx->next_clk, CLOCK_MAX);  // idle stays all ones
  alarm_context_shift_clocks(ctx, 1000, 1);
  EXPECT_EQ(ctx->next_clk, CLOCK_MAX);
}

TEST_F(AlarmTest, ShiftingDownPastZeroKeepsADueAlarmDue) {
  alarm_t *a = make("A");
  alarm_set(a, 400);
  alarm_context_shift_clocks(ctx, 1000, -1);
  EXPECT_EQ(ctx->next_clk, 0u);
  run_to(5);
  EXPECT_EQ(order(), "A");
}

TEST_F(AlarmTest, CallbackSettingItselfForAReachedClockRunsInTheSamePass) {
  struct Once {
    AlarmTest *f;
    alarm_t *alarm;
    std::vector<cpu_clock_t> offsets;
  } once{this, nullptr, {}};
  // First run: set again 3 cycles in the past; second run: unset.
  once.alarm = alarm_new(ctx, "A", [](cpu_clock_t offset, void *data) {
    auto *o = static_cast<Once *>(data);
    o->offsets.push_back(offset);
    if (o->offsets.size() == 1) {
      alarm_set(o->alarm, o->f->clk - 3);
    } else {
      alarm_unset(o->alarm);
    }
  }, &once);
  alarm_set(once.alarm, 100);
  run_to(110);
  EXPECT_EQ(once.offsets, (std::vector<cpu_clock_t>{10, 3}));
  EXPECT_EQ(ctx->num_pending, 0);
}

TEST_F(AlarmTest, CallbackMayArmOthersAndDestroyItself) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  alarm_t *c = make("C");
  // A arms C for a reached clock and B for later, then destroys itself.
  hook(a)->extra = [](Hook *h) {
    alarm_context_t *ctx = h->f->ctx;
    alarm_t *b_alarm = ctx->alarms->next;  // list: C, B, A
    alarm_t *c_alarm = ctx->alarms;
    alarm_set(c_alarm, h->f->clk - 1);
    alarm_set(b_alarm, h->f->clk + 100);
    alarm_destroy(h->alarm);
    h->alarm = nullptr;
  };
  (void)b;
  (void)c;
  alarm_set(a, 50);
  run_to(60);
  EXPECT_EQ(order(), "AC");
  EXPECT_EQ(ctx->alarms, c);
  EXPECT_EQ(c->next, b);
  EXPECT_EQ(b->next, nullptr);
  run_to(160);
  EXPECT_EQ(order(), "ACB");
}

TEST_F(AlarmTest, ACallbackMovingTheClockLetsLaterAlarmsRunInTheSamePass) {
  alarm_t *a = make("A");
  alarm_t *b = make("B");
  hook(a)->extra = [](Hook *h) { h->f->clk += 40; };  // cycles stolen inside a callback
  alarm_set(a, 100);
  alarm_set(b, 130);
  run_to(100);
  EXPECT_EQ(order(), "AB");
  EXPECT_EQ(ran[1].offset, 10u);
}

TEST_F(AlarmTest, DestroyingAContextWithPendingAlarms) {
  for (int i = 0; i < 20; i++) alarm_set(make("x"), static_cast<cpu_clock_t>(i * 7));
  alarm_destroy(nullptr);
  alarm_context_destroy(ctx);  // unsets and frees every alarm; ASan checks the frees
  ctx = alarm_context_new("again");
  EXPECT_EQ(ctx->num_pending, 0);
}

TEST_F(AlarmTest, RandomOperationsKeepTheNextEntryConsistent) {
  std::mt19937 rng(1234);
  std::vector<alarm_t *> alarms;
  for (int i = 0; i < 300; i++) alarms.push_back(make("r"));
  for (int step = 0; step < 20000; step++) {
    alarm_t *a = alarms[rng() % alarms.size()];
    const unsigned op = rng() % 3;
    if (op < 2) {
      if (a->pending_idx >= 0 || ctx->num_pending < ALARM_CONTEXT_MAX_PENDING_ALARMS) {
        alarm_set(a, static_cast<cpu_clock_t>(rng() % 64));
      }
    } else {
      alarm_unset(a);
    }
    check_consistent();
    if (HasFatalFailure()) return;
  }
}

// Which of several alarms due at one clock runs first depends on the entry the context
// picks as the next one. A model that rescans the whole table on every set of the next
// alarm must pick the same entry as the context after every operation, with alarms
// re-setting themselves the way chips do (the next one moved later or earlier, ties
// included), clock shifts, and unsets in between.
TEST_F(AlarmTest, NextEntryMatchesARescanningModel) {
  RescanningModel model;
  std::mt19937 rng(77);
  std::vector<alarm_t *> alarms;
  for (int i = 0; i < 24; i++) alarms.push_back(make("m"));
  cpu_clock_t now = 1000;
  for (int step = 0; step < 50000; step++) {
    const unsigned op = rng() % 8;
    alarm_t *a = alarms[rng() % alarms.size()];
    if (op < 3 && model.next >= 0) {
      // The next alarm re-sets itself: later, earlier or onto another alarm's clock.
      a = model.pending[model.next].first;
      const cpu_clock_t other = model.pending[rng() % model.pending.size()].second;
      const cpu_clock_t clk = (op == 0) ? other : model.next_clk + (rng() % 40) - 8;
      alarm_set(a, clk);
      model.set(a, clk);
    } else if (op < 6) {
      const cpu_clock_t clk = now + rng() % 64;
      alarm_set(a, clk);
      model.set(a, clk);
    } else if (op == 6) {
      alarm_unset(a);
      model.unset(a);
    } else if (rng() % 16 == 0) {
      const cpu_clock_t amount = 1 + rng() % 1100;
      alarm_context_shift_clocks(ctx, amount, -1);
      model.shift(amount);
    }
    ASSERT_EQ(ctx->num_pending, static_cast<int>(model.pending.size()));
    ASSERT_EQ(ctx->next_clk, model.next_clk) << "step " << step;
    ASSERT_EQ(ctx->next_idx, model.next) << "step " << step;
    if (model.next >= 0) {
      ASSERT_EQ(ctx->pending[ctx->next_idx].alarm, model.pending[model.next].first);
    }
    check_consistent();
    if (HasFatalFailure()) return;
  }
}

// Alarms that run re-set themselves later, onto another pending alarm's clock or not at
// all, and set or unset others, as chips do; between runs the clock moves, alarms are
// set and unset from outside and clocks are shifted. The context must run the same alarms
// at the same clocks in the same order as the rescanning model.
TEST(AlarmDispatch, RunsInTheOrderOfTheRescanningModel) {
  constexpr int alarms = 16;
  struct Run {
    std::mt19937 rng{2024};
    cpu_clock_t now = 1000;
    std::vector<std::pair<int, cpu_clock_t>> log;  // alarm number, the clock it was due at
  };

  // What every alarm does when it runs; ops reach the context or the model.
  struct Ops {
    virtual void set(int a, cpu_clock_t clk) = 0;
    virtual void unset(int a) = 0;
    virtual int pending() const = 0;
    virtual cpu_clock_t pending_clk(int entry) const = 0;
    virtual ~Ops() = default;
  };
  auto act = [](Run &r, Ops &ops, int a) {
    const unsigned what = r.rng() % 10;
    if (what < 4) {
      ops.set(a, r.now + 1 + r.rng() % 70);
    } else if (what < 6 && ops.pending() > 0) {
      const cpu_clock_t other = ops.pending_clk(static_cast<int>(r.rng() % ops.pending()));
      ops.set(a, other > r.now ? other : r.now + 1);
    } else if (what < 8) {
      ops.unset(a);
    } else {
      ops.set(a, r.now + 1 + r.rng() % 8);
      const int b = static_cast<int>(r.rng() % alarms);
      if (b != a && r.rng() % 2) ops.set(b, r.now + r.rng() % 16);
      else if (b != a) ops.unset(b);
    }
  };
  auto drive = [](Run &r, Ops &ops, auto &&dispatch) {
    for (int step = 0; step < 40000; step++) {
      const unsigned op = r.rng() % 8;
      const int a = static_cast<int>(r.rng() % alarms);
      if (op < 3) {
        ops.set(a, r.now + r.rng() % 64);
      } else if (op == 3) {
        ops.unset(a);
      } else if (op == 4 && ops.pending() > 0) {
        ops.set(a, ops.pending_clk(static_cast<int>(r.rng() % ops.pending())));
      } else if (op == 5 && r.rng() % 64 == 0) {
        const cpu_clock_t amount = 1 + r.rng() % 900;
        r.now = r.now > amount ? r.now - amount : 0;
        dispatch(-1, amount);
      } else {
        r.now += r.rng() % 24;
        dispatch(0, 0);
      }
    }
  };

  // The context.
  Run real;
  {
    struct Real : Ops {
      alarm_context_t *ctx = alarm_context_new("MainCPU");
      alarm_t *alarm[alarms];
      void set(int a, cpu_clock_t clk) override { alarm_set(alarm[a], clk); }
      void unset(int a) override { alarm_unset(alarm[a]); }
      int pending() const override { return ctx->num_pending; }
      cpu_clock_t pending_clk(int entry) const override { return ctx->pending[entry].clk; }
      ~Real() override { alarm_context_destroy(ctx); }
    } ops;
    struct Hook {
      Run *run;
      Ops *ops;
      int number;
      decltype(act) *action;
    } hooks[alarms];
    for (int i = 0; i < alarms; i++) {
      hooks[i] = {&real, &ops, i, &act};
      ops.alarm[i] = alarm_new(ops.ctx, "d", [](cpu_clock_t offset, void *data) {
        auto *h = static_cast<Hook *>(data);
        h->run->log.push_back({h->number, h->run->now - offset});
        (*h->action)(*h->run, *h->ops, h->number);
      }, &hooks[i]);
    }
    drive(real, ops, [&](int direction, cpu_clock_t amount) {
      if (direction < 0)
        alarm_context_shift_clocks(ops.ctx, amount, -1);
      else
        alarm_context_dispatch(ops.ctx, &real.now);
    });
  }

  // The model.
  Run ref;
  {
    struct Ref : Ops {
      RescanningModel m;
      alarm_t *alarm[alarms];  // only names: never given to a context
      alarm_t storage[alarms] = {};
      Ref() {
        for (int i = 0; i < alarms; i++) alarm[i] = &storage[i];
      }
      void set(int a, cpu_clock_t clk) override { m.set(alarm[a], clk); }
      void unset(int a) override { m.unset(alarm[a]); }
      int pending() const override { return static_cast<int>(m.pending.size()); }
      cpu_clock_t pending_clk(int entry) const override { return m.pending[entry].second; }
    } ops;
    drive(ref, ops, [&](int direction, cpu_clock_t amount) {
      if (direction < 0) {
        ops.m.shift(amount);
        return;
      }
      while (ops.m.next >= 0 && ref.now >= ops.m.next_clk) {
        const int a = static_cast<int>(ops.m.pending[ops.m.next].first - ops.storage);
        ref.log.push_back({a, ops.m.next_clk});
        act(ref, ops, a);
      }
    });
  }

  ASSERT_GT(real.log.size(), 10000u);
  ASSERT_EQ(real.log.size(), ref.log.size());
  for (size_t i = 0; i < real.log.size(); i++) {
    ASSERT_EQ(real.log[i], ref.log[i]) << "run " << i;
  }
}

}  // namespace
