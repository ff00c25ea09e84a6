// The program in a window under X, as a new user meets it: the boot screen read back
// from a screenshot of the window, keys typed into the window reaching BASIC (the keymaps
// found beside the program although Directory names only the ROMs, short taps and fast
// typing), real-time pacing and warp, the border modes' areas, quitting through the
// close button, Ctrl+C and kill, and the refusals (unknown video or border mode, no
// display).
#include "platform/vga.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/lib.hpp"
#include "host/platform.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

extern char **environ;

namespace {

using okra_test::clock_type;
using okra_test::grab;
using okra_test::have;
using okra_test::Picture;
using okra_test::roms;
using okra_test::sh;

// What a window manager sends when the window's close button is clicked.
bool send_close(const std::string &window) {
  Display *d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = static_cast<::Window>(std::stoul(window));
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

// The box around the pixels that are not black below the status bar's lines.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
Box picture_box(const Picture &pic) {
  int x0 = pic.w, y0 = pic.h, x1 = -1, y1 = -1;
  for (int y = 12; y < pic.h; y++)
    for (int x = 0; x < pic.w; x++)
      if (pic.at(x, y) != 0) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

using Window = okra_test::ProgramWindow;

// Directory names only the ROM directory: the keymaps still come from the program's own
// C64 directory, so typed keys reach BASIC.
TEST_F(Window, BootScreenAndTypedKeys) {
  start({});
  std::string window = find_window(60);
  ASSERT_FALSE(window.empty()) << okra_test::read_file(dir + "/okra.log");
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  EXPECT_NE(last_screen.find("**** COMMODORE 64 BASIC V2 ****"), std::string::npos) << last_screen;
  EXPECT_NE(last_screen.find("38911 BASIC BYTES FREE"), std::string::npos) << last_screen;

  // Without a window manager the keyboard follows the pointer.
  sh("xdotool mousemove --window " + window + " 100 100");
  sh("xdotool type --delay 120 'print 42'");
  sh("xdotool key --delay 120 Return");
  EXPECT_TRUE(wait_for_text(window, "PRINT 42\n 42\n", 20)) << last_screen;
  std::string log = okra_test::read_file(dir + "/okra.log");
  EXPECT_EQ(log.find("Cannot load keymap"), std::string::npos) << log;
}

// Keys typed 12 ms apart and a tap whose release follows its press at once: each
// reaches the machine.
TEST_F(Window, ShortTapsAndFastTypingAreNotLost) {
  start({});
  std::string window = find_window(60);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  sh("xdotool mousemove --window " + window + " 100 100");
  sh("xdotool type --delay 12 'abcdefghijklmnopqrstuvwxyz0123456789'");
  EXPECT_TRUE(wait_for_text(window, "\nABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", 20)) << last_screen;
  sh("xdotool key Return");
  EXPECT_TRUE(wait_for_text(window, "?SYNTAX  ERROR", 20)) << last_screen;
  // The same key twice in a row, as in "1122", and Return as a tap again.
  sh("xdotool type --delay 12 'print 1122'");
  sh("xdotool key Return");
  EXPECT_TRUE(wait_for_text(window, "PRINT 1122\n 1122\n", 20)) << last_screen;
}

// The close button, Ctrl+C in the terminal and kill all end the program in order: the
// machine is shut down and the log closed as at a normal quit.
TEST_F(Window, CloseButtonInterruptAndTerminateQuitInOrder) {
  struct Row {
    const char *name;
    int signo;  // 0: the close button
    int status;
    const char *logged;
  } rows[] = {
      {"close button", 0, 0, "\nThe window was closed.\n"},
      {"Ctrl+C", SIGINT, 255, "\nReceived signal 2.\n"},
      {"kill", SIGTERM, 255, "\nReceived signal 15.\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    start({});
    std::string window = find_window(60);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
    if (r.signo == 0)
      ASSERT_TRUE(send_close(window));
    else
      kill(pid, r.signo);
    EXPECT_EQ(wait_exit(30), r.status);
    stop();
    std::string log = okra_test::read_file(dir + "/okra.log");
    EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    EXPECT_EQ(log.size() >= 12 ? log.substr(log.size() - 12) : log, "\nExiting...\n") << log;
  }
}

// The full and debug borders show their larger areas wherever the window holds them.
TEST_F(Window, BorderModesShowTheirAreas) {
  struct Row {
    const char *mode, *vgamode;
    int w, h;
  } rows[] = {
      {"0", "15", 384, 272}, {"1", "15", 404, 293}, {"2", "15", 504, 312},
      {"1", "13", 404, 293}, {"2", "13", 504, 312},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string("-VICIIborders ") + r.mode + " -vgamode " + r.vgamode);
    start({"-VICIIborders", r.mode, "-vgamode", r.vgamode});
    std::string window = find_window(60);
    ASSERT_FALSE(window.empty());
    Picture pic;
    Box box;
    // The picture settles once the machine has drawn a few frames of the boot screen.
    for (int tries = 0; tries < 100 && (box.w != r.w || box.h != r.h); tries++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pic = grab(window, dir);
      box = picture_box(pic);
    }
    EXPECT_EQ(box.w, r.w);
    EXPECT_EQ(box.h, r.h);
    EXPECT_EQ(box.x, (pic.w - r.w) / 2);  // centred across the window
    stop();
  }
  std::string out = sh(exe + " -directory " + roms + " -VICIIborders 3 2>&1; echo status=$?");
  EXPECT_NE(out.find("Argument '3' not valid for option `-VICIIborders'."), std::string::npos) << out;
  EXPECT_NE(out.find("status=255"), std::string::npos) << out;
}

// A BASIC loop that waits 600 jiffies (10 emulated seconds by the CIA's clock), typed
// through the keyboard buffer; the time between GO and DONE on the screen is measured.
TEST_F(Window, TenEmulatedSecondsTakeTenSecondsAndWarpIsFaster) {
  for (bool warp : {false, true}) {
    SCOPED_TRACE(warp ? "warp" : "100%");
    std::vector<std::string> args = {"-keybuf", "10 T=TI:PRINT\"GO\"\\0D20 IF TI-T<600 GOTO 20\\0D"
                                                "30 PRINT\"DONE\"\\0DRUN\\0D"};
    if (warp) args.push_back("-warp");
    start(args);
    std::string window = find_window(60);
    ASSERT_FALSE(window.empty());
    clock_type::time_point go, done;
    ASSERT_TRUE(wait_for_text(window, "\nGO\n", 60, &go)) << last_screen;
    ASSERT_TRUE(wait_for_text(window, "\nDONE\n", 60, &done)) << last_screen;
    double seconds = std::chrono::duration<double>(done - go).count();
    std::printf("10 emulated seconds%s: %.2f host seconds\n", warp ? " in warp" : "", seconds);
    if (warp)
      EXPECT_LT(seconds, 8.0);
    else
      EXPECT_NEAR(seconds, 10.0, 0.5);
    stop();
  }
}

// A part of a picture.
Picture crop(const Picture &pic, int x, int y, int w, int h) {
  Picture part;
  if (x < 0 || y < 0 || x + w > pic.w || y + h > pic.h) return part;
  part.w = w;
  part.h = h;
  for (int j = 0; j < h; j++) {
    const uint8_t *row = &pic.rgb[(static_cast<size_t>(y + j) * pic.w + x) * 3];
    part.rgb.insert(part.rgb.end(), row, row + static_cast<size_t>(w) * 3);
  }
  return part;
}

// The window has the mode's size and shows the whole picture in it, with and without
// triple buffering (which this window system grants: two pages in a screen of twice the
// height). Every screenshot must show the border round the boot screen's text, whichever
// page is on show: a page that missed changes would bring a picture without them back.
TEST_F(Window, WindowHasTheSizeOfTheMode) {
  for (bool triple : {false, true}) {
    SCOPED_TRACE(triple ? "-triplebuf" : "+triplebuf");
    start({"-vgamode", "5", triple ? "-triplebuf" : "+triplebuf"});
    std::string window = find_window(60);
    ASSERT_FALSE(window.empty());
    // The text area of the 384 x 272 picture starts 32 pixels in and 35 down.
    auto text_of = [&](const Picture &pic) {
      const Box box = picture_box(pic);
      return okra_test::joined(okra_test::decode_text(crop(pic, box.x + 32, box.y + 35, 320, 200), chargen));
    };
    Picture pic;
    for (int tries = 0; tries < 600 && text_of(pic).find("READY.") == std::string::npos; tries++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pic = grab(window, dir);
    }
    ASSERT_NE(text_of(pic).find("READY."), std::string::npos) << text_of(pic) << okra_test::read_file(dir + "/okra.log");
    EXPECT_EQ(pic.w, 640);
    EXPECT_EQ(pic.h, 480);
    for (int shot = 0; shot < 8; shot++) {
      SCOPED_TRACE(shot);
      pic = grab(window, dir);
      const Box box = picture_box(pic);
      EXPECT_EQ(box.w, 384);
      EXPECT_EQ(box.h, 272);
      EXPECT_EQ(box.x, (640 - 384) / 2);
      // The border's colour (light blue) at the picture's four corners.
      for (auto [x, y] : {std::pair{box.x, box.y}, std::pair{box.x + 383, box.y},
                          std::pair{box.x, box.y + 271}, std::pair{box.x + 383, box.y + 271}})
        EXPECT_EQ(pic.at(x, y), pic.at(box.x + 16, box.y + 136)) << x << "," << y;
      const std::string text = text_of(pic);
      EXPECT_NE(text.find("**** COMMODORE 64 BASIC V2 ****"), std::string::npos) << text;
      EXPECT_NE(text.find("READY."), std::string::npos) << text;
      // The status bar (640 x 480 has room for it) is on every page.
      bool bar = false;
      for (int x = 160; x < 480; x++) bar |= pic.at(x, 0) != 0;
      EXPECT_TRUE(bar);
      std::this_thread::sleep_for(std::chrono::milliseconds(130));
    }
    stop();
  }
}

TEST_F(Window, UnknownModeAndNoDisplayAreRefused) {
  const std::string base = exe + " -directory " + roms;
  std::string out = sh(base + " -vgamode 99 2>&1; echo status=$?");
  EXPECT_NE(out.find("Argument '99' not valid for option `-vgamode'."), std::string::npos) << out;
  EXPECT_NE(out.find("status=255"), std::string::npos) << out;
  out = sh("env -u DISPLAY " + base + " 2>&1; echo status=$?");
  EXPECT_NE(out.find("No display available"), std::string::npos) << out;
  EXPECT_NE(out.find("status=255"), std::string::npos) << out;
  std::string log = okra_test::read_file(dir + "/okra.log");
  EXPECT_EQ(log.size() >= 12 ? log.substr(log.size() - 12) : log, "\nExiting...\n") << log;
}

}  // namespace
