/*
 * Tests reading and writing the settings file, in which each machine has a section under a
 * bracketed name. Every test gets its own directory and a fresh registry for the machine C64, so
 * values, log lines and directory listings belong to that test alone. Reading applies the lines of
 * the C64 section to the registry and reports bad lines without stopping. Writing puts the current
 * values in place of that section, copies the other sections byte for byte and keeps the old file
 * as a backup. The failure tests check the result code and also that the old file and its backup
 * survive.
 */
#include "core/config_file.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

// Log lines reach the console logger while no log stream is open.
namespace {
std::vector<std::string> &logged = okra_test::console_lines();
}  // namespace

namespace {

int sound = 0;
int drive8_type = 0;
int digit = 0;
char *palette = nullptr;
char *title = nullptr;

// The order of the rows matters: items are numbered through this table first and the strings after
// it, and the file is written in the same order. Digit refuses values such as 12 and 77, which
// gives the tests a line that cannot be applied.
const resource_int_row_t int_rows[] = {
    {"Sound", 1, RESOURCE_EVENT_SHARED, 0, &sound, okra_test::store_int, &sound},
    {"Drive8Type", 1541, RESOURCE_EVENT_STRICT, 0, &drive8_type, okra_test::store_int, &drive8_type},
    {"Digit", 3, RESOURCE_EVENT_NONE, 0, &digit, okra_test::store_digit, &digit},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_string_row_t string_rows[] = {
    {"PaletteFile", "default", RESOURCE_EVENT_NONE, nullptr, &palette, okra_test::store_string, &palette},
    {"Title", "", RESOURCE_EVENT_NONE, nullptr, &title, okra_test::store_string, &title},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

int global_calls = 0;
// A null name marks a notice that concerns no single resource; only those are counted.
void count_global(const char *name, void *) {
  if (!name) global_calls++;
}

// The section the registry above writes with its factory values.
const std::string factory_section =
    "[C64]\nSound=1\nDrive8Type=1541\nDigit=3\nPaletteFile=\"default\"\nTitle=\"\"\n\n";

// The names are sorted because readdir gives no fixed order. The exact list lets a test notice a
// leftover temporary file.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    global_calls = 0;
    // A directory named after the test keeps the listings free of files from other tests.
    dir = okra_test::scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0755);
    path = dir + "/okrarc";
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(resource_add_int_table(int_rows), 0);
    ASSERT_EQ(resource_add_string_table(string_rows), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    // The watcher is added last, after the factory values are assigned, so the set-up itself
    // cannot add to the count.
    ASSERT_EQ(resource_watch(nullptr, count_global, nullptr), 0);
  }
  void TearDown() override { resource_registry_destroy(); }

  int read_text(const std::string &text) {
    EXPECT_TRUE(okra_test::write_file(path, text));
    // The log is cleared after the file is written, so it then holds only what the read reports.
    logged.clear();
    return config_file_read(path.c_str());
  }

  std::string dir;
  std::string path;
};

TEST_F(ConfigFileTest, SectionWithOneItem) {
  EXPECT_EQ(read_text("[C64]\nSound=0\n"), 0);
  EXPECT_EQ(sound, 0);
  EXPECT_EQ(global_calls, 1);
  EXPECT_EQ(logged, (std::vector<std::string>{"Reading configuration file `" + path + "'."}));
}

TEST_F(ConfigFileTest, ReadCases) {
  struct row_t {
    const char *what;
    std::string text;
    int result;
    int sound, drive8_type, digit;
    const char *palette;
  };
  // Resource names ignore case, but the section header must match exactly. A pair of quotes is
  // removed only when it encloses the whole value, so a lone quote stays. An unknown name still
  // gives 0, while a junk line or a refused value gives -2; in both cases the lines after it are
  // applied. Without a matching header the result is -3. Reading ends at the next header, even if
  // it is the same one again.
  const row_t rows[] = {
      {"name in capitals", "[C64]\nSOUND=0\ndrive8type=1571\n", 0, 0, 1571, 3, "default"},
      {"other sections around", "[A]\nSound=0\n[C64]\nDigit=5\n[B]\nDigit=7\n", 0, 1, 1541, 5, "default"},
      {"empty lines anywhere", "\n\n[C64]\n\nDigit=4\n\n\nSound=0\n", 0, 0, 1541, 4, "default"},
      {"CR LF line ends", "[C64]\r\nDigit=6\r\nPaletteFile=\"pal\"\r\n", 0, 1, 1541, 6, "pal"},
      {"surrounding spaces", "  [C64]  \n   Digit=2   \n", 0, 1, 1541, 2, "default"},
      {"no line end at the end", "[C64]\nDigit=8", 0, 1, 1541, 8, "default"},
      {"inner quotes kept", "[C64]\nPaletteFile=\"a \"b\" c\"\n", 0, 1, 1541, 3, "a \"b\" c"},
      {"unterminated quote kept", "[C64]\nPaletteFile=\"abc\n", 0, 1, 1541, 3, "\"abc"},
      {"lone quote", "[C64]\nPaletteFile=\"\n", 0, 1, 1541, 3, "\""},
      {"two quotes", "[C64]\nPaletteFile=\"\"\n", 0, 1, 1541, 3, ""},
      {"unquoted string", "[C64]\nPaletteFile=x y\n", 0, 1, 1541, 3, "x y"},
      {"value with =", "[C64]\nPaletteFile=a=b\n", 0, 1, 1541, 3, "a=b"},
      {"hex is not a number", "[C64]\nDrive8Type=0x10\n", 0, 1, 0, 3, "default"},
      {"trailing junk after digits", "[C64]\nDrive8Type=1581abc\n", 0, 1, 1581, 3, "default"},
      {"huge number saturates", "[C64]\nDrive8Type=123456789012345678901234567890\n", 0, 1, INT_MAX, 3, "default"},
      {"huge negative number", "[C64]\nDrive8Type=-123456789012345678901234567890\n", 0, 1, INT_MIN, 3, "default"},
      {"blank before = is another name", "[C64]\nSound =0\nDigit=1\n", 0, 1, 1541, 1, "default"},
      {"unknown resource", "[C64]\nNoSuch=1\nDigit=1\n", 0, 1, 1541, 1, "default"},
      {"junk line", "[C64]\nDigit=1\n@@@ junk\nSound=0\n", -2, 0, 1541, 1, "default"},
      {"refused value", "[C64]\nDigit=12\nSound=0\n", -2, 0, 1541, 3, "default"},
      {"lower-case header", "[c64]\nSound=0\n", -3, 1, 1541, 3, "default"},
      {"header with blanks inside", "[ C64 ]\nSound=0\n", -3, 1, 1541, 3, "default"},
      {"no section", "Sound=0\n", -3, 1, 1541, 3, "default"},
      {"empty file", "", -3, 1, 1541, 3, "default"},
      {"only the second C64 section is ignored", "[C64]\nDigit=1\n[C64]\nDigit=2\n", 0, 1, 1541, 1, "default"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row expects factory values for whatever it does not set, so the values of the row
    // before must be removed.
    ASSERT_EQ(resource_assign_factory_all(), 0);
    EXPECT_EQ(read_text(row.text), row.result);
    EXPECT_EQ(sound, row.sound);
    EXPECT_EQ(drive8_type, row.drive8_type);
    EXPECT_EQ(digit, row.digit);
    EXPECT_STREQ(palette, row.palette);
  }
}

TEST_F(ConfigFileTest, InvalidAndUnknownLinesAreLoggedWithTheirLineNumbers) {
  EXPECT_EQ(read_text("[A]\nx=1\n[C64]\nSound=0\nno equals sign\nBogus=1\nSound =1\nDigit=77\nDigit=4\n"), -2);
  EXPECT_EQ(sound, 0);
  EXPECT_EQ(digit, 4);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Reading configuration file `" + path + "'.",
                        path + ": Invalid resource specification at line 5.",
                        "Unknown resource `Bogus'.",
                        path + ": Unknown resource specification at line 6.",
                        "Unknown resource `Sound '.",
                        path + ": Unknown resource specification at line 7.",
                        "Cannot assign value to resource `Digit'.",
                        path + ": Invalid resource specification at line 8.",
                    }));
}

TEST_F(ConfigFileTest, MissingFileGivesMinusOneSilently) {
  logged.clear();
  // A missing file is told apart from an unreadable one by its silence: the code is -1 for both,
  // but only the unreadable one is logged.
  EXPECT_EQ(config_file_read((dir + "/absent").c_str()), -1);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(global_calls, 0);
}

TEST_F(ConfigFileTest, SettingsFromTheFileBypassNetPlayRules) {
  // Drive8Type is strict and Sound shared; neither matters for the file.
  EXPECT_EQ(read_text("[C64]\nDrive8Type=1571\nSound=0\n"), 0);
  EXPECT_EQ(drive8_type, 1571);
  EXPECT_EQ(sound, 0);
}

TEST_F(ConfigFileTest, GarbageNeverCrashes) {
  // The fixed seed gives the same junk on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::string junk;
  for (int i = 0; i < (1 << 20); i++) {
    int c = static_cast<int>(rng() % 64);
    // Five of the 64 values are turned into the characters that matter to the reader, so that line
    // ends, quotes, equals signs, brackets and zero bytes turn up often enough.
    junk.push_back(c == 0 ? '\0' : c == 1 ? '\n' : c == 2 ? '=' : c == 3 ? '"' : c == 4 ? '[' : static_cast<char>(rng()));
  }
  int rc = read_text(junk);
  EXPECT_TRUE(rc == -3 || rc == -2 || rc == 0) << rc;
  rc = read_text("[C64]\n" + junk);
  // With a valid header in front, -3 is no longer possible.
  EXPECT_TRUE(rc == -2 || rc == 0) << rc;
  // One line of a megabyte: an unknown name, no failure.
  EXPECT_EQ(read_text("[C64]\n" + std::string(1 << 20, 'x') + "=1\nDigit=9\n"), 0);
  EXPECT_EQ(digit, 9);
}

TEST_F(ConfigFileTest, OverlongLineIsRefusedAndTheFileCountsAsBad) {
  // Past the limit the line is not held: it is an invalid line, and reading goes on.
  const std::string huge(size_t{1} << 22, 'x');
  EXPECT_EQ(read_text("[C64]\n" + huge + "=1\nDigit=9\n"), -2);
  EXPECT_EQ(digit, 9);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Reading configuration file `" + path + "'.",
                        "Line longer than 4194304 characters.",
                        path + ": Invalid resource specification at line 2.",
                    }));
  // Before the section it is skipped whole: its tail is no header.
  EXPECT_EQ(read_text(huge + "[C64]\n[C64]\nDigit=5\n"), 0);
  EXPECT_EQ(digit, 5);
}

TEST_F(ConfigFileTest, OnlyARegularFileIsRead) {
  const std::string fifo = dir + "/fifo";
  // Nothing ever opens the other end of this pipe, so a plain open for reading would wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct case_t {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file"},  // used to block for ever
      {"/dev/zero", "not a regular file"},  // used to grow one line without end
      {dir, "Is a directory"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.path);
    logged.clear();
    EXPECT_EQ(config_file_read(c.path.c_str()), -1);
    EXPECT_EQ(logged, (std::vector<std::string>{"Cannot read configuration file `" + c.path +
                                                "': " + c.reason + "."}));
  }
}

TEST_F(ConfigFileTest, ItemReaderResults) {
  std::string text = "Digit=5\n\n[Next]\nDigit=6\nno equals\nBogus=1\n";
  ASSERT_TRUE(okra_test::write_file(path, text));
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The reader handles one line per call: 1 means go on, 0 means a header or the end of the file,
  // -1 an invalid line and -2 an unknown resource. The header is used up by the call that returns
  // 0, so the next call reads the first item below it.
  EXPECT_EQ(config_item_read(f), 1);
  EXPECT_EQ(digit, 5);
  EXPECT_EQ(config_item_read(f), 1);  // empty line
  EXPECT_EQ(config_item_read(f), 0);  // next section
  EXPECT_EQ(config_item_read(f), 1);
  EXPECT_EQ(digit, 6);
  EXPECT_EQ(config_item_read(f), -1);
  EXPECT_EQ(config_item_read(f), -2);
  EXPECT_EQ(config_item_read(f), 0);  // end of file
  std::fclose(f);
}

TEST_F(ConfigFileTest, SectionHeaderMatching) {
  EXPECT_EQ(config_line_is_section("[C64]"), 1);
  EXPECT_EQ(config_line_is_section("[c64]"), 0);
  EXPECT_EQ(config_line_is_section("[C64"), 0);
  EXPECT_EQ(config_line_is_section("[C64] x"), 0);
  EXPECT_EQ(config_line_is_section("[C128]"), 0);
  EXPECT_EQ(config_line_is_section("[]"), 0);
  EXPECT_EQ(config_line_is_section("["), 0);
  // The machine name belongs to the registry, so a second one without a name replaces it; TearDown
  // then destroys that one.
  resource_registry_destroy();
  ASSERT_EQ(resource_registry_create(nullptr), 0);
  // Without a machine name every header matches.
  EXPECT_EQ(config_line_is_section("[anything]"), 1);
  EXPECT_EQ(config_line_is_section("[]"), 1);
  EXPECT_EQ(config_line_is_section("x"), 0);
}

TEST_F(ConfigFileTest, ItemTextAndWrite) {
  // Items 0 to 2 are the numbers, so 3 is the first string. A number outside the table gives null,
  // and config_item_write then writes nothing, as with 42 below. The text is released with
  // mem_free.
  char *text = config_item_text(3, "\n");
  EXPECT_STREQ(text, "PaletteFile=\"default\"\n");
  mem_free(text);
  EXPECT_EQ(config_item_text(99, "\n"), nullptr);
  EXPECT_EQ(config_item_text(-1, "\n"), nullptr);
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  config_item_write(f, 0);
  config_item_write(f, 2);
  config_item_write(f, 42);
  std::fclose(f);
  EXPECT_EQ(okra_test::read_file(path), "Sound=1\nDigit=3\n");
}

TEST_F(ConfigFileTest, WriteReplacesOnlyThisMachinesSection) {
  // Other sections keep every byte: CR LF, surrounding blanks, long lines, tabs.
  const std::string long_line = "Path=" + std::string(5000, 'p') + "\n";
  const std::string before = "[A]\r\n  x = 1  \r\n" + long_line + "\n";
  const std::string after = "[B]\n\ty=2\n   \n" + long_line + "last line without end";
  // The old section stands between two others and holds a value and a name that must both go: the
  // new text comes from the registry, so Sound returns to 1 and Obsolete disappears.
  const std::string old = before + "[C64]\nSound=0\nObsolete=5\n" + after;
  ASSERT_TRUE(okra_test::write_file(path, old));
  ASSERT_EQ(resource_assign_int("Digit", 7), 0);
  EXPECT_EQ(config_file_write(path.c_str()), 0);
  const std::string section =
      "[C64]\nSound=1\nDrive8Type=1541\nDigit=7\nPaletteFile=\"default\"\nTitle=\"\"\n\n";
  EXPECT_EQ(okra_test::read_file(path), before + section + after);
  EXPECT_EQ(okra_test::read_file(dir + "/okrarc.BAK"), old);
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc", "okrarc.BAK"}));
}

TEST_F(ConfigFileTest, WriteCopiesOverlongLinesOfOtherSectionsExactly) {
  // The line is 100 characters over the reading limit. Reading may refuse such a line, but copying
  // must not shorten it.
  const std::string other = "[A]\n" + std::string((size_t{1} << 22) + 100, 'y') + "\n[C64]\n";
  ASSERT_TRUE(okra_test::write_file(path, other + "Digit=1\n[B]\nz=1\n"));
  ASSERT_EQ(config_file_write(path.c_str()), 0);
  // The last six characters of other are the old header and its line end; they are cut off because
  // factory_section brings its own.
  EXPECT_EQ(okra_test::read_file(path), other.substr(0, other.size() - 6) + factory_section + "[B]\nz=1\n");
}

TEST_F(ConfigFileTest, WriteWithoutOldFileMakesOnlyTheSection) {
  logged.clear();
  EXPECT_EQ(config_file_write(path.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(path), factory_section);
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc"}));
  EXPECT_EQ(logged, (std::vector<std::string>{"Writing configuration file `" + path + "'."}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so the second call puts the old value back at once. A
  // new file should get the usual 0666 less this mask.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ConfigFileTest, WriteAppendsTheSectionWhenTheFileHasNone) {
  const std::string old = "[A]\nx=1\n[B]\ny=2";  // no line end at the very end
  ASSERT_TRUE(okra_test::write_file(path, old));
  chmod(path.c_str(), 0640);
  EXPECT_EQ(config_file_write(path.c_str()), 0);
  // A line end is added after the last old line; otherwise the new header would be joined to y=2
  // and not be recognised.
  EXPECT_EQ(okra_test::read_file(path), old + "\n" + factory_section);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions are kept
}

TEST_F(ConfigFileTest, WriteReplacesAnOldBackup) {
  ASSERT_TRUE(okra_test::write_file(dir + "/okrarc.BAK", "stale"));
  ASSERT_TRUE(okra_test::write_file(path, "[C64]\nDigit=1\n"));
  EXPECT_EQ(config_file_write(path.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(dir + "/okrarc.BAK"), "[C64]\nDigit=1\n");
  EXPECT_EQ(okra_test::read_file(path), factory_section);
}

TEST_F(ConfigFileTest, WrittenFileReadsBackTheSameValues) {
  const std::string long_value(3000, 'v');
  // The value begins with a quote of its own. Writing puts another pair around it and reading
  // removes just that pair, so the inner quotes come back unchanged.
  ASSERT_EQ(resource_assign_string("PaletteFile", ("\"quoted\" " + long_value).c_str()), 0);
  ASSERT_EQ(resource_assign_string("Title", nullptr), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", -1), 0);
  ASSERT_EQ(resource_assign_int("Sound", 0), 0);
  ASSERT_EQ(config_file_write(path.c_str()), 0);
  // A null string is written with nothing after the equals sign, while an empty one is written as
  // two quotes.
  EXPECT_NE(okra_test::read_file(path).find("\nTitle=\n"), std::string::npos);
  ASSERT_EQ(resource_assign_factory_all(), 0);
  EXPECT_EQ(config_file_read(path.c_str()), 0);
  EXPECT_EQ(std::string(palette), "\"quoted\" " + long_value);
  EXPECT_STREQ(title, "");  // no value is read back as an empty text
  EXPECT_EQ(drive8_type, -1);
  EXPECT_EQ(sound, 0);
  // Once read back, writing again changes nothing.
  ASSERT_EQ(config_file_write(path.c_str()), 0);
  const std::string first = okra_test::read_file(path);
  ASSERT_EQ(config_file_read(path.c_str()), 0);
  ASSERT_EQ(config_file_write(path.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(path), first);
}

TEST_F(ConfigFileTest, WriteFailuresLoseNothing) {
  // A directory that does not exist: the file cannot be created.
  logged.clear();
  EXPECT_EQ(config_file_write((dir + "/no/such/okrarc").c_str()), -4);
  EXPECT_EQ(logged, (std::vector<std::string>{"Writing configuration file `" + dir + "/no/such/okrarc'.",
                                              "Cannot write configuration file `" + dir +
                                                  "/no/such/okrarc': No such file or directory."}));

  // An old backup that cannot be removed (a directory with something in it).
  const std::string old = "[C64]\nDigit=1\n[B]\nz=1\n";
  ASSERT_TRUE(okra_test::write_file(path, old));
  // A directory that is not empty cannot be removed like a file, so the step that clears the old
  // backup fails with -5 while the old file is still in place.
  ASSERT_EQ(mkdir((dir + "/okrarc.BAK").c_str(), 0755), 0);
  ASSERT_TRUE(okra_test::write_file(dir + "/okrarc.BAK/keep", "x"));
  EXPECT_EQ(config_file_write(path.c_str()), -5);
  EXPECT_EQ(okra_test::read_file(path), old);
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc", "okrarc.BAK"}));
}

TEST_F(ConfigFileTest, FullDiskIsLoggedAndLosesNothing) {
  // Another machine's section larger than the file-size limit: the copy fails part way.
  const std::string old = "[A]\n" + std::string(100000, 'a') + "\n[C64]\nDigit=1\n";
  ASSERT_TRUE(okra_test::write_file(path, old));
  // Going over the size limit raises this signal, which would end the process by default. Ignored,
  // it lets the write fail with an error that can be logged.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, because a process without root rights
  // could not raise it again afterwards. The 65536 bytes are used up inside the section of 100000
  // characters.
  rlimit lim = {65536, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  logged.clear();
  const int rc = config_file_write(path.c_str());
  // The limit holds for the whole process, so it is lifted before the checks, which may write
  // output of their own.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(logged.back(), "Cannot write configuration file `" + path + "': File too large.");
  EXPECT_EQ(okra_test::read_file(path), old);
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc"}));
}

// Runs one write in a child process that has no root rights (when the tests run as
// root), so file permissions apply; the result is the child's exit status.
int write_unprivileged(const std::string &path) {
  // Buffered output is flushed first, since the child gets a copy of the buffers and could print
  // the same text again.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed before the user, because after the user change the right to do so is
    // gone. Status 100 marks a failed change, so it is not mistaken for a result of the write.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // _exit leaves without running the exit handlers of the test program. An exit status has only
    // eight bits: -6 becomes 250 here, and the cast to signed char in the parent makes it -6
    // again.
    _exit(config_file_write(path.c_str()) & 0xff);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 1000 does not fit in a signed char, so a child that ended by a signal cannot look like a
  // result code.
  if (!WIFEXITED(status)) return 1000;
  return static_cast<signed char>(WEXITSTATUS(status));
}

TEST_F(ConfigFileTest, PermissionFailuresLoseNothing) {
  // This must be the user that write_unprivileged changes to, so that the child owns the directory
  // and the files and only the mode bits stand in its way.
  const uid_t nobody = geteuid() == 0 ? 65534 : geteuid();
  // The other user needs the search right on the parent directory to reach the test's own one.
  chmod(okra_test::scratch_dir().c_str(), 0711);
  ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
  const std::string old = "[C64]\nDigit=1\n";
  const std::string backup = dir + "/okrarc.BAK";
  ASSERT_TRUE(okra_test::write_file(path, old));
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);

  // The file is not writable.
  chmod(path.c_str(), 0444);
  // Owning the directory, the child could replace the file by renaming, yet a file that is not
  // writable is respected and refused with -6.
  EXPECT_EQ(write_unprivileged(path), -6);
  // The file is writable but cannot be read.
  chmod(path.c_str(), 0200);
  // The old file must be readable, since the other sections are copied from it; -3 says it could
  // not be opened for that.
  EXPECT_EQ(write_unprivileged(path), -3);
  chmod(path.c_str(), 0644);
  // An old backup that is not writable.
  ASSERT_TRUE(okra_test::write_file(backup, "b"));
  ASSERT_EQ(chown(backup.c_str(), nobody, nobody), 0);
  chmod(backup.c_str(), 0444);
  EXPECT_EQ(write_unprivileged(path), -6);
  // Each mode is put back before the next case, so that only one obstacle is present at a time.
  chmod(backup.c_str(), 0644);
  // A read-only directory: no new file can be made beside the old one.
  chmod(dir.c_str(), 0555);
  EXPECT_EQ(write_unprivileged(path), -4);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(okra_test::read_file(path), old);
  EXPECT_EQ(okra_test::read_file(backup), "b");
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc", "okrarc.BAK"}));
}

TEST_F(ConfigFileTest, StickyDirectoryFailuresLoseNothing) {
  // In a sticky directory files of another owner can be written but not renamed or
  // removed: the backup steps fail while the temporary file could be made.
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
  chmod(okra_test::scratch_dir().c_str(), 0711);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const std::string old = "[C64]\nDigit=1\n";
  const std::string backup = dir + "/okrarc.BAK";
  ASSERT_TRUE(okra_test::write_file(path, old));
  // The file belongs to root, so it is opened to everyone; otherwise the child would already stop
  // at the check for write access with -6.
  chmod(path.c_str(), 0666);
  // There is no backup yet, so the first step that fails is renaming the old file, with -7. Once a
  // backup exists, removing it comes earlier and fails with -5.
  EXPECT_EQ(write_unprivileged(path), -7);
  ASSERT_TRUE(okra_test::write_file(backup, "b"));
  chmod(backup.c_str(), 0666);
  EXPECT_EQ(write_unprivileged(path), -5);
  EXPECT_EQ(okra_test::read_file(path), old);
  EXPECT_EQ(okra_test::read_file(backup), "b");
  EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{"okrarc", "okrarc.BAK"}));
}

}  // namespace
