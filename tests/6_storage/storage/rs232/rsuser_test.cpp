// The userport RS232 at bit level against a pseudo-terminal standing for the host serial
// port: timing, frames sampled from the transmit line, frame errors, a received byte on
// the receive line and FLAG, and a host device that cannot be opened.
#include "storage/rs232/rsuser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "storage/rs232/rs232.hpp"
#include "support/pty_peer.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

int start_bits = 0;
std::vector<uint8_t> received;
void count_start_bit() { start_bits++; }
void keep_byte(uint8_t b) { received.push_back(b); }

class RsUser : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    ASSERT_EQ(rs232_resources_register(), 0);
    ASSERT_EQ(rsuser_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    machine_maincpu_alarm_init();
    maincpu_clock = 1000;
    rs232_init();
    rsuser_init(985248, count_start_bit, keep_byte);
  }
  // Runs the clock forward, with the alarms that fall due.
  static void advance(cpu_clock_t cycles) {
    const cpu_clock_t end = maincpu_clock + cycles;
    while (maincpu_clock < end) {
      const cpu_clock_t next = alarm_context_next_pending_clk(maincpu_alarms);
      maincpu_clock = next < end ? next : end;
      alarm_context_dispatch(maincpu_alarms, &maincpu_clock);
    }
  }
  // RS232 on at 300 baud with the pty as device 0, the line opened by DTR going low.
  void open_line(okra_test::PtyPeer &pty) {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(resource_assign_string("RsDevice1", pty.path().c_str()), 0);
    ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
    rsuser_set_ctrl(0x06);
    rsuser_set_ctrl(0x00);
  }
  // Each level held for one bit time.
  static void send_levels(const std::vector<int> &levels) {
    for (int l : levels) {
      rsuser_write_txd(static_cast<uint8_t>(l));
      advance(rsuser_bit_cycles());
    }
  }
};

TEST_F(RsUser, CharacterAndBitTimesFollowTheRate) {
  EXPECT_EQ(rsuser_char_cycles(), 21111);
  EXPECT_EQ(rsuser_bit_cycles(), 2111);
  ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
  EXPECT_EQ(rsuser_char_cycles(), 32841);
  EXPECT_EQ(rsuser_bit_cycles(), 3284);
  ASSERT_EQ(resource_assign_int("RsUserBaud", 2400), 0);
  EXPECT_EQ(rsuser_char_cycles(), 4105);
  EXPECT_EQ(rsuser_read_ctrl() & 0x10, 0x10);
  ASSERT_EQ(resource_assign_int("RsUserBaud", 9600), 0);
  EXPECT_EQ(rsuser_read_ctrl(), 0x41);  // receive line idle, CTS, no 2400-baud flag
  EXPECT_LT(resource_assign_int("RsUserBaud", 0), 0);
  EXPECT_LT(resource_assign_int("RsUserBaud", -300), 0);
  EXPECT_LT(resource_assign_int("RsUserDev", 4), 0);
  int baud = 0;
  ASSERT_EQ(resource_read_int("RsUserBaud", &baud), 0);
  EXPECT_EQ(baud, 9600);
}

TEST_F(RsUser, SampledLevelsSendTheByteToTheHost) {
  okra_test::PtyPeer pty;
  open_line(pty);
  // Idle, idle, start, 0x41 least significant bit first, stop.
  send_levels({1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1});
  EXPECT_EQ(pty.read_all(), "A");
  // Two characters back to back.
  std::vector<int> levels;
  for (uint8_t b : {0x14, 0xe9}) {
    levels.push_back(0);
    for (int i = 0; i < 8; i++) levels.push_back((b >> i) & 1);
    levels.push_back(1);
  }
  send_levels(levels);
  EXPECT_EQ(pty.read_all(), "\x14\xe9");
}

TEST_F(RsUser, FrameWithoutStopBitIsDropped) {
  okra_test::PtyPeer pty;
  open_line(pty);
  send_levels({1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1});
  EXPECT_EQ(pty.read_all(), "");
  EXPECT_NE(okra_test::log_text().find("Frame error!"), std::string::npos);
}

TEST_F(RsUser, ReceivedByteIsAStartBitEdgeAndBitsOnTheLine) {
  okra_test::PtyPeer pty;
  open_line(pty);
  ASSERT_TRUE(pty.write_all("A"));
  // The alarm polls every eighth of a character until the byte is there.
  for (int i = 0; i < 100 && start_bits == 0; i++) advance(rsuser_char_cycles() / 8);
  ASSERT_EQ(start_bits, 1);
  const cpu_clock_t bit = rsuser_bit_cycles();
  std::string line;
  advance(bit / 2);
  for (int n = 0; n < 10; n++) {
    line.push_back((rsuser_read_ctrl() & 1) ? '1' : '0');
    advance(bit);
  }
  EXPECT_EQ(line, "0100000101");
  advance(rsuser_char_cycles());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], 0x82);  // bit-reversed for the shift register
  EXPECT_EQ(start_bits, 1);
}

TEST_F(RsUser, HostDeviceThatCannotOpenLeavesTheLineIdle) {
  ASSERT_EQ(resource_assign_string("RsDevice1", okra_test::scratch_path("no/such/tty").c_str()), 0);
  ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
  rsuser_set_ctrl(0x06);
  rsuser_set_ctrl(0x00);
  EXPECT_NE(okra_test::log_text().find("Cannot open RS232 device 0"), std::string::npos);
  send_levels({1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1});
  advance(rsuser_char_cycles() * 4);
  EXPECT_EQ(start_bits, 0);
  EXPECT_EQ(rsuser_read_ctrl() & 1, 1);
  EXPECT_EQ(okra_test::log_text().find("Frame error!"), std::string::npos);
}

}  // namespace
