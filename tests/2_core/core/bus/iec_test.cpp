// The serial bus's list of devices with devices of the tests' own: which operations serve
// the computer's port as devices join and leave, the lines of several devices combined,
// every device caught up once per access with the true drives first, and the ATN edges
// and port lines delivered to the device that answers for each number.
#include "core/bus/iec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Port A as the computer writes it (1 pulls the line low); the bus gets the complement.
constexpr uint8_t ATN = 0x08, CLK = 0x10, DATA = 0x20;

std::vector<std::string> calls;

void drives_catch_up(cpu_clock_t) { calls.push_back("drives"); }
void lines_catch_up(cpu_clock_t) { calls.push_back("lines"); }
void edge(unsigned int device, int asserted) { calls.push_back("atn " + std::to_string(device) + "=" + std::to_string(asserted)); }
// A drive that pulls DATA while ATN is asserted and its port's bit 1 is set.
uint8_t ack_lines(unsigned int, uint8_t port, uint8_t atn_released) {
  return static_cast<uint8_t>((port & 0x02) && !atn_released ? 0x40 : 0xc0);
}

constexpr iec_bus_device_t drive = {
    .kind = BUS_DEVICE_TRUE_DRIVE, .lines = ack_lines, .atn_edge = edge, .catch_up = drives_catch_up};
constexpr iec_bus_device_t line_device = {
    .kind = BUS_DEVICE_LINE_LEVEL, .lines = nullptr, .atn_edge = nullptr, .catch_up = lines_catch_up};
constexpr iec_bus_device_t listening_line_device = {
    .kind = BUS_DEVICE_LINE_LEVEL, .lines = nullptr, .atn_edge = edge, .catch_up = lines_catch_up};

class IecBusDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    iec_bus_lines_reset();
    calls.clear();
  }
  void TearDown() override {
    for (unsigned int d = 0; d < 16; d++)
      for (const iec_bus_device_t *r : {&drive, &line_device, &listening_line_device}) iec_bus_detach(d, r);
  }
  static void computer_writes(uint8_t pa) { c64_bus_port.write(static_cast<uint8_t>(~pa), 0); }
  // CLK IN and DATA IN, as port A shows them.
  static uint8_t computer_reads() { return static_cast<uint8_t>(c64_bus_port.read(0) & 0xc0); }
};

TEST_F(IecBusDevices, OperationsFollowTheDevicesAttached) {
  struct step_t {
    const char *what;
    bool attach;
    unsigned int device;
    const iec_bus_device_t *record;
    uint8_t (*read)(cpu_clock_t);
    void (*write)(uint8_t, cpu_clock_t);
    int state8;
  };
  const step_t steps[] = {
      {"a drive at 8", true, 8, &drive, iec_bus_read_unit8, iec_bus_write_unit8, BUS_DEVICE_TRUE_DRIVE},
      {"the same drive again", true, 8, &drive, iec_bus_read_unit8, iec_bus_write_unit8, BUS_DEVICE_TRUE_DRIVE},
      {"a drive at 9 as well", true, 9, &drive, iec_bus_read_all, iec_bus_write_all, BUS_DEVICE_TRUE_DRIVE},
      {"the drive at 8 leaves", false, 8, &drive, iec_bus_read_unit9, iec_bus_write_unit9, BUS_DEVICE_NONE},
      {"a line-level device at 8", true, 8, &line_device, iec_bus_read_all, iec_bus_write_all, BUS_DEVICE_LINE_LEVEL},
      {"a drive under it", true, 8, &drive, iec_bus_read_all, iec_bus_write_all, BUS_DEVICE_LINE_LEVEL},
      {"the line-level device leaves", false, 8, &line_device, iec_bus_read_all, iec_bus_write_all,
       BUS_DEVICE_TRUE_DRIVE},
      {"the drive at 9 leaves", false, 9, &drive, iec_bus_read_unit8, iec_bus_write_unit8, BUS_DEVICE_TRUE_DRIVE},
      {"a device not there leaves", false, 9, &line_device, iec_bus_read_unit8, iec_bus_write_unit8,
       BUS_DEVICE_TRUE_DRIVE},
      {"a device at 12 takes no part", true, 12, &line_device, iec_bus_read_unit8, iec_bus_write_unit8,
       BUS_DEVICE_TRUE_DRIVE},
      {"a line-level device at 4", true, 4, &line_device, iec_bus_read_all, iec_bus_write_all, BUS_DEVICE_TRUE_DRIVE},
      {"another of its kind at 4 takes its place", true, 4, &listening_line_device, iec_bus_read_all,
       iec_bus_write_all, BUS_DEVICE_TRUE_DRIVE},
      {"and leaves", false, 4, &listening_line_device, iec_bus_read_unit8, iec_bus_write_unit8,
       BUS_DEVICE_TRUE_DRIVE},
      {"the last drive leaves", false, 8, &drive, iec_bus_read_none, iec_bus_write_none, BUS_DEVICE_NONE},
  };
  for (const step_t &s : steps) {
    if (s.attach)
      ASSERT_EQ(iec_bus_attach(s.device, s.record), 0) << s.what;
    else
      iec_bus_detach(s.device, s.record);
    EXPECT_EQ(c64_bus_port.read, s.read) << s.what;
    EXPECT_EQ(c64_bus_port.write, s.write) << s.what;
    EXPECT_EQ(iec_bus_device_state(8), s.state8) << s.what;
  }
  EXPECT_EQ(iec_bus_device_state(12), BUS_DEVICE_LINE_LEVEL);
  EXPECT_EQ(iec_bus_attach(16, &drive), -1);
  EXPECT_EQ(iec_bus_device_state(16), BUS_DEVICE_NONE);
  EXPECT_EQ(iec_bus_attach(8, nullptr), -1);
}

TEST_F(IecBusDevices, LinesOfSeveralDevicesAreCombined) {
  ASSERT_EQ(iec_bus_attach(4, &line_device), 0);
  ASSERT_EQ(iec_bus_attach(11, &line_device), 0);
  EXPECT_EQ(computer_reads(), 0xc0);
  iec_bus_set_device_lines(4, 0x80);  // CLK low
  EXPECT_EQ(computer_reads(), 0x80);
  iec_bus_set_device_lines(11, 0x40);  // DATA low
  EXPECT_EQ(computer_reads(), 0x00);
  EXPECT_EQ(iec_bus_read_drive_port() & 0x05, 0x00);
  iec_bus_set_device_lines(4, 0xff);
  EXPECT_EQ(computer_reads(), 0x40);
  // The computer's own CLK joins them; the drives see it too.
  computer_writes(CLK);
  EXPECT_EQ(computer_reads(), 0x00);
  iec_bus_set_device_lines(11, 0xff);
  EXPECT_EQ(computer_reads(), 0x80);
  EXPECT_EQ(iec_bus_read_drive_port(), 0x81) << "CLK low, DATA and ATN high";
  // Lines outside 4-11 reach nobody.
  iec_bus_set_device_lines(12, 0x00);
  EXPECT_EQ(computer_reads(), 0x80);
}

TEST_F(IecBusDevices, EachAccessCatchesEveryDeviceUpOnceTrueDrivesFirst) {
  ASSERT_EQ(iec_bus_attach(4, &line_device), 0);
  ASSERT_EQ(iec_bus_attach(9, &drive), 0);
  ASSERT_EQ(iec_bus_attach(5, &line_device), 0);
  ASSERT_EQ(iec_bus_attach(8, &drive), 0);
  computer_reads();
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "lines"}));
  calls.clear();
  computer_writes(CLK);
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "lines"}));
}

TEST_F(IecBusDevices, AtnEdgesReachTheDeviceAnsweringForEachNumber) {
  ASSERT_EQ(iec_bus_attach(8, &drive), 0);
  ASSERT_EQ(iec_bus_attach(4, &listening_line_device), 0);
  ASSERT_EQ(iec_bus_attach(10, &drive), 0);
  ASSERT_EQ(iec_bus_attach(10, &line_device), 0);  // answers for 10 in the drive's place
  ASSERT_EQ(iec_bus_attach(5, &line_device), 0);   // hears no edges
  c64_bus_lines()->device_port[8] = 0x02;
  computer_writes(ATN);
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "lines", "atn 8=1", "atn 4=1"}));
  EXPECT_EQ(computer_reads(), 0x40) << "the drive at 8 acknowledges ATN";
  calls.clear();
  computer_writes(ATN | DATA);
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "lines"})) << "ATN stood still";
  calls.clear();
  computer_writes(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "lines", "atn 8=0", "atn 4=0"}));
  EXPECT_EQ(computer_reads(), 0xc0);
  // A drive alone at 8 is served by its own operations, with the same word.
  for (unsigned int d : {4u, 5u, 10u})
    for (const iec_bus_device_t *r : {&drive, &line_device, &listening_line_device}) iec_bus_detach(d, r);
  ASSERT_EQ(c64_bus_port.write, iec_bus_write_unit8);
  calls.clear();
  computer_writes(ATN);
  EXPECT_EQ(calls, (std::vector<std::string>{"drives", "atn 8=1"}));
  EXPECT_EQ(computer_reads(), 0x40);
}

}  // namespace
