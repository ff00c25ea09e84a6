// IEEE-488 bus lines: wired-AND sources, the data drivers and which changes raise events.
#include "core/bus/ieee488.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bus callbacks take no user pointer, so what they hear is collected in file-level variables,
// which SetUp empties before each test.
std::vector<int> events;
std::vector<int> drive_atn;
int catch_ups;

void record_event(int e) { events.push_back(e); }
void record_drive_atn(int level) { drive_atn.push_back(level); }
void count_catch_up(cpu_clock_t) { catch_ups++; }

// One device that hears everything the bus tells.
constexpr ieee488_bus_device_t recorder = {.kind = BUS_DEVICE_TRAP,
                                           .source = 0,
                                           .line_event = record_event,
                                           .atn_edge = record_drive_atn,
                                           .catch_up = count_catch_up};

// The bus is global state that outlives a test, so every test starts by putting the lines back to
// idle and switching the traps on, then attaches the recorder. The logs are emptied before the
// attach.
class Ieee488Lines : public ::testing::Test {
 protected:
  void SetUp() override {
    ieee488_bus_lines_init();
    ieee488_set_traps_enabled(1);
    events.clear();
    drive_atn.clear();
    catch_ups = 0;
    ASSERT_EQ(ieee488_bus_attach(&recorder), 0);
  }
  // Two tests have already detached the recorder themselves, so this call also runs for a record
  // that is no longer attached.
  void TearDown() override { ieee488_bus_detach(&recorder); }
};

TEST_F(Ieee488Lines, StartReleasedWithEveryDriverIdle) {
  // Each line variable is a mask of the sources holding that line low. The OR is 0 only if nobody
  // holds any of the five.
  EXPECT_EQ(ieee488_atn | ieee488_dav | ieee488_nrfd | ieee488_ndac | ieee488_eoi, 0);
  EXPECT_EQ(ieee488_bus, 0xff);
}

// Each handshake line: a second source adds no event, the first release keeps the line
// low, the last release raises the high event.
TEST_F(Ieee488Lines, EventsOnlyOnTheFirstAssertAndTheLastRelease) {
  // The set functions take the source bit to add, while the clr functions take a mask of the
  // sources to keep, hence the complements below.
  struct line_case {
    void (*set)(uint8_t);
    void (*clr)(uint8_t);
    uint8_t *line;
    int low, high;
  };
  const line_case cases[] = {
      {set_dav, clr_dav, &ieee488_dav, IEEE488_DAV_LOW, IEEE488_DAV_HIGH},
      {set_nrfd, clr_nrfd, &ieee488_nrfd, IEEE488_NRFD_LOW, IEEE488_NRFD_HIGH},
      {set_ndac, clr_ndac, &ieee488_ndac, IEEE488_NDAC_LOW, IEEE488_NDAC_HIGH},
      {set_atn, clr_atn, &ieee488_atn, IEEE488_ATN_LOW, IEEE488_ATN_HIGH},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.low);
    events.clear();
    c.set(IEEE488_SOURCE_CPU);
    c.set(IEEE488_SOURCE_DRIVE0);
    EXPECT_EQ(*c.line, IEEE488_SOURCE_CPU | IEEE488_SOURCE_DRIVE0);
    c.clr(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    EXPECT_EQ(*c.line, IEEE488_SOURCE_DRIVE0);
    // The CPU bit is already gone, so the mask changes nothing and DRIVE0 still holds the line. An
    // event raised here would show up as an extra entry in the final comparison.
    c.clr(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));  // not holding it: nothing happens
    c.clr(static_cast<uint8_t>(~IEEE488_SOURCE_DRIVE0));
    EXPECT_EQ(*c.line, 0);
    EXPECT_EQ(events, (std::vector<int>{c.low, c.high}));
  }
  // ATN edges also reach the drives, in the same order.
  EXPECT_EQ(drive_atn, (std::vector<int>{1, 0}));
}

TEST_F(Ieee488Lines, EoiNeverRaisesAnEvent) {
  set_eoi(IEEE488_SOURCE_TRAP);
  EXPECT_EQ(ieee488_eoi, IEEE488_SOURCE_TRAP);
  clr_eoi(static_cast<uint8_t>(~IEEE488_SOURCE_TRAP));
  EXPECT_EQ(ieee488_eoi, 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(Ieee488Lines, TrapSwitchOffStopsEventsButNotTheDrivesAtn) {
  // The switch gates only the line events: the line masks still change, and ATN edges still go out
  // through atn_edge.
  ieee488_set_traps_enabled(0);
  set_dav(IEEE488_SOURCE_CPU);
  set_atn(IEEE488_SOURCE_CPU);
  clr_atn(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  EXPECT_EQ(ieee488_dav, IEEE488_SOURCE_CPU);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(drive_atn, (std::vector<int>{1, 0}));
}

TEST_F(Ieee488Lines, QuietAtnTellsNobody) {
  set_atn_quiet(IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_atn, IEEE488_SOURCE_CPU);
  clr_atn_quiet(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  EXPECT_EQ(ieee488_atn, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(drive_atn.empty());
}

TEST_F(Ieee488Lines, ComputerAtnRunsTheDrivesFirst) {
  // The check runs inside the event itself: the event just recorded must already have its
  // catch-up, so the counts are 1 and 1 on the assert, then 2 and 2 on the release. A catch-up
  // made after the event would leave the count one short.
  static constexpr ieee488_bus_device_t checking = {.kind = BUS_DEVICE_TRAP,
                                                    .source = 0,
                                                    .line_event =
                                                        [](int e) {
                                                          record_event(e);
                                                          EXPECT_EQ(catch_ups, static_cast<int>(events.size()));
                                                        },
                                                    .atn_edge = record_drive_atn,
                                                    .catch_up = count_catch_up};
  // Both records write to the same logs and counter, so the recorder leaves before this one joins.
  ieee488_bus_detach(&recorder);
  ASSERT_EQ(ieee488_bus_attach(&checking), 0);
  ieee488_cpu_write_atn(1, 0);
  EXPECT_EQ(ieee488_atn, IEEE488_SOURCE_CPU);
  EXPECT_EQ(events, std::vector<int>{IEEE488_ATN_LOW});
  ieee488_cpu_write_atn(0, 0);
  EXPECT_EQ(ieee488_atn, 0);
  EXPECT_EQ(events, (std::vector<int>{IEEE488_ATN_LOW, IEEE488_ATN_HIGH}));
}

TEST_F(Ieee488Lines, BusIsTheAndOfTheFourDrivers) {
  // Data lines are active low: byte 0x41 is driven as 0xbe. With the first drive at 0xf0 the bus
  // then reads 0xbe & 0xf0 = 0xb0.
  cpu_set_bus(static_cast<uint8_t>(~0x41));
  EXPECT_EQ(static_cast<uint8_t>(~ieee488_bus), 0x41);
  drv0_set_bus(0xf0);
  EXPECT_EQ(ieee488_bus, 0xbe & 0xf0);
  // An idle driver holds 0xff, which leaves the AND unchanged. Releasing these two first means the
  // next result comes from the other pair alone: 0x0f & 0xfe = 0x0e.
  cpu_set_bus(0xff);
  drv0_set_bus(0xff);
  emu_set_bus(0x0f);
  drv1_set_bus(0xfe);
  EXPECT_EQ(ieee488_bus, 0x0e);
  emu_set_bus(0xff);
  drv1_set_bus(0xff);
  EXPECT_EQ(ieee488_bus, 0xff);
}

// Unit 8 has the first drive's driver and source; units 9-11 share the second's.
TEST_F(Ieee488Lines, DriveUnitsHaveTheirSourceBits) {
  // The index counts from unit 8, so 0 is unit 8 and 3 is unit 11. Every pass must release all it
  // asserted, because the next one compares the masks for equality with a single source bit.
  for (int unit = 0; unit < 4; unit++) {
    SCOPED_TRACE(unit);
    ieee488_drive_lines_t lines{};
    ieee488_drive_lines_fill(&lines, unit);
    const uint8_t source = unit == 0 ? IEEE488_SOURCE_DRIVE0 : IEEE488_SOURCE_DRIVE1;
    lines.eoi(1);
    lines.dav(1);
    lines.ndac(1);
    lines.nrfd(1);
    lines.bus(0x5a);
    EXPECT_EQ(ieee488_eoi, source);
    EXPECT_EQ(ieee488_dav, source);
    EXPECT_EQ(ieee488_ndac, source);
    EXPECT_EQ(ieee488_nrfd, source);
    EXPECT_EQ(unit == 0 ? ieee488_bus_drv0 : ieee488_bus_drv1, 0x5a);
    EXPECT_EQ(ieee488_bus, 0x5a);
    lines.eoi(0);
    lines.dav(0);
    lines.ndac(0);
    lines.nrfd(0);
    lines.bus(0xff);
    EXPECT_EQ(ieee488_eoi | ieee488_dav | ieee488_ndac | ieee488_nrfd, 0);
  }
}

}  // namespace

// The trap device and the drives as devices of their own: the trap device takes the line
// events (with the switch on) before any drive hears the ATN edge, whatever order they
// joined in; every device is caught up; a source bit is one device's; a device that left
// hears nothing.
TEST_F(Ieee488Lines, EachDeviceKindHearsWhatIsItsOwn) {
  // Lambdas without captures can become plain function pointers but cannot see the local log, so
  // they reach it through this static pointer. It points at a local, so these devices must be
  // detached before the test returns.
  static std::vector<std::string> *heard;
  std::vector<std::string> log;
  heard = &log;
  static constexpr ieee488_bus_device_t drives = {
      .kind = BUS_DEVICE_TRUE_DRIVE,
      .source = IEEE488_SOURCE_DRIVE0 | IEEE488_SOURCE_DRIVE1,
      .line_event = nullptr,
      .atn_edge = [](int level) { heard->push_back("drives atn " + std::to_string(level)); },
      .catch_up = [](cpu_clock_t) { heard->push_back("drives run"); }};
  static constexpr ieee488_bus_device_t trap = {
      .kind = BUS_DEVICE_TRAP,
      .source = IEEE488_SOURCE_TRAP,
      .line_event = [](int e) { heard->push_back("trap event " + std::to_string(e)); },
      .atn_edge = nullptr,
      .catch_up = nullptr};
  static constexpr ieee488_bus_device_t second_trap = {
      .kind = BUS_DEVICE_TRAP, .source = IEEE488_SOURCE_TRAP, .line_event = nullptr, .atn_edge = nullptr, .catch_up = nullptr};
  ieee488_bus_detach(&recorder);
  // The drives join first on purpose, so hearing the trap device first below cannot be the result
  // of joining order.
  ASSERT_EQ(ieee488_bus_attach(&drives), 0);
  ASSERT_EQ(ieee488_bus_attach(&trap), 0);
  // Attaching the same record again succeeds although its source bit is in use; only a different
  // record with that bit is refused.
  ASSERT_EQ(ieee488_bus_attach(&trap), 0) << "already there";
  EXPECT_EQ(ieee488_bus_attach(&second_trap), -1) << "the trap's source bit is taken";
  ieee488_cpu_write_atn(1, 0);
  set_dav(IEEE488_SOURCE_CPU);
  // The ATN write yields the first three entries: catch-up, trap event, drive edge. Setting DAV
  // directly adds only its event, with no catch-up.
  EXPECT_EQ(log, (std::vector<std::string>{"drives run", "trap event 0", "drives atn 1", "trap event 2"}));
  log.clear();
  ieee488_set_traps_enabled(0);
  // With the switch off, releasing DAV leaves no entry at all, so both expected entries come from
  // the ATN write.
  clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  ieee488_cpu_write_atn(0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"drives run", "drives atn 0"}));
  log.clear();
  // The traps are switched on again so that the silence below can only come from the devices
  // having left.
  ieee488_set_traps_enabled(1);
  ieee488_bus_detach(&drives);
  ieee488_bus_detach(&trap);
  ieee488_cpu_write_atn(1, 0);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(ieee488_bus_attach(&second_trap), 0) << "the source bit is free again";
  ieee488_bus_detach(&second_trap);
}
