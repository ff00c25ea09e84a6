#include "platform/host/console.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
