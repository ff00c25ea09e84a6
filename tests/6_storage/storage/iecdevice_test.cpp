// The IEC device line emulation with the real ROMs and the Kernal traps off: the Kernal's
// own serial routines reach the virtual drive bit by bit over the emulated lines
// (directory, LOAD, SAVE, the error channel), a unit that is not addressed stays silent,
// the settings and their options; and a talker's retry after a byte nobody acknowledged.
#include "storage/iecdevice.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.hpp"
#include "core/serial.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "drive/iecbus.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

bytes_t prg(unsigned int address, size_t length) {
  bytes_t d = {static_cast<uint8_t>(address & 0xff), static_cast<uint8_t>(address >> 8)};
  for (size_t i = 0; i < length; i++) d.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xff));
  return d;
}

class IecDevice : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
  }
  std::string path(const std::string &name) { return okra_test::scratch_path(name); }
  // The machine with the Kernal's serial routines unpatched and units on the lines.
  void boot_on_lines(std::initializer_list<int> units) {
    boot();
    ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
    for (int unit : units) ASSERT_EQ(resource_assign_int_fmt("IECDevice%d", 1, unit), 0);
    ASSERT_EQ(c64_bus_port.read, iec_bus_read_all);
  }
  std::string blank(const std::string &name) {
    const std::string p = path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "LINES,42", 1541), 0);
    return p;
  }
};

TEST_F(IecDevice, KernalTalksToTheVirtualDriveOverTheLines) {
  boot_on_lines({8});
  const std::string image = blank("disk.d64");
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  // Nothing goes through a trap: the ROM holds the Kernal's own bytes.
  EXPECT_NE(c64mem_trap_rom_read(0xed24), 0x00);

  ASSERT_TRUE(type("NEW"));
  enter("10 PRINT\"OVER THE LINES\"");
  enter("20 GOTO 10");
  const std::vector<uint8_t> program = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"LINES\",8", 30));
  EXPECT_EQ(output(), (std::vector<std::string>{"SAVING LINES"}));
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"LINES\",8", 30));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR LINES", "LOADING"}));
  EXPECT_EQ(StorageMachine::program(), program);

  ASSERT_TRUE(type("LOAD\"$\",8", 30));
  ASSERT_TRUE(type("LIST"));
  auto out = output();
  ASSERT_EQ(out.size(), 3u) << h::screen_text();
  EXPECT_EQ(out[0], "0 \"LINES           \" 42 2A");
  EXPECT_EQ(out[1], "1    \"LINES\"            PRG");
  EXPECT_EQ(out[2], "663 BLOCKS FREE.");

  // The error channel after a name that is not there.
  ASSERT_TRUE(type("LOAD\"NOTHING\",8", 30));
  EXPECT_NE(h::screen_text().find("?FILE NOT FOUND  ERROR"), std::string::npos) << h::screen_text();
  ASSERT_TRUE(type("NEW"));
  enter("1 OPEN15,8,15:INPUT#15,A,B$,C,D:CLOSE15:PRINTA;B$;C;D");
  ASSERT_TRUE(type("RUN", 30));
  out = output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], " 62 FILE NOT FOUND 0  0");
}

TEST_F(IecDevice, LoadCommaOneOfACbmconvertFileIsByteExact) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const bytes_t data = prg(0xc000, 2000);
  ASSERT_TRUE(okra_test::write_bytes(path("alpha.prg"), data));
  ASSERT_EQ(okra_test::run_cbmconvert(okra_test::scratch_dir(), {"-v0", "-D4", "disk.d64", "-n", "alpha.prg"}), 0);
  boot_on_lines({8});
  ASSERT_EQ(attach_disk(8, path("disk.d64").c_str()), 0);
  ASSERT_TRUE(type("LOAD\"ALPHA\",8,1", 60));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR ALPHA", "LOADING"}));
  EXPECT_EQ(std::memcmp(c64mem_ram + 0xc000, data.data() + 2, data.size() - 2), 0);
  EXPECT_EQ(c64mem_ram[0xae] | c64mem_ram[0xaf] << 8, 0xc000 + 2000);
}

TEST_F(IecDevice, OnlyTheAddressedUnitAnswers) {
  boot_on_lines({8, 9});
  const std::string disk8 = blank("eight.d64");
  const std::string disk9 = path("nine.d64");
  ASSERT_EQ(vdrive_internal_new_image(disk9.c_str(), "NINE,09", 1541), 0);
  ASSERT_EQ(attach_disk(8, disk8.c_str()), 0);
  ASSERT_EQ(attach_disk(9, disk9.c_str()), 0);
  ASSERT_TRUE(type("LOAD\"$\",9", 30));
  ASSERT_TRUE(type("LIST"));
  auto out = output();
  ASSERT_EQ(out.size(), 2u) << h::screen_text();
  EXPECT_EQ(out[0], "0 \"NINE            \" 09 2A");
  // Unit 10 is not on the lines: nobody answers.
  ASSERT_TRUE(type("LOAD\"$\",10", 30));
  EXPECT_NE(h::screen_text().find("?DEVICE NOT PRESENT  ERROR"), std::string::npos) << h::screen_text();
  // Switched off, unit 9 is gone too.
  ASSERT_EQ(resource_assign_int("IECDevice9", 0), 0);
  ASSERT_TRUE(type("LOAD\"$\",9", 30));
  EXPECT_NE(h::screen_text().find("?DEVICE NOT PRESENT  ERROR"), std::string::npos) << h::screen_text();
}

TEST_F(IecDevice, SettingsOptionsAndDelays) {
  boot();
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(iecdevice_options_register(), 0);
  char *argv[] = {const_cast<char *>("okra"), const_cast<char *>("-iecdevice4"), const_cast<char *>("-iecdevice11")};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  EXPECT_TRUE(iecdevice_unit_enabled(4));
  EXPECT_TRUE(iecdevice_unit_enabled(11));
  EXPECT_FALSE(iecdevice_unit_enabled(8));
  EXPECT_EQ(iec_bus_device_state(11), BUS_DEVICE_LINE_LEVEL);
  EXPECT_LT(resource_assign_int("IECDevice7", 1), 0) << "no such unit";
  ASSERT_EQ(resource_assign_int("IECDevice4", 0), 0);
  ASSERT_EQ(resource_assign_int("IECDevice11", 0), 0);
  EXPECT_EQ(iec_bus_device_state(4), BUS_DEVICE_NONE);
  EXPECT_EQ(c64_bus_port.read, iec_bus_read_none);
}

// The line emulation alone, its lines driven by a computer played here step by step with
// the protocol's timing (no ROMs): a talker whose byte is not acknowledged lets go, waits
// and starts the handshake again with the next byte.
class IecDeviceLines : public ::testing::Test {
 protected:
  static inline int reads = 0;
  static int next_byte(struct vdrive_unit_s *, uint8_t *data, unsigned int) {
    static const uint8_t bytes[] = {0x11, 0x22, 0x33};
    *data = bytes[reads % 3];
    return ++reads == 3 ? SERIAL_EOF : SERIAL_OK;
  }
  static int no_write(struct vdrive_unit_s *, uint8_t, unsigned int) { return SERIAL_OK; }
  static int no_open(struct vdrive_unit_s *, const uint8_t *, unsigned int, unsigned int,
                     struct cbmdisk_open_request_s *) {
    return SERIAL_OK;
  }
  static int no_close(struct vdrive_unit_s *, unsigned int) { return SERIAL_OK; }

  void SetUp() override {
    reads = 0;
    serial_devices_init();
    iec_bus_lines_reset();
    ASSERT_EQ(serial_device_attach(8, "test", next_byte, no_write, no_open, no_close, nullptr, nullptr), 0);
    iecdevice_set_clock_rate(1000000);
    iecdevice_init();
    iecdevice_enable_unit(8);
    iec_bus_update_device_status(IEC_BUS_STATUS_LINE_EMULATION, 8, 1);
  }
  void TearDown() override { iec_bus_update_device_status(IEC_BUS_STATUS_LINE_EMULATION, 8, 0); }

  // The computer's outputs (CIA2 port A bits: 0x08 ATN, 0x10 CLK, 0x20 DATA pulled).
  void out(uint8_t pa) {
    clock += 5;
    c64_bus_port.write(static_cast<uint8_t>(~pa), clock);
    pa_ = pa;
  }
  // The lines as the computer reads them, the device run up to now first.
  uint8_t in() {
    clock += 5;
    return c64_bus_port.read(clock);
  }
  void wait_us(int us) {
    for (int t = 0; t < us; t += 5) in();
  }
  bool wait_for(uint8_t mask, uint8_t value, int us = 2000) {
    for (int t = 0; t < us; t += 5)
      if ((in() & mask) == value) return true;
    return false;
  }
  // A byte sent by the computer as talker (CLK held low before), DATA low answered.
  void send(uint8_t byte, uint8_t atn) {
    out(atn);  // CLK released: ready to send
    ASSERT_TRUE(wait_for(0x80, 0x80)) << "listener ready";
    wait_us(20);
    for (int bit = 0; bit < 8; bit++) {
      const uint8_t data = (byte >> bit) & 1 ? 0 : 0x20;
      out(atn | 0x10 | data);
      wait_us(60);
      out(atn | data);
      wait_us(60);
    }
    out(atn | 0x10);
    ASSERT_TRUE(wait_for(0x80, 0x00)) << "byte acknowledged";
  }
  // A byte received by the computer as listener: once the talker releases CLK (ready to
  // send) DATA is released (ready for data), then eight bits are taken at each CLK release.
  int receive() {
    if (!wait_for(0x40, 0x40, 3000)) return -1;
    out(0);
    int byte = 0;
    for (int bit = 0; bit < 8; bit++) {
      if (!wait_for(0x40, 0x00)) return -2;
      if (!wait_for(0x40, 0x40)) return -3;
      if (in() & 0x80) byte |= 1 << bit;
    }
    return byte;
  }

  cpu_clock_t clock = 1000;
  uint8_t pa_ = 0;
};

TEST_F(IecDeviceLines, TalkerWithoutAcknowledgeRetriesWithTheNextByte) {
  EXPECT_EQ(c64_bus_port.read, iec_bus_read_all);
  // TALK 8, secondary 0: the device holds DATA as soon as ATN comes.
  out(0x08 | 0x10);
  EXPECT_TRUE(wait_for(0x80, 0x00, 50)) << "present";
  wait_us(150);
  send(0x48, 0x08);
  send(0x60, 0x08);
  // Turnaround: ATN released, the computer listens (DATA held), the device talks.
  out(0x20);
  ASSERT_TRUE(wait_for(0x40, 0x00, 200)) << "the device takes CLK";
  EXPECT_EQ(receive(), 0x11);
  // The computer does not acknowledge: DATA stays released past the talker's 1000 us.
  ASSERT_TRUE(wait_for(0x40, 0x00)) << "CLK held after the last bit";
  wait_us(1030);
  EXPECT_EQ(in() & 0x40, 0x40) << "the talker let go";
  wait_us(150);
  EXPECT_EQ(in() & 0x40, 0x00) << "and holds CLK again";
  out(0x20);  // the listener answers the new handshake
  wait_us(20);
  // The lost byte is not sent again: the next one comes.
  EXPECT_EQ(receive(), 0x22);
  EXPECT_EQ(reads, 2);
}

}  // namespace
