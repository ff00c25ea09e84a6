// IEEE-488 trap device: the handshake state machine and the trap layer against a serial
// slot of fakes, driven line by line as the computer drives them; then end to end, a
// cartridge ROM of our own (64tass) saving and loading through the IEEE-488 cartridge's
// TPI to a virtual drive, byte for byte.
#include "drive/ieee488.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "c64/cart/c64tpi.hpp"
#include "c64/cart/cart.hpp"
#include "c64/machine_hooks.hpp"
#include "core/bus/ieee488.hpp"
#include "core/serial.hpp"
#include "drive/drive_unit.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/ieee_drive_support.hpp"
#include "support/storage_machine.hpp"

namespace {

// ---- A slot of fakes on unit 8

struct fake_device_t {
  std::vector<uint8_t> file;  // what reads give, the last byte with EOF
  size_t at = 0;
  std::vector<uint8_t> written;
  std::vector<std::string> opens;  // names, "<none>" for an open without a name
  std::vector<unsigned int> closes;
  int open_result = 0;
};
fake_device_t *dev = nullptr;

int fake_read(struct vdrive_unit_s *, uint8_t *data, unsigned int) {
  if (dev->at >= dev->file.size()) {
    *data = 0x0d;
    return SERIAL_EOF | 0x02;
  }
  *data = dev->file[dev->at++];
  return dev->at == dev->file.size() ? SERIAL_EOF : SERIAL_OK;
}
int fake_write(struct vdrive_unit_s *, uint8_t data, unsigned int) {
  dev->written.push_back(data);
  return SERIAL_OK;
}
int fake_open(struct vdrive_unit_s *, const uint8_t *name, unsigned int length, unsigned int,
              struct cbmdisk_open_request_s *) {
  dev->opens.push_back(name ? std::string(reinterpret_cast<const char *>(name), length) : "<none>");
  return dev->open_result;
}
int fake_close(struct vdrive_unit_s *, unsigned int secondary) {
  dev->closes.push_back(secondary);
  return SERIAL_OK;
}

constexpr uint8_t CPU = IEEE488_SOURCE_CPU;
constexpr uint8_t NOT_CPU = static_cast<uint8_t>(~IEEE488_SOURCE_CPU);

class Ieee488Traps : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = &d;
    ieee488_bus_lines_init();
    ieee488_trap_reset();
    ieee488_set_traps_enabled(1);
    ASSERT_EQ(ieee488_bus_attach(&ieee488_trap_device), 0);
    serial_devices_init();
    serial_device_attach(8, "fake", fake_read, fake_write, fake_open, fake_close, nullptr, nullptr);
  }
  void TearDown() override {
    ieee488_bus_detach(&ieee488_trap_device);
    serial_devices_release();
    drive_units[0] = nullptr;
  }

  // The computer as controller and talker: one byte with the full handshake.
  void send(uint8_t b, bool with_eoi = false) {
    ASSERT_EQ(ieee488_nrfd, 0) << "listener not ready";
    cpu_set_bus(static_cast<uint8_t>(~b));
    if (with_eoi) set_eoi(CPU);
    set_dav(CPU);
    ASSERT_EQ(ieee488_ndac, 0) << "byte not accepted";
    clr_dav(NOT_CPU);
    clr_eoi(NOT_CPU);
    cpu_set_bus(0xff);
  }
  void attention(std::initializer_list<uint8_t> bytes) {
    set_atn(CPU);
    for (uint8_t b : bytes) send(b);
    clr_atn(NOT_CPU);
  }
  // The computer as listener after a TALK: NRFD and NDAC held at the turnaround, then the
  // bytes until EOI (at most `limit`).
  std::vector<uint8_t> listen(size_t limit, bool *eoi_seen) {
    std::vector<uint8_t> got;
    *eoi_seen = false;
    while (got.size() < limit) {
      clr_nrfd(NOT_CPU);  // ready
      if (!ieee488_dav) break;
      set_nrfd(CPU);
      got.push_back(static_cast<uint8_t>(~ieee488_bus));
      const bool last = ieee488_eoi != 0;
      clr_ndac(NOT_CPU);
      EXPECT_EQ(ieee488_dav, 0);
      set_ndac(CPU);
      if (last) {
        *eoi_seen = true;
        break;
      }
    }
    return got;
  }
  fake_device_t d;
};

TEST_F(Ieee488Traps, OpenNameIsCollectedUpToTheUnlisten) {
  attention({0x28, 0xf2});
  EXPECT_EQ(ieee488_state, IEEE488_STATE_IN1);
  for (char c : std::string("NAME")) send(static_cast<uint8_t>(c));
  attention({0x3f});
  ASSERT_EQ(d.opens, std::vector<std::string>{"NAME"});
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_trap_address, 0);
  // Released: nothing of the trap device is left on the lines.
  EXPECT_EQ(ieee488_ndac | ieee488_nrfd | ieee488_dav | ieee488_eoi | ieee488_atn, 0);
  EXPECT_EQ(ieee488_bus, 0xff);
}

TEST_F(Ieee488Traps, NamesAreCutAt255Bytes) {
  attention({0x28, 0xf2});
  std::string name;
  for (int i = 0; i < 300; i++) name += static_cast<char>('A' + i % 26);
  for (char c : name) send(static_cast<uint8_t>(c));
  attention({0x3f});
  ASSERT_EQ(d.opens.size(), 1u);
  EXPECT_EQ(d.opens[0], name.substr(0, 255));
}

TEST_F(Ieee488Traps, DataToAClosedChannelOpensItWithoutAName) {
  attention({0x28, 0x63});
  send(0x11);
  send(0x22, true);
  attention({0x3f});
  EXPECT_EQ(d.opens, std::vector<std::string>{"<none>"});
  EXPECT_EQ(d.written, (std::vector<uint8_t>{0x11, 0x22}));
  attention({0x28, 0xe3, 0x3f});
  EXPECT_EQ(d.closes, std::vector<unsigned int>{3});
}

TEST_F(Ieee488Traps, FailedOpenLeavesTheChannelClosed) {
  d.open_result = 0x02;
  attention({0x28, 0xf0});
  send('X', true);
  attention({0x3f});
  EXPECT_EQ(serial_slot_of_unit(8)->isopen[0], 0);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
}

// TALK with NDAC already held by the computer at the turnaround: the first byte is on
// the bus at once; the last goes with EOI, and once it is taken everything is released.
TEST_F(Ieee488Traps, TalkSendsTheFileWithEoiOnTheLastByte) {
  d.file = {0x01, 0x08, 0xaa, 0x55, 0x99};
  attention({0x28, 0xf0});
  send('F', true);
  attention({0x3f});
  set_atn(CPU);
  send(0x48);
  send(0x60);
  set_ndac(CPU);
  set_nrfd(CPU);
  clr_atn(NOT_CPU);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_OUT1);
  bool eoi = false;
  const std::vector<uint8_t> got = listen(100, &eoi);
  EXPECT_EQ(got, d.file);
  EXPECT_TRUE(eoi);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_dav | ieee488_eoi, 0);
  EXPECT_EQ(ieee488_bus_emu, 0xff);
  // UNTALK and CLOSE.
  clr_ndac(NOT_CPU);
  clr_nrfd(NOT_CPU);
  attention({0x5f});
  attention({0x28, 0xe0, 0x3f});
  EXPECT_EQ(d.closes, std::vector<unsigned int>{0});
}

// Without NDAC held at the turnaround the talker waits for it.
TEST_F(Ieee488Traps, TalkWaitsForTheListenerToHoldNdac) {
  d.file = {0x42};
  attention({0x28, 0xf0});
  send('F', true);
  attention({0x3f});
  attention({0x48, 0x60});
  EXPECT_EQ(ieee488_state, IEEE488_STATE_OLD_PET);
  EXPECT_EQ(ieee488_dav, 0);
  set_nrfd(CPU);
  set_ndac(CPU);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_OUT1A);  // offered on NRFD low
  bool eoi = false;
  EXPECT_EQ(listen(10, &eoi), std::vector<uint8_t>{0x42});
  EXPECT_TRUE(eoi);
}

TEST_F(Ieee488Traps, MissingDeviceIsReportedAndTheBusReleased) {
  set_atn(CPU);
  send(0x29);  // LISTEN 9: no device
  EXPECT_EQ(ieee488_status & 0x80, 0x80u);
  send(0x6f);
  clr_atn(NOT_CPU);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_ndac | ieee488_nrfd, 0);
  EXPECT_EQ(ieee488_trap_send_byte(1), 0x2983u);
}

TEST_F(Ieee488Traps, TrueDriveUnitsAreLeftToTheirDrive) {
  drive_state_t state{};
  state.enabled = 1;
  drive_unit_t unit{};
  unit.drive = &state;
  drive_units[0] = &unit;
  attention({0x28, 0xf0});
  EXPECT_EQ(ieee488_trap_send_byte('X'), 0x83u);
  uint8_t b = 0;
  EXPECT_EQ(ieee488_trap_receive_byte(&b, 1), 0x83u);
  attention({0x3f});
  EXPECT_TRUE(d.opens.empty());
  // TALK with its DATA: the pending command answers 0x83, the trap device does not talk.
  set_atn(CPU);
  send(0x48);
  send(0x60);
  EXPECT_EQ(ieee488_status & 0xff, 0x83u);
  set_ndac(CPU);
  clr_atn(NOT_CPU);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_dav, 0);
}

TEST_F(Ieee488Traps, TrapSwitchOffLeavesTheStateMachineStill) {
  ieee488_set_traps_enabled(0);
  int atn_edges = 0;
  static int *edges;
  edges = &atn_edges;
  static constexpr ieee488_bus_device_t drives = {
      .kind = BUS_DEVICE_TRUE_DRIVE, .source = 0, .line_event = nullptr, .atn_edge = [](int) { (*edges)++; }, .catch_up = nullptr};
  ASSERT_EQ(ieee488_bus_attach(&drives), 0);
  set_atn(CPU);
  cpu_set_bus(static_cast<uint8_t>(~0x28));
  set_dav(CPU);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_ndac, 0);
  EXPECT_EQ(ieee488_dav, CPU);
  EXPECT_EQ(static_cast<uint8_t>(~ieee488_bus), 0x28);
  clr_dav(NOT_CPU);
  clr_atn(NOT_CPU);
  EXPECT_EQ(atn_edges, 2);
  EXPECT_TRUE(d.opens.empty());
}

// ---- End to end: the cartridge, its TPI and a virtual drive

class Ieee488CartE2E : public ::testing::Test {
 protected:
  // The machine with a Kernal of our own that starts cartridges, or with the real ROMs.
  void start(bool real_roms) {
    if (real_roms)
      ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir(), nullptr, nullptr, nullptr,
                                   okra_test::storage_resources_register),
                0);
    else
      ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "cbm80_kernal.prg", nullptr, nullptr,
                                   okra_test::storage_resources_register),
                0);
    okra_test::storage_start();
    ieee488_trap_reset();
  }
  void TearDown() override {
    okra_test::storage_stop();
  }
  void save_and_load(bool real_roms);
  // The ROM as the cartridge image: the program's bytes from $8000, 4 KB; with
  // directory_only its mode byte asks for the directory of unit 8 alone.
  static std::string rom_image(bool directory_only = false) {
    const std::string prg = okra_test::read_file(okra_test::asm_path("ieee488_test_cart.prg"));
    std::string rom = prg.size() > 2 ? prg.substr(2, 0x1000) : std::string();
    const long mode = okra_test::asm_label(okra_test::asm_path("ieee488_test_cart.lbl"), "mode");
    if (directory_only && mode >= 0x8000 && static_cast<size_t>(mode - 0x8000) < rom.size()) rom[mode - 0x8000] = 1;
    return rom;
  }
};

std::vector<uint8_t> file_bytes(unsigned int address, size_t length, unsigned int mul, unsigned int add) {
  std::vector<uint8_t> v = {static_cast<uint8_t>(address & 0xff), static_cast<uint8_t>(address >> 8)};
  for (size_t i = 0; i < length; i++) v.push_back(static_cast<uint8_t>((i * mul + add) & 0xff));
  return v;
}

void Ieee488CartE2E::save_and_load(bool real_roms) {
  start(real_roms);
  if (HasFatalFailure()) return;
  const std::string image = okra_test::scratch_path("ieee.d64");
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "IEEE,01", 1541), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  // A file of three blocks and a bit put there through the slot.
  const std::vector<uint8_t> alpha = file_bytes(0xc000, 800, 13, 7);
  const char *wname = "ALPHA,P,W";
  ASSERT_EQ(serial_client_open(8, 2, reinterpret_cast<const uint8_t *>(wname), std::strlen(wname)), 0);
  for (uint8_t b : alpha) ASSERT_EQ(serial_client_write_byte(8, 2, b), 0);
  ASSERT_EQ(serial_client_close(8, 2), 0);

  const std::string rom = okra_test::scratch_path("ieee488.bin");
  ASSERT_EQ(rom_image().size(), 0x1000u);
  ASSERT_TRUE(okra_test::write_file(rom, rom_image()));
  ASSERT_EQ(cart_load_image(CART_IEEE488, rom.c_str()), 0);
  EXPECT_EQ(cart_type, CART_IEEE488);
  for (int i = 0; i < 100 && c64mem_ram[0x0b00] == 0; i++) c64_harness::run_seconds(0.05);
  ASSERT_EQ(c64mem_ram[0x0b00], 1) << "the cartridge program did not finish\n" << c64_harness::log_text();
  EXPECT_EQ(c64mem_ram[0x0b05], 0) << "a wait for DAV timed out\n" << c64_harness::log_text();
  EXPECT_EQ(c64mem_ram[0x0b06], 2) << "both LOADs end with EOI";

  // SAVE: the file on the disk holds the load address and the 300 bytes.
  const std::vector<uint8_t> saved = file_bytes(0x2000, 300, 37, 11);
  uint8_t *on_disk = nullptr;
  const long n = serial_client_read_file(8, "IEEEFILE", &on_disk);
  ASSERT_EQ(n, static_cast<long>(saved.size()));
  EXPECT_EQ(std::vector<uint8_t>(on_disk, on_disk + n), saved);
  mem_free(on_disk);

  // LOAD of it and of the file put there, byte for byte.
  EXPECT_EQ(c64mem_ram[0x0b01] | c64mem_ram[0x0b02] << 8, static_cast<int>(saved.size()));
  EXPECT_EQ(std::vector<uint8_t>(c64mem_ram + 0x4000, c64mem_ram + 0x4000 + saved.size()), saved);
  EXPECT_EQ(c64mem_ram[0x0b03] | c64mem_ram[0x0b04] << 8, static_cast<int>(alpha.size()));
  EXPECT_EQ(std::vector<uint8_t>(c64mem_ram + 0x5000, c64mem_ram + 0x5000 + alpha.size()), alpha);

  // Everything let go at the end, the trap device waiting for the next attention.
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_atn | ieee488_dav | ieee488_ndac | ieee488_nrfd | ieee488_eoi, 0);
}

TEST_F(Ieee488CartE2E, CartridgeProgramSavesAndLoadsThroughAVirtualDrive) { save_and_load(false); }

// The real Kernal starts the cartridge the same way and leaves the bus to it.
TEST_F(Ieee488CartE2E, SameWithTheRealRoms) {
  OKRA_REQUIRE_C64_ROMS();
  save_and_load(true);
}

// Unit 8 a true 4040 running a test DOS of our own: the trap device keeps out of the way
// and the drive's DOS answers the cartridge program's directory request.
TEST_F(Ieee488CartE2E, TrueDriveOnUnit8AnswersInsteadOfTheTrapDevice) {
  ASSERT_TRUE(okra_test::write_dos_rom(okra_test::scratch_dir() + "/dos4040", "ieee_test_dos4040.prg", 0xd000, 0x3000));
  start(false);
  if (HasFatalFailure()) return;
  const std::string image = okra_test::scratch_path("true.d64");
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "IEEE,42", 1541), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  for (const char *name : {"FIRST,P,W", "SECOND FILE,P,W"}) {
    ASSERT_EQ(serial_client_open(8, 2, reinterpret_cast<const uint8_t *>(name), std::strlen(name)), 0);
    ASSERT_EQ(serial_client_write_byte(8, 2, 0x01), 0);
    ASSERT_EQ(serial_client_close(8, 2), 0);
  }
  const std::string rom = okra_test::scratch_path("ieee488dir.bin");
  ASSERT_TRUE(okra_test::write_file(rom, rom_image(true)));
  ASSERT_EQ(cart_load_image(CART_IEEE488, rom.c_str()), 0);
  // The 4040 exists on the IEEE-488 bus only, which the cartridge brings.
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", DRIVE_TYPE_4040), 0);
  ASSERT_NE(drive_units[0], nullptr);
  ASSERT_EQ(drive_units[0]->drive->type, DRIVE_TYPE_4040);
  ASSERT_TRUE(drive_units[0]->drive->enabled);
  machine_request_reset(MACHINE_RESET_MODE_HARD);
  for (int i = 0; i < 200 && c64mem_ram[0x0b00] == 0; i++) c64_harness::run_seconds(0.05);
  ASSERT_EQ(c64mem_ram[0x0b00], 1) << "the cartridge program did not finish";
  EXPECT_EQ(c64mem_ram[0x0b05], 0) << "a wait for DAV timed out";
  const std::string listing = "FIRST\rSECOND FILE\r";
  const int n = c64mem_ram[0x0b01] | c64mem_ram[0x0b02] << 8;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c64mem_ram + 0x4000), static_cast<size_t>(n)), listing);
  EXPECT_EQ(c64mem_ram[0x0b06], 1);
  EXPECT_EQ(ieee488_state, IEEE488_STATE_WAIT_ATN);
  EXPECT_EQ(ieee488_bus_emu, 0xff);
}

// The trap device follows VirtualDevices, set before or after the machine started.
TEST_F(Ieee488CartE2E, VirtualDevicesSwitchesTheTrapDevice) {
  ieee488_set_traps_enabled(0);
  start(false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ieee488_traps_enabled, 1);
  ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
  EXPECT_EQ(ieee488_traps_enabled, 0);
  ASSERT_EQ(resource_assign_int("VirtualDevices", 1), 0);
  EXPECT_EQ(ieee488_traps_enabled, 1);
}

// A ROM file that is not there (or not 4 KB) is refused; the port stays empty and the
// lines alone.
TEST_F(Ieee488CartE2E, MissingOrShortRomIsRefused) {
  start(false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(cart_load_image(CART_IEEE488, okra_test::scratch_path("no-such-rom.bin").c_str()), -1);
  EXPECT_EQ(cart_type, CART_NONE);
  const std::string short_rom = okra_test::scratch_path("short.bin");
  ASSERT_TRUE(okra_test::write_file(short_rom, std::string(0x0fff, '\xea')));
  EXPECT_EQ(cart_load_image(CART_IEEE488, short_rom.c_str()), -1);
  EXPECT_EQ(cart_type, CART_NONE);
  EXPECT_EQ(ieee488_atn | ieee488_dav | ieee488_ndac | ieee488_nrfd | ieee488_eoi, 0);
}

}  // namespace
