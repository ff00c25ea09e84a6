#include "storage/tape/datasette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "chips/cia.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "storage/tape/tape.hpp"
#include "support/alarm_support.hpp"
#include "support/snapshot_support.hpp"
#include "support/tape_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

namespace h = c64_harness;
using okra_test::tap_builder_t;

// The machine around the deck, with a Kernal that idles; the tests move the clock from
// alarm to alarm themselves, so every FLAG edge is seen at the cycle it comes.
void start_machine() { ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "datasette_test_idle.prg"), 0); }

tap_image_t *attach(const std::string &name, const tap_builder_t &b) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, b.file());
  EXPECT_EQ(tape_attach_immediate(1, path.c_str()), 0);
  return tape_slot()->tap;
}

// Runs the alarms up to `end` and gives the clocks of the FLAG edges on the way.
std::vector<cpu_clock_t> edges_until(cpu_clock_t end) {
  std::vector<cpu_clock_t> edges;
  cia_context_t *cia = c64_machine_context.cia1;
  cia->irq_flags &= ~CIA_IM_FLAG;
  okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, end, [&](cpu_clock_t before) {
    if (cia->irq_flags & CIA_IM_FLAG) {
      edges.push_back(before);
      cia->irq_flags &= ~CIA_IM_FLAG;
    }
  });
  if (maincpu_clock < end) maincpu_clock = end;
  return edges;
}

std::vector<cpu_clock_t> gaps(const std::vector<cpu_clock_t> &edges) {
  std::vector<cpu_clock_t> g;
  for (size_t i = 1; i < edges.size(); i++) g.push_back(edges[i] - edges[i - 1]);
  return g;
}

bool sense_pressed() {
  c64mem_cpu_port_update(c64mem_pport.cassette_sense, 1, 0x17);
  return (c64mem_pport.data_read & 0x10) == 0;
}

}  // namespace

// Play: each pulse ends with an edge on FLAG, b * 8 + DatasetteSpeedTuning cycles after the
// one before; a version-0 zero byte lasts DatasetteZeroGapDelay + tuning; a version-1
// long pulse is played in steps of at most 100000 cycles with edges only at its ends. The
// motor starts the tape 32000 cycles after it turns on; the end of the tape stops the deck.
TEST(Datasette, PlaysPulsesAsFlagEdges) {
  start_machine();
  struct row_t {
    const char *label;
    uint8_t version;
    std::vector<uint8_t> data;
    std::vector<cpu_clock_t> gaps;
  };
  const row_t rows[] = {
      {"one-byte pulses", 1, {0x30, 0x30, 0x30}, {385, 385, 385}},
      {"version-0 zero byte", 0, {0x30, 0x00, 0x30}, {385, 20001, 385}},
      {"version-1 long pulse", 1, {0x30, 0x00, 0x90, 0xd0, 0x03, 0x30, 0x30}, {385, 250000, 385, 385}},
      {"version-1 long pulse of length 0", 1, {0x30, 0x00, 0x00, 0x00, 0x00, 0x30}, {385, 20000, 385}},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    tap_builder_t b;
    b.version = r.version;
    b.data = r.data;
    tap_image_t *t = attach("play.tap", b);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(sense_pressed());
    datasette_apply_command(DATASETTE_CONTROL_START);
    EXPECT_TRUE(sense_pressed());
    const cpu_clock_t on = maincpu_clock;
    datasette_motor_line(1);
    EXPECT_EQ(datasette_alarm_clock(), on + 32000);
    const std::vector<cpu_clock_t> edges = edges_until(maincpu_clock + 2000000);
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges[0], on + 32000);
    EXPECT_EQ(gaps(edges), r.gaps);
    EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
    EXPECT_FALSE(sense_pressed());
    datasette_motor_line(0);
    edges_until(maincpu_clock + 40000);
    ASSERT_EQ(tape_detach_immediate(1), 0);
  }
}

// A long pulse is cut into alarm steps of 100000, 100000 and 50000 cycles.
TEST(Datasette, LongPulseSteps) {
  start_machine();
  tap_builder_t b;
  b.data = {0x30, 0x00, 0x90, 0xd0, 0x03, 0x30};
  attach("long.tap", b);
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_motor_line(1);
  std::vector<cpu_clock_t> steps;
  cpu_clock_t last = datasette_alarm_clock();
  for (int i = 0; i < 5 && datasette_alarm_pending(); i++) {
    edges_until(datasette_alarm_clock());
    if (!datasette_alarm_pending()) break;
    steps.push_back(datasette_alarm_clock() - last);
    last = datasette_alarm_clock();
  }
  EXPECT_EQ(steps, (std::vector<cpu_clock_t>{385, 100000, 100000, 50000, 385}));
}

// The motor running down: off and on again within 32000 cycles the tape goes on; off for
// longer it stops, and the edges stop with it.
TEST(Datasette, MotorRunsDownAfter32000Cycles) {
  start_machine();
  tap_builder_t b;
  b.pulses(0x30, 2000);
  attach("motor.tap", b);
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_motor_line(1);
  edges_until(maincpu_clock + 40000);
  datasette_motor_line(0);
  edges_until(maincpu_clock + 20000);
  datasette_motor_line(1);
  EXPECT_NEAR(static_cast<double>(edges_until(maincpu_clock + 40000).size()), 40000.0 / 385, 1.0);
  EXPECT_TRUE(datasette_motor_on());
  datasette_motor_line(0);
  const std::vector<cpu_clock_t> e = edges_until(maincpu_clock + 100000);
  EXPECT_FALSE(datasette_motor_on());
  EXPECT_LE(e.size(), 32000u / 385 + 2);
  EXPECT_TRUE(edges_until(maincpu_clock + 100000).empty());
}

// The counter shows 000 at the start, counts up while the tape plays, shows 000 again after
// a counter reset there and 999 when the tape is wound back past that point. Rewinding
// goes back over what was played, the long gap it stopped in first, to the start.
TEST(Datasette, CounterAndWinding) {
  start_machine();
  tap_builder_t b;
  b.pulses(0xff, 30000);
  b.record(250000);
  b.pulses(0xff, 30000);
  tap_image_t *t = attach("wind.tap", b);
  EXPECT_EQ(datasette_counter(), 0);
  EXPECT_GT(t->tape_length, 0);
  datasette_apply_command(DATASETTE_CONTROL_FORWARD);
  datasette_motor_line(1);
  edges_until(maincpu_clock + 3 * 985248);
  EXPECT_GT(datasette_counter(), 0);
  EXPECT_GT(t->tape_position, 0);
  const int32_t mid = t->tape_position;
  datasette_apply_command(DATASETTE_CONTROL_RESET_COUNTER);
  EXPECT_EQ(datasette_counter(), 0);
  datasette_apply_command(DATASETTE_CONTROL_REWIND);
  edges_until(maincpu_clock + 2000);
  EXPECT_LT(t->tape_position, mid);
  for (int i = 0; i < 1000 && datasette_counter() == 0; i++) edges_until(maincpu_clock + 1000);
  EXPECT_EQ(datasette_counter(), 999);
  for (int i = 0; i < 100 && t->mode == DATASETTE_MODE_REWIND; i++) edges_until(maincpu_clock + 985248);
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
  EXPECT_EQ(t->tape_position, 0);
  EXPECT_EQ(t->counter_position, 0);
  // Forward over the whole tape reaches its end, long gap included, and stops there.
  datasette_apply_command(DATASETTE_CONTROL_FORWARD);
  for (int i = 0; i < 100 && t->mode == DATASETTE_MODE_FORWARD; i++) edges_until(maincpu_clock + 985248);
  EXPECT_EQ(t->tape_position, t->data_size);
  EXPECT_EQ(t->counter_position, t->tape_length);
}

// The tape length counts 8-cycle units in a 32-bit signed field, and a long pulse is up
// to 2^24 cycles in 4 bytes: 1025 of them (a 4 KB file) once overflowed it. A tape of up
// to 2^31 - 1 units goes in; a longer one is refused and leaves the deck empty.
TEST(Datasette, TapeLengthsBeyondTheCounterAreRefused) {
  start_machine();
  const uint32_t longest = 0xffffff;
  struct row_t {
    int long_pulses;
    bool accepted;
  } rows[] = {{1024, true}, {1025, false}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(testing::Message() << r.long_pulses << " pulses of 2^24 - 1 cycles");
    tap_builder_t b;
    for (int i = 0; i < r.long_pulses; i++) b.record(longest);
    const std::string path = okra_test::scratch_path("long.tap");
    ASSERT_TRUE(okra_test::write_file(path, b.file()));
    ASSERT_EQ(tape_attach_immediate(1, path.c_str()), r.accepted ? 0 : -1);
    if (r.accepted) {
      ASSERT_NE(tape_slot()->tap, nullptr);
      EXPECT_EQ(tape_slot()->tap->tape_length, r.long_pulses * static_cast<int32_t>(longest / 8));
      ASSERT_EQ(tape_detach_immediate(1), 0);
      continue;
    }
    EXPECT_EQ(tape_slot()->tap, nullptr);
    EXPECT_EQ(tape_slot()->name, nullptr);
    EXPECT_FALSE(sense_pressed());
    EXPECT_NE(h::log_text().find("runs longer than the counter's 290 minutes: refused"), std::string::npos);
  }
}

// Rewinding in the middle of a long gap first plays back the part of it already passed.
TEST(Datasette, RewindTurnsInsideALongGap) {
  start_machine();
  tap_builder_t b;
  b.record(250000);
  b.pulses(0x30, 10);
  tap_image_t *t = attach("turn.tap", b);
  datasette_apply_command(DATASETTE_CONTROL_FORWARD);
  datasette_motor_line(1);
  edges_until(datasette_alarm_clock());  // the first step: 100000 cycles into the gap
  EXPECT_EQ(t->counter_position, 100000 / 8);
  EXPECT_EQ(t->tape_position, 4);
  datasette_apply_command(DATASETTE_CONTROL_REWIND);
  edges_until(datasette_alarm_clock());
  EXPECT_EQ(t->counter_position, 0);
  EXPECT_EQ(t->tape_position, 0);
  edges_until(maincpu_clock + 100000);
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
}

// Recording: the gaps between rising edges of the write line go into the image at the tape
// position, with the writing rule of the format; only in record mode with the motor on.
TEST(Datasette, RecordsTheWriteLine) {
  start_machine();
  const std::string path = okra_test::scratch_path("rec.tap");
  ASSERT_EQ(tap_create(path.c_str()), 0);
  ASSERT_EQ(tape_attach_immediate(1, path.c_str()), 0);
  tap_image_t *t = tape_slot()->tap;
  datasette_motor_line(1);
  auto edge_at = [](cpu_clock_t clk) {
    maincpu_clock = clk;
    datasette_write_line(8);
    datasette_write_line(0);
  };
  edge_at(maincpu_clock + 100);  // not in record mode: nothing
  datasette_apply_command(DATASETTE_CONTROL_RECORD);
  EXPECT_TRUE(sense_pressed());
  const cpu_clock_t c = maincpu_clock + 1000;
  edge_at(c);  // the first edge only stamps the clock
  edge_at(c + 385);
  edge_at(c + 385 + 2046);
  edge_at(c + 385 + 2046 + 300000);
  edge_at(c + 385 + 2046 + 300000 + 4);
  datasette_apply_command(DATASETTE_CONTROL_STOP);
  edge_at(c + 400000);
  EXPECT_EQ(t->tape_position, 6);
  EXPECT_EQ(t->data_size, 6);
  EXPECT_EQ(t->counter_position, 385 / 8 + 2046 / 8 + 300000 / 8);
  ASSERT_EQ(tape_detach_immediate(1), 0);
  const std::string file = okra_test::read_file(path);
  EXPECT_EQ(okra_test::to_hex(std::vector<uint8_t>(file.begin() + 16, file.end())),
            okra_test::to_hex({6, 0, 0, 0, 0x30, 0xff, 0x00, 0xe0, 0x93, 0x04}));
}

// Recording stops where the counter's range ends, before the gap that would pass it is
// written, so the image still has a length the counter can show.
TEST(Datasette, RecordingStopsWhereTheCounterEnds) {
  start_machine();
  const std::string path = okra_test::scratch_path("full.tap");
  ASSERT_EQ(tap_create(path.c_str()), 0);
  ASSERT_EQ(tape_attach_immediate(1, path.c_str()), 0);
  tap_image_t *t = tape_slot()->tap;
  datasette_motor_line(1);
  datasette_apply_command(DATASETTE_CONTROL_RECORD);
  t->counter_position = TAP_TAPE_LENGTH_MAX - 100;
  const cpu_clock_t c = maincpu_clock + 1000;
  for (cpu_clock_t at : {c, c + 385, c + 385 + 800}) {
    maincpu_clock = at;
    datasette_write_line(8);
    datasette_write_line(0);
  }
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
  EXPECT_EQ(t->tape_position, 1);  // the first gap only
  EXPECT_EQ(t->counter_position, TAP_TAPE_LENGTH_MAX - 100 + 385 / 8);
  EXPECT_NE(h::log_text().find("The tape is full: recording stopped."), std::string::npos);
}

// Record is refused on a read-only image; the deck reset rewinds unless autostart caused it.
TEST(Datasette, ReadOnlyRecordAndAutostartReset) {
  start_machine();
  tap_builder_t b;
  b.pulses(0x30, 500);
  tap_image_t *t = attach("ro.tap", b);
  t->read_only = 1;
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_apply_command(DATASETTE_CONTROL_RECORD);
  EXPECT_EQ(t->mode, DATASETTE_MODE_PLAY);
  datasette_motor_line(1);
  edges_until(maincpu_clock + 100000);
  ASSERT_GT(t->tape_position, 0);
  const int32_t pos = t->tape_position;
  datasette_reset_by_autostart = [] { return 1; };
  datasette_machine_reset();
  EXPECT_EQ(t->tape_position, pos);
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
  datasette_reset_by_autostart = [] { return 0; };
  ASSERT_EQ(resource_assign_int("DatasetteResetWithCPU", 0), 0);
  datasette_machine_reset();
  EXPECT_EQ(t->tape_position, pos);
  ASSERT_EQ(resource_assign_int("DatasetteResetWithCPU", 1), 0);
  datasette_machine_reset();
  EXPECT_EQ(t->tape_position, 0);
  EXPECT_EQ(datasette_counter(), 0);
}

// Negative delays are refused: they would make pulses of no length, which end the tape.
TEST(Datasette, NegativeSettingsAreRefused) {
  start_machine();
  EXPECT_LT(resource_assign_int("DatasetteZeroGapDelay", -5), 0);
  EXPECT_LT(resource_assign_int("DatasetteSpeedTuning", -1), 0);
  int v = 0;
  resource_read_int("DatasetteZeroGapDelay", &v);
  EXPECT_EQ(v, 20000);
  resource_read_int("DatasetteSpeedTuning", &v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(resource_assign_int("DatasetteSpeedTuning", 0), 0);
}

// Module "DATASETTE": its bytes, a round trip into the deck, and damaged modules refused
// with the deck as it was; a snapshot without the module leaves the deck alone.
TEST(Datasette, SnapshotModule) {
  start_machine();
  tap_builder_t b;
  b.pulses(0x30, 500);
  attach("snap.tap", b);
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_motor_line(1);
  edges_until(maincpu_clock + 50000);
  const cpu_clock_t alarm = datasette_alarm_clock();
  const std::string path = okra_test::scratch_path("d.snap");
  ASSERT_EQ(okra_test::snapshot_write(path, datasette_snapshot_write), 0);
  const std::string file = okra_test::read_file(path);
  const std::vector<uint8_t> expect = okra_test::module_bytes_t()
                                          .byte(1)
                                          .dword(0)
                                          .dword(0)
                                          .byte(1)
                                          .dword(alarm)
                                          .dword(0)
                                          .dword(385)
                                          .byte(1)
                                          .dword(0)
                                          .byte(1)
                                          .dword(20000)
                                          .dword(1)
                                          .byte(0)
                                          .dword(0)
                                          .bytes;
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "DATASETTE")), okra_test::to_hex(expect));

  // Read back after the deck moved on: the alarm returns to the saved clock.
  edges_until(maincpu_clock + 10000);
  ASSERT_EQ(okra_test::snapshot_read(path, datasette_snapshot_read), 0);
  EXPECT_EQ(datasette_alarm_clock(), alarm);
  const std::string again = okra_test::scratch_path("d2.snap");
  ASSERT_EQ(okra_test::snapshot_write(again, datasette_snapshot_write), 0);
  EXPECT_EQ(okra_test::read_file(again), file);

  // Short, a direction of 5, a counter offset of 1000: refused, the deck unchanged.
  struct bad_t {
    const char *label;
    size_t at;
    uint8_t value;
    bool cut;
  };
  const bad_t bad[] = {{"short", 30, 0, true}, {"direction", 22, 5, false}, {"counter offset", 24, 3, false}};
  for (const bad_t &d : bad) {
    SCOPED_TRACE(d.label);
    std::vector<uint8_t> data = expect;
    if (d.cut) {
      data.resize(d.at);
    } else {
      data[d.at] = d.value;
      if (d.at == 24) data[23] = 0xe8;  // 1000
    }
    const std::string p = okra_test::scratch_path("bad.snap");
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, "DATASETTE", 1, 0, data));
    EXPECT_EQ(okra_test::snapshot_read(p, datasette_snapshot_read), -1);
    ASSERT_EQ(okra_test::snapshot_write(again, datasette_snapshot_write), 0);
    EXPECT_EQ(okra_test::read_file(again), file);
  }
  const std::string other = okra_test::scratch_path("other.snap");
  ASSERT_TRUE(okra_test::snapshot_write_raw(other, "SOMETHING", 1, 0, {1, 2, 3}));
  EXPECT_EQ(okra_test::snapshot_read(other, datasette_snapshot_read), 0);
  EXPECT_EQ(datasette_alarm_clock(), alarm);
}

namespace {

struct sink_log_t {
  int replaying = 0;
  int connected = 0;
  std::vector<std::string> calls;
} sink_log;

std::string bytes_text(const void *data, size_t size) {
  return okra_test::to_hex(std::vector<uint8_t>(static_cast<const uint8_t *>(data),
                                                static_cast<const uint8_t *>(data) + size));
}

void install_recording_sink() {
  static const event_sink_t entries = {
      .replay_on = [] { return sink_log.replaying; },
      .capture =
          [](unsigned int type, const void *data, size_t size) {
            sink_log.calls.push_back("capture " + std::to_string(type) + " " + bytes_text(data, size));
          },
      .capture_image =
          [](unsigned int unit, const char *, int read_only) {
            sink_log.calls.push_back("image " + std::to_string(unit) + " " + std::to_string(read_only));
          },
      .netplay_active = [] { return sink_log.connected; },
      .netplay_connected = [] { return sink_log.connected; },
      .netplay_queue =
          [](unsigned int type, const void *data, size_t size) {
            sink_log.calls.push_back("queue " + std::to_string(type) + " " + bytes_text(data, size));
          },
      .netplay_queue_image =
          [](unsigned int unit, const char *) { sink_log.calls.push_back("queue image " + std::to_string(unit)); },
  };
  event_sink_install(&entries);
}

}  // namespace

// Deck commands are recorded as events and applied; during playback they are ignored (the
// recorded ones come through the playback callback); with a peer connected they go to the
// peer and wait for its echo. Attach and detach follow the same routes.
TEST(Datasette, CommandsAndAttachesAreRecordedOrSentToThePeer) {
  start_machine();
  install_recording_sink();
  tap_builder_t b;
  b.pulses(0x30, 100);
  const std::string path = okra_test::scratch_path("events.tap");
  okra_test::write_file(path, b.file());
  ASSERT_EQ(tape_attach_by_name(1, path.c_str()), 0);
  tap_image_t *t = tape_slot()->tap;
  datasette_command(DATASETTE_CONTROL_START);
  EXPECT_EQ(t->mode, DATASETTE_MODE_PLAY);

  sink_log.replaying = 1;
  datasette_command(DATASETTE_CONTROL_STOP);
  EXPECT_EQ(t->mode, DATASETTE_MODE_PLAY);
  EXPECT_EQ(tape_attach_by_name(1, path.c_str()), -1);
  EXPECT_EQ(tape_detach_unit(1), -1);
  const uint8_t stop[4] = {0, 0, 0, 0};
  datasette_replay_command(0, stop);
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
  sink_log.replaying = 0;

  sink_log.connected = 1;
  datasette_command(DATASETTE_CONTROL_FORWARD);
  EXPECT_EQ(t->mode, DATASETTE_MODE_STOP);
  EXPECT_EQ(tape_attach_by_name(1, path.c_str()), 0);
  EXPECT_EQ(tape_detach_unit(1), 0);
  EXPECT_TRUE(tape_is_tap_attached());
  sink_log.connected = 0;
  EXPECT_EQ(tape_detach_unit(1), 0);
  EXPECT_FALSE(tape_is_tap_attached());

  const std::vector<std::string> expect = {
      "capture 4 00 00 00 00",  // the deck reset of the attach
      "image 1 0",
      "capture 4 01 00 00 00",
      "queue 4 02 00 00 00",
      "queue image 1",
      "queue 7 01 00",
      "capture 7 01 00",
  };
  EXPECT_EQ(sink_log.calls, expect);
}
