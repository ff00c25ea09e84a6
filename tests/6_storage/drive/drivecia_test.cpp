// The CIAs of the 1571 and the 1581 through their ports, with a DOS of our own in the
// drive: the 1581's jumpers, side select, LED time, disk-change and write-protect
// inputs; the 1571's port B on and off the parallel cable and its PC handshake; the
// chips' timer interrupts reaching the drive CPU and the time-of-day tick; a burst byte
// shifted out.
#include "drive/drivecia.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64cia2.hpp"
#include "chips/cia.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveexp.hpp"
#include "drive/wd1770.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::run_frames;

class DriveCia : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = okra_test::own_dos_dir("iecchips_test_dos.prg");
    ASSERT_FALSE(dir.empty());
    parcable_drive_hooks = driveexp_parcable_hooks;
  }
  void TearDown() override {
    parcable_drive_hooks = parcable_drive_hooks_absent;
    for (int i = 0; i < 4; i++)
      if (wd1770[i].image) wd1770_detach_image(wd1770[i].image, 8 + i);
    drive_teardown();
  }
  drive_unit_t *start(int unit_number, const char *type, std::vector<const char *> more = {}) {
    std::string opt = "-drive" + std::to_string(unit_number) + "type";
    std::vector<const char *> args = {opt.c_str(), type};
    args.insert(args.end(), more.begin(), more.end());
    if (unit_number != 8) args.insert(args.end(), {"-drive8type", "0"});
    EXPECT_EQ(okra_test::start_drives(dir, args), 0);
    c64_bus_lines_reset();
    drive_unit_t *u = drive_units[unit_number - 8];
    EXPECT_EQ(u->drive->type, std::stoi(type));
    run_frames(1);  // the reset has been served
    return u;
  }
  std::string d81(const std::string &name) {
    const std::string path = okra_test::scratch_path(name);
    okra_test::write_bytes(path, okra_test::bytes_t(819200));
    return path;
  }
};

TEST_F(DriveCia, The1581PortAReadsJumpersAndDiskChangeAndDrivesSideAndLed) {
  drive_unit_t *u = start(10, "1581");
  cia_context_t *cia = drivecia1581_of(u);
  EXPECT_EQ(u->drive->led_bits, 1);  // lit by the reset
  // Unit 10: jumpers 2 in bits 3-4; no disk: changed, bit 7 low.
  EXPECT_EQ(cia_read(cia, CIA_PRA), 0x10);
  okra_test::image_handle_t image;
  ASSERT_EQ(image.open(d81("a.d81")), 0);
  ASSERT_EQ(wd1770_attach_image(image.get(), 10), 0);
  EXPECT_EQ(cia_read(cia, CIA_PRA) & 0x80, 0);
  *u->clock += WD1770_DISK_CHANGE_CYCLES;
  EXPECT_EQ(cia_read(cia, CIA_PRA), 0x90);
  // Outputs read back from the latch.
  cia_store(cia, CIA_DDRA, 0x41);
  cia_store(cia, CIA_PRA, 0x01);
  EXPECT_EQ(wd1770[2].side, 1);
  EXPECT_EQ(cia_read(cia, CIA_PRA), 0x91);
  cia_store(cia, CIA_PRA, 0x00);
  EXPECT_EQ(wd1770[2].side, 0);
  // The LED (off since bit 6 became an output): exactly the time it is on counts.
  EXPECT_EQ(u->drive->led_bits, 0);
  const cpu_clock_t on_before = u->drive->led_on_cycles;
  cia_store(cia, CIA_PRA, 0x40);
  EXPECT_EQ(u->drive->led_bits, 1);
  *u->clock += 12345;
  cia_store(cia, CIA_PRA, 0x00);
  EXPECT_EQ(u->drive->led_bits, 0);
  EXPECT_EQ(u->drive->led_on_cycles - on_before, 12345u);
  *u->clock += 999;
  cia_store(cia, CIA_PRA, 0x01);
  EXPECT_EQ(u->drive->led_on_cycles - on_before, 12345u);
  wd1770_detach_image(image.get(), 10);
}

TEST_F(DriveCia, The1581PortBShowsWriteProtectAndItsOwnOutputs) {
  drive_unit_t *u = start(8, "1581");
  cia_context_t *cia = drivecia1581_of(u);
  // Nothing pulls a line: DATA, CLK and ATN inputs read 0; no disk is no protection.
  EXPECT_EQ(cia_read(cia, CIA_PRB), 0x40);
  okra_test::image_handle_t image;
  const std::string path = d81("ro.d81");
  ASSERT_EQ(image.open(path, true), 0);
  ASSERT_EQ(wd1770_attach_image(image.get(), 8), 0);
  EXPECT_EQ(cia_read(cia, CIA_PRB) & 0x40, 0);
  wd1770_detach_image(image.get(), 8);
  ASSERT_EQ(image.open(path), 0);
  ASSERT_EQ(wd1770_attach_image(image.get(), 8), 0);
  EXPECT_EQ(cia_read(cia, CIA_PRB) & 0x40, 0x40);
  // The bus outputs (bits 1, 3, 4) read back what the DOS wrote.
  cia_store(cia, CIA_DDRB, 0x1a);
  cia_store(cia, CIA_PRB, 0x10);
  EXPECT_EQ(cia_read(cia, CIA_PRB) & 0x1a, 0x10);
  wd1770_detach_image(image.get(), 8);
}

TEST_F(DriveCia, The1571PortBIsTheParallelCableWhenOneIsFitted) {
  drive_unit_t *u = start(8, "1571");
  cia_context_t *cia = drivecia1571_of(u);
  // No cable: every input pin reads high.
  EXPECT_EQ(cia_read(cia, CIA_PRB), 0xff);
  cia_store(cia, CIA_DDRB, 0x0f);
  EXPECT_EQ(cia_read(cia, CIA_PRB), 0xf0);
  cia_store(cia, CIA_PRB, 0x05);
  EXPECT_EQ(parcable_value(), 0xff);
  // A standard cable: the drive's byte meets the computer's.
  ASSERT_EQ(resource_assign_int("Drive8ParallelCable", 1), 0);
  cia_store(cia, CIA_PRB, 0x06);
  EXPECT_EQ(parcable_value(), 0xf6);
  parcable_computer_write(0x3c);
  EXPECT_EQ(parcable_value(), 0x34);
  EXPECT_EQ(cia_read(cia, CIA_PRB), 0x36);  // outputs from the latch, inputs from the cable
  // The computer's strobe is a FLAG edge on the drive's CIA.
  EXPECT_EQ(cia_peek(cia, CIA_ICR) & CIA_IM_FLAG, 0);
  parcable_computer_strobe();
  EXPECT_EQ(cia_peek(cia, CIA_ICR) & CIA_IM_FLAG, CIA_IM_FLAG);
  parcable_computer_write(0xff);
}

TEST_F(DriveCia, TimerInterruptsReachTheDriveCpuAndTheTimeOfDayTicks) {
  drive_unit_t *u = start(8, "1571");
  cia_context_t *cia = drivecia1571_of(u);
  interrupt_status_t *st = u->cpu->ctx.interrupts;
  cia_store(cia, CIA_TAL, 100);
  cia_store(cia, CIA_TAH, 0);
  cia_store(cia, CIA_ICR, 0x81);
  cia_store(cia, CIA_CRA, 0x11);  // start, force load
  EXPECT_EQ(st->pending & INTERRUPT_FLAG_IRQ, 0u);
  run_frames(1);
  EXPECT_NE(st->pending & INTERRUPT_FLAG_IRQ, 0u);
  cia_read(cia, CIA_ICR);
  EXPECT_EQ(st->pending & INTERRUPT_FLAG_IRQ, 0u);
  // Ten tenths of 100000 drive cycles: one second.
  cia_store(cia, CIA_TOD_HR, 0x01);
  cia_store(cia, CIA_TOD_MIN, 0);
  cia_store(cia, CIA_TOD_SEC, 0);
  cia_store(cia, CIA_TOD_TEN, 0);
  run_frames(52);  // just above 1,000,000 drive cycles
  EXPECT_EQ(cia_peek(cia, CIA_TOD_SEC), 0x01);
}

// Burst mode: the DOS shifts a byte out through the shift register at timer A's rate and
// the chip reports it done (this computer has no fast-serial line to take it).
TEST_F(DriveCia, The1571ShiftsABurstByteOut) {
  drive_unit_t *u = start(8, "1571");
  cia_context_t *cia = drivecia1571_of(u);
  cia_store(cia, CIA_TAL, 4);
  cia_store(cia, CIA_TAH, 0);
  cia_store(cia, CIA_CRA, 0x51);  // serial port out, start, force load, continuous
  cia_store(cia, CIA_SDR, 0xa5);
  EXPECT_EQ(cia_peek(cia, CIA_ICR) & CIA_IM_SDR, 0);
  run_frames(1);
  EXPECT_EQ(cia_read(cia, CIA_ICR) & CIA_IM_SDR, CIA_IM_SDR);
  EXPECT_EQ(cia_peek(cia, CIA_SDR), 0xa5);
  // Only a written byte is shifted: the flag stays clear afterwards.
  run_frames(1);
  EXPECT_EQ(cia_read(cia, CIA_ICR) & CIA_IM_SDR, 0);
}

}  // namespace
