// Serial-bus device slots: claims, releases and what an empty slot answers.
#include "core/serial.hpp"

#include <gtest/gtest.h>

namespace {

// The fakes ignore the unit and return fixed codes, so a returned code tells which function a slot
// holds.
int fake_read(struct vdrive_unit_s *, uint8_t *data, unsigned int) {
  *data = 0x42;
  return SERIAL_OK;
}
int fake_write(struct vdrive_unit_s *, uint8_t, unsigned int) { return SERIAL_OK; }
int fake_open(struct vdrive_unit_s *, const uint8_t *, unsigned int, unsigned int,
              struct cbmdisk_open_request_s *) {
  return SERIAL_OK;
}
int fake_close(struct vdrive_unit_s *, unsigned int) { return SERIAL_OK; }
// Differs from fake_close only in its result, which lets a test see that a second attach has
// replaced the callbacks.
int other_close(struct vdrive_unit_s *, unsigned int) { return SERIAL_EOF; }
void fake_flush(struct vdrive_unit_s *, unsigned int) {}

class Serial : public ::testing::Test {
 protected:
  void SetUp() override { serial_devices_init(); }
  void TearDown() override { serial_devices_release(); }
};

// An empty slot still has callable read, write, open and close functions, which answer that no
// device is present. The flush and listen pointers are null instead, so a caller has to test those
// two before use.
void expect_empty(unsigned int unit) {
  SCOPED_TRACE(unit);
  serial_slot_t *s = serial_slot_of_unit(unit);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->inuse, 0);
  uint8_t b = 0;
  EXPECT_EQ(s->getf(nullptr, &b, 0), SERIAL_DEVICE_NOT_PRESENT);
  EXPECT_EQ(s->putf(nullptr, 1, 0), SERIAL_DEVICE_NOT_PRESENT);
  EXPECT_EQ(s->openf(nullptr, nullptr, 0, 0, nullptr), SERIAL_DEVICE_NOT_PRESENT);
  EXPECT_EQ(s->closef(nullptr, 0), SERIAL_DEVICE_NOT_PRESENT);
  EXPECT_EQ(s->flushf, nullptr);
  EXPECT_EQ(s->listenf, nullptr);
}

TEST_F(Serial, EmptySlotsAnswerDeviceNotPresent) {
  for (unsigned int unit = 0; unit < 16; unit++) expect_empty(unit);
  // Units 0 to 15 have a slot, and 16 is the first without one.
  EXPECT_EQ(serial_slot_of_unit(16), nullptr);
}

TEST_F(Serial, AttachAndReplace) {
  ASSERT_EQ(serial_device_attach(8, "VDrive", fake_read, fake_write, fake_open, fake_close,
                                 fake_flush, nullptr),
            0);
  serial_slot_t *s = serial_slot_of_unit(8);
  EXPECT_EQ(s->inuse, 1);
  EXPECT_STREQ(s->name, "VDrive");
  // Marks a channel as in use by hand, so that the zeros checked after the second attach can only
  // come from that call clearing it.
  s->isopen[2] = 2;
  s->nextok[2] = 1;

  // A second device on unit 8 takes over the name and callbacks; channels are closed.
  ASSERT_EQ(serial_device_attach(8, "FSDevice", fake_read, fake_write, fake_open, other_close,
                                 nullptr, nullptr),
            0);
  EXPECT_STREQ(s->name, "FSDevice");
  EXPECT_EQ(s->closef(nullptr, 0), SERIAL_EOF);
  EXPECT_EQ(s->flushf, nullptr);
  EXPECT_EQ(s->isopen[2], 0);
  EXPECT_EQ(s->nextok[2], 0);
  // The neighbouring unit shows that both attach calls touched their own slot only.
  expect_empty(9);
}

// Detaching clears the in-use mark and the name but leaves the functions in place: close still
// answers SERIAL_OK, not that the device is missing. Whether a device is attached must therefore
// be read from inuse.
TEST_F(Serial, DetachKeepsCallbacks) {
  ASSERT_EQ(serial_device_attach(4, "Printer", fake_read, fake_write, fake_open, fake_close,
                                 nullptr, nullptr),
            0);
  EXPECT_EQ(serial_device_detach(4), 0);
  serial_slot_t *s = serial_slot_of_unit(4);
  EXPECT_EQ(s->inuse, 0);
  EXPECT_EQ(s->name, nullptr);
  EXPECT_EQ(s->closef(nullptr, 0), SERIAL_OK);
  EXPECT_EQ(serial_device_detach(4), 0);  // not in use: left alone
}

TEST_F(Serial, UnitsAbove15AreRefused) {
  // Attach reports a refused unit with 1, detach with -1, so callers cannot share one test for a
  // negative result. The final loop shows that 16 did not wrap round to one of the real slots.
  EXPECT_EQ(serial_device_attach(16, "x", fake_read, fake_write, fake_open, fake_close, nullptr,
                                 nullptr),
            1);
  EXPECT_EQ(serial_device_detach(16), -1);
  EXPECT_EQ(serial_device_detach(0xFFFFFFFFu), -1);
  for (unsigned int unit = 0; unit < 16; unit++) expect_empty(unit);
}

}  // namespace
