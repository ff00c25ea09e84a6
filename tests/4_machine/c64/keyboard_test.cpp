/*
 * Loads small keymap files and follows host keys through them into the key matrix, which is kept
 * twice: as a column mask per row and as a row mask per column. A press or release changes a
 * pending matrix, and one alarm later copies it to the visible one and calls the matrix callback,
 * so tap() and untap() let the delay run out. Replay, snapshot reads and keyboard_latch_apply skip
 * the wait, while in net play the matrix goes to the peer as events. Keymap, special keys and
 * shift positions live in globals that outlast a load, so SetUp clears them and TearDown shuts the
 * keyboard down.
 */
#include "c64/keyboard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "app/event.hpp"
#include "core/snapshot.hpp"
#include "input_fixture.hpp"
#include "support/snapshot_support.hpp"

namespace {

using input_test::InputFixture;

// Counts how often a matrix was applied, which shows whether changes shared one alarm.
int callback_calls = 0;
void count_callback(const int *) { callback_calls++; }

class Keyboard : public InputFixture {
 protected:
  // The joystick is started as well because host keys are offered to its keysets before the
  // keymap. The counter is reset and the callback set last, so that clearing the keyboard is not
  // counted.
  void SetUp() override {
    InputFixture::SetUp();
    keyboard_init();
    joystick_init();
    keyboard_clear_all();
    callback_calls = 0;
    keyboard_set_matrix_callback(count_callback);
  }
  // Undone in reverse: the callback goes before the shutdown, and the base class puts net play
  // back to idle at the end.
  void TearDown() override {
    keyboard_set_matrix_callback(nullptr);
    keyboard_shutdown();
    InputFixture::TearDown();
  }
  // The bare name is found through the "Directory" setting, which points to the scratch directory.
  // A failed ASSERT leaves this helper, not the calling test.
  void load(const std::string &text) { ASSERT_EQ(keymap_load(keymap("t.okb", text).c_str()), 0); }
  void tap(int key) {
    keyboard_press_keysym(key);
    settle();
  }
  void untap(int key) {
    keyboard_release_keysym(key);
    settle();
  }
  // Reads the key in both views and fails when they differ, so each use also checks that row and
  // column masks were updated together.
  bool down(int row, int column) const {
    const bool r = keyboard_rows[row] & (1 << column);
    const bool c = keyboard_columns[column] & (1 << row);
    EXPECT_EQ(r, c) << "views disagree at " << row << "/" << column;
    return r;
  }
  // Counts over all rows, so a key stuck at a position that a test does not look at still shows.
  int pressed_count() const {
    int n = 0;
    for (int r = 0; r < KEYBOARD_ROWS; r++) n += __builtin_popcount(keyboard_rows[r]);
    return n;
  }
};

// A shift pair as the C64 has them: left shift row 1 column 7, right shift row 6 column 4.
const char *const shifts = "!LSHIFT 1 7\n!RSHIFT 6 4\n!VSHIFT RSHIFT\n";

TEST_F(Keyboard, PressShowsOnlyAfterTheLatchDelay) {
  // A key line gives the host key, row, column and flags: host key 30 here presses row 1, column 2
  // with no flags.
  load("!LSHIFT 1 7\n30 1 2 0\n");
  keyboard_press_keysym(30);
  EXPECT_EQ(keyboard_rows[1], 0);
  EXPECT_TRUE(pending());
  settle();
  EXPECT_TRUE(down(1, 2));
  EXPECT_EQ(keyboard_rows[1], 1 << 2);
  EXPECT_EQ(keyboard_columns[2], 1 << 1);
  EXPECT_EQ(callback_calls, 1);
  untap(30);
  EXPECT_EQ(pressed_count(), 0);
}

TEST_F(Keyboard, PressAndReleaseWithinTheDelayNeverShow) {
  load("30 1 2 0\n");
  keyboard_press_keysym(30);
  run(1);
  keyboard_release_keysym(30);
  settle();
  EXPECT_EQ(pressed_count(), 0);
  // The release moved the one alarm: the matrix was applied once, without the key.
  EXPECT_EQ(callback_calls, 1);
}

TEST_F(Keyboard, UnmappedKeysDoNothing) {
  load("30 1 2 0\n");
  // Covers 0, negative numbers, numbers far outside a keymap and plain keys without an entry. None
  // may even set the alarm, since nothing in the matrix changes.
  for (int key : {0, -1, 31, 255, 100000, -100000}) {
    SCOPED_TRACE(key);
    keyboard_press_keysym(key);
    keyboard_release_keysym(key);
    EXPECT_FALSE(pending());
  }
}

TEST_F(Keyboard, ShiftHoldsFollowTheFlags) {
  // The last number holds the flags: 2 and 4 mark the left and right shift keys, 8 leaves the
  // shift state as the host has it, 1 asks for a shift, and 0 wants none.
  load(std::string(shifts) + "42 1 7 2\n54 6 4 4\n30 1 2 0\n31 1 5 8\n4 7 0 1\n");
  // Host left shift, then an unshifted key: the emulated shifts are let go for it.
  tap(42);
  EXPECT_TRUE(down(1, 7));
  // Host key 42 is still down, but key 30 has flags 0, so row 1, column 7 is released while 30 is
  // pressed.
  tap(30);
  EXPECT_TRUE(down(1, 2));
  EXPECT_FALSE(down(1, 7));
  // The left hold stayed: a key that takes the shift state presses left shift again.
  tap(31);
  EXPECT_TRUE(down(1, 5));
  EXPECT_TRUE(down(1, 7));
  untap(31);
  untap(30);
  untap(42);
  EXPECT_EQ(pressed_count(), 0);
  // A shifted key holds the virtual shift, which is the right shift key here.
  tap(4);
  EXPECT_TRUE(down(7, 0));
  EXPECT_TRUE(down(6, 4));
  // !VSHIFT RSHIFT chose row 6, column 4 for this, so left shift must stay up.
  EXPECT_FALSE(down(1, 7));
  untap(4);
  EXPECT_EQ(pressed_count(), 0);
}

TEST_F(Keyboard, SecondDefinitionServesWhileShiftIsHeld) {
  // Key 3 has two lines. Flag 32 on the first says that another follows for use under shift;
  // without it the second line would replace the first.
  load(std::string(shifts) + "42 1 7 2\n3 7 3 32\n3 5 0 8\n");
  tap(3);
  EXPECT_TRUE(down(7, 3));
  EXPECT_FALSE(down(5, 0));
  untap(3);
  EXPECT_EQ(pressed_count(), 0);

  tap(42);
  tap(3);
  // With 42 held, the second line is used, and its flag 8 lets the shift through: 5/0 and 1/7 are
  // down and 7/3 is not.
  EXPECT_TRUE(down(5, 0));
  EXPECT_FALSE(down(7, 3));
  EXPECT_TRUE(down(1, 7));
  untap(3);
  // The release must clear the position that was pressed, and the one from the first line must not
  // appear either.
  EXPECT_FALSE(down(5, 0));
  EXPECT_FALSE(down(7, 3));
  untap(42);
  EXPECT_EQ(pressed_count(), 0);
}

TEST_F(Keyboard, AlternativeMapEntriesNeedTheSwitch) {
  load("30 1 2 256\n");
  // Flag 256 ties the entry to the alternative map, which is off here, so the key does nothing.
  tap(30);
  EXPECT_EQ(pressed_count(), 0);
  keyboard_set_alternative_map(1);
  tap(30);
  EXPECT_TRUE(down(1, 2));
  untap(30);
  // The switch is a global; it is put back for the tests that follow.
  keyboard_set_alternative_map(0);
}

TEST_F(Keyboard, LaterLineReplacesAnEntry) {
  load("30 1 2 0\n30 2 2 0\n");
  // A line without flag 32 in the earlier entry overwrites it in place, so one entry remains with
  // the new row.
  ASSERT_EQ(keymap_entry_count(), 1);
  EXPECT_EQ(keymap_entries()[0].row, 2);
  EXPECT_EQ(keymap_entries()[1].keynum, 0);  // the end of the table
}

TEST_F(Keyboard, UndefRemovesTheFirstEntryOnly) {
  // Undefining a key that has no entry changes nothing, so all three stay.
  load("3 7 3 32\n3 5 0 8\n30 1 2 0\n!UNDEF 99\n");
  ASSERT_EQ(keymap_entry_count(), 3);
  load("3 7 3 32\n3 5 0 8\n30 1 2 0\n!UNDEF 3\n");
  ASSERT_EQ(keymap_entry_count(), 2);
  // The last entry moved into the gap.
  EXPECT_EQ(keymap_entries()[0].keynum, 30);
  EXPECT_EQ(keymap_entries()[1].keynum, 3);
  EXPECT_EQ(keymap_entries()[1].row, 5);
  EXPECT_EQ(keymap_entries()[2].keynum, 0);
}

TEST_F(Keyboard, TableGrowsPastItsFirstCapacity) {
  std::string text;
  // Each key k goes to row k % 8 and column k % 7. For k = 400 that is row 0, column 1, the
  // position tapped below.
  for (int k = 1; k <= 400; k++) text += std::to_string(k) + " " + std::to_string(k % 8) + " " + std::to_string(k % 7) + " 0\n";
  load(text);
  ASSERT_EQ(keymap_entry_count(), 400);
  EXPECT_EQ(keymap_entries()[399].keynum, 400);
  // The entry with key number 0 that ends the table has to move along when the table grows.
  EXPECT_EQ(keymap_entries()[400].keynum, 0);
  tap(400);
  EXPECT_TRUE(down(0, 1));
}

TEST_F(Keyboard, BadLinesAreSkippedWithTheirMessage) {
  struct row_t {
    const char *line;
    const char *message;  // null: dropped silently
  };
  // Real rows run from 0 to 15 and columns from 0 to 7, so 16 and 8 are the first values past the
  // end. Row -3 takes columns 0 and 1 only. The largest int must be turned down by the range check
  // before it is used to work out a position.
  const row_t rows[] = {
      {"5 -3 2\n", "Bad row/column value (-3/2) for keysym `5'."},
      {"5 -1 0\n", "Bad row/column value (-1/0) for keysym `5'."},
      {"5 -2 3 0\n", "Bad row/column value (-2/3) for keysym `5'."},
      {"5 16 0 0\n", "Bad row/column value (16/0) for keysym `5'."},
      {"5 0 8 0\n", "Bad row/column value (0/8) for keysym `5'."},
      {"5 2147483647 2147483647 0\n", "Bad row/column value (2147483647/2147483647) for keysym `5'."},
      {"foo 1 2 0\n", "Could not find key `foo'!"},
      {"0 1 2 0\n", "Could not find key `0'!"},
      {"-7 1 2 0\n", "Could not find key `-7'!"},
      {"5 1 2\n", nullptr},
      {"5 1\n", nullptr},
      {"5\n", nullptr},
      {" \t:,\n", nullptr},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.line);
    // The bad line stands between two good ones, so the count of 2 and key 31 in second place show
    // that it neither left an entry nor stopped the reader.
    load(std::string("30 1 2 0\n") + r.line + "31 1 3 0\n");
    EXPECT_EQ(keymap_entry_count(), 2);
    EXPECT_EQ(keymap_entries()[0].keynum, 30);
    EXPECT_EQ(keymap_entries()[1].keynum, 31);
    if (r.message) {
      // The whole log is searched, but the messages in the table all differ, so one from an
      // earlier row cannot satisfy a later one.
      EXPECT_NE(log_text().find(std::string("Keyboard: Error - ") + r.message), std::string::npos);
    }
  }
}

TEST_F(Keyboard, LineFormsOfTheReader) {
  // Comments, CR LF line ends, colon after the key, commas between the numbers, a last
  // line without a line end.
  load("# comment\r\n\r\n!LSHIFT 1,7\r\n30: 1, 2  0 # A\r\n31\t1\t3\t0");
  ASSERT_EQ(keymap_entry_count(), 2);
  EXPECT_EQ(keymap_entries()[0].column, 2);
  EXPECT_EQ(keymap_entries()[1].column, 3);
  // A line starting with a NUL byte ends the file.
  load(std::string("30 1 2 0\n\0 junk\n31 1 3 0\n", 25));
  // Key 31 comes after the NUL line and must not be read. The length 25 is given because the
  // literal would otherwise end at its first NUL.
  EXPECT_EQ(keymap_entry_count(), 1);
  // An overlong line is dropped whole, not read as several lines.
  load("30 1 2 0\n" + std::string(1500, ' ') + "31 1 3 0\n32 1 4 0\n");
  // If the long line were read in pieces, its tail would pass for a definition of key 31. The
  // second entry has to be 32.
  ASSERT_EQ(keymap_entry_count(), 2);
  EXPECT_EQ(keymap_entries()[1].keynum, 32);
}

TEST_F(Keyboard, SpecialKeysAndClear) {
  // Row -3 sets special keys 0 and 1, and row -4 sets 2 and 3; the column picks which of the pair.
  // An unset one reads as -1.
  load("1 -3 0\n2 -3 1\n3 -4 0\n4 -4 1\n");
  EXPECT_EQ(keymap_special_key(0), 1);
  EXPECT_EQ(keymap_special_key(1), 2);
  EXPECT_EQ(keymap_special_key(2), 3);
  EXPECT_EQ(keymap_special_key(3), 4);
  // A load keeps them; CLEAR forgets them, and the table, but not the shift positions.
  load(std::string(shifts) + "30 1 2 0\n");
  EXPECT_EQ(keymap_special_key(0), 1);
  load("!CLEAR\n31 1 3 0\n");
  EXPECT_EQ(keymap_special_key(0), -1);
  EXPECT_EQ(keymap_special_key(3), -1);
  ASSERT_EQ(keymap_entry_count(), 1);
  // Flag 1 asks for a virtual shift, but the !CLEAR of the previous load still counts here, so
  // neither shift position goes down.
  load("5 1 1 1\n");
  tap(5);
  EXPECT_FALSE(down(6, 4));  // CLEAR dropped the virtual shift choice
  EXPECT_FALSE(down(1, 7));
}

TEST_F(Keyboard, IncludeReadsAnotherFileInPlace) {
  keymap("base.okb", "!LSHIFT 1 7\n30 1 2 0\n31 1 3 0\n");
  // The included lines are read where the directive stands, so the later line for key 31 replaces
  // the one from base.okb and its row becomes 2.
  load("!INCLUDE base.okb\n31 2 3 0\n");
  ASSERT_EQ(keymap_entry_count(), 2);
  EXPECT_EQ(keymap_entries()[1].row, 2);
  // An include that is missing is reported; the rest of the file still counts.
  load("!INCLUDE missing.okb\n32 1 4 0\n");
  // A missing include does not make the load fail; key 32 after it is the one entry.
  EXPECT_EQ(keymap_entry_count(), 1);
  EXPECT_NE(log_text().find("Cannot include keymap `missing.okb'."), std::string::npos);
}

TEST_F(Keyboard, IncludeLoopsEnd) {
  keymap("a.okb", "30 1 2 0\n!INCLUDE b.okb\n");
  keymap("b.okb", "31 1 3 0\n!INCLUDE a.okb\n");
  // The file a.okb reads b.okb, whose include of a.okb is refused. Each file is read once, which
  // gives keys 30 and 31.
  ASSERT_EQ(keymap_load("a.okb"), 0);
  EXPECT_EQ(keymap_entry_count(), 2);
  EXPECT_NE(log_text().find("Keymap `" + dir + "/a.okb' includes itself."), std::string::npos);
  // Many self-includes in one file are each refused, not read again and again.
  std::string self;
  for (int i = 0; i < 20; i++) self += "!INCLUDE self.okb\n";
  ASSERT_EQ(keymap_load(keymap("self.okb", self + "33 1 4 0\n").c_str()), 0);
  // If each include were followed down to the depth limit, twenty per level would multiply without
  // end in practice; refusing them at once leaves just key 33.
  EXPECT_EQ(keymap_entry_count(), 1);
  // A chain deeper than the limit stops with an error; what was read stays.
  for (int i = 0; i < 12; i++)
    keymap("c" + std::to_string(i) + ".okb", std::to_string(40 + i) + " 2 2 0\n!INCLUDE c" + std::to_string(i + 1) + ".okb\n");
  ASSERT_EQ(keymap_load("c0.okb"), 0);
  // Files c0 to c7 are read, giving keys 40 to 47; c8 would be the ninth level and is refused.
  EXPECT_EQ(keymap_entry_count(), 8);
  EXPECT_NE(log_text().find("Too many keymap files included at `c8.okb'."), std::string::npos);
}

TEST_F(Keyboard, NulBytesInsideALine) {
  // The line is cut at the NUL byte; the next line is still read.
  load(std::string("30 1 2 0\0 junk\n31 1 3 0\n", 24));
  // Unlike a line that starts with NUL, this one has a whole definition before it, so key 30
  // counts and reading goes on to key 31.
  ASSERT_EQ(keymap_entry_count(), 2);
  EXPECT_EQ(keymap_entries()[1].keynum, 31);
}

TEST_F(Keyboard, FailedReloadKeepsTheWorkingKeymap) {
  keymap("good.okb", "30 1 2 0\n");
  // KeymapIndex is 1 by default and KeymapPosFile belongs to that index, so this assignment loads
  // the file.
  ASSERT_EQ(resource_assign_string("KeymapPosFile", "good.okb"), 0);
  ASSERT_EQ(keymap_entry_count(), 1);

  EXPECT_EQ(keymap_load("nowhere.okb"), -1);
  EXPECT_EQ(keymap_load(nullptr), -1);
  EXPECT_EQ(resource_assign_int("KeymapIndex", 0), -1);  // dos_sym.okb is not there
  EXPECT_NE(log_text().find("Keyboard: Error - Cannot load keymap `dos_sym.okb'."), std::string::npos);
  int index = -1;
  ASSERT_EQ(resource_read_int("KeymapIndex", &index), 0);
  // The setter refused index 0 because its keymap could not be loaded, and the old index has to
  // stay with the old table.
  EXPECT_EQ(index, 1);
  // The setter of the active file name stores the name even when the reload fails.
  EXPECT_EQ(resource_assign_string("KeymapPosFile", "gone.okb"), 0);
  const char *name = nullptr;
  ASSERT_EQ(resource_read_string("KeymapPosFile", &name), 0);
  EXPECT_STREQ(name, "gone.okb");

  tap(30);
  EXPECT_TRUE(down(1, 2));
  // There are three keymap names, for indexes 0 to 2; values on either side are refused.
  EXPECT_EQ(resource_assign_int("KeymapIndex", 3), -1);
  EXPECT_EQ(resource_assign_int("KeymapIndex", -1), -1);
}

TEST_F(Keyboard, KeymapWithoutKeysOrThatIsNoFileIsRefusedWithAReason) {
  keymap("good.okb", "30 1 2 0\n");
  ASSERT_EQ(resource_assign_string("KeymapPosFile", "good.okb"), 0);
  // These were taken without a word and left the keyboard dead.
  keymap("empty.okb", "");
  // The second line holds control bytes, which are taken for key names. The file then yields no
  // entry and is refused like the empty one.
  keymap("junk.okb", "# nothing but a comment\n\x01\x02\x03 \x1b[2J\n");
  // A directory stands in place of a keymap file; its failure is reported with the system's own
  // reason.
  ASSERT_EQ(mkdir((dir + "/adir.okb").c_str(), 0755), 0);
  EXPECT_EQ(keymap_load("empty.okb"), -1);
  EXPECT_EQ(keymap_load("junk.okb"), -1);
  EXPECT_EQ(keymap_load("adir.okb"), -1);
  const std::string log = log_text();
  EXPECT_NE(log.find("Keyboard: Error - Keymap `empty.okb' defines no keys."), std::string::npos) << log;
  EXPECT_NE(log.find("Keyboard: Error - Keymap `junk.okb' defines no keys."), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot open system file `" + dir + "/adir.okb': Is a directory."), std::string::npos) << log;
  // The junk's control bytes reach the log escaped.
  EXPECT_NE(log.find("Could not find key `\\x01\\x02\\x03'!"), std::string::npos) << log;
  // A raw escape character in the log could act on the terminal that shows it, so not one may be
  // there.
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(keymap_entry_count(), 1);  // the working keymap stays
  tap(30);
  EXPECT_TRUE(down(1, 2));
}

TEST_F(Keyboard, ChangingTheActiveFileNameReloads) {
  keymap("one.okb", "30 1 2 0\n");
  keymap("two.okb", "30 2 2 0\n31 2 3 0\n");
  ASSERT_EQ(resource_assign_string("KeymapPosFile", "one.okb"), 0);
  EXPECT_EQ(keymap_entry_count(), 1);
  // Another index's name is only stored.
  ASSERT_EQ(resource_assign_string("KeymapSymFile", "two.okb"), 0);
  EXPECT_EQ(keymap_entry_count(), 1);
  ASSERT_EQ(resource_assign_int("KeymapIndex", 0), 0);
  EXPECT_EQ(keymap_entry_count(), 2);
  EXPECT_NE(log_text().find("Keyboard: Loading keymap `" + dir + "/two.okb'."), std::string::npos);
}

TEST_F(Keyboard, WrittenKeymapReadsBackTheSame) {
  load(std::string(shifts) + "42 1 7 2\n3 7 3 32\n3 5 0 8\n30 1 2 0\n1 -3 0\n2 -3 1\n7 -4 1\n");
  const std::string path = dir + "/out.okb";
  ASSERT_EQ(keymap_write_file(path.c_str()), 0);
  const std::string text = okra_test::read_file(path);
  // The written file opens with a fixed comment of 1242 bytes, ending in "#" and an empty line.
  // The offsets here and below depend on its exact length.
  ASSERT_GT(text.size(), 1242u);
  EXPECT_EQ(text.rfind("# OKRA keyboard mapping file\n", 0), 0u);
  EXPECT_EQ(text.substr(1239, 3), "#\n\n");
  // Written in this order, the file restores itself: !CLEAR drops the old state first, the shift
  // lines come before the keys that need them, and special keys follow in their own blocks.
  EXPECT_EQ(text.substr(1242), "!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n!VSHIFT RSHIFT\n\n"
                               "42 1 7 2\n3 7 3 32\n3 5 0 8\n30 1 2 0\n\n"
                               "#\n# Restore key mappings\n#\n1 -3 0\n2 -3 1\n\n"
                               "#\n# CAPS (ASCII/DIN) key mapping\n#\n7 -4 1\n\n");
  // The entries are copied out because the next load overwrites the table they are compared with.
  std::vector<keymap_entry_t> before(keymap_entries(), keymap_entries() + keymap_entry_count());
  ASSERT_EQ(keymap_load("out.okb"), 0);
  ASSERT_EQ(keymap_entry_count(), static_cast<int>(before.size()));
  EXPECT_EQ(std::memcmp(before.data(), keymap_entries(), before.size() * sizeof(keymap_entry_t)), 0);
  EXPECT_EQ(keymap_write_file(nullptr), -1);
  EXPECT_EQ(keymap_write_file((dir + "/no/such/dir.okb").c_str()), -1);
}

TEST_F(Keyboard, KeysetsTakeTheirKeysFirst) {
  load("72 1 2 0\n");
  // A device number is one more than its keyset: 1 selects keyset 0 here, and 0 selects none. Key
  // 72 is north in that keyset as well as a line in the keymap.
  ASSERT_EQ(resource_assign_int("JoyDevice2", 1), 0);  // keyset 0: the numeric keypad
  tap(72);
  EXPECT_EQ(pressed_count(), 0);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_UP);
  untap(72);
  EXPECT_EQ(joystick_port_state[2], 0);
  ASSERT_EQ(resource_assign_int("JoyDevice2", 0), 0);
  tap(72);
  // With the keyset off port 2, the same key falls through to the keymap.
  EXPECT_TRUE(down(1, 2));
}

TEST_F(Keyboard, NetPlaySendsTheLatchAndPlaysThePeers) {
  load("30 1 2 0\n");
  netplay_test_set_mode(NETPLAY_CLIENT);
  keyboard_press_keysym(30);
  // In net play the press sets no alarm here; the change waits until it comes back through
  // keyboard_event_playback.
  EXPECT_FALSE(pending());
  ASSERT_EQ(input_test::queued.size(), 2u);
  EXPECT_EQ(input_test::queued[0].type, static_cast<unsigned>(EVT_KEY_DELAY));
  EXPECT_EQ(input_test::queued[0].data.size(), 4u);
  // The delay is a dword with its low byte first, so a second byte below 0x40 keeps it under
  // 0x4000, or 16384.
  EXPECT_LT(input_test::queued[0].data[1], 0x40);  // below 16384
  EXPECT_EQ(input_test::queued[1].type, static_cast<unsigned>(EVT_KEY_MATRIX));
  // Sixteen rows of four bytes each make 64, so row 1 starts at byte 4.
  ASSERT_EQ(input_test::queued[1].data.size(), 64u);
  EXPECT_EQ(input_test::queued[1].data[4], 1 << 2);  // row 1, column 2

  // A delay of 16 cycles: after 15 the key is still up, and one more brings it down. Blocks of a
  // wrong length are refused.
  const uint8_t delay[4] = {0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(keyboard_set_event_delay(delay, 3), -1);
  ASSERT_EQ(keyboard_set_event_delay(delay, 4), 0);
  EXPECT_EQ(keyboard_event_playback(input_test::queued[1].data.data(), 63), -1);
  ASSERT_EQ(keyboard_event_playback(input_test::queued[1].data.data(), 64), 0);
  run(15);
  EXPECT_FALSE(down(1, 2));
  run(1);
  EXPECT_TRUE(down(1, 2));
}

TEST_F(Keyboard, ReplayedMatrixAppliesAtOnce) {
  uint8_t data[64] = {};
  // 0x81 has bits 0 and 7 set. Row 15 gets bits 8 to 15, beyond the eight columns, so two keys are
  // expected and not ten.
  data[4 * 7] = 0x81;       // row 7, columns 0 and 7
  data[4 * 15 + 1] = 0xff;  // outside the columns: dropped
  EXPECT_EQ(keyboard_matrix_replay(data, 65), -1);
  EXPECT_EQ(keyboard_matrix_replay(nullptr, 64), -1);
  EXPECT_EQ(callback_calls, 0);
  ASSERT_EQ(keyboard_matrix_replay(data, 64), 0);
  EXPECT_TRUE(down(7, 0));
  EXPECT_TRUE(down(7, 7));
  EXPECT_EQ(pressed_count(), 2);
  // The data carries rows alone, so the column masks have to be rebuilt from them.
  EXPECT_EQ(keyboard_columns[0], 1 << 7);
  EXPECT_EQ(callback_calls, 1);
}

TEST_F(Keyboard, SetKeyBounds) {
  EXPECT_EQ(keyboard_set_key(-1, 0, 1), -1);
  EXPECT_EQ(keyboard_set_key(0, -1, 1), -1);
  EXPECT_EQ(keyboard_set_key(16, 0, 1), -1);
  EXPECT_EQ(keyboard_set_key(0, 8, 1), -1);
  // The last valid corner, row 15 and column 7, is accepted; keyboard_latch_apply then shows it
  // without waiting for the alarm.
  EXPECT_EQ(keyboard_set_key(15, 7, 1), 0);
  keyboard_latch_apply();
  EXPECT_TRUE(down(15, 7));
}

// Module 1.0: the 16 row masks, then the 8 column masks, a dword each.
TEST_F(Keyboard, SnapshotModuleBytes) {
  load("30 1 2 0\n31 7 7 0\n32 6 0 0\n");
  tap(30);
  tap(31);
  tap(32);
  const std::string path = dir + "/k.osn";
  ASSERT_EQ(okra_test::snapshot_write(path, keyboard_snapshot_write), 0);
  const std::string f = okra_test::read_file(path);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 16], 1);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 17], 0);
  // One dword for each of 16 rows and 8 columns. Key 32 at row 6, column 0 appears as 0x01 in
  // dword 6 and as 0x40, bit 6, in dword 16.
  std::vector<uint8_t> expected(4 * (16 + 8), 0);
  expected[4 * 1] = 0x04;       // row 1: column 2
  expected[4 * 6] = 0x01;       // row 6: column 0
  expected[4 * 7] = 0x80;       // row 7: column 7
  expected[4 * (16 + 0)] = 0x40;  // column 0: row 6
  expected[4 * (16 + 2)] = 0x02;  // column 2: row 1
  expected[4 * (16 + 7)] = 0x80;  // column 7: row 7
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(f, "KEYBOARD")), okra_test::to_hex(expected));
}

TEST_F(Keyboard, SnapshotModule) {
  load("30 1 2 0\n31 7 7 0\n");
  tap(30);
  tap(31);
  const std::string path = dir + "/k.osn";
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(keyboard_snapshot_write(s), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  // The module is 22 bytes of header and 96 of masks, after the 37 bytes of the file header.
  EXPECT_EQ(okra_test::read_file(path).size(), 37u + 118u);

  // The matrix is emptied first, so the keys found afterwards must have come from the file.
  keyboard_clear_matrix();
  uint8_t major, minor;
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(keyboard_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_TRUE(down(1, 2));
  EXPECT_TRUE(down(7, 7));
  EXPECT_EQ(pressed_count(), 2);

  // No module: the matrix stays as it is.
  const std::string empty = dir + "/e.osn";
  s = snapshot_file_create(empty.c_str(), 1, 0, "C64");
  ASSERT_EQ(snapshot_file_close(s), 0);
  s = snapshot_file_open(empty.c_str(), &major, &minor, "C64");
  ASSERT_EQ(keyboard_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_EQ(pressed_count(), 2);

  // A short module fails and changes nothing.
  std::string bytes = okra_test::read_file(path);
  // Cuts off the last column mask and lowers the size in the module header from 118 to 114. Header
  // and data then agree, and what fails is the missing dword.
  bytes.resize(bytes.size() - 4);
  bytes[37 + 18] = static_cast<char>(118 - 4);
  ASSERT_TRUE(okra_test::write_file(path, bytes));
  keyboard_clear_matrix();
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(keyboard_snapshot_read(s), -1);
  snapshot_file_close(s);
  // The read must get all masks before it stores one; otherwise the rows already read would show
  // here.
  EXPECT_EQ(pressed_count(), 0);
}

}  // namespace

namespace {

// The keymaps shipped with the program, as the build puts them beside it.
class ShippedKeymap : public Keyboard {
 protected:
  // The base SetUp points "Directory" to the scratch directory, so it is turned to the shipped
  // files afterwards.
  void SetUp() override {
    Keyboard::SetUp();
    ASSERT_EQ(resource_assign_string("Directory", OKRA_BINARY_DIR "/C64"), 0);
  }
  // Remembers the length of the log first, so an error logged before this load does not count
  // against the keymap.
  void use(int index) {
    const size_t before = log_text().size();
    ASSERT_EQ(resource_assign_int("KeymapIndex", index), 0);
    EXPECT_EQ(log_text().find("Error", before), std::string::npos) << log_text();
  }
};

TEST_F(ShippedKeymap, PositionalMapsEveryC64Key) {
  use(1);
  // Every one of the 64 matrix positions but the shift keys has a key of its own, and
  // RESTORE is set.
  int positions = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      bool found = false;
      for (int i = 0; i < keymap_entry_count(); i++)
        if (keymap_entries()[i].row == r && keymap_entries()[i].column == c) found = true;
      // Adds one for a position however many entries name it, so duplicates cannot make up for a
      // gap.
      positions += found;
    }
  EXPECT_EQ(positions, 64);
  EXPECT_EQ(keymap_special_key(0), 91);  // Page Up
  // Shift + 2 is the C64's shift + 2.
  tap(42);
  tap(3);
  EXPECT_TRUE(down(1, 7));
  EXPECT_TRUE(down(7, 3));
}

TEST_F(ShippedKeymap, SymbolicTypesThePcCharacters) {
  use(0);
  ASSERT_GT(keymap_entry_count(), 60);
  struct row_t {
    const char *what;
    bool shift;  // host shift held
    int key;
    int row, column;
    bool c64_shift;  // an emulated shift key down
  };
  // The C64 has @ on a key of its own, so host shift must be dropped for it, while ' is shift with
  // 7 there, so a shift must be added. Cursor up is cursor down with shift.
  const row_t rows[] = {
      {"2", false, 3, 7, 3, false},   {"@", true, 3, 5, 6, false},  {"A", true, 30, 1, 2, true},
      {"a", false, 30, 1, 2, false},  {"'", false, 40, 3, 0, true}, {"\"", true, 40, 7, 3, true},
      {":", true, 39, 5, 5, false},   {";", false, 39, 6, 2, false}, {"+", true, 13, 5, 0, false},
      {"(", true, 10, 3, 3, true},    {"up", false, 90, 0, 7, true},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.shift) tap(42);
    tap(r.key);
    EXPECT_TRUE(down(r.row, r.column));
    // Either shift key may serve, so they are counted together and taken off; exactly one other
    // key may then be down.
    const int shifts_down = down(1, 7) + down(6, 4);
    EXPECT_EQ(pressed_count() - shifts_down, 1);
    EXPECT_EQ(shifts_down > 0, r.c64_shift);
    untap(r.key);
    // Host shift is let go last, as a typist would, and the empty matrix shows that no emulated
    // shift stays behind.
    if (r.shift) untap(42);
    EXPECT_EQ(pressed_count(), 0);
  }
}

}  // namespace
