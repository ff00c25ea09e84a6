// The whole machine with the real C64 ROMs and a true drive running its own DOS ROM, the
// Kernal traps off: the directory lists as the virtual drive lists it, a BASIC program
// saved and loaded again, a blank disk formatted by the DOS with its own BAM, read back
// through the image layer and through cbmconvert, for every drive family and image type.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "drive/drive_unit.hpp"
#include "drive/iecbus.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

struct family_t {
  const char *name;
  int type;
  const char *rom;
  const char *image;      // file name, by its extension the image type
  unsigned int image_type;  // for the virtual drive's blank image
  size_t image_size;
  const char *cbmconvert_format;  // output switch for a disk of this size
  const char *blocks_free;        // after the DOS formatted a blank disk
  const char *dos_type;           // in the header line
};

const family_t families[] = {
    {"1541 D64", DRIVE_TYPE_1541, "dos1541", "disk.d64", 1541, 174848, "-D4", "664 BLOCKS FREE.", "2A"},
    {"1571 D64", DRIVE_TYPE_1571, "dos1571", "disk.d64", 1541, 174848, "-D4", "664 BLOCKS FREE.", "2A"},
    {"1571 D71", DRIVE_TYPE_1571, "dos1571", "disk.d71", 1571, 349696, "-D7", "1328 BLOCKS FREE.", "2A"},
    {"1581 D81", DRIVE_TYPE_1581, "dos1581", "disk.d81", 1581, 819200, "-D8", "3160 BLOCKS FREE.", "3D"},
};

void PrintTo(const family_t &f, std::ostream *os) { *os << f.name; }

class TrueDrive : public okra_test::StorageMachine, public ::testing::WithParamInterface<family_t> {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/" + GetParam().rom);
  }
  std::string path(const std::string &name) { return okra_test::scratch_path(name); }

  // Booted with the DOS ROMs along the path, the traps off, the unit's true drive on.
  void boot_true_drive() {
    boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
    ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
    ASSERT_EQ(resource_assign_int("Drive8Type", GetParam().type), 0);
    ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(drive_units[0]->drive->enabled, 1);
    ASSERT_EQ(c64_bus_port.read, iec_bus_read_unit8);
    // The Kernal runs its own serial routines.
    ASSERT_NE(c64mem_trap_rom_read(0xed24), 0x00);
    // Long enough for the DOS to come up.
    h::run_seconds(5);
  }
  // A disk put in, then a moment until the drive has seen it (the 1571 and 1581 look for
  // a disk change first).
  void insert(const std::string &image) {
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    h::run_seconds(2);
  }
  // A 1571 on this computer starts in 1541 mode (one side): a D71 needs its own mode.
  void double_sided_mode() {
    if (GetParam().image_type != 1571) return;
    EXPECT_TRUE(type("OPEN15,8,15,\"U0>M1\":CLOSE15", 30));
    h::run_seconds(1);
  }
  // The DOS may keep what it wrote in its buffers for a while (the 1581 its track cache).
  static void let_the_drive_finish() { h::run_seconds(3); }
  // The virtual drive again, through the traps.
  void virtual_drive() {
    ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
    ASSERT_EQ(resource_assign_int("VirtualDevices", 1), 0);
  }
  std::vector<std::string> listing() {
    EXPECT_TRUE(type("LOAD\"$\",8", 120));
    EXPECT_EQ(h::screen_text().find("ERROR"), std::string::npos) << h::screen_text();
    EXPECT_TRUE(type("LIST"));
    return output();
  }
  std::string error_channel() {
    EXPECT_TRUE(type("NEW"));
    enter("1 OPEN15,8,15:INPUT#15,A,B$,C,D:CLOSE15:PRINTA;B$;C;D");
    EXPECT_TRUE(type("RUN", 60));
    auto out = output();
    return out.empty() ? "" : out[0];
  }
};

bytes_t prg(unsigned int address, size_t length) {
  bytes_t d = {static_cast<uint8_t>(address & 0xff), static_cast<uint8_t>(address >> 8)};
  for (size_t i = 0; i < length; i++) d.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xff));
  return d;
}

// The disk is written by the virtual drive (its BAM as the DOS keeps it: cbmconvert's D71
// leaves track 53 partly free, which a real 1571 counts and the virtual drive does not).
TEST_P(TrueDrive, DirectoryListsAsTheVirtualDriveListsIt) {
  const family_t &f = GetParam();
  boot_true_drive();
  const std::string image = path(f.image);
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "LISTING,LS", f.image_type), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  for (const auto &[name, size] : {std::pair<std::string, size_t>{"ALPHA", 3000}, {"BETA", 10}}) {
    const bytes_t data = prg(0x0801, size);
    ASSERT_EQ(serial_client_open(8, 1, reinterpret_cast<const uint8_t *>(name.data()), name.size()), 0);
    for (uint8_t b : data) serial_client_write_byte(8, 1, b);
    serial_client_close(8, 1);
  }
  attach_detach_disk(8);
  insert(image);
  double_sided_mode();
  const std::vector<std::string> real = listing();
  ASSERT_EQ(real.size(), 4u) << h::screen_text();
  EXPECT_EQ(real[0].substr(0, 26), std::string("0 \"LISTING         \" LS ") + f.dos_type);
  EXPECT_EQ(real[1], "12   \"ALPHA\"            PRG");
  virtual_drive();
  EXPECT_EQ(listing(), real);
}

TEST_P(TrueDrive, SavedProgramLoadsBackAndReadsThroughTheImageLayer) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const family_t &f = GetParam();
  boot_true_drive();
  const std::string image = path(f.image);
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "TRUE,TD", f.image_type), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  ASSERT_TRUE(type("NEW"));
  enter("10 PRINT\"SAVED BY THE DOS\"");
  enter("20 FORI=1TO3:PRINTI;:NEXT");
  const std::vector<uint8_t> program = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"PROG\",8", 120));
  EXPECT_EQ(error_channel(), " 0 OK 0  0");
  let_the_drive_finish();
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"PROG\",8", 120));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR PROG", "LOADING"}));
  EXPECT_EQ(StorageMachine::program(), program);
  // The changed tracks go back into the image file at the detach.
  attach_detach_disk(8);
  const std::string out = okra_test::scratch_dir() + "/extracted";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(out, {"-v0", "-N", "-d", image}), 0);
  bytes_t expected = {0x01, 0x08};
  expected.insert(expected.end(), program.begin(), program.end());
  EXPECT_EQ(okra_test::read_bytes(out + "/prog.prg"), expected);
  // And the virtual drive loads it from the image file.
  virtual_drive();
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"PROG\",8"));
  EXPECT_EQ(StorageMachine::program(), program);
}

// Switching true drive emulation off hands the disk to the virtual drive as the DOS left
// it: the virtual drive's next SAVE must not take the blocks the DOS just wrote (the 1581
// writes through its controller, not as GCR tracks).
TEST_P(TrueDrive, SwitchedOffTheVirtualDriveTakesTheDiskOverAsTheDosLeftIt) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const family_t &f = GetParam();
  boot_true_drive();
  const std::string image = path(f.image);
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "HANDOVER,HO", f.image_type), 0);
  insert(image);
  ASSERT_TRUE(type("NEW"));
  enter("10 PRINT\"WRITTEN BY THE DOS\"");
  const std::vector<uint8_t> first = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"FIRST\",8", 120));
  EXPECT_EQ(error_channel(), " 0 OK 0  0");
  let_the_drive_finish();
  virtual_drive();
  ASSERT_TRUE(type("NEW"));
  enter("10 PRINT\"WRITTEN BY THE VIRTUAL DRIVE\"");
  enter("20 GOTO 10");
  const std::vector<uint8_t> second = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"SECOND\",8"));
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"FIRST\",8"));
  EXPECT_EQ(StorageMachine::program(), first);
  attach_detach_disk(8);
  const std::string out = okra_test::scratch_dir() + "/extracted";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(out, {"-v0", "-N", "-d", image}), 0);
  for (const auto &[name, bytes] : {std::pair<std::string, const std::vector<uint8_t> *>{"first", &first},
                                    {"second", &second}}) {
    bytes_t expected = {0x01, 0x08};
    expected.insert(expected.end(), bytes->begin(), bytes->end());
    EXPECT_EQ(okra_test::read_bytes(out + "/" + name + ".prg"), expected) << name;
  }
}

TEST_P(TrueDrive, DosFormatsABlankDiskWithItsOwnBam) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const family_t &f = GetParam();
  const std::string image = path(f.image);
  ASSERT_TRUE(okra_test::write_bytes(image, bytes_t(f.image_size, 0)));
  boot_true_drive();
  insert(image);
  double_sided_mode();
  ASSERT_TRUE(type("NEW"));
  enter("1 OPEN15,8,15,\"N:OKRA DISK,OK\":INPUT#15,A,B$,C,D:CLOSE15:PRINTA;B$;C;D");
  ASSERT_TRUE(type("RUN", 300));
  auto out = output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], " 0 OK 0  0");
  std::vector<std::string> real = listing();
  ASSERT_EQ(real.size(), 2u) << h::screen_text();
  EXPECT_EQ(real[0].substr(0, 26), std::string("0 \"OKRA DISK       \" OK ") + f.dos_type);
  EXPECT_EQ(real[1], f.blocks_free);
  // A file on the new disk, then the image file as the other readers see it.
  ASSERT_TRUE(type("NEW"));
  enter("10 REM FORMATTED");
  const std::vector<uint8_t> program = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"AFTER\",8", 120));
  let_the_drive_finish();
  attach_detach_disk(8);
  const std::string extracted = okra_test::scratch_dir() + "/extracted";
  ASSERT_EQ(mkdir(extracted.c_str(), 0755), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(extracted, {"-v0", "-N", "-d", image}), 0);
  bytes_t expected = {0x01, 0x08};
  expected.insert(expected.end(), program.begin(), program.end());
  EXPECT_EQ(okra_test::read_bytes(extracted + "/after.prg"), expected);
  virtual_drive();
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  real = listing();
  ASSERT_EQ(real.size(), 3u) << h::screen_text();
  EXPECT_EQ(real[0].substr(0, 26), std::string("0 \"OKRA DISK       \" OK ") + f.dos_type);
  EXPECT_EQ(real[1], "1    \"AFTER\"            PRG");
}

// A loader of our own: its drive half goes into the drive with M-W and starts with M-E,
// then the two halves move the file with their own two-bit timing on CLK and DATA.
TEST_P(TrueDrive, OwnFastLoaderUploadedIntoTheDriveLoadsByteExact) {
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  const family_t &f = GetParam();
  if (f.type == DRIVE_TYPE_1581) GTEST_SKIP() << "the loader uses the 1541 family's job queue and VIA1";
  const bytes_t data = prg(0x4000, 8000);
  ASSERT_TRUE(okra_test::write_bytes(path("fastfile.prg"), data));
  ASSERT_EQ(okra_test::run_cbmconvert(okra_test::scratch_dir(), {"-v0", f.cbmconvert_format, f.image, "-n",
                                                                 "fastfile.prg"}),
            0);
  const bytes_t c64_half = okra_test::read_bytes(okra_test::asm_path("iecbus_e2e_test_fastc64.prg"));
  const bytes_t drive_half = okra_test::read_bytes(okra_test::asm_path("iecbus_e2e_test_fastdrive.prg"));
  ASSERT_GT(c64_half.size(), 2u);
  ASSERT_GT(drive_half.size(), 2u);
  const std::string lbl = okra_test::asm_path("iecbus_e2e_test_fastc64.lbl");
  boot_true_drive();
  ASSERT_EQ(attach_disk(8, path(f.image).c_str()), 0);
  std::memcpy(c64mem_ram + 0xc000, c64_half.data() + 2, c64_half.size() - 2);
  std::memcpy(c64mem_ram + 0xc800, drive_half.data() + 2, drive_half.size() - 2);
  const size_t code = drive_half.size() - 2;
  ASSERT_TRUE(type("NEW"));
  enter("10 OPEN15,8,15,\"I0\"");
  enter("20 FORA=0TO" + std::to_string(code - 1) + "STEP32:D$=\"\":FORI=0TO31:D$=D$+CHR$(PEEK(51200+A+I)):NEXT");
  enter("30 PRINT#15,\"M-W\"CHR$(A)CHR$(5)CHR$(32)D$;:NEXT");
  enter("40 PRINT#15,\"M-E\"CHR$(0)CHR$(5);:SYS49152:CLOSE15");
  ASSERT_TRUE(type("RUN", 120));
  EXPECT_EQ(h::screen_text().find("ERROR"), std::string::npos) << h::screen_text();
  EXPECT_EQ(std::memcmp(c64mem_ram + 0x4000, data.data() + 2, data.size() - 2), 0);
  const unsigned int end = c64mem_ram[okra_test::asm_label(lbl, "end_lo")] |
                           c64mem_ram[okra_test::asm_label(lbl, "end_hi")] << 8;
  EXPECT_EQ(end, 0x4000u + 8000u);
  // The drive's memory holds the uploaded code (its variables behind it have changed).
  const long variables = okra_test::asm_label(okra_test::asm_path("iecbus_e2e_test_fastdrive.lbl"), "value");
  ASSERT_GT(variables, 0x500);
  EXPECT_EQ(std::memcmp(drive_units[0]->memory->ram + 0x500, drive_half.data() + 2, variables - 0x500), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, TrueDrive, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<family_t> &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
