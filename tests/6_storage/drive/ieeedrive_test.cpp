// The IEEE-488 drive family: DOS ROM files that are missing or of the wrong size are
// refused with their messages and leave the drive as it was, ROM peeks and installs by
// type, the controller types' memory map (zero page = stack page, the shared memory's four
// blocks, the RIOT pages) and the 2031's, and a directory request answered over the bus by
// our own DOS: on a 4040 through its RIOTs and the controller's job queue, on a 2031
// through VIA1 and the disk turning under VIA2.
#include "drive/ieeedrive.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chips/riot.hpp"
#include "chips/via.hpp"
#include "drive/drive_unit.hpp"
#include "drive/dualdrive_fdc.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/ieee_drive_support.hpp"

namespace {

using okra_test::ieee_computer_t;
using okra_test::scratch_dir;

int int_setting(const char *name) {
  int v = -12345;
  resource_read_int(name, &v);
  return v;
}

bool log_has(const std::string &text) { return okra_test::log_text().find(text) != std::string::npos; }

class IeeeDrive : public testing::Test {
 protected:
  std::string dir = scratch_dir();
  void TearDown() override { okra_test::stop_ieee_drives(); }
  // Every image of the family, each with its own bytes.
  void write_all_roms() {
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2031", 0xc000, 0x4000, 1));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2040", 0xe000, 0x2000, 2));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos3040", 0xd000, 0x3000, 3));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos4040", 0xd000, 0x3000, 4));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos1001", 0xc000, 0x4000, 5));
  }
};

TEST_F(IeeeDrive, MissingOrMisSizedDosRomsAreRefusedAndChangeNothing) {
  ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos4040", 0xd000, 0x3000));
  // One byte short of a 2031 DOS, an empty 2040 DOS.
  ASSERT_TRUE(okra_test::write_file(dir + "/dos2031", std::string(0x3fff, '\x55')));
  ASSERT_TRUE(okra_test::write_file(dir + "/dos2040", std::string()));
  ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", "4040"}), 0);
  for (const char *text : {"2031 ROM image not found.  Hardware-level 2031 emulation is not available.",
                           "2040 ROM image not found.  Hardware-level 2040 emulation is not available.",
                           "3040 ROM image not found.  Hardware-level 3040 emulation is not available.",
                           "1001 ROM image not found.  Hardware-level 1001/8050/8250 emulation is not available."})
    EXPECT_TRUE(log_has(text)) << text;
  EXPECT_FALSE(log_has("4040 ROM image not found"));
  drive_unit_t *u = drive_units[0];
  ASSERT_EQ(u->drive->type, DRIVE_TYPE_4040);
  const uint8_t rom_byte = u->drive->rom[0x5000];
  for (int type : {2031, 2040, 3040, 1001, 8050, 8250}) {
    EXPECT_LT(resource_assign_int("Drive8Type", type), 0) << type;
    EXPECT_EQ(int_setting("Drive8Type"), 4040);
    EXPECT_EQ(u->drive->type, DRIVE_TYPE_4040);
    EXPECT_EQ(u->drive->rom[0x5000], rom_byte);
  }
  EXPECT_EQ(ieeedrive_rom_available(DRIVE_TYPE_ANY), 0);
  // A new name that cannot be loaded keeps the image there was.
  ASSERT_EQ(resource_assign_string("DosName4040", "no-such-dos"), 0);
  EXPECT_TRUE(log_has("4040 ROM image not found.  Hardware-level 4040 emulation is not available."));
  EXPECT_EQ(ieeedrive_rom_available(DRIVE_TYPE_4040), 0);
  EXPECT_EQ(u->drive->rom[0x5000], rom_byte);
}

TEST_F(IeeeDrive, EveryImageIsPeekedAndInstalledWhereItsTypeHasIt) {
  write_all_roms();
  ASSERT_EQ(okra_test::start_ieee_drives(dir), 0);
  auto image_byte = [](unsigned int offset, unsigned int seed) {
    return offset < 3 ? -1 : static_cast<int>((offset * 7 + seed) & 0xff);
  };
  struct row_t {
    int type;
    uint16_t addr;
    int expected;  // -1: refused
  } rows[] = {
      {2031, 0xc003, image_byte(3, 1)},      {2031, 0x8123, image_byte(0x123, 1)},
      {2040, 0xe100, image_byte(0x100, 2)},  {3040, 0xd010, image_byte(0x10, 3)},
      {3040, 0xf000, image_byte(0x2000, 3)}, {4040, 0xffe0, image_byte(0x2fe0, 4)},
      {3040, 0xcfff, -1},                    {8050, 0xc010, image_byte(0x10, 5)},
      {8250, 0xfff0, image_byte(0x3ff0, 5)}, {1001, 0xd000, image_byte(0x1000, 5)},
      {1541, 0xc000, -1},                    {0, 0xc000, -1},
  };
  for (const row_t &r : rows) {
    uint8_t b = 0;
    const int got = ieeedrive_rom_peek(r.type, r.addr, &b);
    if (r.expected < 0) {
      EXPECT_EQ(got, -1) << r.type << " " << r.addr;
    } else {
      EXPECT_EQ(got, 0) << r.type;
      EXPECT_EQ(b, r.expected) << r.type << " $" << std::hex << r.addr;
    }
  }
  // Installed at $E000, $D000 and $C000 by type; a new 1001 image reaches a running 8050.
  drive_unit_t *u = drive_units[0];
  ASSERT_EQ(resource_assign_int("Drive8Type", 2040), 0);
  EXPECT_EQ(u->memory->read_table[0xe1](u, 0xe100), image_byte(0x100, 2));
  ASSERT_EQ(resource_assign_int("Drive8Type", 3040), 0);
  EXPECT_EQ(u->memory->read_table[0xd0](u, 0xd010), image_byte(0x10, 3));
  ASSERT_EQ(resource_assign_int("Drive8Type", 8050), 0);
  EXPECT_EQ(u->memory->read_table[0xc0](u, 0xc010), image_byte(0x10, 5));
  ASSERT_TRUE(okra_test::write_loop_rom(dir + "/other1001", 0xc000, 0x4000, 9));
  ASSERT_EQ(resource_assign_string("DosName1001", "other1001"), 0);
  EXPECT_EQ(u->memory->read_table[0xc0](u, 0xc010), image_byte(0x10, 9));
}

TEST_F(IeeeDrive, ControllerTypesShareZeroAndStackPageAndSeeTheSharedBlocksFourTimes) {
  write_all_roms();
  ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", "4040"}), 0);
  ieee_computer_t computer;
  computer.run(100);
  drive_unit_t *u = drive_units[0];
  drivecpu_memory_t *m = u->memory;
  // The CPU pushes through its stack page: $01FF is $00FF.
  u->cpu->stack_page[0xff] = 0x5a;
  EXPECT_EQ(m->read_table[0x00](u, 0x00ff), 0x5a);
  m->store_table[0x05](u, 0x0510, 0x33);
  EXPECT_EQ(m->read_table[0x0c](u, 0x0c10), 0x33);
  EXPECT_EQ(m->read_table[0x01](u, 0x0110), 0x33);
  // Four 1 KB blocks at $1000, $2000, $3000, $4000, each seen four times in its 4 KB.
  struct row_t {
    uint16_t addr;
    unsigned int offset;
  } rows[] = {{0x1000, 0x000}, {0x1400, 0x000}, {0x1c00, 0x000}, {0x13ff, 0x3ff}, {0x2000, 0x400},
              {0x2bff, 0x7ff}, {0x3000, 0x800}, {0x4000, 0xc00}, {0x4fff, 0xfff}};
  for (const row_t &r : rows) {
    EXPECT_EQ(ieeedrive_shared_offset(r.addr), r.offset) << std::hex << r.addr;
    m->ram[0x100 + r.offset] = static_cast<uint8_t>(r.addr >> 4);
    EXPECT_EQ(m->read_table[r.addr >> 8](u, r.addr), static_cast<uint8_t>(r.addr >> 4)) << std::hex << r.addr;
  }
  // RIOT1 where address bit 7 is 0, RIOT2 where it is 1, in every register page.
  m->store_table[0x02](u, 0x0201, 0x12);
  m->store_table[0x0e](u, 0x0e83, 0x38);
  EXPECT_EQ(u->riot1->regs[1], 0x12);
  EXPECT_EQ(u->riot2->regs[3], 0x38);
  EXPECT_EQ(m->read_table[0x0a](u, 0x0a21), 0x12);
  // Nothing above the shared memory up to the ROM.
  EXPECT_EQ(m->read_table[0x50](u, 0x5000), 0x50);
  EXPECT_EQ(m->read_table[0xc0](u, 0xc000), 0xc0);
}

TEST_F(IeeeDrive, The2031MapsRamWithMirrorsItsViasAndTheRom) {
  write_all_roms();
  ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", "2031"}), 0);
  ieee_computer_t computer;
  computer.run(100);
  drive_unit_t *u = drive_units[0];
  drivecpu_memory_t *m = u->memory;
  m->store_table[0x01](u, 0x0123, 0x77);
  for (uint16_t a : {0x2123, 0x4123, 0x6123}) EXPECT_EQ(m->read_table[a >> 8](u, a), 0x77) << std::hex << a;
  EXPECT_EQ(u->cpu->stack_page, m->ram + 0x100);
  m->store_table[0x18](u, 0x1803, 0xa5);
  EXPECT_EQ(u->via1_2031->regs[VIA_DDRA], 0xa5);
  m->store_table[0x1c](u, 0x1c02, 0x6f);
  EXPECT_EQ(u->via2->regs[VIA_DDRB], 0x6f);
  EXPECT_EQ(m->read_table[0x08](u, 0x0800), 0x08);
  EXPECT_EQ(m->read_table[0xc0](u, 0xc000), 0x4c);
}

// Names of the used entries in the first directory sector of a D64, written by hand.
void put_directory(const std::string &path, const std::vector<std::string> &names) {
  std::string image = okra_test::read_file(path);
  const size_t sector = (17 * 21 + 1) * 256;
  for (size_t i = 0; i < names.size(); i++) {
    char *e = &image[sector + i * 32];
    e[2] = static_cast<char>(0x82);
    e[3] = 17;
    e[4] = 0;
    for (int k = 0; k < 16; k++) e[5 + k] = static_cast<char>(k < static_cast<int>(names[i].size()) ? names[i][k] : 0xa0);
  }
  ASSERT_TRUE(okra_test::write_file(path, image));
}

// OPEN 2,8,0,"$", then TALK 8 DATA 0 and every byte up to EOI; the name the DOS took is
// checked against its label file. "?" when a step failed.
std::string directory_request(ieee_computer_t &computer, drive_unit_t *u, const std::string &lbl) {
  // LISTEN 8, OPEN channel 0, the name, UNLISTEN.
  EXPECT_TRUE(computer.command({0x28, 0xf0}));
  EXPECT_TRUE(computer.send('$', true));
  EXPECT_TRUE(computer.command({0x3f}));
  EXPECT_EQ(u->memory->ram[okra_test::asm_label(lbl, "namelen")], 1);
  EXPECT_EQ(u->memory->ram[okra_test::asm_label(lbl, "name")], '$');
  // TALK 8, DATA channel 0; then the computer listens until EOI.
  computer.atn(true);
  EXPECT_TRUE(computer.send(0x48));
  EXPECT_TRUE(computer.send(0x60));
  computer.atn(false);
  std::string got;
  bool eoi = false;
  while (!eoi && got.size() < 200) {
    const int b = computer.receive(&eoi);
    if (b < 0) return got + "?";
    got.push_back(static_cast<char>(b));
  }
  computer.release();
  EXPECT_TRUE(computer.command({0x5f}));
  return got;
}

class IeeeDriveDirectory : public IeeeDrive {
 protected:
  std::string lbl;
  drive_unit_t *u = nullptr;
  ieee_computer_t computer;
  // The drive of the type with our DOS and a disk with three files in unit 8.
  void start(const char *type, const char *dos, unsigned int base, unsigned int size) {
    const std::string prg = std::string("ieee_test_") + dos + ".prg";
    ASSERT_TRUE(okra_test::write_dos_rom(dir + "/" + dos, prg, base, size));
    ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", type}), 0);
    lbl = okra_test::asm_path(std::string("ieee_test_") + dos + ".lbl");
    const std::string image = okra_test::scratch_path("dir.d64");
    ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "IEEE,42", 1541), 0);
    put_directory(image, {"FIRST", "SECOND FILE", "SIXTEEN CHARS!!!"});
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    // The trap device stays out: the drive's own DOS answers.
    ieee488_set_traps_enabled(0);
    u = drive_units[0];
  }
  uint8_t atn_count() { return u->memory->ram[okra_test::asm_label(lbl, "atncount")]; }
  // The devices hold NDAC and NRFD until they acknowledge ATN.
  void attention_alone() {
    computer.atn(true);
    EXPECT_NE(ieee488_ndac & IEEE488_SOURCE_DRIVE0, 0);
    EXPECT_NE(ieee488_nrfd & IEEE488_SOURCE_DRIVE0, 0);
    computer.run(100);
    computer.atn(false);
    computer.run(200);
  }
  // Another device number is not answered.
  void other_device_ignored() {
    computer.atn(true);
    EXPECT_TRUE(computer.send(0x49));
    computer.atn(false);
    computer.run(2000);
    EXPECT_EQ(ieee488_dav, 0);
  }
};

TEST_F(IeeeDriveDirectory, A4040RunningOurDosAnswersOverTheBus) {
  start("4040", "dos4040", 0xd000, 0x3000);
  // Start-up: the controller's handshake, then the DOS waits on the bus.
  ASSERT_TRUE(computer.wait([] { return fdc_record(0)->state == FDC_STATE_RUNNING; }, 100000));
  computer.run(20000);
  EXPECT_EQ(ieee488_nrfd, 0);
  EXPECT_EQ(ieee488_ndac, 0);
  attention_alone();
  EXPECT_EQ(directory_request(computer, u, lbl), "FIRST\rSECOND FILE\rSIXTEEN CHARS!!!\r");
  // The controller read track 18 as the DOS asked; both jobs are done.
  EXPECT_EQ(u->memory->ram[0x100 + FDC_JOB_BYTE], FDC_DONE);
  EXPECT_EQ(u->drive->half_track, 36);
  EXPECT_EQ(fdc_record(0)->last_sector, 1);
  // Every ATN assertion reached the DOS as a RIOT2 edge interrupt.
  EXPECT_EQ(atn_count(), 5);
  other_device_ignored();
  EXPECT_EQ(atn_count(), 6);
}

TEST_F(IeeeDriveDirectory, A2031RunningOurDosReadsTheDiskAndAnswersOverTheBus) {
  start("2031", "dos2031", 0xc000, 0x4000);
  computer.run(20000);
  EXPECT_EQ(u->memory->ram[okra_test::asm_label(lbl, "devnum")], 8);
  EXPECT_EQ(ieee488_nrfd, 0);
  EXPECT_EQ(ieee488_ndac, 0);
  attention_alone();
  // The DOS reads sector 1 of track 18 from the turning disk through VIA2.
  EXPECT_EQ(directory_request(computer, u, lbl), "FIRST\rSECOND FILE\rSIXTEEN CHARS!!!\r");
  EXPECT_EQ(u->drive->half_track, 36);
  // Every ATN assertion reached the DOS as a CA1 interrupt.
  EXPECT_EQ(atn_count(), 5);
  other_device_ignored();
  EXPECT_EQ(atn_count(), 6);
}

}  // namespace
