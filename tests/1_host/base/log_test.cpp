/*
 * Checks the log from its channel table to the lines that arrive in a file, on standard output or
 * on the console. A channel handle selects the prefix of a line, and the LogFileName setting
 * selects where the line goes; without an open log it falls back to the console logger. A recorder
 * takes that logger's place and collects the lines in console_seen. Several tests expect handle 0
 * first and an empty record without clearing either, so they rely on starting without leftovers
 * from an earlier test in the same process.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/cmdline.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "host/console.hpp"
#include "host/platform.hpp"
#include "support/test_support.hpp"

// What reached the platform's console logger (prefix, line): replaces the platform's
// own, which discards the lines.
static std::vector<std::pair<std::string, std::string>> console_seen;
// What the recorder returns; a test sets it to -1 to play a failing console.
static int console_result = 0;

// Records the line even when it reports a failure, so a test can count the lines tried after the
// first error.
static int console_record(const char *prefix, const char *line) {
  console_seen.emplace_back(prefix, line);
  return console_result;
}
// The comma expression installs the recorder while static objects are set up, before a test runs.
// The variable exists just to give the call a place, and it stands below console_seen, which must
// be constructed first.
[[maybe_unused]] static const bool console_recorder_installed = (platform_set_console_logger(console_record), true);

namespace {

using line_list_t = std::vector<std::pair<std::string, std::string>>;

TEST(LogChannels, HandlesAreReusedLowestFirst) {
  log_channel_t a = log_open("A");
  log_channel_t b = log_open("B");
  log_channel_t c = log_open("C");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  // Closing 1 makes a gap between 0 and 2. "D" fills it, and "E" finds no gap and gets 3. A second
  // close of the same handle fails.
  EXPECT_EQ(log_close(b), 0);
  EXPECT_EQ(log_close(b), -1);
  EXPECT_EQ(log_open("D"), 1);
  EXPECT_EQ(log_open("E"), 3);
  EXPECT_EQ(log_close(a), 0);
  EXPECT_EQ(log_close(c), 0);
  // Now 0 and 2 are free, and the lower one goes first; 2 follows with the last open below.
  EXPECT_EQ(log_open("F"), 0);
  // Negative handles and one beyond the table are refused, not used as an index.
  EXPECT_EQ(log_close(-1), -1);
  EXPECT_EQ(log_close(-2), -1);
  EXPECT_EQ(log_close(99), -1);
  // Names need not be unique.
  EXPECT_EQ(log_open("F"), 2);
}

TEST(LogChannels, ConsoleFallbackSplitsLinesAndOmitsPrefixOnEmptyOnes) {
  log_channel_t t = log_open("Traps");
  // The text is formatted first and split at newlines afterwards. Each line that has text gets the
  // full prefix again.
  EXPECT_EQ(log_error(t, "one\n\nthree %d", 3), 0);
  EXPECT_EQ(console_seen, (line_list_t{{"Traps: Error - ", "one"}, {"", ""}, {"Traps: Error - ", "three 3"}}));
  console_seen.clear();
  // A newline at the end starts one more line, which is empty and reaches the console without a
  // prefix.
  EXPECT_EQ(log_message(t, "a\n"), 0);
  EXPECT_EQ(console_seen, (line_list_t{{"Traps: ", "a"}, {"", ""}}));
  console_seen.clear();
  // The default channel has no name, and without a name the "Warning - " part is left out too.
  EXPECT_EQ(log_warning(LOG_CHANNEL_DEFAULT, "bare"), 0);
  EXPECT_EQ(console_seen, (line_list_t{{"", "bare"}}));
  // An error from the console logger is the write's result.
  console_result = -1;
  EXPECT_EQ(log_message(t, "x\ny"), -1);
  // The second line was still sent after the first one failed.
  EXPECT_EQ(console_seen.size(), 2u);
}

TEST(LogChannels, ClosedAndNoneChannelsWriteNothing) {
  // This one channel has handle 0, so 5 is out of range below.
  log_channel_t t = log_open("T");
  EXPECT_EQ(log_message(LOG_CHANNEL_NONE, "x"), -1);
  EXPECT_EQ(log_message(5, "x"), -1);
  EXPECT_EQ(log_message(-7, "x"), -1);
  log_close(t);
  EXPECT_EQ(log_message(t, "x"), -1);
  // The new channel is open, so the refusal after log_close_all comes from closing the whole
  // table.
  log_open("U");
  log_close_all();
  EXPECT_EQ(log_message(0, "x"), -1);
  EXPECT_TRUE(console_seen.empty());
  // log_debug takes no channel and therefore still writes when the table is empty.
  EXPECT_EQ(log_debug("still %s", "here"), 0);
  EXPECT_EQ(console_seen, (line_list_t{{"", "still here"}}));
  // The table starts again from handle 0.
  EXPECT_EQ(log_open("V"), 0);
}

TEST(LogInit, RefusedOnceAChannelIsOpen) {
  log_channel_t c = log_open("Early");
  // The log has to be initialised before the first channel is opened.
  EXPECT_EQ(log_init(), -1);
  log_close(c);
}

TEST(LogInit, DefaultLogFileInTheProgramDirectory) {
  std::string path = std::string(platform_program_dir()) + "/okra.log";
  // An existing log is overwritten. No other test program touches this file.
  ASSERT_TRUE(okra_test::write_file(path, "old contents that must go\n"));
  ASSERT_EQ(log_init(), 0);
  log_channel_t c64 = log_open("C64");
  // A channel with an empty name behaves like the default one: its error is written without a name
  // and without "Error - ".
  log_channel_t blank = log_open("");
  log_message(LOG_CHANNEL_DEFAULT, "*** banner ***");
  log_warning(LOG_CHANNEL_DEFAULT, "default warning");
  log_message(c64, "message %d", 1);
  log_warning(c64, "warning %s", "two");
  log_error(c64, "error %c", '3');
  log_error(blank, "nameless");
  log_debug("debug %02x", 10);
  // The default log file keeps the run-time library's buffering.
  std::fflush(nullptr);
  EXPECT_EQ(okra_test::read_file(path),
            "*** banner ***\n"
            "default warning\n"
            "C64: message 1\n"
            "C64: Warning - warning two\n"
            "C64: Error - error 3\n"
            "nameless\n"
            "debug 0a\n");
  // With a log file open, none of these lines goes to the console as well, not even the errors.
  EXPECT_TRUE(console_seen.empty());
  // The file lies beside the program and not in the scratch directory, so the test removes it
  // itself.
  std::remove(path.c_str());
}

// The log's setting and option registered as start-up does, at factory values.
class LogSettings : public testing::Test {
 protected:
  // The registry and the option table must exist before the log adds its entries to them. The
  // factory values come after the registration, since they are assigned to the settings known at
  // that point.
  void SetUp() override {
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(cmdline_options_create(), 0);
    ASSERT_EQ(log_resources_register(), 0);
    ASSERT_EQ(log_options_register(), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    dir = okra_test::scratch_dir();
  }
  void TearDown() override { log_resources_release(); }
  // Uses EXPECT because the ASSERT macros return without a value, which a function with a result
  // cannot do.
  std::string current_name() {
    const char *v = nullptr;
    EXPECT_EQ(resource_read_string("LogFileName", &v), 0);
    return v ? v : "<none>";
  }
  std::string dir;
};

TEST_F(LogSettings, NamedFileIsOverwrittenAndGetsEveryLineAtOnce) {
  EXPECT_EQ(current_name(), "");
  std::string path = dir + "/run.log";
  ASSERT_TRUE(okra_test::write_file(path, "stale\n"));
  // The log is not running yet, so this stores the name; log_init opens the file.
  ASSERT_EQ(resource_assign_string("LogFileName", path.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  log_channel_t traps = log_open("Traps");
  log_error(traps, "Incorrect checkbyte for trap `%s'.  Not installed.", "SerialListen");
  log_message(LOG_CHANNEL_DEFAULT, "Main CPU: starting at ($FFFC).");
  // Unbuffered: readable without any flush.
  EXPECT_EQ(okra_test::read_file(path),
            "Traps: Error - Incorrect checkbyte for trap `SerialListen'.  Not installed.\n"
            "Main CPU: starting at ($FFFC).\n");
}

TEST_F(LogSettings, DashMeansStandardOutput) {
  ASSERT_EQ(resource_assign_string("LogFileName", "-"), 0);
  // Capturing begins before log_init, so the log is opened on the redirected output.
  testing::internal::CaptureStdout();
  ASSERT_EQ(log_init(), 0);
  log_channel_t c64 = log_open("C64");
  log_warning(c64, "to stdout");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "C64: Warning - to stdout\n");
}

TEST_F(LogSettings, ChangingTheNameMovesARunningLog) {
  std::string a = dir + "/a.log";
  std::string b = dir + "/b.log";
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  log_channel_t ch = log_open("Ch");
  log_message(ch, "first");
  // The channel handle stays valid across the change; just the stream behind it is replaced.
  ASSERT_EQ(resource_assign_string("LogFileName", b.c_str()), 0);
  log_message(ch, "second");
  testing::internal::CaptureStdout();
  ASSERT_EQ(resource_assign_string("LogFileName", "-"), 0);
  log_message(ch, "third");
  // Switches away from standard output before the capture ends, so "third" is the one line in it.
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  log_message(ch, "fourth");
  EXPECT_EQ(okra_test::read_file(b), "Ch: second\n");
  EXPECT_EQ(out, "Ch: third\n");
  // Reopening overwrites, as every open of a named log does.
  EXPECT_EQ(okra_test::read_file(a), "Ch: fourth\n");
}

TEST_F(LogSettings, UnopenableNewNameIsRefusedAndTheLogStays) {
  std::string a = dir + "/a.log";
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  testing::internal::CaptureStdout();
  std::string bad = dir + "/no/such/dir/x.log";
  // With a running log the new file is opened during the assignment, so a failure can refuse the
  // new value. The reason goes to standard output with the system's error text.
  EXPECT_LT(resource_assign_string("LogFileName", bad.c_str()), 0);
  EXPECT_LT(resource_assign_string("LogFileName", dir.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Cannot open log file `" + bad + "': No such file or directory.\nCannot open log file `" + dir +
                     "': Is a directory.\n");
  // The setting still names the file in use, and the next line proves that its stream was not
  // closed.
  EXPECT_EQ(current_name(), a);
  log_debug("kept");
  EXPECT_EQ(okra_test::read_file(a), "kept\n");
}

TEST_F(LogSettings, PipeIsRefusedAtOnceInsteadOfWaitingForAReader) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No log is running, so the name is accepted unchecked; the refusal comes from log_init.
  ASSERT_EQ(resource_assign_string("LogFileName", fifo.c_str()), 0);
  EXPECT_EQ(log_init(), -1);
  std::string a = dir + "/a.log";
  // A failed log_init can be repeated after the name has been corrected.
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  testing::internal::CaptureStdout();
  // The same pipe is now refused by the assignment itself, as the running log tries it at once.
  EXPECT_LT(resource_assign_string("LogFileName", fifo.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open log file `" + fifo + "': not a regular file.\n");
}

TEST_F(LogSettings, FailingWritesAreReportedOnce) {
  // On Linux this device can be opened, but every write to it fails for lack of space. It is not a
  // regular file either, so the refusal of pipes does not extend to it.
  ASSERT_EQ(resource_assign_string("LogFileName", "/dev/full"), 0);
  ASSERT_EQ(log_init(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_debug("one"), -1);
  // The second write fails with the same result, but the message below appears once.
  EXPECT_EQ(log_debug("two"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot write to log file `/dev/full': No space left on device.\n");
}

TEST_F(LogSettings, ControlBytesAreEscaped) {
  std::string a = dir + "/a.log";
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  log_channel_t keyboard = log_open("Keyboard");
  // Escape, bell and delete come out as a backslash, x and two hexadecimal digits, so they cannot
  // act on a terminal that shows the log. The tab passes unchanged.
  log_error(keyboard, "Could not find key `%s'!", "\x1b[2J\x07x\ty\x7f");
  EXPECT_EQ(okra_test::read_file(a), "Keyboard: Error - Could not find key `\\x1b[2J\\x07x\ty\\x7f'!\n");
}

TEST_F(LogSettings, InitWithoutAStreamFailsAndLinesGoToTheConsole) {
  // A directory cannot be opened as the log file.
  ASSERT_EQ(resource_assign_string("LogFileName", dir.c_str()), 0);
  // The failure is reported, but logging goes on: the next line takes the console instead.
  EXPECT_EQ(log_init(), -1);
  log_debug("nowhere");
  EXPECT_EQ(console_seen, (line_list_t{{"", "nowhere"}}));
}

TEST_F(LogSettings, LogfileOptionReopensTheStream) {
  std::string early = dir + "/early.log";
  std::string late = dir + "/late.log";
  ASSERT_EQ(resource_assign_string("LogFileName", early.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  log_debug("from the configuration");
  // A copy, because argv needs writable characters.
  std::string arg = late;
  char w0[] = "okra", w1[] = "-logfile";
  char *argv[] = {w0, w1, arg.data(), nullptr};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  // The count falls from 3 to 0, so the program name is taken out along with the option and its
  // value.
  EXPECT_EQ(argc, 0);
  // The option works through the setting, which is why the running log moves as it does on an
  // assignment.
  EXPECT_EQ(current_name(), late);
  log_debug("from the command line");
  EXPECT_EQ(okra_test::read_file(early), "from the configuration\n");
  EXPECT_EQ(okra_test::read_file(late), "from the command line\n");
  // The option's help row.
  int ambiguous = 0;
  const cmdline_option_row_t *row = cmdline_option_lookup("-logfile", &ambiguous);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->param_name, "<name>");
  EXPECT_STREQ(row->description, "Specify log file name");
}

// Which errors reach the terminal beside a log file: the usual ones only while start-up
// asks for it, the quiet ones (a ROM of a model nobody chose) never, the ones that stop
// the program always.
TEST_F(LogSettings, ErrorsReachTheTerminalByTheirKind) {
  std::string a = dir + "/a.log";
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  ASSERT_EQ(log_init(), 0);
  log_channel_t rom = log_open("DriveROM");
  // The five write functions share one signature, so a row can hold a pointer to the one it tests.
  // Each error kind appears with the start-up switch on and off; warnings and messages are tried
  // with it on, where they would be most likely to slip through.
  struct Row {
    bool starting;
    int (*write)(log_channel_t, const char *, ...);
    bool on_terminal;
  } rows[] = {
      {true, log_error, true},          {false, log_error, false},
      {true, log_error_quiet, false},   {false, log_error_quiet, false},
      {true, log_error_terminal, true}, {false, log_error_terminal, true},
      {true, log_warning, false},       {true, log_message, false},
  };
  std::string expected_log;
  for (const Row &row : rows) {
    // The difference of the two addresses is the row's index, which tells rows with the same
    // switch apart.
    SCOPED_TRACE(std::string(row.starting ? "starting, " : "running, ") + std::to_string(&row - rows));
    console_seen.clear();
    log_set_errors_to_console(row.starting);
    EXPECT_EQ(row.write(rom, "line %d", 1), 0);
    EXPECT_EQ(console_seen.size(), row.on_terminal ? 1u : 0u);
    // All three error kinds look the same in the file; they differ in what reaches the terminal.
    expected_log += row.write == log_warning   ? "DriveROM: Warning - line 1\n"
                    : row.write == log_message ? "DriveROM: line 1\n"
                                               : "DriveROM: Error - line 1\n";
  }
  // The switch belongs to the log and not to this test, so it is turned off again.
  log_set_errors_to_console(0);
  // Every line is in the log, whatever reached the terminal.
  EXPECT_EQ(okra_test::read_file(a), expected_log);
}

// While the program holds lines for the log that is not open yet, messages wait for it
// (a flip list of thousands of entries read from the command line), errors and warnings
// reach the terminal at once and go into the log as well, in their order; quiet errors
// wait like messages.
TEST_F(LogSettings, LinesBeforeTheLogOpensWaitForIt) {
  std::string a = dir + "/a.log";
  ASSERT_EQ(resource_assign_string("LogFileName", a.c_str()), 0);
  // Must come before the first line: without it a message would go straight to the console, as no
  // log is open.
  log_hold_until_open(1);
  log_message(LOG_CHANNEL_DEFAULT, "Fliplist[8] contains:");
  log_message(LOG_CHANNEL_DEFAULT, "\tUnit 8 a.d64\n\tUnit 8 b.d64");
  // Shown at once as two console lines, and held for the log too.
  log_warning(LOG_CHANNEL_DEFAULT, "two\nlines");
  log_error(LOG_CHANNEL_DEFAULT, "Unknown resource `%s'.", "X");
  // Though an error, it is missing from the console lines below.
  log_error_quiet(LOG_CHANNEL_DEFAULT, "2031 ROM image not found.");
  EXPECT_EQ(console_seen, (line_list_t{{"", "two"}, {"", "lines"}, {"", "Unknown resource `X'."}}));
  EXPECT_FALSE(okra_test::file_exists(a));
  console_seen.clear();
  ASSERT_EQ(log_init(), 0);
  // Opening the log does not write the held lines. They wait for log_hold_until_open(0), which
  // leaves room for the banner in front.
  EXPECT_EQ(okra_test::read_file(a), "");
  // The banner comes first, then what waited, then the rest.
  log_message(LOG_CHANNEL_DEFAULT, "*** banner ***");
  log_hold_until_open(0);
  log_message(LOG_CHANNEL_DEFAULT, "after");
  // Releasing the lines sends them to the file alone; the warning and the error do not appear on
  // the console a second time.
  EXPECT_TRUE(console_seen.empty());
  EXPECT_EQ(okra_test::read_file(a),
            "*** banner ***\nFliplist[8] contains:\n\tUnit 8 a.d64\n\tUnit 8 b.d64\ntwo\nlines\n"
            "Unknown resource `X'.\n2031 ROM image not found.\nafter\n");
}

// A log that cannot be opened leaves the console as the log's place: the held lines go
// there, those it showed already only once.
TEST_F(LogSettings, HeldLinesGoToTheConsoleWhenTheLogCannotOpen) {
  // A directory as the name makes log_init fail below, so no file ever takes the held lines.
  ASSERT_EQ(resource_assign_string("LogFileName", dir.c_str()), 0);
  log_hold_until_open(1);
  log_message(LOG_CHANNEL_DEFAULT, "held");
  log_error(LOG_CHANNEL_DEFAULT, "shown");
  log_error_quiet(LOG_CHANNEL_DEFAULT, "quiet");
  EXPECT_EQ(console_seen, (line_list_t{{"", "shown"}}));
  EXPECT_EQ(log_init(), -1);
  // Releases "held" and "quiet" in their order and passes over "shown", which the console already
  // has.
  log_hold_until_open(0);
  EXPECT_EQ(console_seen, (line_list_t{{"", "shown"}, {"", "held"}, {"", "quiet"}}));
  // Holding has ended, so this message arrives at once instead of waiting.
  log_message(LOG_CHANNEL_DEFAULT, "later");
  EXPECT_EQ(console_seen.back(), (std::pair<std::string, std::string>{"", "later"}));
}

}  // namespace
