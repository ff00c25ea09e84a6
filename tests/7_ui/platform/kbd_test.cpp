// The keyboard handler byte by byte through the keyboard port, the command queue and
// what its commands do once flushed.
#include "platform/kbd.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "host/kbd_port.hpp"
#include "platform/speed.hpp"
#include "platform/ui_component.hpp"
#include "storage/storage_component.hpp"

// The services the commands reach, recorded (put into the UI and storage records below).
std::vector<std::string> service_calls;
void recorded_main_menu(int first_key) { service_calls.push_back("menu " + std::to_string(first_key)); }
void recorded_datasette_command(int command) { service_calls.push_back("datasette " + std::to_string(command)); }
void recorded_fliplist_attach_step(unsigned int unit, int forward) {
  service_calls.push_back("step " + std::to_string(unit) + " " + std::to_string(forward));
}
void recorded_fliplist_append_current(unsigned int unit) { service_calls.push_back("append " + std::to_string(unit)); }
// Records only whether a name was given, since the flush command passes null.
void recorded_fliplist_drop_entry(unsigned int unit, const char *name) {
  service_calls.push_back("drop " + std::to_string(unit) + (name ? " name" : " none"));
}
// The comma expression runs as the initializer of a constant, so the recorders are in place before
// main starts the tests. The value true is only there to give the constant something to hold.
[[maybe_unused]] const bool services_installed =
    (ui_component.main_menu = recorded_main_menu, storage_component.datasette_command = recorded_datasette_command,
     storage_component.fliplist_attach_step = recorded_fliplist_attach_step,
     storage_component.fliplist_append_current = recorded_fliplist_append_current,
     storage_component.fliplist_drop_entry = recorded_fliplist_drop_entry, true);

namespace {

std::vector<std::pair<char, int>> keys;  // ('+' press | '-' release, key number)
void on_press(int k) { keys.push_back({'+', k}); }
void on_release(int k) { keys.push_back({'-', k}); }

// Each test gets a fresh handler whose key changes go to the recorder. The records are cleared
// after kbd_init, so nothing from the setup counts as a result of the test.
class Kbd : public ::testing::Test {
 protected:
  void SetUp() override {
    kbd_set_key_sink(on_press, on_release);
    kbd_init();
    keys.clear();
    service_calls.clear();
  }
  void TearDown() override { kbd_set_key_sink(nullptr, nullptr); }

  // Dispatching hands over all bytes at once, without the frame spacing that kbd_flush_commands
  // applies. Commands found on the way stay queued until a flush.
  static void send(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) kbd_port_push(b);
    kbd_port_dispatch();
  }
  // Copies the queue without running or removing anything, so a test can look at it and still
  // flush it later.
  static std::vector<std::pair<int, int>> queued() {
    std::vector<std::pair<int, int>> q;
    for (unsigned int i = 0; i < kbd_command_count(); i++) q.push_back({kbd_command_at(i).command, kbd_command_at(i).argument});
    return q;
  }
};

using Keys = std::vector<std::pair<char, int>>;
using Commands = std::vector<std::pair<int, int>>;

// A release is the press code with the top bit set: 0x1e presses A and 0x9e releases it. Keys used
// for a command do not reach the machine when pressed, yet their release may: Esc gives no press
// but a release of key 1. With Alt held, letters and digits become the menu's first key, so 0x04
// queues command 0 with '3'.
TEST_F(Kbd, ByteSequences) {
  struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
    Keys keys;
    Commands commands;
  } rows[] = {
      {"Esc opens the menu and is never typed", {0x01, 0x81}, {{'-', 0x01}}, {{0, 0}}},
      {"Esc with Shift", {0x2a, 0x01}, {{'+', 0x2a}}, {{0, 0}}},
      {"Esc with Ctrl", {0x1d, 0x01}, {{'+', 0x1d}}, {{0, 0}}},
      {"plain keypad 4", {0x4b, 0xcb}, {{'+', 0x4b}, {'-', 0x4b}}, {}},
      {"cursor left behind E0", {0xe0, 0x4b, 0xe0, 0xcb}, {{'+', 0x5c}, {'-', 0x5c}}, {}},
      {"unlisted E0 code is key 0", {0xe0, 0x2a}, {{'+', 0}}, {}},
      {"two E0 bytes translate nothing", {0xe0, 0xe0, 0x4b}, {{'+', 0x4b}}, {}},
      {"Pause: one press, the rest skipped", {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5, 0x1e}, {{'+', 0x65}, {'+', 0x1e}}, {}},
      {"Scroll Lock toggles warp", {0x46, 0xc6}, {{'-', 0x46}}, {{5, 0}}},
      {"Alt+M opens the menu with M", {0x38, 0x32}, {}, {{0, 'M'}}},
      {"Alt+[ does nothing", {0x38, 0x1a}, {}, {}},
      {"Alt+digit", {0x38, 0x04}, {}, {{0, '3'}}},
      {"Alt+F1..F5, F12, Pause",
       {0x38, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x58, 0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5},
       {},
       {{7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {1, 0}, {6, 0}}},
      {"left Ctrl+left Alt datasette keys and hard reset",
       {0x1d, 0x38, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x58, 0x3b, 0x1e},
       {{'+', 0x1d}},
       {{16, 0}, {12, 0}, {15, 0}, {14, 0}, {13, 0}, {2, 0}}},
      {"right Ctrl with left Alt counts as Alt", {0xe0, 0x1d, 0x38, 0x58}, {{'+', 0x64}}, {{1, 0}}},
      {"letter released under Alt is held back", {0x1e, 0x38, 0x9e, 0xb8, 0x9e},
       {{'+', 0x1e}, {'-', 0x38}, {'-', 0x1e}}, {}},
      {"Shift reaches the machine", {0x36, 0x1e, 0x9e, 0xb6}, {{'+', 0x36}, {'+', 0x1e}, {'-', 0x1e}, {'-', 0x36}}, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kbd_install_handler();  // clears the modifiers
    kbd_flush_commands();   // empties the queue (services are recorded, not real)
    keys.clear();
    // The counter runs on over the rows, so only its growth is compared.
    unsigned int acked = kbd_port_acknowledged();
    send(r.bytes);
    EXPECT_EQ(keys, r.keys);
    EXPECT_EQ(queued(), r.commands);
    // Every byte has to be acknowledged once, including prefixes and the skipped rest of the Pause
    // sequence.
    EXPECT_EQ(kbd_port_acknowledged() - acked, r.bytes.size());
  }
}

TEST_F(Kbd, ModifierByteFollowsTheKeys) {
  send({0x1d, 0xe0, 0x1d, 0x2a, 0x36, 0x38});
  // All five modifiers are held, one bit each. Releasing left Ctrl and right Shift takes away 0x09
  // and leaves 0x16, so the left and right keys of a pair are tracked apart.
  EXPECT_EQ(kbd_modifiers(), 0x1f);
  send({0x9d, 0xb6});
  EXPECT_EQ(kbd_modifiers(), 0x16);
  // Reinstalling (leaving a dialog) forgets held modifiers.
  kbd_install_handler();
  EXPECT_EQ(kbd_modifiers(), 0);
}

TEST_F(Kbd, BytesWhileTheBiosOwnsTheKeyboardAreNotHandled) {
  kbd_restore_handler();
  send({0x1e, 0x01});
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(kbd_command_count(), 0u);
  // The two bytes sent before are lost, not kept for later: the A pressed now is the only key
  // recorded.
  kbd_install_handler();
  send({0x1e});
  EXPECT_EQ(keys, (Keys{{'+', 0x1e}}));
}

int pause_runs;
void count_pause() { pause_runs++; }
// Queues itself again on the first run only; without that condition the flush would never find the
// queue empty.
void count_and_requeue() {
  if (pause_runs++ == 0) kbd_queue_command(KBD_CMD_PAUSE, 0);
}

TEST_F(Kbd, QueueHolds256AndRunsThemInOrder) {
  // Esc queues one command per press, and dispatching does not run them, so the 257th finds the
  // queue full and is dropped.
  for (int i = 0; i < 257; i++) kbd_port_push(0x01);
  kbd_port_dispatch();
  EXPECT_EQ(kbd_command_count(), 256u);

  kbd_flush_commands();
  EXPECT_EQ(kbd_command_count(), 0u);
  pause_runs = 0;
  kbd_set_pause_callback(count_pause);
  // The queue was emptied above, so 256 of these 300 fit and the last 44 are dropped without a
  // sign.
  for (int i = 0; i < 300; i++) kbd_queue_command(KBD_CMD_PAUSE, 0);
  kbd_flush_commands();
  EXPECT_EQ(pause_runs, 256);

  // Without a pause callback command 6 does nothing.
  kbd_set_pause_callback(nullptr);
  kbd_queue_command(KBD_CMD_PAUSE, 0);
  kbd_flush_commands();
  EXPECT_EQ(pause_runs, 256);
}

TEST_F(Kbd, CommandQueuedWhileFlushingRunsInTheSamePass) {
  pause_runs = 0;
  kbd_set_pause_callback(count_and_requeue);
  kbd_queue_command(KBD_CMD_PAUSE, 0);
  kbd_flush_commands();
  // The flush reads the queue until it is empty rather than up to the length it had at the start,
  // so the command added by the callback runs as well.
  EXPECT_EQ(pause_runs, 2);
  EXPECT_EQ(kbd_command_count(), 0u);
}

TEST_F(Kbd, FlushTakesTheWaitingBytesFirst) {
  // The bytes are pushed but not dispatched. The flush has to handle left Ctrl, left Alt and F5
  // itself, which queues command 12, and then run that command in the same call.
  for (uint8_t b : {0x1d, 0x38, 0x3f}) kbd_port_push(b);
  kbd_flush_commands();
  EXPECT_EQ(service_calls, (std::vector<std::string>{"datasette 1"}));
}

// A press and its release that reach the port within one frame would reach the keyboard
// matrix together: a change of a key waits for the frame end after next from its last
// one, and the bytes behind it wait too, so nothing is lost and the order stays.
TEST_F(Kbd, KeyChangesReachTheMachineTwoFrameEndsApart) {
  struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<Keys> frames;  // what each frame end passes on
  } rows[] = {
      {"two taps of A, then B",
       {0x1e, 0x9e, 0x1e, 0x9e, 0x30, 0xb0},
       {{{'+', 0x1e}}, {}, {{'-', 0x1e}}, {}, {{'+', 0x1e}}, {}, {{'-', 0x1e}, {'+', 0x30}}, {}, {{'-', 0x30}}, {}}},
      {"an E0 key", {0xe0, 0x4b, 0xe0, 0xcb}, {{{'+', 0x5c}}, {}, {{'-', 0x5c}}, {}}},
      {"repeated presses of a held key go on", {0x1e, 0x1e, 0x1e, 0x9e},
       {{{'+', 0x1e}, {'+', 0x1e}, {'+', 0x1e}}, {}, {{'-', 0x1e}}, {}}},
      {"shift and a letter", {0x2a, 0x1e, 0x9e, 0xaa},
       {{{'+', 0x2a}, {'+', 0x1e}}, {}, {{'-', 0x1e}, {'-', 0x2a}}, {}}},
  };
  // In the first row A goes down at frame end 1, comes up at 3, goes down again at 5 and up at 7.
  // B is another key and need not wait for A, so its press passes together with that last release,
  // and its own release follows at 9. A repeated press of a held key is no change and passes at
  // once.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kbd_install_handler();
    for (uint8_t b : r.bytes) kbd_port_push(b);
    for (size_t f = 0; f < r.frames.size(); f++) {
      SCOPED_TRACE("frame end " + std::to_string(f + 1));
      // Cleared before each flush, so an empty list in the table means that this frame end passed
      // nothing on.
      keys.clear();
      kbd_flush_commands();
      EXPECT_EQ(keys, r.frames[f]);
    }
    EXPECT_EQ(kbd_port_pending(), 0u);
  }
}

TEST_F(Kbd, CommandsReachTheirServices) {
  // Commands 12 and 13 reach the datasette as 1 and 0, while 14 to 16 become 2 to 4. Command 11 is
  // left out here.
  for (int c : {7, 8, 9, 10, 12, 13, 14, 15, 16}) kbd_queue_command(c, 0);
  kbd_flush_commands();
  EXPECT_EQ(service_calls, (std::vector<std::string>{"step 8 1", "step 8 0", "append 8", "drop 8 none", "datasette 1",
                                                     "datasette 0", "datasette 2", "datasette 3", "datasette 4"}));
}

TEST_F(Kbd, MenuCommandTrapsIntoTheMenuWithItsFirstKey) {
  // The flush raises a trap in the interrupt status of the main CPU, so that status has to exist
  // first.
  maincpu_int_status_create();
  send({0x38, 0x32});
  kbd_flush_commands();
  ASSERT_TRUE(maincpu_interrupts->pending & INTERRUPT_FLAG_TRAP);
  EXPECT_TRUE(service_calls.empty());  // not before the instruction boundary
  // Stands in for the CPU reaching an instruction boundary. Only now does the menu open, with 77,
  // the code of 'M', as its first key.
  interrupt_run_trap(maincpu_interrupts, 0xe5cd);
  EXPECT_EQ(service_calls, (std::vector<std::string>{"menu 77"}));
}

TEST_F(Kbd, ScrollLockTogglesWarpAtTheFlush) {
  // Warp is a resource: the registry has to exist before the speed resources can register, and
  // these before the factory values can be set.
  ASSERT_EQ(resource_registry_create("C64"), 0);
  ASSERT_EQ(speed_resources_register(), 0);
  ASSERT_EQ(resource_assign_factory_all(), 0);
  // The press only queues command 5, so the resource still reads 0 until the flush.
  send({0x46, 0xc6});
  int warp = -1;
  ASSERT_EQ(resource_read_int("WarpMode", &warp), 0);
  EXPECT_EQ(warp, 0);
  kbd_flush_commands();
  ASSERT_EQ(resource_read_int("WarpMode", &warp), 0);
  EXPECT_EQ(warp, 1);
  send({0x46});
  kbd_flush_commands();
  ASSERT_EQ(resource_read_int("WarpMode", &warp), 0);
  EXPECT_EQ(warp, 0);
  // Removes the registry again so that it does not outlast this test.
  resource_registry_destroy();
}

TEST_F(Kbd, GrabTakesAKeyWhenReleased) {
  struct Row {
    std::vector<uint8_t> bytes;
    int key;
  } rows[] = {
      {{0x4b, 0xcb}, 0x4b},
      {{0xe0, 0x4b, 0xe0, 0xcb}, 0x5c},
      {{0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}, 0x65},
      {{0x1e, 0x30, 0xb0, 0x9e}, 0x1e},  // the first key pressed, once it is released
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.key);
    for (uint8_t b : r.bytes) kbd_port_push(b);
    kbd_port_push(0x2c);  // the next key already belongs to the main handler
    keys.clear();
    // The bytes already wait in the port, so the grab finds a full press and release. It reports
    // the same key numbers as the main handler, with 0xe0 0x4b as 0x5c, and passes none of them to
    // the machine.
    EXPECT_EQ(kbd_grab_key(), r.key);
    // The grab must leave the main handler installed; otherwise the waiting 0x2c would not reach
    // the recorder at the dispatch below.
    EXPECT_EQ(kbd_port_get_vector(), kbd_interrupt_handler);
    kbd_port_dispatch();
    EXPECT_EQ(keys, (Keys{{'+', 0x2c}}));
  }
}

TEST(KbdNames, KeyNamesAndNumbers) {
  struct Row {
    int key;
    const char *name;
  } rows[] = {{0, "None"},       {1, "Esc"},          {11, "0"},           {26, "{"},           {43, "\\"},
              {55, "Numpad *"},  {59, "F1"},          {68, "F10"},         {84, "SysReq"},      {85, "85"},
              {87, "F11"},       {88, "F12"},         {92, "Left"},        {99, "Numpad Enter"}, {101, "Pause"},
              {104, "Right Alt"}, {107, "Right Win95"}, {108, "Unknown"},  {0x7f, "Unknown"},   {-1, "Unknown"}};
  // A gap inside the table answers with its own number, as 85 does. Numbers past the last name,
  // 107, and negative ones give "Unknown".
  for (const Row &r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_STREQ(kbd_key_name(r.key), r.name);
  }
  // This reads a decimal number, not a key name. Text, null and a number too large to hold all
  // give 0, the key called "None".
  EXPECT_EQ(kbd_name_to_keynum("100"), 100);
  EXPECT_EQ(kbd_name_to_keynum("x"), 0);
  EXPECT_EQ(kbd_name_to_keynum(nullptr), 0);
  EXPECT_EQ(kbd_name_to_keynum("99999999999999999999"), 0);
  EXPECT_STREQ(kbd_keynum_to_name(-7), "-7");
  int keys9[9];
  kbd_default_joystick_keys(keys9);
  // The first entry is right Ctrl, which arrives as 0xe0 0x1d; the other eight lie on the keypad
  // around 0x4c, which is itself not used.
  EXPECT_EQ(std::vector<int>(keys9, keys9 + 9), (std::vector<int>{0x64, 0x4f, 0x50, 0x51, 0x4b, 0x4d, 0x47, 0x48, 0x49}));
}

}  // namespace
