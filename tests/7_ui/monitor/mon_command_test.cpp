// The command table and help: lookup by name, abbreviation and abbreviation prefix, the
// general listing two to a line, and the entry of one command.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/monitor_support.hpp"

namespace {

using okra_test::monitor_session;

TEST(MonitorCommandTable, Lookup) {
  unsigned long prefix = 99;
  const mon_command_entry_t *t = mon_command_table();
  EXPECT_STREQ(t[mon_command_lookup("M", 1, &prefix)].name, "mem");
  EXPECT_EQ(prefix, 0u);
  EXPECT_STREQ(t[mon_command_lookup("disass", 6, &prefix)].name, "disass");
  EXPECT_STREQ(t[mon_command_lookup("del5", 4, &prefix)].name, "delete");
  EXPECT_EQ(prefix, 3u);
  EXPECT_EQ(mon_command_lookup("qqq", 3, &prefix), -1);
  int rows = 0;
  while (t[rows].token != -1) rows++;
  EXPECT_EQ(rows + 1, 59);
}

TEST(MonitorHelp, ListingAndEntries) {
  monitor_session s;
  const std::string all = s.line("help");
  ASSERT_EQ(all.rfind("\nAvailable commands are:\n\n", 0), 0u);
  EXPECT_NE(all.find("~                                       >\n"), std::string::npos) << all;
  EXPECT_NE(all.find("add_label (al)                          bank\n"), std::string::npos);
  // 57 commands, two to a line except where a line had to end early.
  int names = 0;
  for (const mon_command_entry_t *e = mon_command_table() + 1; e->token != -1; e++) {
    EXPECT_NE(all.find(e->name), std::string::npos) << e->name;
    names++;
  }
  EXPECT_EQ(names, 57);
  EXPECT_EQ(s.line("help m"),
            "\nSyntax: mem [<data_type>] [<address_opt_range>]\nAbbreviation: m\n\nDisplay the contents of memory.  If "
            "no datatype is given, the default\nis used.  If only one address is specified, the length of data\n"
            "displayed is based on the datatype.  If no addresses are given, the\n'dot' address is used.\n\n");
  EXPECT_EQ(s.line("help me"), "Command `me' unknown.\n");
  EXPECT_EQ(s.line("help m  "), "Command `m  ' unknown.\n");
  EXPECT_EQ(s.line("? x"), "\nSyntax: exit \nAbbreviation: x\n\nLeave the monitor and return to execution.\n\n");
}

}  // namespace
