/*
 * Checks the snapshot file format and the functions that write and read it. Expected files are put
 * together by hand from header() and module(), then either compared with what the writer produced
 * or damaged and given to the reader. Writing goes from create through a new module, its values
 * and finish to close; reading goes from open through find, the gets and finish to close.
 * write_everything and read_everything form a pair that must keep the same order of values.
 * Further tests cover the file on disk: an earlier file survives a discarded or failed write, and
 * permissions and links are kept.
 */
#include "core/snapshot.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "base/lib.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Log lines reach the console logger: no log stream is open.
std::vector<std::string> &logged = okra_test::console_lines();

// Places the name in the scratch directory, whose listing some tests compare to find leftover
// files.
std::string path_of(const char *name) { return okra_test::scratch_dir() + "/" + name; }

// Names come in the order readdir gives them, which is not sorted, so compare the result directly
// only with a list of one name. A directory that cannot be opened gives an empty list.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Builds the 37 bytes at the start of a file: 19 of magic, two version bytes and a machine name of
// 16. A shorter name is filled with NULs, and one of exactly 16 characters has no NUL at all.
std::string header(uint8_t major, uint8_t minor, const std::string &machine) {
  std::string h("OKRA Snapshot File\x1a", 19);
  h += static_cast<char>(major);
  h += static_cast<char>(minor);
  std::string name = machine.substr(0, 16);
  name.resize(16, '\0');
  return h + name;
}

// Builds a module of a 22-byte header (name 16, version 2, size 4) and its data. The size counts
// the header too, so three data bytes give 25. A nonzero size_override writes a false size; 0
// means that the size is computed.
std::string module(const std::string &name, uint8_t major, uint8_t minor, const std::string &data,
                   uint32_t size_override = 0) {
  std::string m = name.substr(0, 16);
  m.resize(16, '\0');
  m += static_cast<char>(major);
  m += static_cast<char>(minor);
  uint32_t size = size_override ? size_override : static_cast<uint32_t>(22 + data.size());
  // Stores the size with its low byte first: 25 becomes 19 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; i++) m += static_cast<char>(size >> (8 * i));
  return m + data;
}

// Writes one module of every helper kind; read_everything reads it back the same way.
void write_everything(snapshot_file_t *s) {
  // A module is finished before the next one is begun. A failed ASSERT here leaves only this
  // helper, not the calling test, which goes on to close the file.
  snapshot_module_handle_t *m = snapshot_module_new(s, "ALL", 2, 7);
  ASSERT_NE(m, nullptr);
  const uint8_t bytes[3] = {1, 2, 0xff};
  const uint16_t words[2] = {0x1234, 0xfffe};
  const uint32_t dwords[2] = {0x89abcdef, 1};
  EXPECT_EQ(snapshot_module_put_byte(m, 0x80), 0);
  EXPECT_EQ(snapshot_module_put_word(m, 0xbeef), 0);
  EXPECT_EQ(snapshot_module_put_dword(m, 0xdeadbeef), 0);
  EXPECT_EQ(snapshot_module_put_bytes(m, bytes, 3), 0);
  EXPECT_EQ(snapshot_module_put_words(m, words, 2), 0);
  EXPECT_EQ(snapshot_module_put_dwords(m, dwords, 2), 0);
  // Padded text has a fixed width and no stored length. "ABC" is filled with spaces to 6 bytes,
  // and "TOOLONG" is cut to the 4 bytes "TOOL".
  EXPECT_EQ(snapshot_module_put_padded(m, "ABC", ' ', 6), 0);
  EXPECT_EQ(snapshot_module_put_padded(m, "TOOLONG", 0, 4), 0);
  // A string is stored as a 16-bit length that counts the closing NUL, then its bytes: "hello" has
  // length 6. A null pointer has length 0 and an empty string length 1, so the two can be told
  // apart on reading.
  EXPECT_EQ(snapshot_module_put_string(m, "hello"), 0);
  EXPECT_EQ(snapshot_module_put_string(m, nullptr), 0);
  EXPECT_EQ(snapshot_module_put_string(m, ""), 0);
  // All bits set, so that reading it back into an int has to give -1.
  EXPECT_EQ(snapshot_module_put_dword(m, 0xffffffff), 0);
  EXPECT_EQ(snapshot_module_finish(m), 0);
  m = snapshot_module_new(s, "SECOND", 1, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(snapshot_module_put_byte(m, 0x42), 0);
  EXPECT_EQ(snapshot_module_finish(m), 0);
}

// Expected encoding of the "ALL" module's data.
const std::string all_data = std::string("\x80\xef\xbe\xef\xbe\xad\xde\x01\x02\xff\x34\x12\xfe\xff"
                                         "\xef\xcd\xab\x89\x01\x00\x00\x00"
                                         "ABC   TOOL"
                                         "\x06\x00hello\x00"
                                         "\x00\x00"
                                         "\x01\x00\x00"
                                         "\xff\xff\xff\xff",
                                         49);

// Reads the file back completely: 0 when every module and value came back as written.
int read_everything(const char *path) {
  // A wrong value only sets r and reading goes on, so the strings, the module and the file are
  // still released at the end. The gets must follow the order of the puts, since values carry no
  // names or types.
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path, &major, &minor, "C64");
  if (!s) return -1;
  int r = 0;
  // Out of order on purpose: every search starts at the first module.
  snapshot_module_handle_t *m = snapshot_module_find(s, "SECOND", &major, &minor);
  uint8_t b = 0;
  if (!m || snapshot_module_get_byte(m, &b) < 0 || b != 0x42) r = -1;
  if (m) snapshot_module_finish(m);
  m = snapshot_module_find(s, "ALL", &major, &minor);
  if (!m) {
    // The only early return after opening, so it has to close the file itself.
    snapshot_file_close(s);
    return -1;
  }
  uint16_t w = 0;
  uint32_t d = 0;
  uint8_t bytes[3] = {};
  uint16_t words[2] = {};
  uint32_t dwords[2] = {};
  uint8_t padded[10] = {};
  // missing starts with an old value to show that reading a stored null string sets the pointer to
  // null and does not leave the earlier text there.
  char *str = nullptr, *missing = mem_strdup("old"), *empty = nullptr;
  int as_int = 0;
  if (snapshot_module_get_byte(m, &b) < 0 || b != 0x80) r = -1;
  if (snapshot_module_get_word(m, &w) < 0 || w != 0xbeef) r = -1;
  if (snapshot_module_get_dword(m, &d) < 0 || d != 0xdeadbeef) r = -1;
  if (snapshot_module_get_bytes(m, bytes, 3) < 0 || bytes[2] != 0xff) r = -1;
  if (snapshot_module_get_words(m, words, 2) < 0 || words[0] != 0x1234 || words[1] != 0xfffe) r = -1;
  if (snapshot_module_get_dwords(m, dwords, 2) < 0 || dwords[0] != 0x89abcdef || dwords[1] != 1) r = -1;
  // The two padded fields lie next to each other without lengths, so 6 and 4 bytes can be read as
  // one run of 10.
  if (snapshot_module_get_bytes(m, padded, 10) < 0 || memcmp(padded, "ABC   TOOL", 10) != 0) r = -1;
  if (snapshot_module_get_string(m, &str) < 0 || !str || strcmp(str, "hello") != 0) r = -1;
  if (snapshot_module_get_string(m, &missing) < 0 || missing != nullptr) r = -1;
  if (snapshot_module_get_string(m, &empty) < 0 || !empty || *empty != 0) r = -1;
  if (snapshot_module_get_dword_to_int(m, &as_int) < 0 || as_int != -1) r = -1;
  // The module is used up.
  if (snapshot_module_get_byte(m, &b) != -1) r = -1;
  mem_free(str);
  mem_free(missing);
  mem_free(empty);
  // A failure to finish or close counts as a failed read too, even if all the values were right.
  if (snapshot_module_finish(m) < 0) r = -1;
  if (snapshot_file_close(s) < 0) r = -1;
  return r;
}

}  // namespace

TEST(SnapshotFile, HeaderIsByteExact) {
  std::string path = path_of("h.osn");
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  snapshot_module_handle_t *m = snapshot_module_new(s, "JOYSTICK", 1, 0);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; i++) ASSERT_EQ(snapshot_module_put_byte(m, static_cast<uint8_t>(i)), 0);
  ASSERT_EQ(snapshot_module_finish(m), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  std::string expect = header(1, 0, "C64") + module("JOYSTICK", 1, 0, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(okra_test::read_file(path), expect);
  // The module starts after the 37 header bytes, and its size follows 18 bytes of name and
  // version. The value is 0x19, that is 22 plus 3 data bytes.
  EXPECT_EQ(expect.substr(37 + 18, 4), std::string("\x19\x00\x00\x00", 4));
}

TEST(SnapshotFile, EveryHelperRoundTripsByteExact) {
  std::string path = path_of("all.osn");
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  write_everything(s);
  ASSERT_EQ(snapshot_file_close(s), 0);
  // Modules stand in the file in the order they were written, with nothing between them and
  // nothing after the last.
  std::string expect = header(1, 0, "C64") + module("ALL", 2, 7, all_data) + module("SECOND", 1, 0, "\x42");
  EXPECT_EQ(okra_test::read_file(path), expect);
  EXPECT_EQ(read_everything(path.c_str()), 0);
  // Nothing but the snapshot is left in the directory.
  EXPECT_EQ(dir_entries(okra_test::scratch_dir()), std::vector<std::string>{"all.osn"});
}

// Unfamiliar version numbers do not make open or find fail. They are handed to the caller, who has
// to decide whether it can read them.
TEST(SnapshotFile, VersionsAreReportedNotJudged) {
  std::string path = path_of("v.osn");
  okra_test::write_file(path, header(9, 3, "C64") + module("CPU", 5, 6, "xy"));
  uint8_t major = 0, minor = 0, mmaj = 0, mmin = 0;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(major, 9);
  EXPECT_EQ(minor, 3);
  snapshot_module_handle_t *m = snapshot_module_find(s, "CPU", &mmaj, &mmin);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mmaj, 5);
  EXPECT_EQ(mmin, 6);
  EXPECT_EQ(snapshot_module_finish(m), 0);
  // A module that is not there gives null but leaves the file usable, and it still closes without
  // error.
  EXPECT_EQ(snapshot_module_find(s, "MISSING", &mmaj, &mmin), nullptr);
  EXPECT_EQ(snapshot_file_close(s), 0);
}

// The stored machine name must equal the expected one as a whole: "C64X" begins with "C64" and
// "C6" is the beginning of it, yet both are refused. A name that fills all 16 bytes matches
// although no NUL ends it.
TEST(SnapshotFile, MachineNameAndMagicChecks) {
  struct row {
    const char *name;
    std::string file;
    const char *expected;
    bool opens;
  };
  std::string bad_magic = header(1, 0, "C64");
  // Index 18 is the last of the 19 magic bytes, so this checks that the comparison does not stop
  // at the readable text.
  bad_magic[18] = 0x1b;
  std::string sixteen = "ABCDEFGHIJKLMNOP";
  const row rows[] = {
      {"same name", header(1, 0, "C64"), "C64", true},
      {"stored name continues", header(1, 0, "C64X"), "C64", false},
      {"shorter stored name", header(1, 0, "C6"), "C64", false},
      {"other machine", header(1, 0, "VIC20"), "C64", false},
      {"magic ends in 0x1b", bad_magic, "C64", false},
      {"sixteen characters, no NUL", header(1, 0, sixteen), "ABCDEFGHIJKLMNOP", true},
      {"truncated header", header(1, 0, "C64").substr(0, 30), "C64", false},
      {"empty file", "", "C64", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = path_of("m.osn");
    okra_test::write_file(path, r.file);
    // 77 appears in none of the files, so finding it afterwards shows that the variables were not
    // written.
    uint8_t major = 77, minor = 77;
    snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, r.expected);
    EXPECT_EQ(s != nullptr, r.opens);
    if (s) {
      EXPECT_EQ(major, 1);
      EXPECT_EQ(minor, 0);
      EXPECT_EQ(snapshot_file_close(s), 0);
    } else {
      EXPECT_EQ(major, 77);  // nothing handed out from a refused file
    }
  }
  EXPECT_EQ(snapshot_file_open(path_of("absent.osn").c_str(), nullptr, nullptr, "C64"), nullptr);
}

TEST(SnapshotModule, GetsNeverReadPastTheModule) {
  std::string path = path_of("b.osn");
  // The length bytes 10 00 mean 16, but the module ends after "abc". Trusting the length would
  // take bytes from the module that follows.
  std::string str_too_long = std::string("\x10\x00", 2) + "abc";  // claims 16 bytes, 3 present
  okra_test::write_file(path, header(1, 0, "C64") + module("TWO", 1, 0, "\x11\x22") +
                                  module("STR", 1, 0, str_too_long) + module("NEXT", 1, 0, "\x33\x44\x55\x66"));
  // Null may be passed for the version numbers if the caller does not need them; the searches
  // below do the same.
  snapshot_file_t *s = snapshot_file_open(path.c_str(), nullptr, nullptr, "C64");
  ASSERT_NE(s, nullptr);
  snapshot_module_handle_t *m = snapshot_module_find(s, "TWO", nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  uint32_t d = 0;
  uint8_t three[3];
  uint16_t w2[2];
  EXPECT_EQ(snapshot_module_bytes_left(m), 2u);
  // Four bytes are wanted and two are left. The get fails as a whole and does not return the part
  // that is there.
  EXPECT_EQ(snapshot_module_get_dword(m, &d), -1);
  EXPECT_EQ(snapshot_module_get_bytes(m, three, 3), -1);
  EXPECT_EQ(snapshot_module_get_words(m, w2, 2), -1);
  // The failed reads did not move the stream: the two bytes are still there.
  uint16_t w = 0;
  EXPECT_EQ(snapshot_module_get_word(m, &w), 0);
  // The low byte comes first, so 11 22 in the file reads as 0x2211.
  EXPECT_EQ(w, 0x2211);
  EXPECT_EQ(snapshot_module_bytes_left(m), 0u);
  uint8_t b;
  EXPECT_EQ(snapshot_module_get_byte(m, &b), -1);
  EXPECT_EQ(snapshot_module_finish(m), 0);

  m = snapshot_module_find(s, "STR", nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  char *text = mem_strdup("previous");
  EXPECT_EQ(snapshot_module_get_string(m, &text), -1);
  // A failed string read also sets the pointer to null, so the previous text cannot be taken for
  // the result.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(snapshot_module_finish(m), 0);

  // After finishing, the stream stands at the next module, untouched.
  m = snapshot_module_find(s, "NEXT", nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(snapshot_module_get_dword(m, &d), 0);
  EXPECT_EQ(d, 0x66554433u);
  EXPECT_EQ(snapshot_module_finish(m), 0);

  // A handle whose module the stream has left (another search ran) reads nothing.
  snapshot_module_handle_t *first = snapshot_module_find(s, "NEXT", nullptr, nullptr);
  snapshot_module_handle_t *second = snapshot_module_find(s, "TWO", nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(snapshot_module_get_byte(first, &b), -1);
  EXPECT_EQ(snapshot_module_get_bytes(first, three, 1), -1);
  EXPECT_EQ(snapshot_module_bytes_left(first), 0u);
  EXPECT_EQ(snapshot_module_bytes_left(second), 2u);
  EXPECT_EQ(snapshot_module_get_byte(second, &b), 0);
  EXPECT_EQ(b, 0x11);
  snapshot_module_finish(second);
  snapshot_module_finish(first);
  EXPECT_EQ(snapshot_file_close(s), 0);
}

// "CIA10" stands before "CIA1", so a search that compared only the beginning would return the
// wrong module. "CIA1" is there twice with different major versions, and a result of 1 shows that
// the first was taken.
TEST(SnapshotModule, FindMatchesWholeNamesAndTakesTheFirst) {
  std::string path = path_of("n.osn");
  okra_test::write_file(path, header(1, 0, "C64") + module("CIA10", 1, 0, "\x0a") + module("CIA1", 1, 0, "\x01") +
                                  module("CIA1", 2, 0, "\x02") + module("ABCDEFGHIJKLMNOP", 1, 0, "\x10"));
  snapshot_file_t *s = snapshot_file_open(path.c_str(), nullptr, nullptr, "C64");
  ASSERT_NE(s, nullptr);
  struct row {
    const char *name;
    int value;  // -1 not found
  };
  // Neither "CIA" nor the empty name is the full name of a module, so both find nothing, although
  // other names begin with them.
  const row rows[] = {{"CIA1", 1}, {"CIA10", 10}, {"CIA", -1}, {"ABCDEFGHIJKLMNOP", 16}, {"", -1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t major = 0;
    snapshot_module_handle_t *m = snapshot_module_find(s, r.name, &major, nullptr);
    if (r.value < 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(snapshot_module_get_byte(m, &b), 0);
    EXPECT_EQ(b, r.value);
    EXPECT_EQ(major, 1);
    snapshot_module_finish(m);
  }
  snapshot_file_close(s);
}

// The search steps from module to module by the stored size, so a size that cannot be right ends
// it. The result is null even where an intact "WANT" follows the damaged module.
TEST(SnapshotModule, DamagedSizesEndTheSearch) {
  struct row {
    const char *name;
    std::string modules;
  };
  // An override of 0 means a computed size, so the first row writes its zero size over bytes 18 to
  // 21 by hand. 21 is one less than the header itself. In the row cut at 24 bytes, the header is
  // whole but only two of three data bytes remain.
  const row rows[] = {
      {"size 0", module("ZERO", 1, 0, "", 0x0) .replace(18, 4, std::string(4, '\0')) + module("WANT", 1, 0, "x")},
      {"size 21", module("SMALL", 1, 0, "", 21) + module("WANT", 1, 0, "x")},
      {"size beyond the file", module("BIG", 1, 0, "abc", 0x7fffffff) + module("WANT", 1, 0, "x")},
      {"size 0xffffffff", module("HUGE", 1, 0, "abc", 0xffffffff) + module("WANT", 1, 0, "x")},
      {"wanted module cut short", module("WANT", 1, 0, "xyz").substr(0, 24)},
      {"header cut short", module("WANT", 1, 0, "x").substr(0, 10)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = path_of("d.osn");
    okra_test::write_file(path, header(1, 0, "C64") + r.modules);
    snapshot_file_t *s = snapshot_file_open(path.c_str(), nullptr, nullptr, "C64");
    // The file header is intact, so opening succeeds; damage in the modules shows only when one is
    // searched for.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snapshot_module_find(s, "WANT", nullptr, nullptr), nullptr);
    EXPECT_EQ(snapshot_file_close(s), 0);
  }
}

// Every prefix of a valid file is refused somewhere along the way, never half-read.
TEST(SnapshotFile, TruncationAtEveryOffsetFailsCleanly) {
  // The reference file has 131 bytes: 37 of header, 71 for "ALL" and 23 for "SECOND". Since
  // "SECOND" comes last, every shorter length damages at least that module.
  std::string full_path = path_of("full.osn");
  snapshot_file_t *s = snapshot_file_create(full_path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  write_everything(s);
  ASSERT_EQ(snapshot_file_close(s), 0);
  std::string full = okra_test::read_file(full_path);
  std::string cut = path_of("cut.osn");
  for (size_t len = 0; len < full.size(); len++) {
    SCOPED_TRACE(len);
    okra_test::write_file(cut, full.substr(0, len));
    // Depending on the length, the failure comes from opening, from a search or from a get.
    // read_everything turns all of them into -1.
    EXPECT_EQ(read_everything(cut.c_str()), -1);
  }
  okra_test::write_file(cut, full);
  // The uncut copy has to pass through the same path, which shows that the failures above came
  // from the cutting.
  EXPECT_EQ(read_everything(cut.c_str()), 0);
}

TEST(SnapshotFile, GzippedSnapshotOpens) {
  std::string plain = path_of("z.osn");
  snapshot_file_t *s = snapshot_file_create(plain.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  write_everything(s);
  ASSERT_EQ(snapshot_file_close(s), 0);
  std::string data = okra_test::read_file(plain);
  // The compressed copy holds the same bytes, and read_everything opens it by its path like a
  // plain file. The caller does not have to unpack it first.
  std::string gz = path_of("z.osn.gz");
  gzFile g = gzopen(gz.c_str(), "wb9");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gzwrite(g, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
  ASSERT_EQ(gzclose(g), Z_OK);
  EXPECT_EQ(read_everything(gz.c_str()), 0);
}

// Discarding ends the write without touching the target. The directory listing shows that no
// working file stays behind either.
TEST(SnapshotFile, DiscardKeepsThePreviousFile) {
  std::string path = path_of("keep.osn");
  okra_test::write_file(path, "previous contents");
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  write_everything(s);
  EXPECT_EQ(snapshot_file_discard(s), 0);
  EXPECT_EQ(okra_test::read_file(path), "previous contents");
  EXPECT_EQ(dir_entries(okra_test::scratch_dir()), std::vector<std::string>{"keep.osn"});
}

TEST(SnapshotFile, FailedWriteKeepsThePreviousFile) {
  std::string path = path_of("full.osn");
  logged.clear();
  okra_test::write_file(path, "previous contents");
  // A file-size limit makes the writes fail with EFBIG (instead of a signal).
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit is 65536 bytes. The 37 and 22 header bytes come before the data, so one full block
  // of 65536 already goes past it.
  rlimit lim = {65536, 65536};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  snapshot_module_handle_t *m = snapshot_module_new(s, "C64MEM", 0, 0);
  ASSERT_NE(m, nullptr);
  std::vector<uint8_t> ram(65536, 0xaa);
  int r1 = snapshot_module_put_bytes(m, ram.data(), static_cast<unsigned>(ram.size()));
  int r2 = snapshot_module_put_bytes(m, ram.data(), static_cast<unsigned>(ram.size()));
  // Output may be buffered, so either put can be the one that notices the failure. The test
  // accepts both.
  EXPECT_TRUE(r1 < 0 || r2 < 0);
  snapshot_module_finish(m);
  // The caller ignored the failures: closing still refuses to replace the old file.
  EXPECT_EQ(snapshot_file_close(s), -1);
  EXPECT_EQ(okra_test::read_file(path), "previous contents");
  // The reason is logged, once.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "SNAPSHOT: Cannot write `" + path + "': File too large."), 1)
      << testing::PrintToString(logged);
  EXPECT_EQ(dir_entries(okra_test::scratch_dir()), std::vector<std::string>{"full.osn"});
}

// Refusal comes at create, before anything is written: for a missing directory, for an empty name
// and for an existing file that is read-only.
TEST(SnapshotFile, CreateRefusesWhatCannotBeWritten) {
  EXPECT_EQ(snapshot_file_create(path_of("no/such/dir.osn").c_str(), 1, 0, "C64"), nullptr);
  EXPECT_EQ(snapshot_file_create("", 1, 0, "C64"), nullptr);
  std::string ro = path_of("ro.osn");
  okra_test::write_file(ro, "read only");
  chmod(ro.c_str(), 0444);
  // A user such as root may write despite mode 0444. The refusal cannot be seen then, so the rest
  // of the test is skipped.
  if (access(ro.c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anything";
  EXPECT_EQ(snapshot_file_create(ro.c_str(), 1, 0, "C64"), nullptr);
  EXPECT_EQ(okra_test::read_file(ro), "read only");
}

// Saving over a file must not change who can read it. The mode 0640 is set by hand before the
// write and has to be the same afterwards.
TEST(SnapshotFile, ReplacedFileKeepsItsPermissions) {
  std::string path = path_of("perm.osn");
  okra_test::write_file(path, "old");
  chmod(path.c_str(), 0640);
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(snapshot_file_close(s), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A snapshot closed without any module is valid and consists of the 37 header bytes alone.
  EXPECT_EQ(okra_test::read_file(path), header(1, 0, "C64"));
}

// These functions work on a plain stdio stream without a snapshot header or modules. Writing a
// string returns the bytes used: 2 for the length, 3 letters and the NUL make 6, and a null string
// takes just the 2. Writing padded text returns 0 for success instead.
TEST(SnapshotFile, BareStreamStringsGiveTheirLength) {
  std::string path = path_of("bare.bin");
  FILE *f = fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(snapshot_file_put_string(f, "abc"), 6);
  EXPECT_EQ(snapshot_file_put_string(f, nullptr), 2);
  EXPECT_EQ(snapshot_file_put_padded(f, "xy", '.', 4), 0);
  // A stream opened for both needs a repositioning call between writing and reading, and this one
  // also goes back to the first string.
  rewind(f);
  char *t = nullptr;
  EXPECT_EQ(snapshot_file_get_string(f, &t), 0);
  EXPECT_STREQ(t, "abc");
  EXPECT_EQ(snapshot_file_get_string(f, &t), 0);
  EXPECT_EQ(t, nullptr);
  uint8_t pad[4];
  EXPECT_EQ(snapshot_file_get_bytes(f, pad, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(pad), 4), "xy..");
  // Nothing is left in the file, so not even a length can be read. The result is -1 and the
  // pointer is null.
  EXPECT_EQ(snapshot_file_get_string(f, &t), -1);
  EXPECT_EQ(t, nullptr);
  fclose(f);
}

// Saving through a symbolic link must update the file it points to. Putting a new file in place of
// the link would leave real.osn with its old contents.
TEST(SnapshotFile, SymlinkedTargetStaysALink) {
  std::string real = path_of("real.osn");
  std::string link = path_of("link.osn");
  okra_test::write_file(real, "old");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  snapshot_file_t *s = snapshot_file_create(link.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(snapshot_file_close(s), 0);
  struct stat st;
  // lstat describes the link itself, whereas stat would follow it and report the regular file
  // behind it.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(okra_test::read_file(real), header(1, 0, "C64"));
}
