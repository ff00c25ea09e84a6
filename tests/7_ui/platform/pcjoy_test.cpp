// PC joysticks on the control ports through a stand-in driver (and Allegro's, which finds
// no joystick here), and the mouse buttons the host's input thread queued.
#include "platform/pcjoy.hpp"

#include <allegro.h>

#include <gtest/gtest.h>

#include "c64/input_fixture.hpp"
#include "host/host_input.hpp"

namespace {

using input_test::InputFixture;

int fake_count = 0;
int fake_install_result = 0;
uint8_t fake_values[2] = {0, 0};
int fake_polls = 0;

const host_joystick_t fake_joystick = {
    .install = [](int) { return fake_install_result; },
    .remove = [] {},
    .count = [] { return fake_count; },
    .poll = [] { fake_polls++; },
    .read = [](int n) { return fake_values[n]; },
};

class PcJoy : public InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    ASSERT_EQ(pcjoy_resources_register(), 0);
    ASSERT_EQ(joystick_init(), 0);
    fake_count = 2;
    fake_install_result = 0;
    fake_values[0] = fake_values[1] = 0;
    fake_polls = 0;
    host_joystick = fake_joystick;
  }
  void TearDown() override {
    host_joystick = host_joystick_allegro;
    InputFixture::TearDown();
  }
};

TEST_F(PcJoy, SticksReachTheirPorts) {
  ASSERT_EQ(resource_assign_int("HwJoyType", 7), 0);
  ASSERT_EQ(resource_assign_int("JoyDevice1", 5), 0);
  ASSERT_EQ(resource_assign_int("JoyDevice2", 4), 0);
  fake_values[0] = JOYSTICK_FIRE | JOYSTICK_LEFT;
  fake_values[1] = JOYSTICK_UP;
  pcjoy_poll();
  settle();
  EXPECT_EQ(fake_polls, 1);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_FIRE | JOYSTICK_LEFT);
  EXPECT_EQ(joystick_port_state[1], JOYSTICK_UP);

  // Port 2 given back to nothing lets go at once.
  ASSERT_EQ(resource_assign_int("JoyDevice2", 0), 0);
  settle();
  EXPECT_EQ(joystick_port_state[2], 0);
}

// With one PC joystick the second one's port is left alone by the poll.
TEST_F(PcJoy, SecondJoystickNeedsTwo) {
  fake_count = 1;
  ASSERT_EQ(resource_assign_int("HwJoyType", 7), 0);
  ASSERT_EQ(resource_assign_int("JoyDevice1", 5), 0);
  joystick_port_set(1, JOYSTICK_DOWN);
  fake_values[1] = JOYSTICK_UP;
  pcjoy_poll();
  settle();
  EXPECT_EQ(joystick_port_state[1], JOYSTICK_DOWN);
}

// A driver that cannot be installed: the error, HwJoyType back to 0 and the ports of the
// PC joysticks released; no poll reads anything then. Allegro's own drivers find no
// joystick on this host and take the same path.
TEST_F(PcJoy, DriverThatFailsLeavesNoJoystick) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "Allegro's drivers" : "stand-in");
    if (real) host_joystick = host_joystick_allegro;
    ASSERT_EQ(resource_assign_int("HwJoyType", 0), 0);
    ASSERT_EQ(resource_assign_int("JoyDevice1", 4), 0);
    joystick_port_set(1, JOYSTICK_RIGHT);
    fake_install_result = -1;
    ASSERT_EQ(resource_assign_int("HwJoyType", JOY_TYPE_AUTODETECT == 0 ? 1 : JOY_TYPE_AUTODETECT), 0);
    int type = -1;
    ASSERT_EQ(resource_read_int("HwJoyType", &type), 0);
    EXPECT_EQ(type, 0);
    settle();
    EXPECT_EQ(joystick_port_state[1], 0);
    fake_values[0] = JOYSTICK_FIRE;
    pcjoy_poll();
    settle();
    EXPECT_EQ(joystick_port_state[1], 0);
    EXPECT_NE(log_text().find("Initialization of joystick device failed"), std::string::npos) << log_text();
  }
}

// Button changes wait in the queue in their order and reach the mouse's port at the
// next frame.
TEST_F(PcJoy, MouseButtonsArriveAtTheFrame) {
  host_mouse_callback_flags(MOUSE_FLAG_LEFT_DOWN | MOUSE_FLAG_MOVE);
  host_mouse_callback_flags(MOUSE_FLAG_RIGHT_DOWN);
  settle();
  EXPECT_EQ(joystick_port_state[1], 0);
  pcjoy_poll();
  settle();
  EXPECT_EQ(joystick_port_state[1], JOYSTICK_FIRE | JOYSTICK_UP);
  host_mouse_callback_flags(MOUSE_FLAG_LEFT_UP | MOUSE_FLAG_RIGHT_UP);
  pcjoy_poll();
  settle();
  EXPECT_EQ(joystick_port_state[1], 0);
}

}  // namespace
