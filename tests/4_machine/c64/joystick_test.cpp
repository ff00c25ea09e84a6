/*
 * Moves the joystick ports by keyset keys, direct port calls, replayed events and snapshots, and
 * reads the outcome in joystick_port_state, where entries 1 and 2 are the ports. A local change is
 * only noted at first; an alarm copies it into that state after a random delay, so tests call
 * settle() between a change and its check, and pending() tells whether an alarm was set at all.
 * Replay and snapshot reads skip the delay, and net play queues events instead of setting the
 * alarm. The state is global, so each test starts by clearing it.
 */
#include "c64/joystick.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/event.hpp"
#include "c64/keyboard.hpp"
#include "core/snapshot.hpp"
#include "input_fixture.hpp"
#include "support/snapshot_support.hpp"

namespace {

using input_test::InputFixture;

class Joystick : public InputFixture {
 protected:
  // The base SetUp has to come first: it registers the joystick settings and creates the alarm
  // context that the latch delay runs on.
  void SetUp() override {
    InputFixture::SetUp();
    ASSERT_EQ(joystick_init(), 0);
    joystick_clear_all_ports();
  }
  // Keyset 0 (the numeric keypad) on port 2.
  void press(int key) {
    // A result of 1 means the key belongs to the keyset and was used up; a foreign key gives 0, as
    // with 12345 below.
    ASSERT_EQ(joystick_keyset_press(key, 0, 2), 1);
    settle();
  }
  void release(int key) {
    ASSERT_EQ(joystick_keyset_release(key, 0, 2), 1);
    settle();
  }
};

// Keypad key numbers of keyset 0.
constexpr int KP_FIRE = 100, KP_SW = 79, KP_S = 80, KP_W = 75, KP_NW = 71, KP_N = 72, KP_NE = 73;

TEST_F(Joystick, DefaultKeysetIsTheKeypad) {
  // Entry 0 is fire; entries 1 to 8 run southwest, south, southeast, west, east, northwest, north,
  // northeast, with no entry for a centre key.
  const int expected[9] = {100, 79, 80, 81, 75, 77, 71, 72, 73};
  for (int i = 0; i < 9; i++) EXPECT_EQ(joystick_keyset_key(0, i), expected[i]) << i;
}

TEST_F(Joystick, ChangesShowAfterTheLatchDelay) {
  ASSERT_EQ(joystick_keyset_press(KP_FIRE, 0, 2), 1);
  EXPECT_EQ(joystick_port_state[2], 0);
  EXPECT_TRUE(pending());
  settle();
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_FIRE);
  EXPECT_EQ(joystick_port_state[1], 0);
  EXPECT_EQ(joystick_keyset_press(12345, 0, 2), 0);
}

TEST_F(Joystick, DirectionsAndTheirRelease) {
  // Setting a direction clears its opposite.
  press(KP_N);
  press(KP_S);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_DOWN);
  release(KP_S);
  release(KP_N);
  EXPECT_EQ(joystick_port_state[2], 0);
  // A diagonal's release keeps a straight key that is still held.
  press(KP_NW);
  press(KP_N);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_UP | JOYSTICK_LEFT);
  // Northwest gave up and left, and north added nothing new. Letting go of the diagonal takes left
  // away, but up stays because north is still down.
  release(KP_NW);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_UP);
  release(KP_N);
  // A straight key's release clears its direction even while a diagonal holds it.
  press(KP_SW);
  press(KP_S);
  // Southwest gave down and left. Releasing south takes down away although southwest is still
  // held, so only left remains.
  release(KP_S);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT);
  release(KP_SW);
  EXPECT_EQ(joystick_port_state[2], 0);
  press(KP_NE);
  press(KP_W);  // west clears the east half of the diagonal
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_UP | JOYSTICK_LEFT);
}

TEST_F(Joystick, SameValueSchedulesNothing) {
  joystick_port_set(1, 0x05);
  EXPECT_TRUE(pending());
  settle();
  EXPECT_EQ(joystick_port_state[1], 0x05);
  // The port already holds 0x05, so no alarm may be set for it.
  joystick_port_set(1, 0x05);
  EXPECT_FALSE(pending());
  // Ports other than 1 and 2 are ignored by all three calls.
  for (int port : {0, 3, -1}) {
    joystick_port_set(port, 0x10);
    joystick_port_set_bits(port, 0x10);
    joystick_port_mask_bits(port, 0);
    EXPECT_FALSE(pending());
  }
}

TEST_F(Joystick, LatchNamesThePortToCopy) {
  joystick_port_set(1, 0x01);
  settle();
  joystick_port_set(2, 0x02);
  settle();
  // The second latch names port 2, so port 1 keeps the 0x01 from the first one.
  EXPECT_EQ(joystick_port_state[0], 0);  // byte 0 of the state is never copied for one port
  EXPECT_EQ(joystick_port_state[1], 0x01);
  EXPECT_EQ(joystick_port_state[2], 0x02);
  // Clearing takes effect at once, without an alarm.
  joystick_clear_all_ports();
  EXPECT_EQ(joystick_port_state[1], 0);
  EXPECT_EQ(joystick_port_state[2], 0);
}

TEST_F(Joystick, KeysetSettingsFillKeysets1And2) {
  const char *names[9] = {"NorthWest", "North", "NorthEast", "East", "SouthEast",
                          "South",     "SouthWest", "West",  "Fire"};
  // Maps each name to its place in the keyset: "NorthWest" goes to entry 6 and "Fire" to entry 0.
  const int index[9] = {6, 7, 8, 5, 3, 2, 1, 4, 0};
  for (int set = 1; set <= 2; set++)
    for (int i = 0; i < 9; i++) {
      const std::string name = "KeySet" + std::to_string(set) + names[i];
      SCOPED_TRACE(name);
      // The values differ across both sets, so a setting wired to the wrong entry or set would
      // show. KeySet2Fire becomes 2000 + 8 = 2008, the key pressed further down.
      ASSERT_EQ(resource_assign_int(name.c_str(), 1000 * set + i), 0);
      EXPECT_EQ(joystick_keyset_key(set, index[i]), 1000 * set + i);
    }
  // Through the keyboard: JoyDevice1 = 3 puts keyset 2 on port 1.
  ASSERT_EQ(resource_assign_int("JoyDevice1", 3), 0);
  keyboard_press_keysym(2008);  // KeySet2Fire
  settle();
  EXPECT_EQ(joystick_port_state[1], JOYSTICK_FIRE);
  keyboard_release_keysym(2008);
  settle();
  EXPECT_EQ(joystick_port_state[1], 0);
}

TEST_F(Joystick, ReplayAndNetPlay) {
  // The first byte names the port to copy, with 0 for both; the other two are the states of ports
  // 1 and 2. A port of 3 or a wrong length is refused and changes nothing.
  const uint8_t state[3] = {0, 0x11, 0x02};
  const uint8_t bad_port[3] = {3, 0xff, 0xff};
  EXPECT_EQ(joystick_state_replay(state, 2), -1);
  EXPECT_EQ(joystick_state_replay(bad_port, 3), -1);
  EXPECT_EQ(joystick_event_playback(bad_port, 3), -1);
  EXPECT_EQ(joystick_port_state[1], 0);
  ASSERT_EQ(joystick_state_replay(state, 3), 0);
  EXPECT_EQ(joystick_port_state[1], 0x11);
  EXPECT_EQ(joystick_port_state[2], 0x02);

  netplay_test_set_mode(NETPLAY_SERVER_CONNECTED);
  joystick_port_set(2, 0x08);
  EXPECT_FALSE(pending());
  ASSERT_EQ(input_test::queued.size(), 2u);
  EXPECT_EQ(input_test::queued[0].type, static_cast<unsigned>(EVT_JOY_DELAY));
  EXPECT_EQ(input_test::queued[1].type, static_cast<unsigned>(EVT_JOYSTICK));
  // Both ports travel in the event: 2 names the changed one, 0x11 is what port 1 holds and 0x08 is
  // the new value.
  EXPECT_EQ(input_test::queued[1].data, (std::vector<uint8_t>{2, 0x11, 0x08}));
  // The peer's bytes apply at the pending delay (0 until a delay event comes).
  const uint8_t peer[3] = {1, 0x04, 0};
  ASSERT_EQ(joystick_event_playback(peer, 3), 0);
  run(0);
  EXPECT_EQ(joystick_port_state[1], 0x04);
  // The peer's event names port 1, so its 0 for port 2 is not copied. Port 2 also does not show
  // the 0x08, which was merely queued.
  EXPECT_EQ(joystick_port_state[2], 0x02);
}

// Module 1.0: the three port bytes.
TEST_F(Joystick, SnapshotModuleBytes) {
  joystick_port_set(1, 0x05);
  joystick_port_set(2, 0x10);
  settle();
  const std::string path = dir + "/j.osn";
  ASSERT_EQ(okra_test::snapshot_write(path, joystick_snapshot_write), 0);
  const std::string f = okra_test::read_file(path);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 16], 1);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 17], 0);
  EXPECT_EQ(okra_test::snapshot_module_data(f, "JOYSTICK"), (std::vector<uint8_t>{0x00, 0x05, 0x10}));
}

TEST_F(Joystick, SnapshotModule) {
  joystick_port_set(2, 0x10);
  settle();
  const std::string path = dir + "/j.osn";
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(joystick_snapshot_write(s), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  // The file header takes 37 bytes; the module takes 22 of header and 3 port bytes.
  EXPECT_EQ(okra_test::read_file(path).size(), 37u + 25u);

  joystick_clear_all_ports();
  uint8_t major, minor;
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_EQ(joystick_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_EQ(joystick_port_state[2], 0x10);

  const std::string empty = dir + "/e.osn";
  s = snapshot_file_create(empty.c_str(), 1, 0, "C64");
  ASSERT_EQ(snapshot_file_close(s), 0);
  s = snapshot_file_open(empty.c_str(), &major, &minor, "C64");
  // A file without the module is no error, and the ports keep their state.
  ASSERT_EQ(joystick_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_EQ(joystick_port_state[2], 0x10);
}

}  // namespace

namespace {

TEST_F(Joystick, BothPortsChangedWithinOneDelayBothShow) {
  joystick_port_set(2, JOYSTICK_FIRE);
  joystick_port_set(1, JOYSTICK_LEFT);
  // The second change must widen the pending latch to both ports; if it named port 1 alone, the
  // fire button on port 2 would be lost.
  settle();
  EXPECT_EQ(joystick_port_state[1], JOYSTICK_LEFT);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_FIRE);
  // One port alone again names just that port.
  joystick_port_set(1, 0);
  settle();
  EXPECT_EQ(joystick_port_state[1], 0);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_FIRE);
}

}  // namespace
