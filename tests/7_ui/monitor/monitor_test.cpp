// The monitor's core: addresses and ranges, labels, number conversion, banks, entering
// and leaving with the prompt, the repeated last command and the end of input.
#include "monitor/monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/monitor_support.hpp"

namespace {

using okra_test::monitor_session;

TEST(MonitorAddresses, SpansAndRangesWrapThroughTheTopOfMemory) {
  // Both ends count: 16 addresses from $fff0 to $ffff and 16 from $0000 to $000f make 32.
  EXPECT_EQ(mon_addr_span(0xfff0, 0x000f), 32);
  EXPECT_EQ(mon_addr_span(0x1000, 0x1000), 1);
  EXPECT_TRUE(mon_addr_in_range(0xfff0, 0x000f, 0x0005));
  EXPECT_FALSE(mon_addr_in_range(0xfff0, 0x000f, 0x8000));
  // Without an end address the range is the start address alone.
  EXPECT_TRUE(mon_addr_in_range(0x1000, MON_NO_ADDRESS, 0x1000));
  EXPECT_FALSE(mon_addr_in_range(0x1000, MON_NO_ADDRESS, 0x1001));
  uint32_t a = 0xfffe;
  // 0xfffe + 3 is 0x10001, of which the 16-bit address keeps 1.
  EXPECT_EQ(mon_addr_advance(&a, 3), 1);
  EXPECT_EQ(a, 1u);
  // Drive units count from 0 and their spaces from 2, so unit 3 pairs with space 5. Unit 4 is past
  // the last drive and gives 0; space 1 belongs to no drive and gives -1.
  EXPECT_EQ(mon_unit_to_space(0), 2);
  EXPECT_EQ(mon_unit_to_space(4), 0);
  EXPECT_EQ(mon_space_to_unit(5), 3);
  EXPECT_EQ(mon_space_to_unit(1), -1);
}

TEST(MonitorAddresses, RangeEndTakesTheStartsSpaceAndDefaultsFillMissingParts) {
  monitor_session s;
  uint32_t start = mon_addr_make(MON_SPACE_DISK8, 0x1000), end = 0x1010;
  // The end carries no space of its own and takes that of the start. The length includes both
  // ends: $1000 to $1010 is 0x11.
  EXPECT_EQ(mon_evaluate_address_range(&start, &end, false, 5), 0x11);
  EXPECT_EQ(mon_addr_space(end), MON_SPACE_DISK8);
  start = 0x2000;
  end = MON_NO_ADDRESS;
  // With the end missing, the result is the default passed in, and the end is set to start + 5.
  // The start had no space either and gets the default one, 1.
  EXPECT_EQ(mon_evaluate_address_range(&start, &end, false, 5), 5);
  EXPECT_EQ(start, mon_addr_make(1, 0x2000));
  EXPECT_EQ(end, mon_addr_make(1, 0x2005));
  start = mon_addr_make(2, 0x1000);
  end = mon_addr_make(3, 0x1000);
  // Two ends in different spaces form no range, which is reported as -1.
  EXPECT_EQ(mon_evaluate_address_range(&start, &end, true, 5), -1);
}

TEST(MonitorConvert, PrintsDecimalHexOctalAndBinary) {
  monitor_session s;
  // The widths grow in steps. Hex has two or four digits, octal a leading 0 and then three or six,
  // and binary is filled up to a multiple of four: 256 needs nine bits and prints twelve.
  EXPECT_EQ(s.line("~ ff"), "+255\n$ff\n0377\n11111111\n");
  EXPECT_EQ(s.line("~ 1000"), "+4096\n$1000\n0010000\n00010000 00000000\n");
  EXPECT_EQ(s.line("~ 100"), "+256\n$0100\n0400\n0001 00000000\n");
}

TEST(MonitorLabels, AddChangeRemoveAndReservedName) {
  monitor_session s;
  EXPECT_EQ(s.line("al 1000 .x"), "");
  EXPECT_EQ(s.line("al 2000 .x"), "Changing address of label .x from $1000 to $2000\n");
  // Space 0 stands for the default space, here 1, where the label was added.
  EXPECT_EQ(mon_label_address_of(0, ".x"), 0x2000);
  EXPECT_EQ(mon_label_name_at(1, 0x1000), nullptr);
  // Two names may share an address; the warning does not stop the add, and the listing below shows
  // the newer name first.
  EXPECT_EQ(s.line("al 2000 .y"), "Warning: label(s) for address $2000 already exist.\n");
  EXPECT_EQ(s.line("al 3000 .PC"), "Error: .PC is a reserved label.\n");
  EXPECT_EQ(s.line("shl"), "$2000 .y\n$2000 .x\n");
  EXPECT_EQ(s.line("dl .y"), "");
  EXPECT_EQ(s.line("shl"), "$2000 .x\n");
  EXPECT_EQ(s.line("dl .nothing"), "Symbol .nothing not found.\n");
  okra_test::mon_regs.pc = 0x1234;
  // The reserved name is no table entry: it answers with the current program counter.
  EXPECT_EQ(mon_label_address_of(0, ".PC"), 0x1234);
  // Labels of another space stay apart.
  EXPECT_EQ(s.line("al 8:0500 .x"), "");
  EXPECT_EQ(mon_label_address_of(2, ".x"), 0x0500);
  EXPECT_EQ(mon_label_address_of(1, ".x"), 0x2000);
}

TEST(MonitorLabels, RemovingTheNewestLeavesTheOthersInPlace) {
  monitor_session s;
  s.line("al 1000 .a");
  s.line("al 1100 .b");
  s.line("al 1200 .c");
  // The newest label heads the list, so this removal replaces the head itself, while the older
  // entries must still be found by name and by address.
  s.line("dl .c");
  EXPECT_EQ(mon_label_address_of(0, ".a"), 0x1000);
  EXPECT_EQ(mon_label_address_of(0, ".b"), 0x1100);
  EXPECT_EQ(mon_label_name_at(1, 0x1100), std::string(".b"));
  EXPECT_EQ(mon_label_address_of(0, ".c"), -1);
}

// The table keeps indexes by name and by location beside its list; whatever the order of
// adds (names added again, at the same or another location) and removes, every lookup
// answers as a search of the list from its newest entry would.
TEST(MonitorLabels, LookupsAgreeWithTheListAfterManyChanges) {
  monitor_session s;
  std::vector<std::pair<uint16_t, std::string>> list;  // newest first
  auto first_named = [&](const std::string &n) {
    return std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.second == n; });
  };
  uint32_t x = 12345;
  // A fixed seed and own generator repeat the same steps on every run, so a failing step can be
  // reproduced. The division drops the low 16 bits, which in such a generator repeat with short
  // periods.
  auto next = [&x](uint32_t n) { return (x = x * 1103515245u + 12345u) / 65536 % n; };
  for (int step = 0; step < 20000; step++) {
    const std::string name = ".n" + std::to_string(next(300));
    if (next(4) == 0) {
      mon_label_remove(1, name.c_str());
      auto it = first_named(name);
      if (it != list.end()) list.erase(it);
    } else {
      // Only 50 locations, $ff00 to $fff5, serve 300 names, so many names share an address and
      // many adds repeat a name.
      const uint16_t loc = static_cast<uint16_t>(0xff00 + next(50) * 5);
      mon_label_add(mon_addr_make(1, loc), name.c_str());
      auto it = first_named(name);
      // Adding a name at a new location replaces its newest entry; at the same location it adds a
      // second one. After adds of .n1 at $ff00 twice and then at $ff05, removing .n1 once brings
      // $ff00 back.
      if (it != list.end() && it->first != loc) list.erase(it);
      list.insert(list.begin(), {loc, name});
    }
    // Comparing all names and locations is the costly part, so it is done at every 97th step only.
    if (step % 97 != 0) continue;
    SCOPED_TRACE(step);
    for (int n = 0; n < 300; n++) {
      const std::string q = ".n" + std::to_string(n);
      auto it = first_named(q);
      ASSERT_EQ(mon_label_address_of(1, q.c_str()), it == list.end() ? -1 : it->first) << q;
    }
    // The counter is wider than 16 bits because a uint16_t could never pass 0xffff and the loop
    // would not end.
    for (unsigned int l = 0xff00; l <= 0xffff; l++) {
      auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.first == l; });
      const char *got = mon_label_name_at(1, static_cast<uint16_t>(l));
      ASSERT_EQ(got ? std::string(got) : "", it == list.end() ? "" : it->second) << l;
    }
  }
  // Drops the messages that the adds and removes printed, so that the listing below is compared
  // alone.
  s.take();
  std::string expect;
  for (const auto &e : list) {
    char line[32];
    std::snprintf(line, sizeof line, "$%04x %s\n", e.first, e.second.c_str());
    expect += line;
  }
  EXPECT_EQ(s.line("shl"), expect);
  mon_labels_clear(1);
  EXPECT_EQ(s.line("shl"), "");
  EXPECT_EQ(mon_label_name_at(1, list.front().first), nullptr);
}

TEST(MonitorBanks, ListSelectAndUnknownName) {
  monitor_session s;
  EXPECT_EQ(s.line("bank"), "Available banks (some may be equivalent to others):\ndefault\tram\trom\t\n");
  EXPECT_EQ(s.line("bank nothing"), "Unknown bank name `nothing'\n");
  // The marker is put into ROM only, so the 42 in the listing proves that the selected bank is the
  // one being read.
  okra_test::mon_rom[0x1000] = 0x42;
  EXPECT_EQ(s.line("bank rom"), "");
  EXPECT_EQ(s.line("m 1000 1000").substr(0, 12), ">C:1000  42 ");
  EXPECT_EQ(s.line("bank 8: rom"), "Banks not available in this memspace\n");
  EXPECT_EQ(s.line("cpu z80"), "Unknown CPU type `z80'\n");
  EXPECT_EQ(s.line("cpu 6502"), "");
}

TEST(MonitorEntry, BannerPromptAndLeaving) {
  monitor_session s;
  // The session starts with its console open. Closing it first makes mon_enter open the console
  // itself, and the last check sees it closed again.
  monitor_window_close();
  okra_test::mon_regs.pc = 0xc000;
  s.type("r\nx\n");
  mon_enter();
  const std::string out = s.take();
  EXPECT_NE(out.find("\n** Monitor 017 005\n(C:$c000) "), std::string::npos) << out;
  EXPECT_NE(out.find(".;c000 00 00 00 ff 00 00 00100000 017 005\n(C:$c000) "), std::string::npos) << out;
  EXPECT_EQ(monitor_window_console(), nullptr);  // closed when left
}

TEST(MonitorEntry, EmptyLineRepeatsTheLastCommandAcrossEntries) {
  monitor_session s;
  EXPECT_EQ(s.line(""), "");  // nothing typed yet
  s.line("p 2");
  EXPECT_EQ(s.line(""), "\t2\n");
  monitor_window_close();
  // The empty line is the first input of the new entry, so the command it repeats has to survive
  // from the lines run before.
  s.type("\nx\n");
  mon_enter();
  EXPECT_NE(s.take().find("\t2\n"), std::string::npos);
}

TEST(MonitorEntry, EndOfInputLeavesTheMonitor) {
  monitor_session s;
  monitor_window_close();
  s.type("");
  mon_enter();
  // End of input leaves without setting the exit request; only the console check below shows that
  // the monitor was left.
  EXPECT_EQ(mon_exit_request(), 0);
  EXPECT_EQ(monitor_window_console(), nullptr);
}

TEST(MonitorEntry, DevicePrefixInPromptAndDriveMessage) {
  monitor_session s;
  EXPECT_EQ(s.line("dev 10:"), "Setting default device to `Disk10'\n");
  EXPECT_EQ(mon_default_space(), 4);
  monitor_window_close();
  // The first prompt is printed before this line runs and therefore still shows device 10.
  // Switching back to the computer keeps the drive from staying the default.
  s.type("dev c:\nx\n");
  mon_enter();
  EXPECT_NE(s.take().find("(10:$0000) "), std::string::npos);
  EXPECT_EQ(mon_check_drive_available(9), 0);
  EXPECT_EQ(mon_check_drive_available(12), 0);
}

TEST(MonitorEntry, QuitEndsTheProgram) {
  // The exit runs in a child process. Status 3 would mean that mon_enter came back after quit, so
  // 0 proves that quit itself ended the program.
  EXPECT_EXIT(
      {
        monitor_session s;
        monitor_window_close();
        s.type("quit\n");
        mon_enter();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
