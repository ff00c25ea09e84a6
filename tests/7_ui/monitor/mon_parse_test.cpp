// The command parser: expressions, number guesses through the radix, the error codes with
// the caret under the offending token, several commands on a line, and the actions of the
// commands that have no module of their own (print, radix, sidefx, device, exit).
#include <gtest/gtest.h>

#include "support/monitor_support.hpp"

namespace {

using okra_test::monitor_session;

// The error report indents the echoed command by two blanks, hence column + 2: column 3 for `p
// 1+5` puts the caret under the plus sign.
std::string caret(int column) { return std::string(column + 2, ' ') + "^\n"; }

TEST(MonitorParse, Expressions) {
  monitor_session s;
  const struct {
    const char *line, *out;
  } rows[] = {
      {"p 2 + 3 * 4", "\t14\n"},
      {"p 7 / 0", "\t1\n"},
      {"p 10 - 2 - 3", "\t11\n"},
      {"p (2 + 3) * 4", "\t20\n"},
      {"p 1 + 5", "\t6\n"},
      {"p 80000000 / (0 - 1)", "\t-2147483648\n"},
      {"p ffffffff * ffffffff", "\t1\n"},
      {"p 123456789abc", "\t-1\n"},  // too many digits stay large instead of wrapping
  };
  // Numbers are read as hexadecimal here, so `10 - 2 - 3` is 16 - 2 - 3 = 11; grouping from the
  // right would give 17. Dividing by zero yields 1, and the smallest 32-bit value divided by -1
  // stays as it is instead of trapping.
  for (const auto &r : rows) EXPECT_EQ(s.line(r.line), r.out) << r.line;
  s.line("radix D");
  EXPECT_EQ(s.line("p 2 + 3 * 4"), "\t14\n");
  // Each prefix overrides the decimal radix: 16 + 3 + 15 + 9 = 43. The last plus sign is the
  // decimal prefix, not an operator.
  EXPECT_EQ(s.line("p $10 + %11 + &17 + +9"), "\t43\n");
}

TEST(MonitorParse, GuessesFollowTheRadix) {
  monitor_session s;
  const struct {
    const char *radix, *line, *out;
  } rows[] = {
      {"H", "p 10", "\t16\n"}, {"D", "p 10", "\t10\n"}, {"O", "p 10", "\t8\n"},  {"B", "p 10", "\t2\n"},
      {"B", "p 17", "\t15\n"}, {"B", "p 19", "\t19\n"}, {"O", "p 19", "\t19\n"}, {"D", "p 1f", "\t31\n"},
  };
  for (const auto &r : rows) {
    s.line((std::string("radix ") + r.radix).c_str());
    // A number whose digits do not fit the radix is read in the next larger one that takes them:
    // under B, 17 becomes octal 15, and 19, which octal cannot hold either, becomes decimal.
    EXPECT_EQ(s.line(r.line), r.out) << r.radix << " " << r.line;
  }
  EXPECT_EQ(s.line("radix"), "Default radix is Decimal\n");
}

TEST(MonitorParse, ErrorsPointAtTheBadToken) {
  monitor_session s;
  s.line("al 1000 .here");
  const struct {
    const char *line, *message;
    int column;
  } rows[] = {
      {"p 1+5", "Unexpected token:", 3},
      {"qqq", "Bad command:", 0},
      {"x 1", "Unexpected token:", 2},
      {"dev", "Wrong syntax:", 3},
      {"enable $3", "Checkpoint number expected:", 7},
      {"delete $3", "Checkpoint number expected:", 7},
      {"ignore $3", "Checkpoint number expected:", 7},
      {"command 3", "Expecting a string.", 9},
      {"command 3 4", "Unexpected token:", 10},
      {"l foo 0", "Expecting a filename:", 2},
      {"m 10000", "Address too large:", 2},
      {"m 123456789", "Address too large:", 2},
      {"m .nowhere", "Found an undefined label.", 2},
      {"p (1 + 2", "')' expected:", 8},
      {"break 1000 if .A ==", "Compare operation missing an operand:", 19},
      {"break 1000 if (.A == 1", "')' expected:", 22},
      {"r a = 1", "Wrong syntax:", 2},
      {"m H", "Wrong syntax:", 3},
  };
  for (const auto &r : rows) {
    // When something is missing at the end, the column is the length of the line: `p (1 + 2` has
    // eight characters, so the caret stands at column 8, just behind the 2.
    const std::string want = std::string("ERROR -- ") + r.message + "\n  " + r.line + "\n" + caret(r.column);
    EXPECT_EQ(s.line(r.line), want) << r.line;
  }
  EXPECT_EQ(mon_exit_request(), 0);
}

TEST(MonitorParse, TwoCommandsOnALineTheSecondWrong) {
  // The 6 is the length of ` p 2 +` with its leading blank, counted from behind the semicolon.
  monitor_session s;
  // The first runs; the caret counts from the start of the second command.
  EXPECT_EQ(s.line("p 1 ; p 2 +"), "\t1\nERROR -- Wrong syntax:\n  p 1 ; p 2 +\n" + caret(6));
  EXPECT_EQ(s.line("p 1;p 2"), "\t1\n\t2\n");
}

TEST(MonitorParse, ExitEndsTheLineAtOnce) {
  monitor_session s;
  EXPECT_EQ(s.line("x ; p 1"), "");
  EXPECT_EQ(mon_exit_request(), 1);
}

TEST(MonitorParse, SideEffectsAndRadixSettings) {
  monitor_session s;
  EXPECT_EQ(s.line("sfx"), "I/O side effects are disabled\n");
  s.line("sfx on");
  EXPECT_EQ(s.line("sfx"), "I/O side effects are enabled\n");
  s.line("sfx toggle");
  EXPECT_EQ(mon_sidefx(), 0);
  // Nothing in this test sets the radix, so a new session has to start in hexadecimal even after a
  // test that left it decimal.
  EXPECT_EQ(s.line("radix"), "Default radix is Hexadecimal\n");
}

TEST(MonitorParse, RadixDecidesWhereAListingStarts) {
  monitor_session s;
  s.line("radix D");
  EXPECT_EQ(s.line("m 10 20").substr(0, 8), ">C:000a ");
  s.line("radix H");
  EXPECT_EQ(s.line("m 10 20").substr(0, 8), ">C:0010 ");
}

TEST(MonitorParse, CommandWordsAndAbbreviationPrefixes) {
  monitor_session s;
  okra_test::mon_ram[0x1000] = 0x77;
  EXPECT_EQ(s.line("m1000 1000").substr(0, 12), ">C:1000  77 ");
  EXPECT_EQ(s.line("MEM 1000 1000").substr(0, 12), ">C:1000  77 ");
  s.line("break 2000");
  // The number may follow the command word without a blank. The first checkpoint of a session has
  // number 1, and the empty list below shows that it went.
  EXPECT_EQ(s.line("del1"), "");
  EXPECT_EQ(s.line("break"), "No breakpoints are set\n");
}

}  // namespace
