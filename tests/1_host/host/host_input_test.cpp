// The host mouse as the 1351's position registers see it: counts divided by three into
// 8-bit accumulators, and 255 without a mouse. The mouse needs the window system, which
// the suite runs under (Xvfb); without one only the absent mouse is tried.
#include "host/host_input.hpp"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

int fake_dx = 0, fake_dy = 0;
void fake_mickeys(int *x, int *y) {
  *x = fake_dx;
  *y = fake_dy;
  fake_dx = fake_dy = 0;
}

void move(int dx, int dy) {
  fake_dx = dx;
  fake_dy = dy;
  host_mouse_callback_flags(MOUSE_FLAG_MOVE);
}

TEST(HostMouse, WithoutAMouseBothRegistersRead255) {
  install_allegro(SYSTEM_NONE, &errno, std::atexit);
  EXPECT_EQ(host_mouse.init(), -1);
  host_mouse.enable_callback(1);
  EXPECT_EQ(host_mouse.get_x(), 255);
  EXPECT_EQ(host_mouse.get_y(), 255);
}

TEST(HostMouse, CountsMoveTheRegisters) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (install_allegro(SYSTEM_AUTODETECT, &errno, std::atexit) != 0) GTEST_SKIP() << "no window system";
  ASSERT_EQ(host_mouse.init(), 0);
  host_mouse.read_mickeys = fake_mickeys;
  host_mouse.enable_callback(0);
  EXPECT_EQ(host_mouse.get_x(), 255);  // the emulation is off
  host_mouse.enable_callback(1);
  const int x0 = host_mouse.get_x(), y0 = host_mouse.get_y();
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0x7e);  // down is lower
  move(2, 0);  // 2 / 3 = 0
  EXPECT_EQ(host_mouse.get_x(), x0);
  move(3, 0);  // the accumulator is 1: bits 2-7 of it make the register, which stays
  EXPECT_EQ(host_mouse.get_x(), 0);
  for (int i = 0; i < 3; i++) {
    move(3, 0);
    host_mouse.get_x();
  }
  EXPECT_EQ(host_mouse.get_x(), 2);  // 4
  move(-14, 6);  // towards zero: -4; Y moves by 2
  EXPECT_EQ(host_mouse.get_x(), 0);
  EXPECT_EQ(host_mouse.get_y(), (static_cast<uint8_t>(~2) >> 1) & 0x7e);
  move(-3, 0);  // below zero the accumulator wraps round to 255
  EXPECT_EQ(host_mouse.get_x(), 0x7e);
  // Counts are taken only after the callback saw movement.
  fake_dx = 300;
  EXPECT_EQ(host_mouse.get_x(), 0x7e);
  host_mouse = host_mouse_allegro;
}

// The hardware types of the original PC (gameport and parallel-port adapters) have no
// driver on this host: Allegro would take them for its "none" driver and report success,
// so the install must fail for them. Autodetect takes whatever the host has.
TEST(HostJoystick, TypesThisHostHasNoDriverForFailToInstall) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (install_allegro(SYSTEM_AUTODETECT, &errno, std::atexit) != 0) GTEST_SKIP() << "no window system";
  const int dos_types[] = {AL_ID('S', 'T', 'D', ' '), AL_ID('4', 'B', 'U', 'T'), AL_ID('F', 'P', 'R', 'O'),
                           AL_ID('S', 'W', ' ', ' '), AL_ID('S', 'N', 'E', '1'), AL_ID('D', 'B', '9', '2'),
                           AL_ID('W', 'W', 'A', 'R')};
  for (int type : dos_types) {
    SCOPED_TRACE(type);
    EXPECT_EQ(host_joystick.install(type), -1);
    EXPECT_EQ(host_joystick.count(), 0);
  }
  EXPECT_EQ(host_joystick.install(JOY_TYPE_AUTODETECT), 0);
  host_joystick.remove();
  EXPECT_EQ(host_joystick.install(0), 0);
}

}  // namespace
