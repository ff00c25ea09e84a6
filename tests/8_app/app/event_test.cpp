// Event histories: lists, the "EVENT" module with its time marks and its checks on
// damaged files, and a recorded session on the real machine replayed to the same state.
#include "app/event.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "support/settings_support.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "c64/keyboard.hpp"
#include "core/clkguard.hpp"
#include "core/snapshot.hpp"
#include "platform/ui_component.hpp"
#include "storage/storage_component.hpp"

// The UI hook tells the test when playback ended (put into the UI record below).
namespace {
// Checks how event histories are stored, validated and played back, first on hand-built lists and
// files, then on a running C64. The module tests turn record_t rows into bytes with records(),
// wrap them with event_file() and hand them to the reader through read_module(). The machine tests
// record typed keys and play them back through the harness. Accepted record and replay requests
// take effect while the machine runs, so a test must run some cycles between a request and the
// check of its effect. The hooks below share their results with the tests through globals.
int playback_changes = 0;
// Raised by play_to_end() around its loop, so that the hook below also halts the machine at the
// end of playback and not just at its start.
bool stop_at_playback_end = false;
}  // namespace

// The attach layer's playback hook (put into the storage record below): the names it was given.
std::vector<std::string> attached;
// Stores unit and name as one string, such as "8:/tmp/x.d64", and reports success without
// attaching anything. A null name becomes an empty one, since a std::string cannot be built from a
// null pointer. The list grows across calls, so a test clears it before it counts.
int recorded_attach_apply_event(int unit, const char *name) {
  attached.push_back(std::to_string(unit) + ":" + (name ? name : ""));
  return 0;
}

void ui_event_playback_changed(int on, const char *) {
  playback_changes++;
  // The start restores an earlier clock, so the test's own stop alarm lies far ahead.
  if (on || stop_at_playback_end) maincpu_request_stop();
}

// The comma expression stores both hooks while static objects are initialised, before main() runs
// a test. The variable exists just to carry that expression, hence maybe_unused.
[[maybe_unused]] const bool services_installed =
    (storage_component.attach_apply_event = recorded_attach_apply_event,
     ui_component.event_playback_changed = ui_event_playback_changed, true);

namespace {

// Appends the value with its lowest byte first, whatever the host's byte order: 300 (0x12c) gives
// 2c 01 00 00.
void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

// One event as the module stores it. The size has no field here because records() takes it from
// the data; a row that needs a false size has to build its bytes by hand.
struct record_t {
  uint32_t type, clock;
  std::string data;
};

// Each record is a 12-byte header (type, clock, data size) followed by its data, with no padding.
// No tail is added: callers list the closing {0, 0, ""} themselves, which lets a test leave it
// out.
std::string records(const std::vector<record_t> &rs) {
  std::string s;
  for (const record_t &r : rs) {
    put32(s, r.type);
    put32(s, r.clock);
    put32(s, static_cast<uint32_t>(r.data.size()));
    s += r.data;
  }
  return s;
}

// A snapshot file holding only an "EVENT" module with the given body; the size field
// of the module may claim more or less than the body.
std::string event_file(const std::string &dir, const std::string &body, long size_delta = 0) {
  // The length is given and the major and minor version bytes follow one by one. With the 16-byte
  // machine name the file header comes to 19 + 2 + 16 = 37 bytes.
  std::string f("OKRA Snapshot File\x1a", 19);
  f.push_back(1);
  f.push_back(0);
  std::string machine = "C64";
  machine.resize(16, '\0');
  f += machine;
  std::string name = "EVENT";
  name.resize(16, '\0');
  f += name;
  f.push_back(0);
  f.push_back(0);
  // The size counts the module's own header: 16 for the name, 2 for the version and 4 for this
  // field make 22. An empty body thus gives 22, and the body starts at file offset 37 + 22 = 59.
  put32(f, static_cast<uint32_t>(22 + body.size() + size_delta));
  f += body;
  const std::string path = dir + "/events.osn";
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_TRUE(okra_test::write_file(path, f));
  return path;
}

// Reads the module with its flag set and closes the file on success and failure alike. A file that
// cannot be opened gives -2, so a row expecting the reader's own -1 is not satisfied by it.
int read_module(const std::string &path) {
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  EXPECT_NE(s, nullptr);
  if (!s) return -2;
  int rc = event_module_read(s, 1);
  snapshot_file_close(s);
  return rc;
}

// Stops before list->current, the empty entry waiting for the next append. A tail that was
// appended explicitly lies in front of it and is therefore part of the result.
std::vector<event_type_t> types_of(const event_chain_t *list) {
  std::vector<event_type_t> t;
  for (const event_entry_t *e = list->first; e && e != list->current; e = e->next) t.push_back(e->type);
  return t;
}

// Start data that names a snapshot: a zero byte, the name and its NUL, so "s.osn" gives 1 + 5 + 1
// = 7 bytes. The tests that need no snapshot file use a leading 2 with a version text instead.
std::string start_info(const char *name) {
  std::string d(1, '\0');
  d += name;
  d.push_back('\0');
  return d;
}

// 64 zero bytes, the one length at which the tests expect key matrix data to be valid;
// DataChecksPerType has 63 refused.
std::string matrix_bytes() { return std::string(64, '\0'); }

TEST(EventList, AppendKeepsDataAndEndsInAZeroedEntry) {
  event_chain_t list;
  event_list_init(&list);
  // An appended entry is stamped with the main clock, so a known value is set first and looked for
  // in the entry below.
  maincpu_clock = 1234;
  const uint8_t reset[4] = {1, 0, 0, 0};
  event_list_append(&list, EVT_MACHINE_RESET, reset, 4);
  event_list_append(&list, EVT_TIME_MARK, nullptr, 0);  // never stored
  event_list_append(&list, EVT_JOY_DELAY, reset, 4);    // never stored
  event_list_append(&list, 17, reset, 4);               // no such type
  event_list_append(&list, EVT_LIST_TAIL, nullptr, 0);
  // The three appends between the reset and the tail must leave no trace. The placeholder in
  // list.current is a further entry behind this tail and also reads as EVT_LIST_TAIL.
  ASSERT_EQ(types_of(&list), (std::vector<event_type_t>{EVT_MACHINE_RESET, EVT_LIST_TAIL}));
  EXPECT_EQ(list.first->clock, 1234u);
  EXPECT_EQ(list.first->size, 4u);
  EXPECT_EQ(std::memcmp(list.first->data, reset, 4), 0);
  EXPECT_EQ(list.current->type, EVT_LIST_TAIL);
  EXPECT_EQ(list.current->next, nullptr);
  EXPECT_EQ(list.current->data, nullptr);
  event_list_clear(&list);
  EXPECT_EQ(list.first, nullptr);
}

// Pairs of rows probe the edge of a rule: the right size against one byte less, a text with its
// NUL against the same text without it. The explicit lengths keep embedded zeros in the strings,
// and the split literals stop \x01 from taking the "a" of "a.d64" as another hex digit.
TEST(EventList, DataChecksPerType) {
  struct row_t {
    unsigned int type;
    std::string data;
    int valid;
  } rows[] = {
      {EVT_KEY_MATRIX, std::string(64, '\0'), 1},
      {EVT_KEY_MATRIX, std::string(63, '\0'), 0},
      {EVT_RESTORE_KEY, std::string(4, '\0'), 1},
      {EVT_RESTORE_KEY, std::string(3, '\0'), 0},
      {EVT_JOYSTICK, std::string("\x02\x00\x10", 3), 1},
      {EVT_JOYSTICK, std::string("\x07\x00\x10", 3), 0},
      {EVT_DISK_DETACH, std::string("\x08\x00", 2), 1},
      {EVT_MACHINE_RESET, std::string(5, '\0'), 0},
      {EVT_NET_SYNC, std::string(20, '\0'), 1},
      {EVT_START_INFO, std::string("\x02", 1), 1},
      {EVT_START_INFO, std::string("\x00start.osn", 10), 0},  // no NUL
      {EVT_IMAGE_ATTACH, std::string("\x08\x01" "a.d64\0", 8), 1},
      {EVT_IMAGE_ATTACH, std::string("\x08\x01" "a.d64", 7), 0},
      {EVT_RESOURCE_CHANGE, std::string("Sound\0\1\0\0\0", 10), 1},
      {EVT_RESOURCE_CHANGE, std::string("Sound", 5), 0},
      {17, std::string(), 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " size " << r.data.size());
    // data() with size() passes the exact byte count, so a missing NUL has to be noticed from the
    // length and not by reading on.
    EXPECT_EQ(event_data_valid(r.type, r.data.data(), r.data.size()), r.valid);
  }
}

class EventModule : public testing::Test {
 protected:
  void SetUp() override { dir = okra_test::scratch_dir(); }
  // The history outlives a test, so it is dropped here. One test below releases it itself as well,
  // which means a second release has to be harmless.
  void TearDown() override { event_release(); }
  std::string dir;
};

TEST_F(EventModule, TimeMarksEverySecondFromTheStart) {
  const uint32_t rate = c64_clock_rate();
  ASSERT_GT(rate, 0u);
  // A start other than zero shows that the marks count from the first event's clock and not from
  // clock 0.
  const uint32_t start = 5000;
  const std::string body = records({{EVT_START_INFO, start, start_info("start.osn")},
                                    {EVT_KEY_MATRIX, start + 3 * rate, matrix_bytes()},
                                    {EVT_LIST_TAIL, start + 10 * rate + rate / 2, ""},
                                    {0, 0, ""}});
  ASSERT_EQ(read_module(event_file(dir, body)), 0);
  const event_chain_t *h = event_history();
  ASSERT_NE(h, nullptr);
  int marks = 0;
  // Marks are expected at start, start + rate and so on up to start + 10 * rate; the next one
  // would lie half a second behind the tail. That makes 11 marks but a total of 10, as the first
  // mark stands for second 0.
  cpu_clock_t expect = start;
  for (const event_entry_t *e = h->first; e && e != h->current; e = e->next) {
    if (e->type != EVT_TIME_MARK) continue;
    EXPECT_EQ(e->clock, expect);
    expect += rate;
    marks++;
  }
  EXPECT_EQ(marks, 11);
  EXPECT_EQ(event_time_mark_total(), 10u);
}

TEST_F(EventModule, WriteThenReadGivesTheSameRecords) {
  // Build a history through a read, write it out, read it back: same records.
  const std::string body = records({{EVT_START_INFO, 100, std::string("\x02v1.0-1.22\0", 11)},
                                    {EVT_JOYSTICK, 200, std::string("\x02\x00\x10", 3)},
                                    {EVT_MACHINE_RESET, 300, std::string("\x00\x00\x00\x00", 4)},
                                    {EVT_CLOCK_WRAP, 400, ""},
                                    {EVT_LIST_TAIL, 500, ""},
                                    {0, 0, ""}});
  ASSERT_EQ(read_module(event_file(dir, body)), 0);
  const std::string out = dir + "/out.osn";
  snapshot_file_t *s = snapshot_file_create(out.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(event_module_write(s, 1), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  const std::string written = okra_test::read_file(out);
  ASSERT_GE(written.size(), 59u);
  // Skips the 37 bytes of file header and 22 of module header. Comparing raw bytes also pins the
  // order, clocks and sizes of the records.
  EXPECT_EQ(written.substr(59), body);  // the time marks are left out
}

TEST_F(EventModule, DamagedHistoriesAreRefused) {
  struct row_t {
    const char *name;
    std::string body;
    long size_delta;
  } rows[] = {
      {"size beyond the module", records({{EVT_START_INFO, 1, start_info("s.osn")}}) + [] {
         // Built by hand because records() writes true sizes. The record claims 0xfffffff0 bytes
         // with 4 behind it; adding just 16 to that size wraps to 0 in 32 bits, so a bounds check
         // made by adding could be fooled.
         std::string r;
         put32(r, EVT_IMAGE_ATTACH);
         put32(r, 2);
         put32(r, 0xfffffff0u);
         return r + std::string("\x08\x01x\0", 4);
       }(), 0},
      {"unknown event type", records({{EVT_START_INFO, 1, start_info("s.osn")}, {40, 2, "abcd"}, {0, 3, ""}}), 0},
      {"wrong data size", records({{EVT_KEY_MATRIX, 2, std::string(10, 'x')}, {0, 3, ""}}), 0},
      {"image name without NUL", records({{EVT_IMAGE_ATTACH, 2, std::string("\x08\x01" "abc", 5)}, {0, 3, ""}}), 0},
      {"no tail", records({{EVT_START_INFO, 1, start_info("s.osn")}}), 0},
      // A clock the main clock never reaches once stepped the time marks round the top
      // of the counter for ever.
      {"clock beyond the main clock's range",
       records({{EVT_KEYS_RELEASE, 0, ""}, {EVT_KEYS_RELEASE, 0xffffffffu, ""}, {0, 0, ""}}), 0},
      {"record cut by the module size", records({{EVT_START_INFO, 1, start_info("s.osn")}, {0, 3, ""}}), -6},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row overwrites the same file. In the last row the body is 19 + 12 = 31 bytes but the
    // module claims 25, which ends it halfway through the final record's header.
    EXPECT_EQ(read_module(event_file(dir, r.body, r.size_delta)), -1);
  }
}

// Each clock-wrap entry of 12 bytes stands for the main clock's whole range, some 72
// minutes of time marks; a file of nothing but wraps once asked for billions of marks and
// ended the program. A history is played up to three days of machine time.
TEST_F(EventModule, ClockWrapsCountTheirTimeMarksUpToThreeDays) {
  clock_guard_t *guard = clock_guard_new(&maincpu_clock, 0xfff00000u);
  ASSERT_NE(guard, nullptr);
  // The reader needs the guard to know how far a wrap moves the clock. It is taken out again
  // before it is destroyed, so that the global does not point at freed memory.
  maincpu_clock_guard = guard;
  const uint64_t rate = c64_clock_rate();
  const uint64_t amount = clock_guard_get_amount(guard);
  const uint32_t tail_clock = 0x200000;  // above what the guard leaves after a wrap
  okra_test::console_lines().clear();
  struct row_t {
    unsigned int wraps;
    bool accepted;
  } rows[] = {{0, true}, {1, true}, {59, true}, {60, false}, {20000, false}};
  // At some 72 minutes a wrap, 72 hours (4320 minutes) are reached at about 60 wraps, which is why
  // 59 and 60 stand on either side of the limit.
  for (const row_t &r : rows) {
    SCOPED_TRACE(testing::Message() << r.wraps << " wraps");
    std::vector<record_t> rs = {{EVT_START_INFO, 0, std::string("\x02v1.0-1.22\0", 11)}};
    for (unsigned int i = 0; i < r.wraps; i++) rs.push_back({EVT_CLOCK_WRAP, 0x100000, ""});
    rs.push_back({EVT_LIST_TAIL, tail_clock, ""});
    rs.push_back({0, 0, ""});
    ASSERT_EQ(read_module(event_file(dir, records(rs))), r.accepted ? 0 : -1);
    if (!r.accepted) {
      bool told = false;
      for (const std::string &l : okra_test::console_lines()) told |= l.find("more than 72 hours of machine time") != std::string::npos;
      EXPECT_TRUE(told);
      continue;
    }
    // One mark every second of the clock the history covers, counted from the reset.
    const uint64_t covered = r.wraps * amount + tail_clock;
    // The division rounds up to count marks at 0, rate, 2 * rate and so on below the covered
    // clock, and the mark at 0 is then taken off. With no wraps and a rate of 1,000,000, the tail
    // at 2,097,152 gives 3 marks and a total of 2.
    EXPECT_EQ(event_time_mark_total(), (covered + rate - 1) / rate - 1);
  }
  maincpu_clock_guard = nullptr;
  clock_guard_destroy(guard);
}

TEST_F(EventModule, ImageAttachedTwiceIsEmbeddedOnceAndPlayedFromOneCopy) {
  const std::string image = dir + "/game.d64";
  ASSERT_TRUE(okra_test::write_file(image, std::string(1000, 'D')));
  event_chain_t list;
  event_list_init(&list);
  event_list_append_image(&list, 8, image.c_str(), 0);
  event_list_append_image(&list, 8, image.c_str(), 0);
  event_list_append(&list, EVT_LIST_TAIL, nullptr, 0);
  // The fixed part of an attach entry is two bytes, the path and its NUL. The first entry carries
  // the 1000 image bytes behind it; the second has the fixed part alone and relies on the first
  // for the contents.
  const unsigned int header = static_cast<unsigned int>(2 + image.size() + 1);
  ASSERT_EQ(list.first->size, header + 1000);
  ASSERT_EQ(list.first->next->size, header);

  attached.clear();
  event_list_replay(&list);
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0], attached[1]);
  // Cuts the "8:" that the hook put in front of the name.
  const std::string copy = attached[0].substr(2);
  EXPECT_NE(copy, image);
  EXPECT_EQ(okra_test::read_file(copy), std::string(1000, 'D'));
  event_list_clear(&list);
  event_release();
  EXPECT_FALSE(okra_test::file_exists(copy));  // playback's copies go with the map
}

TEST_F(EventModule, WithoutTheFlagNothingHappens) {
  const std::string path = event_file(dir, records({{0, 0, ""}}));
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(event_module_read(s, 0), 0);
  EXPECT_EQ(event_history(), nullptr);
  snapshot_file_close(s);
}

// ---------------------------------------------------------------------------------------
// The machine

// Module name -> module bytes (header included) of a snapshot file.
std::map<std::string, std::string> modules_of(const std::string &path) {
  // Walks from module to module by the size field, which lies behind the 16-byte name and two
  // version bytes and includes the header. A size below the header's would stall or misplace the
  // walk, and one past the end would cut a module short, so either ends it with the modules found
  // so far.
  std::map<std::string, std::string> m;
  const std::string f = okra_test::read_file(path);
  size_t pos = SNAPSHOT_HEADER_SIZE;
  while (pos + SNAPSHOT_MODULE_HEADER_SIZE <= f.size()) {
    std::string name = f.substr(pos, 16);
    // Drops the NUL padding. c_str() ends in a NUL even when the name fills all 16 bytes.
    name.resize(std::strlen(name.c_str()));
    const auto *p = reinterpret_cast<const uint8_t *>(f.data() + pos + 18);
    // The top byte is widened to unsigned first, because shifting a value of 128 or more into an
    // int's sign bit would spoil the result.
    const uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    if (size < SNAPSHOT_MODULE_HEADER_SIZE || pos + size > f.size()) break;
    m[name] = f.substr(pos, size);
    pos += size;
  }
  return m;
}

class EventMachine : public testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    const std::string roms = okra_test::c64_rom_dir();
    dir = okra_test::scratch_dir();
    ASSERT_EQ(c64_harness::start(roms), 0);
    ASSERT_EQ(event_resources_register(), 0);
    resource_assign_string("EventSnapshotDir", dir.c_str());
    resource_assign_string("EventStartSnapshot", "start.osn");
    resource_assign_string("EventEndSnapshot", "end.osn");
    resource_assign_int("EventStartMode", 0);
    event_setup();
    keyboard_init();
    // Maps key 30 to matrix position 1,2 (A) and key 28 to 0,1 (RETURN), the two keys the tests
    // type.
    ASSERT_TRUE(okra_test::write_file(dir + "/t.okb", "30 1 2 0\n28 0 1 0\n"));
    ASSERT_EQ(keymap_load((dir + "/t.okb").c_str()), 0);
    // Gives the machine time to boot to BASIC, so recordings start from a prompt that takes input.
    c64_harness::run_seconds(2.5);
    ASSERT_TRUE(c64_harness::screen_has("READY.")) << c64_harness::screen_text();
  }

  // Changes the key matrix twice, once for the press and once for the release. The pauses let the
  // running machine scan the keyboard in both states; without the second one, two equal keys in a
  // row could pass for one held key.
  void type(int key) {
    keyboard_press_keysym(key);
    c64_harness::run_seconds(0.1);
    keyboard_release_keysym(key);
    c64_harness::run_seconds(0.1);
  }

  // Runs until playback ends (at most the given seconds of emulated time).
  bool play_to_end(double seconds) {
    stop_at_playback_end = true;
    // Runs in slices of 0.1 seconds, so 20 seconds allow 200 of them. The first slice runs even if
    // playback is not on yet. The hook stops the machine as playback ends, which keeps the rest of
    // a slice from carrying the state past the recorded end.
    for (int i = 0; i < seconds * 10 && (event_replay_on() || i == 0); i++) c64_harness::run_seconds(0.1);
    stop_at_playback_end = false;
    return !event_replay_on();
  }

  std::string dir;
};

TEST_F(EventMachine, RecordedSessionReplaysToTheSameState) {
  ASSERT_EQ(event_record_begin(), 0);
  c64_harness::run_cycles(100);
  ASSERT_TRUE(event_recording_on());
  ASSERT_TRUE(okra_test::file_exists(dir + "/start.osn"));
  const std::string start_screen = c64_harness::screen();

  type(30);  // A
  type(28);  // RETURN: ?SYNTAX ERROR
  c64_harness::run_seconds(0.3);
  // The reset is requested, not done here, and is carried out in the run that follows. It clears
  // the screen, so the "AA" checked later comes from the keys typed after it.
  machine_request_reset(MACHINE_RESET_MODE_SOFT);
  c64_harness::run_seconds(2.5);
  type(30);
  type(30);
  ASSERT_EQ(event_record_end(), 0);
  c64_harness::run_cycles(100);
  ASSERT_FALSE(event_recording_on());
  const std::string end_path = dir + "/end.osn";
  ASSERT_TRUE(okra_test::file_exists(end_path));
  EXPECT_TRUE(c64_harness::screen_has("AA")) << c64_harness::screen_text();

  // What was recorded: the start entry, key changes, the reset, the tail.
  std::vector<event_type_t> kinds = types_of(event_history());
  EXPECT_EQ(kinds.front(), EVT_START_INFO);
  EXPECT_EQ(kinds.back(), EVT_LIST_TAIL);
  // Four typed keys with a press and a release each make 8 matrix events.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), EVT_KEY_MATRIX), 8);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), EVT_MACHINE_RESET), 1);

  // Let the machine run on elsewhere, then play the history back.
  c64_harness::run_seconds(1.3);
  ASSERT_EQ(event_replay_begin(), 0);
  c64_harness::run_cycles(100);
  ASSERT_TRUE(event_replay_on());
  EXPECT_EQ(c64_harness::screen(), start_screen);
  EXPECT_STREQ(event_version_text(), "v1.0-1.22");
  ASSERT_TRUE(play_to_end(20));

  const std::string replay_path = dir + "/replay.osn";
  ASSERT_EQ(c64_machine_snapshot_write(replay_path.c_str(), 1, 1, 0), 0);
  auto recorded = modules_of(end_path);
  auto replayed = modules_of(replay_path);
  for (const char *name : {"MAINCPU", "C64MEM", "CIA1", "CIA2"}) {
    SCOPED_TRACE(name);
    // operator[] creates an empty string for a missing name, so a module absent from both files
    // would compare as equal without this check.
    ASSERT_TRUE(recorded.count(name));
    // A plain comparison, so that a mismatch does not print whole modules of binary data.
    EXPECT_TRUE(recorded[name] == replayed[name]);
  }
  EXPECT_TRUE(c64_harness::screen_has("AA")) << c64_harness::screen_text();
}

TEST_F(EventMachine, PlaybackOptionStartsAfterTheFirstReset) {
  ASSERT_EQ(event_record_begin(), 0);
  c64_harness::run_cycles(100);
  type(30);
  ASSERT_EQ(event_record_end(), 0);
  c64_harness::run_cycles(100);
  // The option just arms playback; the first reset afterwards sets it off, as the checks before
  // and after the reset show.
  ASSERT_EQ(event_option_playback(nullptr, nullptr), 0);
  c64_harness::run_cycles(100);
  EXPECT_FALSE(event_replay_on());  // nothing before the machine resets
  machine_do_reset(MACHINE_RESET_MODE_SOFT);
  c64_harness::run_seconds(1);
  EXPECT_TRUE(event_replay_on());
}

TEST_F(EventMachine, MissingStartSnapshotReplaysNothing) {
  ASSERT_EQ(event_record_begin(), 0);
  c64_harness::run_cycles(100);
  type(30);
  ASSERT_EQ(event_record_end(), 0);
  c64_harness::run_cycles(100);
  ASSERT_EQ(std::remove((dir + "/start.osn").c_str()), 0);
  c64_harness::run_seconds(0.5);
  const std::string before = c64_harness::screen();

  // Returns 0 although the snapshot is gone: the file is looked for later, while the machine runs,
  // so the failure shows in the log and in playback staying off.
  ASSERT_EQ(event_replay_begin(), 0);
  c64_harness::run_cycles(100);
  EXPECT_FALSE(event_replay_on());
  EXPECT_EQ(c64_harness::screen(), before);
  const std::string log = c64_harness::log_text();
  EXPECT_NE(log.find("Error reading start snapshot file. Tried " + dir + "/start.osn and " + dir + "/start.osn"),
            std::string::npos)
      << log;
}

TEST_F(EventMachine, FailedEndKeepsRecordingAndItsEvents) {
  ASSERT_EQ(event_record_begin(), 0);
  c64_harness::run_cycles(100);
  resource_assign_string("EventEndSnapshot", "no/such/dir/end.osn");
  // Accepting the request says nothing about the snapshot, whose directory does not exist. The
  // failure comes in the next run and must leave recording on.
  ASSERT_EQ(event_record_end(), 0);
  c64_harness::run_cycles(100);
  EXPECT_TRUE(event_recording_on());
  EXPECT_NE(c64_harness::log_text().find("Could not create end snapshot file"), std::string::npos);
  type(30);
  resource_assign_string("EventEndSnapshot", "end.osn");
  ASSERT_EQ(event_record_end(), 0);
  c64_harness::run_cycles(100);
  EXPECT_FALSE(event_recording_on());
  // One tail only, behind the key events that came after the failure.
  std::vector<event_type_t> kinds = types_of(event_history());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), EVT_LIST_TAIL), 1);
  EXPECT_EQ(kinds.back(), EVT_LIST_TAIL);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), EVT_KEY_MATRIX), 2);
}

TEST_F(EventMachine, PlaybackDuringPlaybackAndRecordingIsRefused) {
  // With nothing playing or recording there is nothing to end. These refusals come back at once as
  // -1, unlike a snapshot failure, which appears after the call.
  EXPECT_EQ(event_replay_end(), -1);
  EXPECT_EQ(event_record_end(), -1);
  ASSERT_EQ(event_record_begin(), 0);
  c64_harness::run_cycles(100);
  EXPECT_EQ(event_record_begin(), -1);
  EXPECT_EQ(event_replay_begin(), -1);
}

}  // namespace
