// The userport RS232 with the real ROMs: a program sends bytes through the Kernal's RS232
// routines (PA2 bit by bit under CIA2's timer NMIs), a pseudo-terminal standing for the
// host port sends them back, and the Kernal receives them through FLAG and port B.
#include <string>

#include "core/resources.hpp"
#include "support/pty_peer.hpp"
#include "support/storage_machine.hpp"

namespace {

namespace h = c64_harness;

class RsUserC64 : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    if (!okra_test::file_exists(okra_test::c64_rom_dir() + "/kernal")) GTEST_SKIP() << "no C64 ROMs";
    boot();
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

TEST_F(RsUserC64, KernalSendsAndReceivesThroughTheHostPort) {
  okra_test::PtyPeer pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(resource_assign_string("RsDevice1", pty.path().c_str()), 0);
  ASSERT_EQ(resource_assign_int("RsUserEnable", 1), 0);
  load_program();
  const unsigned int armed = label("armed"), done = label("done"), got = label("got");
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
  // Back over the line, as a loopback plug would, after a byte the Kernal spoils (see
  // the program).
  ASSERT_TRUE(pty.write_all("\xff" + sent));
  for (int i = 0; i < 400 && !c64mem_ram[done]; i++) h::run_seconds(0.01);
  ASSERT_TRUE(c64mem_ram[done]) << "status " << int(c64mem_ram[0x297]) << " enabl " << int(c64mem_ram[0x2a1])
                                << " head " << int(c64mem_ram[0x29b]) << " tail " << int(c64mem_ram[0x29c]) << " got "
                                << int(c64mem_ram[got]) << " " << int(c64mem_ram[got + 1]) << " buf " << int(c64mem_ram[c64mem_ram[0xf7] | c64mem_ram[0xf8] << 8]) << " pc " << std::hex << maincpu_regs.pc << "\n" << h::screen_text();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c64mem_ram + got + 1), 3), "HI!");
}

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
