/*
 * Checks how mouse buttons, port choice, position readings and command-line options reach the
 * emulated machine. Button presses travel as joystick bits: left becomes fire and right becomes
 * up, merged with whatever the chosen port already holds, and they show only once the input has
 * settled. The settings and the host_mouse table are globals, so a test that swaps the table has
 * to put it back.
 */
#include "c64/mouse.hpp"

#include <gtest/gtest.h>

#include "core/cmdline.hpp"
#include "input_fixture.hpp"
#include "host/host_input.hpp"

namespace {

using input_test::InputFixture;

class Mouse : public InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    ASSERT_EQ(joystick_init(), 0);
  }
};

TEST_F(Mouse, ButtonsActOnTheMousePort) {
  ASSERT_EQ(resource_assign_int("Mouseport", 2), 0);
  joystick_port_set(2, JOYSTICK_LEFT);
  settle();
  mouse_set_left_button(1);
  // The press must not show yet; it reaches the port state only after settle().
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT);
  settle();
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT | JOYSTICK_FIRE);
  mouse_set_right_button(1);
  settle();
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT | JOYSTICK_FIRE | JOYSTICK_UP);
  mouse_set_right_button(0);
  settle();
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT | JOYSTICK_FIRE);
  mouse_set_left_button(0);
  settle();
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_LEFT);
  EXPECT_EQ(joystick_port_state[1], 0);
}

TEST_F(Mouse, PortSetting) {
  int port = 0;
  ASSERT_EQ(resource_read_int("Mouseport", &port), 0);
  EXPECT_EQ(port, 1);
  // 3 and 0 lie just outside the two ports. A refusal must also keep the old value, which the
  // second read checks.
  EXPECT_EQ(resource_assign_int("Mouseport", 3), -1);
  EXPECT_EQ(resource_assign_int("Mouseport", 0), -1);
  ASSERT_EQ(resource_read_int("Mouseport", &port), 0);
  EXPECT_EQ(port, 1);
}

TEST_F(Mouse, PotValuesAreTheLowBitsOfTheHostPosition) {
  mouse_init();
  EXPECT_EQ(mouse_pot_x(), 255);  // no host mouse
  EXPECT_EQ(mouse_pot_y(), 255);
  host_mouse.get_x = [] { return 0x1234; };
  host_mouse.get_y = [] { return 7; };
  EXPECT_EQ(mouse_pot_x(), 0x34);
  EXPECT_EQ(mouse_pot_y(), 7);
  // The lambdas must not stay in the global table for whichever test runs next.
  host_mouse = host_mouse_allegro;
}

TEST_F(Mouse, Options) {
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(mouse_options_register(), 0);
  const char *words[] = {"okra", "-mouse", "1", "-mouseport", "2"};
  char *argv[5];
  for (int i = 0; i < 5; i++) argv[i] = const_cast<char *>(words[i]);
  int argc = 5;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  EXPECT_EQ(mouse_enabled, 1);
  EXPECT_EQ(mouse_port, 2);
  const char *off[] = {"okra", "+mouse"};
  char *argv2[2] = {const_cast<char *>(off[0]), const_cast<char *>(off[1])};
  // argc was passed by pointer, so it is set afresh for the shorter line.
  argc = 2;
  ASSERT_EQ(cmdline_process_args(&argc, argv2), 0);
  EXPECT_EQ(mouse_enabled, 0);
}

}  // namespace
