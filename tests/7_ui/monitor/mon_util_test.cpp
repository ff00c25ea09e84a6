// The output buffer: output made while the console is closed waits and comes out in order
// before the next direct output; more than the buffer holds gives up the oldest part.
#include <gtest/gtest.h>

#include "support/monitor_support.hpp"

namespace {

using okra_test::monitor_session;

TEST(MonitorOutput, BufferedWhileClosedAndShownBeforeTheNextOutput) {
  monitor_session s;
  monitor_window_close();
  mon_printf("first ");
  mon_printf("second ");
  EXPECT_EQ(s.take(), "");
  monitor_window_open();
  mon_printf("third\n");
  EXPECT_EQ(s.take(), "first second third\n");
}

TEST(MonitorOutput, OverflowGivesUpTheOldestText) {
  monitor_session s;
  monitor_window_close();
  const std::string block(4000, 'a');
  mon_printf("%s", block.c_str());
  mon_printf("%s", block.c_str());
  mon_printf("%s", std::string(4000, 'b').c_str());  // would pass 10,000: the buffer is given up
  EXPECT_EQ(s.take(), "");
  monitor_window_open();
  mon_buffer_flush();
  EXPECT_EQ(s.take(), std::string(4000, 'b'));
  monitor_window_close();
  mon_printf("%s", std::string(10001, 'c').c_str());  // longer than the whole buffer: dropped
  mon_printf("%s", "d");
  monitor_window_open();
  mon_buffer_flush();
  EXPECT_EQ(s.take(), "d");
}

TEST(MonitorOutput, PendingCommandComesFirst) {
  monitor_session s;
  s.type("p 1\n");
  mon_set_command("p 2");
  EXPECT_EQ(s.take(), "p 2\n");
  char *line = mon_get_input("> ");
  EXPECT_STREQ(line, "p 2");
  mem_free(line);
  line = mon_get_input("> ");
  EXPECT_STREQ(line, "p 1");
  mem_free(line);
  EXPECT_EQ(s.take(), "> ");
}

}  // namespace
