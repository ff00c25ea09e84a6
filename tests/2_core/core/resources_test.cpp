/*
 * Exercises the registry of named settings: lookup by hashed name, typed assignment, change
 * callbacks, netplay rules, peer payloads and configuration lines. The fixture registers two small
 * tables whose rows point at static variables, so a test can assign by name and then look at the
 * variable the setter wrote. The netplay mode decides the path of an assignment: it is applied
 * here, refused, or queued for the peer and applied when the payload comes back. Callbacks, queued
 * events and log lines land in shared vectors that SetUp empties, so the order within them can be
 * compared exactly.
 */
#include "core/resources.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "app/event.hpp"
#include "base/lib.hpp"
#include "app/netplay.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

// Log lines reach the console logger while no log stream is open.
namespace {
// A reference to the support library's own vector, so clearing it here empties the shared log.
std::vector<std::string> &logged = okra_test::console_lines();
}  // namespace

namespace {

// Accepts 0 and 1 only.
int set_bool(int value, void *param) {
  // A refused value leaves the variable untouched; tests rely on this when they check that the old
  // setting survives.
  if (value != 0 && value != 1) return -1;
  *static_cast<int *>(param) = value;
  return 0;
}

// Stands in the middle of a table to make a walk over the settings fail at a known place.
int set_refusing(int, void *) { return -1; }

// Storage behind the rows below. It outlives each test, so SetUp's factory assignment is what
// brings it back to known values.
int sound = 0;
int drive_true = 0;
int emu_id = 0;
int drive8_type = 0;
int refused = 0;
char *palette = nullptr;
char *shared_name = nullptr;

// Each row gives a name, factory value, netplay class, strict value, variable, setter and setter
// argument; a row with a null name ends the table. The order matters: records are numbered as they
// are added, so EmuID is record 2, which the bucket test expects.
const resource_int_row_t int_rows[] = {
    {"Sound", 1, RESOURCE_EVENT_SHARED, 0, &sound, set_bool, &sound},
    {"DriveTrueEmulation", 1, RESOURCE_EVENT_STRICT, 0, &drive_true, set_bool, &drive_true},
    {"EmuID", 0, RESOURCE_EVENT_NONE, 0, &emu_id, okra_test::store_int, &emu_id},
    {"Drive8Type", 1541, RESOURCE_EVENT_NONE, 0, &drive8_type, okra_test::store_int, &drive8_type},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// Added after the integer rows, so these two become records 4 and 5. SharedName is the string
// counterpart of Sound for the peer tests.
const resource_string_row_t string_rows[] = {
    {"PaletteFile", "default", RESOURCE_EVENT_NONE, nullptr, &palette, okra_test::store_string, &palette},
    {"SharedName", "peer", RESOURCE_EVENT_SHARED, nullptr, &shared_name, okra_test::store_string, &shared_name},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

struct queued_event_t {
  unsigned int type;
  std::vector<unsigned char> data;
};
std::vector<queued_event_t> queued;

// Copies the bytes, so a test can inspect or replay the payload after the call that queued it,
// whoever owns the buffer.
void record_event(unsigned int type, const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  queued.push_back({type, std::vector<unsigned char>(p, p + size)});
}

std::vector<std::string> callback_log;

// The parameter is a label that tells the watchers apart in the log. A null name means that the
// whole set of settings changed rather than one, and is logged as "(all)".
void callback(const char *name, void *param) {
  callback_log.push_back(std::string(static_cast<const char *>(param)) + ":" + (name ? name : "(all)"));
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    queued.clear();
    callback_log.clear();
    // Idle mode is set before the factory values are assigned, so a mode left by another test
    // cannot have them locked or queued.
    netplay_test_set_mode(NETPLAY_IDLE);
    netplay_test_set_queue_hook(record_event);
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(resource_add_int_table(int_rows), 0);
    ASSERT_EQ(resource_add_string_table(string_rows), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
  }
  void TearDown() override {
    resource_registry_destroy();
    netplay_test_set_mode(NETPLAY_IDLE);
    // The hook points at a function of these tests; removing it keeps later events in the same
    // program out of the queued vector.
    netplay_test_set_queue_hook(nullptr);
  }
};

TEST_F(ResourcesTest, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(resource_assign_int("sound", 0), 0);
  EXPECT_EQ(sound, 0);
  EXPECT_EQ(resource_assign_int("SOUND", 1), 0);
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(resource_kind_of("palettefile"), RESOURCE_STRING);
  EXPECT_EQ(resource_kind_of("EMUID"), RESOURCE_INTEGER);
  EXPECT_EQ(resource_kind_of("NoSuchThing"), -1);
  // The record keeps the spelling of its declaration, whatever case the lookup used.
  EXPECT_STREQ(resource_lookup("drive8type")->name, "Drive8Type");
}

TEST_F(ResourcesTest, NamesSharingABucketAreBothFound) {
  // Worked for emuid in lower case: 0x65, 0x6d << 1, 0x75 << 2, 0x69 << 3 and 0x64 << 4 xored
  // together, plus the carry 0x64 >> 6 = 1, give 0x462; the low ten bits are 0x62, or 98.
  EXPECT_EQ(resource_name_hash("EmuID"), 98u);
  EXPECT_EQ(resource_name_hash("Drive8Type"), 98u);
  EXPECT_EQ(resource_name_hash("emuid"), 98u);
  // The later one heads the bucket; the comparison still picks the right record.
  EXPECT_STREQ(resource_lookup("EmuID")->name, "EmuID");
  EXPECT_STREQ(resource_lookup("Drive8Type")->name, "Drive8Type");
  // The chain links records by index: 2 is EmuID, which was added earlier and so comes after
  // Drive8Type in the bucket.
  EXPECT_EQ(resource_lookup("Drive8Type")->hash_next, 2);
  EXPECT_EQ(resource_assign_int("EmuID", 5), 0);
  EXPECT_EQ(emu_id, 5);
  EXPECT_EQ(drive8_type, 1541);
}

TEST_F(ResourcesTest, HashShiftsRunZeroToNineThenRestart) {
  // Eleven characters: the eleventh is xored in unshifted again.
  unsigned int key = 0;
  const char *name = "abcdefghijk";
  for (unsigned int i = 0, s = 0; name[i]; i++, s++) {
    // Restarting at 10 keeps both shift counts in range, since 10 - s would wrap around for a
    // larger s.
    if (s >= 10) s = 0;
    unsigned int c = static_cast<unsigned char>(name[i]);
    key ^= c << s;
    // Bits pushed past bit 9 come back in at the bottom. Below a shift of 3 there are none to
    // bring back: even 255 << 2 is 1020, which fits in ten bits.
    if (s >= 3) key ^= c >> (10 - s);
  }
  // The mask limits the result to 0..1023, and an empty name hashes to 0.
  EXPECT_EQ(resource_name_hash(name), key & 0x3ff);
  EXPECT_EQ(resource_name_hash(""), 0u);
}

TEST_F(ResourcesTest, InconsistentRowStopsItsTableAfterEarlierRows) {
  int a = 0, b = 0, c = 0;
  const resource_int_row_t rows[] = {
      {"RowA", 0, RESOURCE_EVENT_NONE, 0, &a, okra_test::store_int, &a},
      {"RowB", 0, RESOURCE_EVENT_NONE, 0, &b, nullptr, &b},
      {"RowC", 0, RESOURCE_EVENT_NONE, 0, &c, okra_test::store_int, &c},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  // This message goes to standard output and not through the logger, so it is captured instead of
  // read from the logged lines.
  testing::internal::CaptureStdout();
  EXPECT_EQ(resource_add_int_table(rows), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Inconsistent resource declaration 'RowB'.\n");
  // There is no rollback: rows before the bad one stay registered, the bad one and those after it
  // do not.
  EXPECT_NE(resource_lookup("RowA"), nullptr);
  EXPECT_EQ(resource_lookup("RowB"), nullptr);
  EXPECT_EQ(resource_lookup("RowC"), nullptr);

  char *s = nullptr;
  // A string row must have a factory value to be accepted, although a null string may be assigned
  // later on.
  const resource_string_row_t srows[] = {
      {"NoFactory", nullptr, RESOURCE_EVENT_NONE, nullptr, &s, okra_test::store_string, &s},
      {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(resource_add_string_table(srows), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Inconsistent resource declaration 'NoFactory'.\n");
}

TEST_F(ResourcesTest, SetterRefusalIsReturnedAndRunsNoCallbacks) {
  ASSERT_EQ(resource_watch("Sound", callback, const_cast<char *>("own")), 0);
  // The setter accepts just 0 and 1, so 7 comes back as its own -1 and the watcher hears nothing.
  EXPECT_EQ(resource_assign_int("Sound", 7), -1);
  EXPECT_EQ(sound, 1);
  EXPECT_TRUE(callback_log.empty());
}

TEST_F(ResourcesTest, OwnCallbacksRunBeforeGlobalOnesNewestFirst) {
  ASSERT_EQ(resource_watch("Sound", callback, const_cast<char *>("own1")), 0);
  ASSERT_EQ(resource_watch("sound", callback, const_cast<char *>("own2")), 0);
  // A null name watches every setting. Such watchers run after the setting's own, even when they
  // were added last.
  ASSERT_EQ(resource_watch(nullptr, callback, const_cast<char *>("global")), 0);
  EXPECT_EQ(resource_watch("Unknown", callback, nullptr), -1);
  EXPECT_EQ(resource_assign_int("SOUND", 0), 0);
  // Watchers receive the declared name Sound although the assignment said SOUND.
  EXPECT_EQ(callback_log, (std::vector<std::string>{"own2:Sound", "own1:Sound", "global:Sound"}));

  callback_log.clear();
  EXPECT_EQ(resource_assign_factory_all(), 0);
  // A factory reset still tells each setting's own watchers by name, but the global one hears of
  // it once, with a null name.
  EXPECT_EQ(callback_log, (std::vector<std::string>{"own2:Sound", "own1:Sound", "global:(all)"}));
}

// The lock has its own result, -2, which callers can tell from the -1 of an unknown name or a
// refused value.
TEST_F(ResourcesTest, StrictSettingsAreLockedInEveryNetPlayModeButIdle) {
  for (netplay_mode_t mode : {NETPLAY_SERVER_WAITING, NETPLAY_SERVER_CONNECTED, NETPLAY_CLIENT}) {
    SCOPED_TRACE(mode);
    netplay_test_set_mode(mode);
    int out = -5;
    EXPECT_EQ(resource_assign_int("DriveTrueEmulation", 0), -2);
    EXPECT_EQ(resource_assign_value("DriveTrueEmulation", 0), -2);
    EXPECT_EQ(resource_toggle_bool("DriveTrueEmulation", &out), -2);
    EXPECT_EQ(resource_reassign("DriveTrueEmulation"), -2);
    // A locked toggle does not write its output, so the initial -5 is still there.
    EXPECT_EQ(out, -5);
    EXPECT_EQ(drive_true, 1);
    // The configuration file and option arguments bypass the rules.
    EXPECT_EQ(resource_assign_text("DriveTrueEmulation", "0"), 0);
    EXPECT_EQ(drive_true, 0);
    // Puts the value back to 1, which the next mode in the loop expects to find.
    EXPECT_EQ(resource_assign_text("DriveTrueEmulation", "1"), 0);
  }
  // Text assignments that bypass the lock are not sent to the peer either.
  EXPECT_TRUE(queued.empty());
  netplay_test_set_mode(NETPLAY_IDLE);
  EXPECT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  EXPECT_EQ(drive_true, 0);
}

TEST_F(ResourcesTest, SharedChangeGoesToThePeerWhileConnected) {
  netplay_test_set_mode(NETPLAY_SERVER_WAITING);
  EXPECT_EQ(resource_assign_int("Sound", 0), 0);
  EXPECT_EQ(sound, 0);  // no peer yet: applied here
  EXPECT_TRUE(queued.empty());

  netplay_test_set_mode(NETPLAY_CLIENT);
  // The result 0 means the change was accepted and queued; the variable keeps its old value until
  // the peer's copy arrives.
  EXPECT_EQ(resource_assign_int("Sound", 1), 0);
  EXPECT_EQ(sound, 0);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].type, static_cast<unsigned int>(EVT_RESOURCE_CHANGE));
  // The payload is the name with its NUL, then the value as four bytes with the lowest first: 1 is
  // 01 00 00 00.
  EXPECT_EQ(queued[0].data, (std::vector<unsigned char>{0x53, 0x6F, 0x75, 0x6E, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00}));

  int out = -1;
  EXPECT_EQ(resource_toggle_bool("Sound", &out), 0);
  // The output is the value asked for, the opposite of the current 0, and not what is stored at
  // this moment.
  EXPECT_EQ(out, 1);
  EXPECT_EQ(sound, 0);
  ASSERT_EQ(queued.size(), 2u);

  // The change comes back from the peer and is applied then.
  resource_apply_change_data(queued[0].data.data(), queued[0].data.size());
  EXPECT_EQ(sound, 1);

  // Non-shared settings still change locally.
  EXPECT_EQ(resource_assign_int("EmuID", 3), 0);
  EXPECT_EQ(emu_id, 3);
  EXPECT_EQ(queued.size(), 2u);
}

TEST_F(ResourcesTest, ChangePayloadFormats) {
  size_t size = 0;
  // Five letters, a NUL and four value bytes make 10; -2 in two's complement is FE FF FF FF.
  void *data = resource_change_data_build(resource_lookup("Sound"), -2, &size);
  ASSERT_EQ(size, 10u);
  EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size),
            (std::vector<unsigned char>{'S', 'o', 'u', 'n', 'd', 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  mem_free(data);

  data = resource_change_data_build(resource_lookup("SharedName"), resource_value_from_string("ab"), &size);
  // Ten letters and a NUL, then two letters and a NUL: 14 bytes. Strings travel with their
  // terminator, which the receiver insists on.
  ASSERT_EQ(size, std::string("SharedName").size() + 2 + 2);
  EXPECT_EQ(std::string(static_cast<char *>(data), size), std::string("SharedName\0ab\0", 14));
  resource_apply_change_data(data, size);
  EXPECT_STREQ(shared_name, "ab");
  mem_free(data);
}

// The apply function is not checked for a result here, so rejection is shown by the settings
// staying as they were.
TEST_F(ResourcesTest, ReceivedPayloadsAreCheckedBeforeUse) {
  struct row_t {
    const char *what;
    std::string payload;
  };
  // Lengths are given explicitly because the payloads contain NULs, at which a plain literal would
  // be cut. Sound with two value bytes is 5 + 1 + 2 = 8. The last two rows are well formed and
  // carry values unlike the current ones, so accepting them would show.
  const row_t rows[] = {
      {"empty", std::string()},
      {"no NUL after the name", std::string("Sound")},
      {"integer cut short", std::string("Sound\0\x00\x00", 8)},
      {"string without its NUL", std::string("SharedName\0xyz", 14)},
      {"unknown name", std::string("Nothing\0\x00\x00\x00\x00", 12)},
      // Only shared settings may be set by the peer.
      {"local-only setting", std::string("EmuID\0\x09\x00\x00\x00", 10)},
      {"strict setting", std::string("DriveTrueEmulation\0\x00\x00\x00\x00", 23)},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.what);
    resource_apply_change_data(row.payload.data(), row.payload.size());
    EXPECT_EQ(sound, 1);
    EXPECT_STREQ(shared_name, "peer");
    EXPECT_EQ(emu_id, 0);
    EXPECT_EQ(drive_true, 1);
  }
}

TEST_F(ResourcesTest, AssignTextConvertsSignedDecimalOnly) {
  struct row_t {
    const char *text;
    int expected;
  };
  // Leading blanks and a sign are allowed, and reading stops at the first character that is not a
  // digit. So 0x10 gives 0 from its first character, and text without digits also gives 0.
  const row_t rows[] = {
      {"12abc", 12},
      {"0x10", 0},
      {"  -7", -7},
      {"+42", 42},
      {"", 0},
      {"abc", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_EQ(resource_assign_text("EmuID", row.text), 0);
    EXPECT_EQ(emu_id, row.expected);
  }
  // A number beyond an int is refused ("-speed 99999999999999999999" was taken as the
  // largest int); the setting keeps its value.
  ASSERT_EQ(resource_assign_text("EmuID", "5"), 0);
  // The first and third texts are one step beyond either end of a 32-bit int; the long ones would
  // also overflow a 64-bit conversion.
  for (const char *text : {"2147483648", "99999999999999999999999", "-2147483649", "-99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(resource_assign_text("EmuID", text), -1);
    EXPECT_EQ(emu_id, 5);
  }
  // For a string setting the text is stored as it is, without conversion.
  EXPECT_EQ(resource_assign_text("PaletteFile", "0x10"), 0);
  EXPECT_STREQ(palette, "0x10");
  // The text converts to 5 without trouble; the refusal comes from the setter, so text assignment
  // does not bypass the setter's own check.
  EXPECT_EQ(resource_assign_text("Sound", "5"), -1);
}

TEST_F(ResourcesTest, KindsMustMatch) {
  EXPECT_EQ(resource_assign_int("PaletteFile", 3), -1);
  EXPECT_EQ(resource_assign_string("Sound", "1"), -1);
  EXPECT_STREQ(palette, "default");
  EXPECT_EQ(sound, 1);

  // Cleared after the failed assignments, so that the comparison sees the lines of the two reads
  // alone.
  logged.clear();
  int i = 0;
  const char *s = nullptr;
  EXPECT_EQ(resource_read_int("PaletteFile", &i), -1);
  EXPECT_EQ(resource_read_string("Sound", &s), -1);
  EXPECT_EQ(logged, (std::vector<std::string>{"Unknown resource type for `PaletteFile'", "Unknown resource type for `Sound'"}));

  resource_value_t v = 0;
  // The untyped read works for both kinds. A string comes back packed in the value and has to be
  // unpacked with resource_value_to_string; an integer can be compared directly.
  EXPECT_EQ(resource_read_value("PaletteFile", &v), 0);
  EXPECT_STREQ(resource_value_to_string(v), "default");
  EXPECT_EQ(resource_read_value("Drive8Type", &v), 0);
  EXPECT_EQ(v, 1541);
  EXPECT_EQ(resource_read_string("palettefile", &s), 0);
  EXPECT_STREQ(s, "default");
}

TEST_F(ResourcesTest, UnknownNamesWarnAndGiveMinusOne) {
  logged.clear();
  int i = 0;
  resource_value_t v = 0;
  EXPECT_EQ(resource_assign_int("Bogus", 1), -1);
  EXPECT_EQ(resource_assign_text("Bogus", "1"), -1);
  EXPECT_EQ(resource_toggle_bool("Bogus", &i), -1);
  EXPECT_EQ(resource_read_int("Bogus", &i), -1);
  EXPECT_EQ(resource_read_factory_value("Bogus", &v), -1);
  // Each failed call logs exactly one line, in call order. Assigning, toggling and reading word it
  // differently, and the factory read shares its text with the plain read.
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Trying to assign value to unknown resource `Bogus'.",
                        "Trying to assign value to unknown resource `Bogus'.",
                        "Trying to toggle boolean value of unknown resource `Bogus'.",
                        "Trying to read value from unknown resource `Bogus'.",
                        "Trying to read value from unknown resource `Bogus'.",
                    }));
}

TEST_F(ResourcesTest, TemplatedNames) {
  // The value comes before the arguments of the name template: 1571 is assigned, and 8 fills the
  // %i to give Drive8Type.
  EXPECT_EQ(resource_assign_int_fmt("Drive%iType", 1571, 8), 0);
  int v = 0;
  EXPECT_EQ(resource_read_int_fmt("Drive%dType", &v, 8), 0);
  EXPECT_EQ(v, 1571);
  // The template expands to Drive9Type, which no table declares.
  EXPECT_EQ(resource_assign_int_fmt("Drive%iType", 1571, 9), -1);
  EXPECT_EQ(resource_assign_string_fmt("%sFile", "x.opa", "Palette"), 0);
  const char *s = nullptr;
  EXPECT_EQ(resource_read_string_fmt("Palette%s", &s, "File"), 0);
  EXPECT_STREQ(s, "x.opa");
}

TEST_F(ResourcesTest, ToggleAndReassign) {
  int out = -1;
  EXPECT_EQ(resource_toggle_bool("Sound", &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(sound, 0);
  // A null output is allowed when the caller does not need the new value.
  EXPECT_EQ(resource_toggle_bool("Sound", nullptr), 0);
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(resource_toggle_bool("PaletteFile", &out), -1);

  // The setter frees the current string before it copies the new one: reassigning must
  // not hand it a pointer to the string it frees.
  ASSERT_EQ(resource_watch("PaletteFile", callback, const_cast<char *>("own")), 0);
  EXPECT_EQ(resource_reassign("PaletteFile"), 0);
  EXPECT_STREQ(palette, "default");
  EXPECT_EQ(callback_log, (std::vector<std::string>{"own:PaletteFile"}));
  const char *current = nullptr;
  // The pointer read here is the setting's current string, so the next call assigns the string to
  // itself, the same aliasing case as a reassignment.
  ASSERT_EQ(resource_read_string("PaletteFile", &current), 0);
  EXPECT_EQ(resource_assign_string("PaletteFile", current), 0);
  EXPECT_STREQ(palette, "default");
}

TEST_F(ResourcesTest, FactoryWalkStopsAtTheFirstRefusal) {
  int before = 0, after = 0;
  const resource_int_row_t rows[] = {
      {"Before", 10, RESOURCE_EVENT_NONE, 0, &before, okra_test::store_int, &before},
      {"Refuses", 1, RESOURCE_EVENT_NONE, 0, &refused, set_refusing, &refused},
      {"After", 20, RESOURCE_EVENT_NONE, 0, &after, okra_test::store_int, &after},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  ASSERT_EQ(resource_add_int_table(rows), 0);
  ASSERT_EQ(resource_watch(nullptr, callback, const_cast<char *>("global")), 0);
  // Marks the variable behind the row after the refusal; if the walk went on, it would become 20.
  after = 99;
  EXPECT_EQ(resource_assign_int("Sound", 0), 0);
  // Setting Sound to 0 ran the global watcher, so the log is emptied before the walk.
  callback_log.clear();
  EXPECT_EQ(resource_assign_factory_all(), -1);
  // Settings ahead of the refusal keep their new factory values, yet no global callback runs
  // because the walk did not finish.
  EXPECT_EQ(sound, 1);
  EXPECT_EQ(before, 10);
  EXPECT_EQ(after, 99);
  EXPECT_TRUE(callback_log.empty());
  resource_value_t v = 0;
  // The factory value is read from the record and does not depend on the variable, which still
  // holds 99.
  EXPECT_EQ(resource_read_factory_value("After", &v), 0);
  EXPECT_EQ(v, 20);
}

TEST_F(ResourcesTest, StrictWalkTouchesOnlyStrictSettings) {
  int strict_b = 5;
  const resource_int_row_t rows[] = {
      {"StrictB", 5, RESOURCE_EVENT_STRICT, 77, &strict_b, okra_test::store_int, &strict_b},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  ASSERT_EQ(resource_add_int_table(rows), 0);
  EXPECT_EQ(resource_assign_int("EmuID", 4), 0);
  EXPECT_EQ(resource_assign_strict_all(), 0);
  EXPECT_EQ(drive_true, 0);
  EXPECT_EQ(strict_b, 77);
  EXPECT_EQ(emu_id, 4);
  EXPECT_EQ(sound, 1);
}

TEST_F(ResourcesTest, SharedEventListHoldsEverySharedSettingThenTheTail) {
  event_chain_t list;
  event_list_init(&list);
  resource_shared_event_list(&list);
  std::vector<std::string> seen;
  // The walk stops at list.current, so that entry itself is not counted; the type 0 entry seen
  // last lies just before it.
  for (const event_entry_t *e = list.first; e != list.current; e = e->next) {
    if (e->type == EVT_RESOURCE_CHANGE)
      seen.push_back(static_cast<const char *>(e->data));
    else
      seen.push_back("tail " + std::to_string(e->type));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Sound", "SharedName", "tail 0"}));
  event_list_clear(&list);
}

TEST_F(ResourcesTest, LineTextAsTheConfigurationFileWritesIt) {
  // The second argument is the line ending to append. The caller owns the returned text and frees
  // it with mem_free; an unknown name gives null.
  char *text = resource_line_text("drive8type", "\n");
  EXPECT_STREQ(text, "Drive8Type=1541\n");
  mem_free(text);
  text = resource_line_text("PaletteFile", "");
  EXPECT_STREQ(text, "PaletteFile=\"default\"");
  mem_free(text);
  EXPECT_EQ(resource_line_text("Bogus", "\n"), nullptr);

  std::string file = okra_test::scratch_dir() + "/lines";
  FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(resource_write_line(f, "Sound"), 0);
  EXPECT_EQ(resource_write_line(f, "PaletteFile"), 0);
  EXPECT_EQ(resource_write_line(f, "Bogus"), -1);
  std::fclose(f);
  // The failed write of Bogus leaves no trace in the file.
  EXPECT_EQ(okra_test::read_file(file), "Sound=1\nPaletteFile=\"default\"\n");

  // No value at all: nothing after "=".
  ASSERT_EQ(resource_assign_string("PaletteFile", nullptr), 0);
  text = resource_line_text("PaletteFile", "\n");
  EXPECT_STREQ(text, "PaletteFile=\n");
  mem_free(text);

  // A line break inside a value would end the item line early in the file.
  ASSERT_EQ(resource_assign_string("PaletteFile", "a\r\nb\"c\""), 0);
  // Carriage return and line feed are dropped, but inner quotes stay as they are: ab"c" is simply
  // wrapped in another pair.
  text = resource_line_text("PaletteFile", "\n");
  EXPECT_STREQ(text, "PaletteFile=\"ab\"c\"\"\n");
  mem_free(text);
}

TEST_F(ResourcesTest, ManyResourcesGrowTheRecordArray) {
  // Static storage keeps the addresses held by the registry valid until TearDown destroys it.
  static int values[300];
  std::vector<std::string> names;
  std::vector<resource_int_row_t> rows;
  for (int i = 0; i < 300; i++) names.push_back("Many" + std::to_string(i));
  // A second loop is needed: the rows hold c_str() pointers, which could dangle if names were
  // still growing and moved its strings.
  for (int i = 0; i < 300; i++)
    rows.push_back({names[i].c_str(), i, RESOURCE_EVENT_NONE, 0, &values[i], okra_test::store_int, &values[i]});
  rows.push_back({nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr});
  ASSERT_EQ(resource_add_int_table(rows.data()), 0);
  names.clear();  // the registry keeps its own copies
  // The 6 are the fixture's four integer and two string settings.
  EXPECT_EQ(resource_count(), 6 + 300);
  ASSERT_EQ(resource_assign_factory_all(), 0);
  for (int i = 0; i < 300; i += 37) {
    int v = -1;
    ASSERT_EQ(resource_read_int_fmt("many%d", &v, i), 0);
    EXPECT_EQ(v, i);
  }
  // Records keep the order of their addition while the array grows, so the last one sits at index
  // 305.
  EXPECT_STREQ(resource_record_at(6 + 299)->name, "Many299");
}

// Runs without the fixture because it creates and destroys the registry itself.
TEST(ResourcesRegistry, DestroyAndRecreateStartsEmpty) {
  ASSERT_EQ(resource_registry_create("C64"), 0);
  ASSERT_EQ(resource_add_int_table(int_rows), 0);
  EXPECT_STREQ(resource_machine_name(), "C64");
  resource_registry_destroy();
  // Lookup and count stay usable with no registry: they report nothing found and 0.
  EXPECT_EQ(resource_lookup("Sound"), nullptr);
  EXPECT_EQ(resource_count(), 0);
  // A null machine name is accepted and read back as null, and the earlier settings do not
  // reappear.
  ASSERT_EQ(resource_registry_create(nullptr), 0);
  EXPECT_EQ(resource_machine_name(), nullptr);
  EXPECT_EQ(resource_lookup("Sound"), nullptr);
  resource_registry_destroy();
  // Destroying a registry that is already gone must do no harm.
  resource_registry_destroy();
}

}  // namespace
