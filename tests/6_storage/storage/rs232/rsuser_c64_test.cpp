// The userport RS232 with the real ROMs: a program sends bytes through the Kernal's RS232
// routines (PA2 bit by bit under CIA2's timer NMIs), a pseudo-terminal standing for the
// host port sends them back, and the Kernal receives them through FLAG and port B.
#include <ostream>
#include <string>

#include "core/resources.hpp"
#include "support/drive_support.hpp"
#include "support/pty_peer.hpp"
#include "support/storage_machine.hpp"

namespace {

namespace h = c64_harness;

class RsUserC64 : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    // As a user has it: true drive emulation on (unit 8 a 1541 where its DOS ROM is there).
    boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
  }
  // The program at $C000 and its labels.
  static void load_program() {
    const std::string prg = okra_test::read_file(okra_test::asm_path("rsuser_c64_test_loopback.prg"));
    ASSERT_GT(prg.size(), 2u);
    const unsigned int at = static_cast<unsigned char>(prg[0]) | static_cast<unsigned char>(prg[1]) << 8;
    for (size_t i = 2; i < prg.size(); i++) c64mem_ram[at + i - 2] = static_cast<uint8_t>(prg[i]);
  }
  static unsigned int label(const char *name) {
    return static_cast<unsigned int>(okra_test::asm_label(okra_test::asm_path("rsuser_c64_test_loopback.lbl"), name));
  }
};

// What the Kernal receives from the host port, sent back to back in two rounds of three.
// After power-on the Kernal's start-bit flag (RINONE, $A9) is 0: the routines that arm
// the receiver at CHKIN ($F077) leave it alone, and only the end of a byte ($EF89) sets
// it. So the Kernal takes the first byte's start bit for its bit 0 (it arrives shifted,
// "H" as $90, with a framing error); every later byte, and the first one when the flag is
// set before, arrives as sent.
struct receive_case_t {
  const char *what;
  uint8_t prime;  // the program sets RINONE to $90 before the first byte
  uint8_t first;  // the first byte as the Kernal keeps it
  bool framing_error;
};

void PrintTo(const receive_case_t &c, std::ostream *os) { *os << c.what; }

class RsUserC64Receive : public RsUserC64, public ::testing::WithParamInterface<receive_case_t> {};

TEST_P(RsUserC64Receive, KernalSendsAndReceivesThroughTheHostPort) {
  const receive_case_t &c = GetParam();
  okra_test::PtyPeer pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(resource_assign_string("RsDevice1", pty.path().c_str()), 0);
  ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
  load_program();
  const unsigned int armed = label("armed"), done = label("done"), got = label("got"), count = label("count");
  c64mem_ram[label("prime")] = c.prime;
  ASSERT_TRUE(keybuf_feed("SYS49152\r") == 0);
  std::string sent;
  for (int i = 0; i < 400 && !c64mem_ram[armed]; i++) {
    h::run_seconds(0.01);
    sent += pty.read_all();
  }
  ASSERT_TRUE(c64mem_ram[armed]) << h::screen_text();
  // The Kernal's transmit flag drops with the last byte handed to the line, not with its
  // stop bit.
  for (int i = 0; i < 100 && sent.size() < 3; i++) {
    h::run_seconds(0.01);
    sent += pty.read_all();
  }
  EXPECT_EQ(sent, "HI!");
  ASSERT_TRUE(pty.write_all(sent));
  for (int i = 0; i < 400 && c64mem_ram[count] < 3; i++) h::run_seconds(0.01);
  ASSERT_EQ(c64mem_ram[count], 3) << "a byte was lost";
  EXPECT_EQ(c64mem_ram[got], c.first);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c64mem_ram + got + 1), 2), "I!");
  EXPECT_EQ((c64mem_ram[0x297] & 0x02) != 0, c.framing_error) << "status " << int(c64mem_ram[0x297]);
  ASSERT_TRUE(pty.write_all(sent));
  for (int i = 0; i < 400 && !c64mem_ram[done]; i++) h::run_seconds(0.01);
  ASSERT_TRUE(c64mem_ram[done]) << "received " << int(c64mem_ram[count]) << "\n" << h::screen_text();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c64mem_ram + got + 3), 3), "HI!");
}

INSTANTIATE_TEST_SUITE_P(StartBitFlag, RsUserC64Receive,
                         ::testing::Values(receive_case_t{"after power-on", 0, 0x90, true},
                                           receive_case_t{"set before the first byte", 0x90, 'H', false}));

TEST_F(RsUserC64, WithoutAHostPortTheMachineGoesOn) {
  ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
  load_program();
  ASSERT_TRUE(keybuf_feed("SYS49152\r") == 0);
  for (int i = 0; i < 400 && !c64mem_ram[label("armed")]; i++) h::run_seconds(0.01);
  EXPECT_TRUE(c64mem_ram[label("armed")]);
  EXPECT_NE(h::log_text().find("Cannot open RS232 device 0 (`')."), std::string::npos);
  // Nothing comes back; the machine keeps running (the jiffy clock moves on).
  const unsigned int before = h::jiffies();
  h::run_seconds(0.5);
  EXPECT_GT(h::jiffies(), before);
  EXPECT_FALSE(c64mem_ram[label("done")]);
}

}  // namespace
