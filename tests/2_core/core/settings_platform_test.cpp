// The settings registry's platform services: the help layout.
#include "core/settings_platform.hpp"

#include <gtest/gtest.h>

namespace {

// An argument name is printed after the option only if the row has one. "-x" needs an argument but
// has a null name, so it appears alone.
TEST(Platform, CommandLineHelpLayout) {
  const cmdline_option_row_t rows[] = {
      {"-8", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, nullptr, nullptr, nullptr, 0, "<name>",
       "Attach <name> as a disk image in drive #8"},
      {"+warp", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "WarpMode", 0, nullptr,
       "Disable warp mode"},
      {"-x", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "X", 0, nullptr, "No name"},
  };
  testing::internal::CaptureStdout();
  // The number of rows is passed in, as the table has no closing row. Captured output is compared
  // whole, including the empty line at each end.
  settings_print_cmdline_help(3, rows);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nAvailable command-line options:\n"
            "-8 <name>\n\tAttach <name> as a disk image in drive #8\n"
            "+warp\n\tDisable warp mode\n"
            "-x\n\tNo name\n"
            "\n");
}

}  // namespace
