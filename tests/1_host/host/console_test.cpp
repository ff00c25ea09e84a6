#include "host/console.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.hpp"
#include "support/settings_support.hpp"

namespace {

TEST(PlatformPrintf, UsesTheProgramsOwnFormatter) {
  testing::internal::CaptureStdout();
  int n = platform_printf("Cannot initialize %s resources.\n", "log");
  const char *volatile none = nullptr;
  int m = platform_printf("[%s|%5.2s]", none, "abc");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Cannot initialize log resources.\n[<NULL>|   ab]");
  EXPECT_EQ(n, 33);
  EXPECT_EQ(m, 14);
}

TEST(PlatformConsoleLog, DiscardsLines) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform_log_to_console("Traps: ", "gone"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// platform_open_default_log is exercised end to end by the log's own test, the only
// test program that touches okra.log in the program directory.

// What a library prints on standard error while it is taken aside (ALSA probing for a
// sound card) arrives in the log line by line; afterwards standard error is the
// terminal's again.
TEST(PlatformStderrToLog, LinesGoToTheLogAndStandardErrorComesBack) {
  std::vector<std::string> &lines = okra_test::console_lines();
  testing::internal::CaptureStderr();
  const int token = platform_stderr_to_log_begin();
  ASSERT_GE(token, 0);
  EXPECT_EQ(platform_stderr_to_log_begin(), -1);  // not nested
  std::fprintf(stderr, "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'\n");
  const char raw[] = "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n\nno line end";
  ASSERT_EQ(write(STDERR_FILENO, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
  lines.clear();
  platform_stderr_to_log_end(token);
  EXPECT_EQ(lines, (std::vector<std::string>{"ALSA lib confmisc.c:855:(parse_card) cannot find card '0'",
                                             "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default",
                                             "no line end"}));
  std::fprintf(stderr, "after\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
  platform_stderr_to_log_end(-1);  // a failed begin ends with nothing to do
}

}  // namespace
