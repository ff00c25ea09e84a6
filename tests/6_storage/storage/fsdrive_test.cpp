// The bus-level dispatch with a recording device in a slot: OPEN names collected and cut,
// the attention step, reopening an open channel, statuses passed on.
#include "storage/fsdrive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serial.hpp"
#include "support/settings_support.hpp"

namespace {

std::vector<std::string> calls;
int open_result = 0;

int dev_read(vdrive_unit_s *, uint8_t *data, unsigned int sa) {
  calls.push_back("read " + std::to_string(sa));
  *data = 0x42;
  return 0x40;
}
int dev_write(vdrive_unit_s *, uint8_t data, unsigned int sa) {
  calls.push_back("write " + std::to_string(sa) + " " + std::string(1, static_cast<char>(data)));
  return 0;
}
int dev_open(vdrive_unit_s *, const uint8_t *name, unsigned int length, unsigned int sa, cbmdisk_open_request_s *) {
  calls.push_back("open " + std::to_string(sa) + " " + std::to_string(length) + " " +
                  (name ? std::string(reinterpret_cast<const char *>(name), length > 20 ? 20 : length) : "-"));
  return open_result;
}
int dev_close(vdrive_unit_s *, unsigned int sa) {
  calls.push_back("close " + std::to_string(sa));
  return 0;
}
void dev_flush(vdrive_unit_s *, unsigned int sa) { calls.push_back("flush " + std::to_string(sa)); }

std::vector<int> statuses;
void keep(int st) { statuses.push_back(st); }

class Fsdrive : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    serial_devices_init();
    fsdrive_init();
    // Unit 4: a device below 8 gets no context and needs no attach layer.
    ASSERT_EQ(serial_device_attach(4, "test", dev_read, dev_write, dev_open, dev_close, dev_flush, nullptr), 0);
    calls.clear();
    statuses.clear();
    open_result = 0;
  }
  void open(uint8_t sa, const std::string &name) {
    fsdrive_open_channel(0x24, static_cast<uint8_t>(0xf0 | sa));
    for (char c : name) fsdrive_send_byte(0x24, static_cast<uint8_t>(0xf0 | sa), static_cast<uint8_t>(c), keep);
    fsdrive_unlisten(0x24, static_cast<uint8_t>(0xf0 | sa), keep);
  }
};

TEST_F(Fsdrive, OpenNameIsCollectedUntilUnlisten) {
  open(2, "HELLO");
  EXPECT_EQ(calls, (std::vector<std::string>{"open 2 5 HELLO", "flush 2"}));
  EXPECT_EQ(statuses, (std::vector<int>{0}));
  EXPECT_EQ(serial_slot_of_unit(4)->isopen[2], 2);
  calls.clear();
  fsdrive_listen_secondary(0x24, 0x62, keep);
  fsdrive_send_byte(0x24, 0x62, 'x', keep);
  EXPECT_EQ(fsdrive_receive_byte(0x44, 0x62, keep), 0x42);
  fsdrive_close_channel(0x24, 0xe2, keep);
  EXPECT_EQ(calls, (std::vector<std::string>{"flush 2", "write 2 x", "read 2", "close 2"}));
  EXPECT_EQ(serial_slot_of_unit(4)->isopen[2], 0);
  EXPECT_EQ(statuses.back(), 0);
}

TEST_F(Fsdrive, LongNamesAreCutAndReopeningClosesFirst) {
  open(3, std::string(300, 'N'));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].substr(0, 11), "open 3 255 ");
  calls.clear();
  // An OPEN of a channel already open: closed by the device first, then opened again.
  open(3, "B");
  EXPECT_EQ(calls, (std::vector<std::string>{"close 3", "open 3 1 B", "flush 3"}));
}

TEST_F(Fsdrive, FailedOpenClosesTheChannelAndEmptySlotsAnswer) {
  open_result = 2;
  open(5, "X");
  EXPECT_EQ(calls, (std::vector<std::string>{"open 5 1 X", "close 5", "flush 5"}));
  EXPECT_EQ(serial_slot_of_unit(4)->isopen[5], 0);
  EXPECT_EQ(statuses, (std::vector<int>{2}));
  // A data secondary to a channel still collecting its name opens it without one.
  open_result = 0;
  calls.clear();
  fsdrive_open_channel(0x24, 0xf6);
  fsdrive_send_byte(0x24, 0xf6, 'Q', keep);
  fsdrive_listen_secondary(0x24, 0x66, keep);
  EXPECT_EQ(calls, (std::vector<std::string>{"open 6 0 -", "write 6 Q", "flush 6"}));
  // Unit 9 has no device: a byte sent to it is answered with 0x83.
  statuses.clear();
  fsdrive_send_byte(0x29, 0x61, 'z', keep);
  EXPECT_EQ(statuses, (std::vector<int>{0x83}));
  // Reset closes what is open.
  calls.clear();
  fsdrive_close_all();
  EXPECT_EQ(calls, (std::vector<std::string>{"close 6"}));
}

}  // namespace
