// The input layer wired to CIA1 and the VIC-II as the machine wires them, without a CPU:
// host keys and joystick changes reach the ports after their latch delay, and a key on
// port B line 4 triggers the light pen through the matrix callback.
#include <gtest/gtest.h>

#include <string>

#include "c64_glue_fixture.hpp"
#include "c64/keyboard.hpp"
#include "c64/joystick.hpp"
#include "support/test_support.hpp"

namespace {

class InputGlue : public C64GlueFixture {
 protected:
  void SetUp() override {
    C64GlueFixture::SetUp();
    keyboard_init();
    joystick_init();
    const std::string path = okra_test::scratch_dir() + "/glue.okb";
    // C on row 2, column 4 (port B line 4); X on row 2, column 7.
    ASSERT_TRUE(okra_test::write_file(path, "!LSHIFT 1 7\n!RSHIFT 6 4\n46 2 4 8\n45 2 7 8\n"));
    ASSERT_EQ(keymap_load(path.c_str()), 0);
    store(0xdc02, 0xff);  // port A output, port B input, as the Kernal sets them
    store(0xdc03, 0x00);
  }
};

TEST_F(InputGlue, HostKeyReachesPortBAfterTheLatchDelay) {
  store(0xdc00, 0xfb);  // row 2
  keyboard_press_keysym(45);
  EXPECT_EQ(read(0xdc01), 0xff);
  run(16384);
  EXPECT_EQ(read(0xdc01), 0x7f);
  // The other side of the matrix: column 7 driven low from port B reads row 2 on port A.
  store(0xdc00, 0xff);
  store(0xdc02, 0x00);
  store(0xdc03, 0xff);
  store(0xdc01, 0x7f);
  EXPECT_EQ(read(0xdc00), 0xfb);
  keyboard_release_keysym(45);
  run(16384);
  EXPECT_EQ(read(0xdc00), 0xff);
}

TEST_F(InputGlue, KeyOnLine4TriggersTheLightPenOnce) {
  vicii_store(0xd019, 0x0f);
  keyboard_press_keysym(46);
  run(16384);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0x08);
  vicii_store(0xd019, 0x08);
  run(19656);
  // A second key on line 4 while the first is held: no new trigger.
  keyboard_press_keysym(45);
  run(16384);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0);
}

TEST_F(InputGlue, JoysticksReachBothPorts) {
  store(0xdc00, 0xff);
  joystick_port_set(2, JOYSTICK_UP | JOYSTICK_FIRE);
  joystick_port_set(1, JOYSTICK_LEFT);
  run(16384);
  EXPECT_EQ(read(0xdc00), 0xee);
  EXPECT_EQ(read(0xdc01), 0xfb);
  joystick_port_set(2, 0);
  joystick_port_set(1, 0);
  run(16384);
  EXPECT_EQ(read(0xdc00), 0xff);
  EXPECT_EQ(read(0xdc01), 0xff);
}

}  // namespace
