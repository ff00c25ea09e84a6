// LOAD, SAVE, VERIFY and the error channel from BASIC, with the real ROMs and the Kernal
// serial traps: disks made by the image layer or by cbmconvert, a host directory, and a
// unit without a device.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.hpp"
#include "storage/fileio.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "drive/iecbus.hpp"
#include "storage/serial_bus.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

class SerialBusE2E : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
  }
  std::string path(const std::string &name) { return okra_test::scratch_path(name); }
  // A blank image of the type, formatted by the virtual drive.
  std::string new_image(const std::string &name, unsigned int type) {
    const std::string p = path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "TEST,AB", type), 0);
    return p;
  }
  // A program line by line, then its bytes in memory.
  void enter_program() {
    ASSERT_TRUE(type("NEW"));
    enter("10 PRINT\"HELLO FROM DISK\"");
    enter("20 FORI=1TO3:PRINTI;:NEXT");
  }
  // The unit's error channel as BASIC reads it (INPUT# needs a program): code and text.
  std::string error_channel(int unit) {
    EXPECT_TRUE(type("NEW"));
    enter("1 OPEN15," + std::to_string(unit) + ",15:INPUT#15,A,B$,C,D:CLOSE15:PRINTA;B$;C;D");
    EXPECT_TRUE(type("RUN"));
    auto out = output();
    return out.empty() ? "" : out[0];
  }
  std::string st() {
    EXPECT_TRUE(type("PRINT ST"));
    auto out = output();
    return out.empty() ? "" : out[0];
  }
};

// A PRG with its load address, its bytes made up.
bytes_t prg(unsigned int address, size_t length) {
  bytes_t d = {static_cast<uint8_t>(address & 0xff), static_cast<uint8_t>(address >> 8)};
  for (size_t i = 0; i < length; i++) d.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xff));
  return d;
}

TEST_F(SerialBusE2E, DirectoryOfACbmconvertDiskListsFromTheCommandLine) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  ASSERT_TRUE(okra_test::write_bytes(path("alpha.prg"), prg(0xc000, 600)));
  ASSERT_TRUE(okra_test::write_bytes(path("beta.prg"), prg(0x0801, 10)));
  ASSERT_EQ(okra_test::run_cbmconvert(okra_test::scratch_dir(), {"-v0", "-D4", "disk.d64", "-n", "alpha.prg", "beta.prg"}),
            0);
  boot();
  // "okra -8 disk.d64"
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(main_options_register(), 0);
  std::string image = path("disk.d64");
  char *argv[] = {const_cast<char *>("okra"), const_cast<char *>("-8"), image.data()};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  cmdline_attach_images();
  ASSERT_STREQ(attach_image_name_of_unit(8), image.c_str());

  // The listing as the virtual drive gives it, read through the bus client.
  uint8_t *listing = nullptr;
  const long n = serial_client_read_file(8, "$", &listing);
  ASSERT_GT(n, 4);
  ASSERT_TRUE(type("LOAD\"$\",8"));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR $", "LOADING"}));
  EXPECT_EQ(st(), " 64");
  // BASIC keeps the lines (their links are its own): number and text of each.
  const unsigned int basic = 0x0801;
  unsigned int at = 2, ram = basic, lines = 0;
  while (at + 4 <= static_cast<unsigned long>(n) && (listing[at] | listing[at + 1]) != 0) {
    EXPECT_EQ(c64mem_ram[ram + 2], listing[at + 2]);
    EXPECT_EQ(c64mem_ram[ram + 3], listing[at + 3]);
    unsigned int k = 4;
    while (listing[at + k] != 0) {
      ASSERT_EQ(c64mem_ram[ram + k], listing[at + k]) << "line " << lines << " byte " << k;
      k++;
    }
    at += k + 1;
    ram += k + 1;
    lines++;
  }
  EXPECT_EQ(lines, 4u);
  mem_free(listing);
  ASSERT_TRUE(type("LIST"));
  auto out = output();
  ASSERT_EQ(out.size(), 4u) << h::screen_text();
  EXPECT_EQ(out[0].substr(0, 2), "0 ");
  EXPECT_EQ(out[1], "3    \"ALPHA\"            PRG");
  EXPECT_EQ(out[2], "1    \"BETA\"             PRG");
  EXPECT_EQ(out[3], "660 BLOCKS FREE.");
}

TEST_F(SerialBusE2E, LoadCommaOneGoesToTheFilesOwnAddress) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const bytes_t data = prg(0xc000, 600);
  ASSERT_TRUE(okra_test::write_bytes(path("alpha.prg"), data));
  ASSERT_EQ(okra_test::run_cbmconvert(okra_test::scratch_dir(), {"-v0", "-D4", "disk.d64", "-n", "alpha.prg"}), 0);
  boot();
  ASSERT_EQ(attach_disk(8, path("disk.d64").c_str()), 0);
  ASSERT_TRUE(type("LOAD\"ALPHA\",8,1"));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR ALPHA", "LOADING"}));
  EXPECT_EQ(std::memcmp(c64mem_ram + 0xc000, data.data() + 2, data.size() - 2), 0);
  // The Kernal's end address: one past the last byte.
  EXPECT_EQ(c64mem_ram[0xae] | c64mem_ram[0xaf] << 8, 0xc000 + 600);
  EXPECT_EQ(st(), " 64");
  // The end of BASIC now lies behind the loaded bytes.
  ASSERT_TRUE(type("NEW"));
  // A name that is not there: BASIC's error, and the drive's on its error channel.
  ASSERT_TRUE(type("LOAD\"GAMMA\",8"));
  EXPECT_NE(h::screen_text().find("?FILE NOT FOUND  ERROR"), std::string::npos) << h::screen_text();
  EXPECT_EQ(error_channel(8), " 62 FILE NOT FOUND 0  0");
}

struct image_kind_t {
  const char *name;
  unsigned int type;
  const char *cbmconvert_ext;
};

TEST_F(SerialBusE2E, SaveLoadAndVerifyRoundTripThroughEveryDiskType) {
  const image_kind_t kinds[] = {{"disk.d64", 1541, "d64"}, {"disk.d71", 1571, "d71"}, {"disk.d81", 1581, "d81"}};
  boot();
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string image = new_image(k.name, k.type);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    enter_program();
    const std::vector<uint8_t> saved = program();
    ASSERT_TRUE(type("SAVE\"PROG\",8"));
    EXPECT_EQ(output(), (std::vector<std::string>{"SAVING PROG"}));
    ASSERT_TRUE(type("NEW"));
    ASSERT_TRUE(type("LOAD\"PROG\",8"));
    EXPECT_EQ(program(), saved);
    ASSERT_TRUE(type("VERIFY\"PROG\",8"));
    EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR PROG", "VERIFYING", "OK"}));
    ASSERT_TRUE(type("RUN"));
    EXPECT_EQ(output()[0], "HELLO FROM DISK");
    EXPECT_EQ(output()[1], " 1  2  3");
    // A changed program no longer verifies.
    enter("30 REM");
    ASSERT_TRUE(type("VERIFY\"PROG\",8"));
    EXPECT_NE(h::screen_text().find("?VERIFY  ERROR"), std::string::npos) << h::screen_text();
    attach_detach_disk(8);
    if (okra_test::have_cbmconvert()) {
      // Another reader finds the same bytes, with the load address of BASIC.
      const std::string out = path(std::string("out_") + k.cbmconvert_ext);
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      ASSERT_EQ(okra_test::run_cbmconvert(out, {"-v0", "-N", "-d", image}), 0);
      bytes_t expected = {0x01, 0x08};
      expected.insert(expected.end(), saved.begin(), saved.end());
      EXPECT_EQ(okra_test::read_bytes(out + "/prog.prg"), expected);
    }
  }
}

TEST_F(SerialBusE2E, HostDirectoryKeepsAProgramInAP00Container) {
  boot();
  enter_program();
  const std::vector<uint8_t> saved = program();
  ASSERT_TRUE(type("SAVE\"MY GAME-2\",8"));
  const bytes_t file = okra_test::read_bytes(path("MY_GAME2.P00"));
  ASSERT_EQ(file.size(), 26 + 2 + saved.size());
  const uint8_t header[26] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0, 'M', 'Y', ' ', 'G', 'A',
                              'M', 'E', '-', '2', 0,   0,   0,   0, 0,   0,   0,   0,   0};
  EXPECT_EQ(std::memcmp(file.data(), header, 26), 0);
  EXPECT_EQ(std::memcmp(file.data() + 28, saved.data(), saved.size()), 0);
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"MY GAME-2\",8"));
  EXPECT_EQ(program(), saved);
  ASSERT_TRUE(type("VERIFY\"MY*\",8"));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR MY*", "VERIFYING", "OK"}));
  ASSERT_TRUE(type("LOAD\"$\",8"));
  ASSERT_TRUE(type("LIST"));
  auto out = output();
  ASSERT_GE(out.size(), 3u) << h::screen_text();
  EXPECT_EQ(out[0].find("0 \""), 0u) << out[0];
  EXPECT_NE(out[0].find("OKRA"), std::string::npos) << out[0];
  bool listed = false;
  for (const auto &l : out) listed = listed || (l.find("\"MY GAME-2\"") != std::string::npos && l.find("PRG") != std::string::npos);
  EXPECT_TRUE(listed) << h::screen_text();
  EXPECT_EQ(out.back(), "0 BLOCKS FREE.");
  if (okra_test::have_cbmconvert()) {
    // Another reader of P00 files (it wants a lower-case suffix) finds the program.
    const std::string out_dir = path("p00out");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_bytes(out_dir + "/copy.p00", file));
    ASSERT_EQ(okra_test::run_cbmconvert(out_dir, {"-v0", "-N", "-p", "copy.p00"}), 0);
    bytes_t expected = {0x01, 0x08};
    expected.insert(expected.end(), saved.begin(), saved.end());
    hostdir_t *d = hostdir_open(out_dir.c_str());
    char *found = fileio_plain_find("my game-2*.prg", d);
    hostdir_close(d);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(okra_test::read_bytes(out_dir + "/" + found), expected);
    mem_free(found);
    // And a container it writes (its name filled up with shifted spaces) loads here.
    const bytes_t theirs_prg = prg(0xc000, 40);
    ASSERT_TRUE(okra_test::write_bytes(out_dir + "/other.prg", theirs_prg));
    ASSERT_EQ(okra_test::run_cbmconvert(okra_test::scratch_dir(), {"-v0", "-P", "-n", "p00out/other.prg"}), 0);
    ASSERT_TRUE(okra_test::file_exists(path("other.p00")));
    ASSERT_TRUE(type("LOAD\"OTHER\",8,1"));
    EXPECT_EQ(std::memcmp(c64mem_ram + 0xc000, theirs_prg.data() + 2, 40), 0) << h::screen_text();
  }
}

TEST_F(SerialBusE2E, UnitWithoutADeviceIsNotPresent) {
  boot();
  ASSERT_TRUE(type("LOAD\"X\",12"));
  EXPECT_NE(h::screen_text().find("?DEVICE NOT PRESENT  ERROR"), std::string::npos) << h::screen_text();
  EXPECT_EQ(st(), "-128");
}

TEST_F(SerialBusE2E, ErrorChannelAndReadOnlyImages) {
  boot();
  const std::string image = new_image("ro.d64", 1541);
  ASSERT_EQ(attach_disk(9, image.c_str()), 0);
  EXPECT_EQ(error_channel(9), " 73 VIRTUAL DRIVE EMULATION V2.2 0  0");
  // Changing the setting detaches and attaches the image again, read-only now.
  ASSERT_EQ(resource_assign_int("AttachDevice9Readonly", 1), 0);
  ASSERT_STREQ(attach_image_name_of_unit(9), image.c_str());
  enter_program();
  ASSERT_TRUE(type("SAVE\"PROG\",9"));
  EXPECT_EQ(error_channel(9), " 26 WRITE PROTECT ON 0  0");
  // The host directory's banner, and a command on its error channel.
  EXPECT_EQ(error_channel(8), " 73 OKRA FS DRIVER V2.0 0  0");
  ASSERT_TRUE(type("OPEN15,8,15,\"MD:SUB\":CLOSE15"));
  EXPECT_EQ(error_channel(8), " 0 OK 0  0");
  struct stat st_sub;
  EXPECT_EQ(stat(path("sub").c_str(), &st_sub), 0);
}

}  // namespace

namespace {

// The trap handlers called as the Kernal's routines would reach them, on a started machine.
int eoi_calls = 0, atn_calls = 0;
int fake_read(vdrive_unit_s *, uint8_t *data, unsigned int) {
  *data = 0x9a;
  return 0x40;
}
int fake_write(vdrive_unit_s *, uint8_t, unsigned int) { return 0; }
int fake_open(vdrive_unit_s *, const uint8_t *, unsigned int, unsigned int, cbmdisk_open_request_s *) { return 0; }
int fake_close(vdrive_unit_s *, unsigned int) { return 0; }

class SerialTraps : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
    h::run_cycles(1000);  // through the reset, which builds the memory map
    serial_devices_init();
    ASSERT_EQ(serial_device_attach(4, "printer", fake_read, fake_write, fake_open, fake_close, nullptr, nullptr), 0);
    ASSERT_EQ(serial_device_attach(9, "disk", fake_read, fake_write, fake_open, fake_close, nullptr, nullptr), 0);
    serial_set_eoi_handler([] { eoi_calls++; });
    serial_set_atn_handler([] { atn_calls++; });
    eoi_calls = atn_calls = 0;
    c64mem_store_byte(0x90, 0);
  }
  void TearDown() override {
    serial_set_true_drive(0);
    serial_set_eoi_handler(nullptr);
    serial_set_atn_handler(nullptr);
  }
  static int attention(uint8_t byte) {
    c64mem_store_byte(0x95, byte);
    maincpu_regs.p = MOS6510_FLAG_C | MOS6510_FLAG_I;
    return serial_trap_attention();
  }
};

TEST_F(SerialTraps, TheKernalRoutinesAreReplacedInTheRom) {
  EXPECT_EQ(c64mem_trap_rom_read(0xed24), 0x00);
  EXPECT_EQ(c64mem_trap_rom_read(0xee14), 0x00);
  EXPECT_EQ(c64mem_trap_rom_read(0xed25), 0x97);
}

TEST_F(SerialTraps, ListenToAnEmptyUnitSetsDeviceNotPresent) {
  EXPECT_EQ(attention(0x2c), 1);
  EXPECT_EQ(serial_get_status(), 0x80);
  EXPECT_EQ(maincpu_regs.p & (MOS6510_FLAG_C | MOS6510_FLAG_I), 0);
  EXPECT_EQ(atn_calls, 1);
  c64mem_store_byte(0x90, 0);
  EXPECT_EQ(attention(0x29), 1);
  EXPECT_EQ(attention(0x61), 1);
  EXPECT_EQ(serial_get_status(), 0);
}

TEST_F(SerialTraps, ReceivedLastByteSetsEndOfDataAndLeavesCarryClear) {
  EXPECT_EQ(attention(0x49), 1);
  EXPECT_EQ(attention(0x60), 1);
  maincpu_regs.p = MOS6510_FLAG_C | MOS6510_FLAG_I;
  EXPECT_EQ(serial_trap_receive(), 1);
  EXPECT_EQ(maincpu_regs.a, 0x9a);
  EXPECT_EQ(c64mem_read_byte(0xa4), 0x9a);
  EXPECT_EQ(maincpu_regs.n & 0x80, 0x80);
  EXPECT_NE(maincpu_regs.z, 0);  // not zero
  EXPECT_EQ(maincpu_regs.p & MOS6510_FLAG_C, 0);
  EXPECT_EQ(serial_get_status(), 0x40);
  EXPECT_EQ(eoi_calls, 1);
}

// As in a process that has just read a snapshot taken in the middle of a transfer: the
// traps have seen no LISTEN or TALK, so the transfer is left to the Kernal on the lines,
// with true drives on and off.
TEST_F(SerialTraps, NothingIsServedBeforeAUnitIsAddressed) {
  for (int true_drive : {1, 0}) {
    serial_set_true_drive(true_drive);
    EXPECT_EQ(serial_trap_receive(), 0) << true_drive;
    EXPECT_EQ(serial_trap_send(), 0) << true_drive;
    EXPECT_EQ(serial_trap_ready(), 0) << true_drive;
    EXPECT_EQ(attention(0x60), 0) << true_drive;
    EXPECT_EQ(attention(0x3f), 0) << true_drive;
  }
  // Unit 9 addressed (no true drive there) is served from then on.
  serial_set_true_drive(1);
  EXPECT_EQ(attention(0x49), 1);
  EXPECT_EQ(attention(0x60), 1);
  EXPECT_EQ(serial_trap_receive(), 1);
}

TEST_F(SerialTraps, WithTrueDrivesTheTrapsLeaveTheirUnitsToThem) {
  iec_bus_update_device_status(IEC_BUS_STATUS_DRIVE_TYPE, 9, 1);
  iec_bus_update_device_status(IEC_BUS_STATUS_TRUE_DRIVE, 0, 1);
  serial_set_true_drive(1);
  EXPECT_EQ(attention(0x29), 0);
  EXPECT_EQ(attention(0x61), 0);
  EXPECT_EQ(serial_trap_send(), 0);
  EXPECT_EQ(serial_trap_receive(), 0);
  EXPECT_EQ(attention(0x24), 1);
  EXPECT_EQ(attention(0x67), 1);
  EXPECT_EQ(serial_trap_send(), 1);
  EXPECT_EQ(serial_trap_ready(), 1);
  EXPECT_EQ(maincpu_regs.a, 1);
  // A unit without a true drive is still the virtual drive's.
  EXPECT_EQ(attention(0x28), 1);
  EXPECT_EQ(attention(0x6f), 1);
  // Switched off, every unit is served again.
  iec_bus_update_device_status(IEC_BUS_STATUS_TRUE_DRIVE, 0, 0);
  serial_set_true_drive(0);
  EXPECT_EQ(attention(0x29), 1);
}

}  // namespace
