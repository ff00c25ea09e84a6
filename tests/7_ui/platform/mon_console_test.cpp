// The monitor's console on the terminal: line ends removed, over-long lines refused as a
// whole (never split into a second command), the end of input, and printing while closed.
#include "platform/mon_console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/lib.hpp"

namespace {

struct streams {
  std::string input;
  FILE *in = nullptr;
  FILE *out = nullptr;
  char *buf = nullptr;
  size_t len = 0;
  explicit streams(const std::string &text) : input(text) {
    in = fmemopen(input.data(), input.size(), "r");
    out = open_memstream(&buf, &len);
    doscon_set_streams(in, out);
  }
  ~streams() {
    doscon_set_streams(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    std::free(buf);
  }
  std::string output() {
    std::fflush(out);
    return std::string(buf, len);
  }
};

std::string read(const char *prompt) {
  char *l = monitor_window_read(prompt);
  std::string s = l ? l : "<end>";
  mem_free(l);
  return s;
}

TEST(MonitorConsole, LinesArriveWithoutTheirEnds) {
  streams s("m 0400 0407\r\n\r\n" + std::string(1023, 'y') + "\n" + std::string(1500, 'x') + "\nlast");
  ASSERT_NE(monitor_window_open(), nullptr);
  EXPECT_EQ(monitor_window_console()->columns, 80);
  EXPECT_EQ(read("(C:$0000) "), "m 0400 0407");
  EXPECT_EQ(read(""), "");
  EXPECT_EQ(read(""), std::string(1023, 'y'));
  EXPECT_EQ(read(""), "last");  // the 1500-character line is refused whole
  EXPECT_EQ(read(""), "<end>");
  monitor_window_close();
  EXPECT_NE(s.output().find("(C:$0000) "), std::string::npos);
  EXPECT_NE(s.output().find("Line longer than 1023 characters refused.\n"), std::string::npos);
}

TEST(MonitorConsole, PrintingWithoutAnOpenConsoleDoesNothing) {
  streams s("");
  EXPECT_EQ(monitor_window_print("lost"), 0);
  EXPECT_EQ(monitor_window_read("> "), nullptr);
  monitor_window_open();
  monitor_window_print("shown");
  monitor_window_close();
  EXPECT_EQ(s.output(), "shown");
}

}  // namespace
