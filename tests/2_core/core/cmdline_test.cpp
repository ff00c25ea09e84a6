/*
 * Tests the command line from option lookup to the attaching of images. The fixture builds a small
 * resource registry and an option table made of the main options followed by test rows; words are
 * then parsed, which sets resources, calls handlers or stores attach requests. Stored requests do
 * nothing until the images are attached, and then they go to a recorder that writes down the calls
 * in place of real drives. Printed text is captured from stdout, while log lines are collected by
 * the test support. The registry has to exist before its tables are added and the factory values
 * assigned.
 */
#include "core/cmdline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmdline_media.hpp"
#include "base/lib.hpp"
#include "app/netplay.hpp"
#include "core/resources.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

// Log lines reach the console logger while no log stream is open.
namespace {
std::vector<std::string> &logged = okra_test::console_lines();
}  // namespace

namespace {

int core_dump = 0;
int digit = 0;
int strict = 0;
char *name = nullptr;

// Digit refuses values such as 12, which gives the tests a setting that can fail. StrictOne is
// subject to the NetPlay rules. The row with a null name ends the table.
const resource_int_row_t int_rows[] = {
    {"DoCoreDump", 0, RESOURCE_EVENT_NONE, 0, &core_dump, okra_test::store_int, &core_dump},
    {"Digit", 3, RESOURCE_EVENT_NONE, 0, &digit, okra_test::store_digit, &digit},
    {"StrictOne", 0, RESOURCE_EVENT_STRICT, 0, &strict, okra_test::store_int, &strict},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_string_row_t string_rows[] = {
    {"Name", "", RESOURCE_EVENT_NONE, nullptr, &name, okra_test::store_string, &name},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

int handler_calls = 0;
std::string handler_arg;

// The result is the row's parameter turned back into a number, so the table decides whether a call
// succeeds: -refuse carries -1, -call carries null and gives 0.
int test_handler(const char *arg, void *param) {
  handler_calls++;
  handler_arg = arg ? arg : "(none)";
  return static_cast<int>(reinterpret_cast<intptr_t>(param));
}

// The rows cover both kinds of action and their failures: +digit assigns the refused value 12,
// -weird has a kind that is neither of the two, and -gone names a resource that is not registered.
// For resource rows without an argument, the number after the resource name is the value assigned.
const cmdline_option_row_t test_options[] = {
    {"-digit", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Digit", 0, "<digit>", "Set the digit"},
    {"+digit", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "Digit", 12, nullptr, "Refused digit"},
    {"-strict", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "StrictOne", 1, nullptr, "Strict on"},
    {"-strictvalue", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "StrictOne", 0, "<v>", "Strict value"},
    {"-name", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Name", 0, "<text>", "Set the name"},
    {"-call", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, test_handler, nullptr, nullptr, 0, "<x>", "Call"},
    {"-refuse", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, test_handler, reinterpret_cast<void *>(-1), nullptr, 0,
     nullptr, "Refusing handler"},
    {"-weird", 7, CMDLINE_NO_ARG, test_handler, nullptr, nullptr, 0, nullptr, "Unknown kind"},
    {"-gone", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "NoSuchResource", 1, nullptr, "Unknown"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// Owns a writable word list for one parse.
struct words_t {
  std::vector<std::string> store;
  std::vector<char *> ptrs;
  explicit words_t(std::vector<std::string> w) : store(std::move(w)) {
    // The program name goes in before the pointers are taken, since inserting moves the strings
    // and would leave earlier pointers dangling. For the same reason the list must not change
    // afterwards. A null pointer follows the last word, as in a real argv.
    store.insert(store.begin(), "okra");
    for (std::string &s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store.size()); }
  char **argv() { return ptrs.data(); }
};

std::vector<std::string> media_calls;

int rec_autostart(const char *image, const char *file, unsigned int index, int mode) {
  std::string f = file ? file : "(none)";
  media_calls.push_back("autostart " + std::string(image) + " " + f + " " + std::to_string(index) + " " +
                        std::to_string(mode));
  return 0;
}
int rec_attach_disk(int unit, const char *n) {
  media_calls.push_back("disk " + std::to_string(unit) + " " + n);
  return std::string(n) == "bad.d64" ? -1 : 0;
}
int rec_attach_tape(const char *n) {
  media_calls.push_back("tape " + std::string(n));
  return std::string(n) == "bad.tap" ? -1 : 0;
}
int rec_load_psid(const char *n) {
  media_calls.push_back("psid " + std::string(n));
  return std::string(n) == "tune.sid" ? 0 : -1;
}
const cmdline_media_recorder_t recorder = {rec_autostart, rec_attach_disk, rec_attach_tape, rec_load_psid};

class CmdlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    media_calls.clear();
    handler_calls = 0;
    console_mode = 0;
    sid_player_mode = 0;
    netplay_test_set_mode(NETPLAY_IDLE);
    // From here on attach requests end in the recorder; TearDown takes it out again, so it does
    // not stay installed between tests.
    cmdline_media_set_recorder(&recorder);
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(resource_add_int_table(int_rows), 0);
    ASSERT_EQ(resource_add_string_table(string_rows), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    ASSERT_EQ(cmdline_options_create(), 0);
    // The main options go in before the test rows. Lookup and help both follow the order of the
    // table, so swapping these two calls would change what the tests see.
    ASSERT_EQ(main_options_register(), 0);
    ASSERT_EQ(cmdline_options_add(test_options), 0);
  }
  void TearDown() override {
    // Attach requests outlive a parse, so they are dropped here; an autostart name left behind
    // would turn the next test's media word into an extra argument.
    cmdline_attach_requests_clear();
    cmdline_options_destroy();
    resource_registry_destroy();
    cmdline_media_set_recorder(nullptr);
    netplay_test_set_mode(NETPLAY_IDLE);
  }

  // Parses the words; returns the result, the printed text and the remaining words.
  int parse(std::vector<std::string> w, std::string *out, std::vector<std::string> *rest = nullptr) {
    // The words die when this function returns. Tests that read a disk, tape or autostart name
    // afterwards therefore also check that the names do not depend on the argv passed in.
    words_t words(std::move(w));
    int argc = words.argc();
    testing::internal::CaptureStdout();
    int rc = cmdline_process_args(&argc, words.argv());
    *out = testing::internal::GetCapturedStdout();
    if (rest && rc == 0) {
      rest->clear();
      // After a successful parse argc counts only the words left over, without the program name,
      // and they start at index 1. That is why the loop includes argc itself. After a failure the
      // list in rest is not touched.
      for (int i = 1; i <= argc; i++) rest->push_back(words.argv()[i]);
    }
    return rc;
  }

  int parse_and_check(std::vector<std::string> w, std::string *out) {
    words_t words(std::move(w));
    testing::internal::CaptureStdout();
    int rc = cmdline_parse_and_check(words.argc(), words.argv());
    *out = testing::internal::GetCapturedStdout();
    return rc;
  }
};

TEST_F(CmdlineTest, LookupByExactNameOrUniquePrefix) {
  struct row_t {
    const char *word;
    const char *found;  // null: none
    int ambiguous;
  };
  // A prefix is enough when it fits one option: -de can only be -default, while -d also fits
  // -digit and is reported as ambiguous. -h is found although -help starts with it too. Case
  // matters, and a word longer than the option, such as -helpme, does not match.
  const row_t rows[] = {
      {"-auto", nullptr, 1},   {"-autos", "-autostart", 0}, {"-autol", "-autoload", 0},
      {"-h", "-h", 0},         {"-he", "-help", 0},          {"-help", "-help", 0},
      {"-8", "-8", 0},         {"-1", "-1", 0},              {"-10", "-10", 0},
      {"+core", "+core", 0},   {"+c", "+core", 0},           {"-Help", nullptr, 0},
      {"-nosuch", nullptr, 0}, {"-helpme", nullptr, 0},      {"-d", nullptr, 1},
      {"-de", "-default", 0},  {"-di", "-digit", 0},         {"+d", "+digit", 0},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.word);
    // The start value -1 is neither of the two expected answers, so a lookup that left the flag
    // unset would be noticed.
    int ambiguous = -1;
    const cmdline_option_row_t *r = cmdline_option_lookup(row.word, &ambiguous);
    if (row.found) {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->name, row.found);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(ambiguous, row.ambiguous);
  }
}

TEST_F(CmdlineTest, ExactNameLosesOnlyToTwoEarlierLongerNames) {
  // Creating the options again starts with an empty table, which is why the count at the end is 5.
  cmdline_options_create();
  const cmdline_option_row_t rows[] = {
      {"-xa", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, nullptr, "a"},
      {"-xb", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, nullptr, "b"},
      {"-x", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, nullptr, "x"},
      {"-ya", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, nullptr, "a"},
      {"-y", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, nullptr, "y"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  cmdline_options_add(rows);
  int ambiguous = 0;
  // The table is searched from the top and the search gives up at the second longer name. For -x
  // these are -xa and -xb, so the exact row below them is not reached; -y has only -ya before it
  // and is found.
  EXPECT_EQ(cmdline_option_lookup("-x", &ambiguous), nullptr);
  EXPECT_EQ(ambiguous, 1);
  const cmdline_option_row_t *r = cmdline_option_lookup("-y", &ambiguous);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "-y");
  EXPECT_EQ(ambiguous, 0);
  EXPECT_EQ(cmdline_options_count(), 5);
}

TEST_F(CmdlineTest, ParseErrorsPrintTheirMessages) {
  struct row_t {
    std::vector<std::string> words;
    const char *message;
  };
  // An empty message stands for success. Once a prefix is resolved the messages show the full
  // name, so -autos is reported as -autostart, whereas the ambiguous -auto is shown as typed. A
  // refused argument has its own message; a refused fixed value and a failing handler share the
  // "not valid" one.
  const row_t rows[] = {
      {{"-"}, "Invalid option '-'.\n"},
      {{"+"}, "Invalid option '+'.\n"},
      {{"-foo"}, "Unknown option '-foo'.\n"},
      {{"-auto", "x.d64"}, "Option '-auto' is ambiguous.\n"},
      {{"-8"}, "Option '-8' requires a parameter.\n"},
      {{"-autos"}, "Option '-autostart' requires a parameter.\n"},
      {{"-digit", "12"}, "Argument '12' not valid for option `-digit'.\n"},
      {{"-di", "x"}, ""},  // "x" is 0: accepted
      {{"+digit"}, "Option '+digit' not valid.\n"},
      {{"-refuse"}, "Option '-refuse' not valid.\n"},
      {{"-weird"}, "Invalid type for option '-weird'.\n"},
      {{"-gone"}, "Option '-gone' not valid.\n"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.words[0]);
    std::string out;
    int rc = parse(row.words, &out);
    EXPECT_EQ(rc, *row.message ? -1 : 0);
    EXPECT_EQ(out, row.message);
  }
}

TEST_F(CmdlineTest, OptionsBeforeAFailureStayApplied) {
  std::string out;
  // Options take effect one by one as they are read. The failure at -nosuch does not undo the 7
  // and the name, and the later -digit 8 is never reached.
  EXPECT_EQ(parse({"-digit", "7", "-name", "abc", "-nosuch", "-digit", "8"}, &out), -1);
  EXPECT_EQ(out, "Unknown option '-nosuch'.\n");
  EXPECT_EQ(digit, 7);
  EXPECT_STREQ(name, "abc");
}

TEST_F(CmdlineTest, ArgumentsAreDecimalAndBypassNetPlayRules) {
  std::string out;
  // The number ends at the first character that is not a decimal digit: 0x10 gives 0 and 5abc
  // gives 5.
  EXPECT_EQ(parse({"-digit", "0x10"}, &out), 0);
  EXPECT_EQ(digit, 0);
  EXPECT_EQ(parse({"-digit", "5abc"}, &out), 0);
  EXPECT_EQ(digit, 5);

  netplay_test_set_mode(NETPLAY_SERVER_WAITING);
  EXPECT_EQ(parse({"-strict"}, &out), -1);  // no argument: the relevance rules apply
  EXPECT_EQ(out, "Option '-strict' not valid.\n");
  EXPECT_EQ(strict, 0);
  // The same resource that just refused the fixed value takes one given as an argument, in the
  // same NetPlay mode.
  EXPECT_EQ(parse({"-strictvalue", "4"}, &out), 0);
  EXPECT_EQ(strict, 4);
}

TEST_F(CmdlineTest, RemainingWordsMoveToTheFront) {
  struct row_t {
    std::vector<std::string> words;
    std::vector<std::string> rest;
  };
  // Parsing stops at the first word that is not an option, so the -8 after game.d64 is left over.
  // A word that begins with two dashes also ends the options and is itself dropped, whatever
  // follows the dashes.
  const row_t rows[] = {
      {{}, {}},
      {{"game.d64"}, {"game.d64"}},
      {{"-digit", "4", "game.d64", "-8", "x"}, {"game.d64", "-8", "x"}},
      {{"--", "-8"}, {"-8"}},
      {{"-digit", "4", "--", "-digit", "5"}, {"-digit", "5"}},
      {{"--whatever", "a"}, {"a"}},
      {{"-call", "-8", "b"}, {"b"}},  // an argument is never an option
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.words));
    std::string out;
    std::vector<std::string> rest;
    ASSERT_EQ(parse(row.words, &out, &rest), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(rest, row.rest);
  }
  // The rows share one registry. The value is still 4 because the -digit 5 behind the two dashes
  // was left over and not applied.
  EXPECT_EQ(digit, 4);
  EXPECT_EQ(handler_arg, "-8");
}

TEST_F(CmdlineTest, ParseAndCheckTakesOneMediaWord) {
  std::string out;
  EXPECT_EQ(parse_and_check({"-digit", "2", "game.d64"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_STREQ(cmdline_autostart_name(), "game.d64");
  EXPECT_EQ(cmdline_autostart_mode(), 0);
}

TEST_F(CmdlineTest, ParseAndCheckFailures) {
  struct row_t {
    std::vector<std::string> words;
    const char *message;
  };
  // One leftover word is taken as the autostart name and the rest are extra. With -autostart the
  // name is already taken, so even the first leftover word is refused.
  const row_t rows[] = {
      {{"-foo"}, "Unknown option '-foo'.\nError parsing command-line options, bailing out. For help use '-help'\n"},
      {{"a.d64", "b.d64"}, "Extra arguments on command-line:  b.d64\n"},
      {{"a.d64", "b.d64", "c.d64"}, "Extra arguments on command-line:  b.d64 c.d64\n"},
      {{"-autostart", "x.d64", "a.d64"}, "Extra arguments on command-line:  a.d64\n"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.words));
    // A name kept from the row before would make the first media word of this row count as extra.
    cmdline_attach_requests_clear();
    std::string out;
    EXPECT_EQ(parse_and_check(row.words, &out), -1);
    EXPECT_EQ(out, row.message);
  }
}

TEST_F(CmdlineTest, AutoloadKeepsItsModeForTheMediaWord) {
  std::string out;
  EXPECT_EQ(parse_and_check({"-autoload", "first.d64"}, &out), 0);
  EXPECT_STREQ(cmdline_autostart_name(), "first.d64");
  EXPECT_EQ(cmdline_autostart_mode(), 1);
  // No clearing comes between the two parses: the later option replaces both the name and the
  // mode, 1 for -autoload and 0 for -autostart.
  EXPECT_EQ(parse_and_check({"-autostart", "second.d64"}, &out), 0);
  EXPECT_STREQ(cmdline_autostart_name(), "second.d64");
  EXPECT_EQ(cmdline_autostart_mode(), 0);
}

TEST_F(CmdlineTest, HelpLayout) {
  cmdline_options_create();
  // The argument name is printed only when the option needs an argument and the name is not null.
  // So <ignored> must not appear for -quiet, and -anon stands alone on its line.
  const cmdline_option_row_t rows[] = {
      {"-8", CMDLINE_CALL_FUNCTION, 1, test_handler, nullptr, nullptr, 0, "<name>", "Attach <name> here"},
      {"-quiet", CMDLINE_CALL_FUNCTION, 0, test_handler, nullptr, nullptr, 0, "<ignored>", "Be quiet"},
      {"-anon", CMDLINE_CALL_FUNCTION, 1, test_handler, nullptr, nullptr, 0, nullptr, "No argument name"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  cmdline_options_add(rows);
  const std::string body = "-8 <name>\n\tAttach <name> here\n-quiet\n\tBe quiet\n-anon\n\tNo argument name\n";
  testing::internal::CaptureStdout();
  cmdline_show_options();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAvailable command-line options:\n" + body + "\n");
  // The text form has the same body but neither the heading nor the empty line at the end. The
  // caller releases it with mem_free.
  char *text = cmdline_options_help_text();
  EXPECT_EQ(std::string(text), "\n" + body);
  mem_free(text);
}

TEST_F(CmdlineTest, HelpOptionsPrintTheListAndExitNormally) {
  for (const char *word : {"-help", "-?", "-h", "-hel"}) {
    SCOPED_TRACE(word);
    // The block runs in a child process. If parsing came back, the status would be 3, so status 0
    // shows that the help option itself ended the program, before the unknown -foo was looked at.
    EXPECT_EXIT(
        {
          words_t words({word, "-foo"});
          int argc = words.argc();
          cmdline_process_args(&argc, words.argv());
          std::exit(3);
        },
        testing::ExitedWithCode(0), "");
  }
  testing::internal::CaptureStdout();
  cmdline_show_options();
  std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can only match at the very start, so this compares the
  // beginning of the output.
  EXPECT_EQ(out.rfind("\nAvailable command-line options:\n-help\n\tShow a list of the available options and exit "
                      "normally\n-?\n",
                      0),
            0u);
  EXPECT_NE(out.find("\n-8 <name>\n\tAttach <name> as a disk image in drive #8\n"), std::string::npos);
  EXPECT_NE(out.find("\n-digit <digit>\n\tSet the digit\n"), std::string::npos);
}

TEST_F(CmdlineTest, MainOptions) {
  std::string out;
  EXPECT_EQ(parse({"-console", "-core"}, &out), 0);
  EXPECT_EQ(console_mode, 1);
  EXPECT_EQ(core_dump, 1);
  EXPECT_EQ(parse({"+core"}, &out), 0);
  EXPECT_EQ(core_dump, 0);

  // The order counts here: -default comes after -digit 9 and puts the factory value 3 back.
  EXPECT_EQ(parse({"-digit", "9", "-default"}, &out), 0);
  EXPECT_EQ(digit, 3);

  EXPECT_EQ(parse({"-8", "a.d64", "-9", "b.d64", "-10", "c.d64", "-11", "d.d64", "-1", "t.tap", "-8", "e.d64"}, &out),
            0);
  EXPECT_STREQ(cmdline_disk_name(8), "e.d64");  // a later option replaces an earlier one
  EXPECT_STREQ(cmdline_disk_name(9), "b.d64");
  EXPECT_STREQ(cmdline_disk_name(10), "c.d64");
  EXPECT_STREQ(cmdline_disk_name(11), "d.d64");
  EXPECT_STREQ(cmdline_tape_name(), "t.tap");

  testing::internal::CaptureStdout();
  // The unit number travels in the pointer parameter. An unknown unit is only reported; the result
  // is still 0, so it would not stop a parse.
  EXPECT_EQ(cmdline_attach("x", reinterpret_cast<void *>(5)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmdline_attach(): unexpected unit number 5?!\n");
}

TEST_F(CmdlineTest, SidPlayerModeHasOnlyTheCommonTable) {
  cmdline_options_create();
  // The flag must be set before the registration, which looks at it to choose the tables.
  sid_player_mode = 1;
  ASSERT_EQ(main_options_register(), 0);
  std::vector<std::string> names;
  for (int i = 0; i < cmdline_options_count(); i++) names.push_back(cmdline_options_rows()[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"-help", "-?", "-h", "-console", "-core", "+core"}));
}

TEST_F(CmdlineTest, DollarEscapes) {
  struct row_t {
    const char *text;
    std::string expected;
  };
  // A dollar sign takes in all hex digits that follow and keeps the low eight bits: $41BC is
  // 0x41BC and leaves 0xBC, and $41b leaves 0x1B. In $41$42 the second dollar sign ends the first
  // number.
  const row_t rows[] = {
      {"$41BC", "\xBC"},
      {"$41bc", "\xBC"},
      {"a$41b", "a\x1B"},
      {"$41$42", "AB"},
      {"x$4", "x\x04"},
      {"ab$zz", "ab"},  // a "$" without a digit gives 0, which ends the text
      {"end$", "end"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.text);
    char *out = cmdline_decode_escapes(row.text);
    EXPECT_EQ(std::string(out), row.expected);
    mem_free(out);
  }
  unsigned char byte = 0xff;
  // The input starts behind the dollar sign, and the returned pointer is the first character that
  // is not a hex digit.
  const char *after = cmdline_decode_hex_escape("7fZ", &byte);
  EXPECT_EQ(byte, 0x7f);
  EXPECT_STREQ(after, "Z");
}

TEST_F(CmdlineTest, AttachRequestsAreCarriedOutInOrder) {
  std::string out;
  ASSERT_EQ(parse_and_check({"-8", "a.d64", "-1", "t.tap", "x.d64"}, &out), 0);
  cmdline_attach_images();
  // The order is fixed and does not follow the command line: the autostart image was the last word
  // but is started first, then come the disks and the tape.
  EXPECT_EQ(media_calls, (std::vector<std::string>{"autostart x.d64 (none) 0 0", "disk 8 a.d64", "tape t.tap"}));
  EXPECT_EQ(cmdline_autostart_name(), nullptr);  // forgotten once started
}

TEST_F(CmdlineTest, AttachFailuresAreLogged) {
  std::string out;
  ASSERT_EQ(parse({"-9", "bad.d64", "-11", "ok.d64", "-1", "bad.tap"}, &out), 0);
  logged.clear();
  cmdline_attach_images();
  // A failed disk does not stop the others; units 9 and 11 and the tape are all tried, and each
  // failure adds one log line.
  EXPECT_EQ(media_calls, (std::vector<std::string>{"disk 9 bad.d64", "disk 11 ok.d64", "tape bad.tap"}));
  EXPECT_EQ(logged, (std::vector<std::string>{"Cannot attach disk image `bad.d64' to unit 9.",
                                              "Cannot attach tape image `bad.tap'."}));
}

TEST_F(CmdlineTest, AutostartNameWithImageAndFile) {
  // The image must really exist, because the text before the colon is split off only if it names
  // an existing file. Otherwise the whole word is the image and there is no file name.
  const std::string image = okra_test::scratch_dir() + "/x.d64";
  ASSERT_TRUE(okra_test::write_file(image, "disk"));
  struct row_t {
    std::string name;
    std::string expected;
  };
  // File names change to PETSCII: lower-case letters become 0x41 to 0x5A, and a capital H becomes
  // 0x48 + 0x80 = 0xC8. That literal is split in two because the E after it would be read as
  // another hex digit. A colon with nothing behind it gives an empty file name, which differs from
  // none at all.
  const row_t rows[] = {
      {image + ":hello", "autostart " + image + " HELLO 0 1"},
      {image + ":Hello", "autostart " + image + " \xC8" "ELLO 0 1"},
      {image + ":$41bc", "autostart " + image + " \xBC 0 1"},
      {image + ":", "autostart " + image + "  0 1"},
      // The one-letter image part of a drive-letter path does not exist.
      {"c:games/x.d64", "autostart c:games/x.d64 (none) 0 1"},
      {okra_test::scratch_dir() + "/missing.d64:file", "autostart " + okra_test::scratch_dir() + "/missing.d64:file (none) 0 1"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    media_calls.clear();
    std::string out;
    ASSERT_EQ(parse({"-autoload", row.name}, &out), 0);
    cmdline_attach_images();
    ASSERT_EQ(media_calls.size(), 1u);
    EXPECT_EQ(media_calls[0], row.expected);
  }
}

TEST_F(CmdlineTest, SidPlayerModeChecksTheTuneAndAttachesNothing) {
  std::string out;
  EXPECT_EQ(cmdline_check_psid(), 0);  // no name
  ASSERT_EQ(parse_and_check({"-8", "a.d64", "song.txt"}, &out), 0);
  EXPECT_EQ(cmdline_check_psid(), 0);  // not in SID player mode
  EXPECT_TRUE(media_calls.empty());
  sid_player_mode = 1;
  logged.clear();
  EXPECT_EQ(cmdline_check_psid(), -1);
  EXPECT_EQ(logged, (std::vector<std::string>{"`song.txt' is not a valid PSID file."}));
  cmdline_attach_images();
  // The single entry comes from the check above. In this mode attaching skips even the disk
  // requested with -8.
  EXPECT_EQ(media_calls, (std::vector<std::string>{"psid song.txt"}));
  // Without this, song.txt would still be the autostart name and tune.sid would be refused as an
  // extra argument.
  cmdline_attach_requests_clear();
  ASSERT_EQ(parse_and_check({"tune.sid"}, &out), 0);
  EXPECT_EQ(cmdline_check_psid(), 0);
}

}  // namespace
