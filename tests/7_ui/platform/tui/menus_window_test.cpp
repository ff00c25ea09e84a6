// The menus as a user meets them in the window: a setting changed through a menu, the
// configuration written from the menu, the emulator left through "Quit" and a fresh start
// that shows the setting again; and a screenshot in each format written from the video
// menu and read back by Debian's file and netpbm tools.
#include "platform/tui/menus.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/menu_window.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::sh;

class MenusWindow : public okra_test::MenuWindow {
 protected:
  // Starts the program and opens the main menu.
  std::string open_menu() {
    start({});
    const std::string window = find_window(60);
    EXPECT_FALSE(window.empty()) << okra_test::read_file(dir + "/okra.log");
    if (window.empty()) return window;
    EXPECT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
    // Without a window manager the keyboard follows the pointer.
    sh("xdotool mousemove --window " + window + " 100 100");
    key("Escape");
    EXPECT_TRUE(wait_for_menu(window, "Attach Image...", 60)) << menu_screen;
    return window;
  }
  // From the main menu: "Configuration Commands", "Write Configuration", then "Quit".
  void save_and_quit(const std::string &window) {
    key("c");
    ASSERT_TRUE(wait_for_menu(window, "Write Configuration", 30)) << menu_screen;
    key("w");
    ASSERT_TRUE(wait_for_menu(window, "Settings saved successfully.", 30)) << menu_screen;
    // The box, then the command menu closes: back in the main menu.
    key("Return");
    key("q");
    ASSERT_TRUE(wait_for_menu(window, "Yes, exit emulator", 30)) << menu_screen;
    key("y");
    EXPECT_EQ(wait_exit(30), 0) << okra_test::read_file(dir + "/okra.log") << okra_test::read_file(dir + "/stderr");
  }
};

TEST_F(MenusWindow, SpeedLimitSavedFromTheMenuIsReadByAFreshStart) {
  std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("o");
  ASSERT_TRUE(wait_for_menu(window, "Enable Warp Mode:", 30)) << menu_screen;
  key("s");
  ASSERT_TRUE(wait_for_menu(window, "Limit speed to the one of the real C64", 30)) << menu_screen;
  key("5");
  ASSERT_TRUE(wait_for_row(window, "Speed Limit:", " 50% #", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Attach Image...", 30)) << menu_screen;
  save_and_quit(window);
  EXPECT_NE(okra_test::read_file(dir + "/okrarc").find("Speed=50"), std::string::npos)
      << okra_test::read_file(dir + "/okrarc");

  window = open_menu();
  ASSERT_FALSE(window.empty());
  key("o");
  EXPECT_TRUE(wait_for_row(window, "Speed Limit:", " 50% #", 30)) << menu_screen;
}

TEST_F(MenusWindow, SampleRateSavedFromTheMenuIsReadByAFreshStart) {
  std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("s");
  ASSERT_TRUE(wait_for_menu(window, "Sound Playback:", 30)) << menu_screen;
  key("s");
  ASSERT_TRUE(wait_for_menu(window, "Set sampling rate to", 30)) << menu_screen;
  key("3");
  ASSERT_TRUE(wait_for_row(window, "Sample Frequency:", "44100 Hz #", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Attach Image...", 30)) << menu_screen;
  save_and_quit(window);

  window = open_menu();
  ASSERT_FALSE(window.empty());
  key("s");
  EXPECT_TRUE(wait_for_row(window, "Sample Frequency:", "44100 Hz #", 30)) << menu_screen;
}

// The raster of a picture converted to PPM by a netpbm reader ("P6 w h 255" and the data).
struct raster_t {
  int w = 0, h = 0;
  std::string data;
};
raster_t read_ppm_output(const std::string &command) {
  raster_t r;
  const std::string out = sh(command + " 2>/dev/null");
  int maxval = 0, consumed = 0;
  if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &r.w, &r.h, &maxval, &consumed) != 3 || maxval != 255) return {};
  r.data = out.substr(static_cast<size_t>(consumed) + 1);
  return r;
}

TEST_F(MenusWindow, VideoStandardAndAScreenshotInEachFormat) {
  for (const char *tool : {"file", "bmptopnm", "giftopnm", "ilbmtoppm", "jpegtopnm", "pcxtoppm", "pngtopnm", "ppmtoppm"})
    if (!okra_test::have(tool)) GTEST_SKIP() << "missing " << tool;
  std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  // The screenshots go to the scratch directory: it becomes the working directory first.
  key("o");
  ASSERT_TRUE(wait_for_menu(window, "Change Working Directory...", 30)) << menu_screen;
  key("c");
  ASSERT_TRUE(wait_for_menu(window, "New directory:", 30)) << menu_screen;
  sh("xdotool type --delay 40 '" + dir + "'");
  key("Return");
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Extra emulation features", 30)) << menu_screen;
  key("v");
  ASSERT_TRUE(wait_for_menu(window, "VGA Resolution:", 30)) << menu_screen;
  key("i");
  ASSERT_TRUE(wait_for_row(window, "Video Standard:", "NTSC-M #", 30))
      << menu_screen << okra_test::read_file(dir + "/okra.log") << okra_test::read_file(dir + "/stderr");
  key("s");
  ASSERT_TRUE(wait_for_menu(window, "Write BMP Screenshot", 30)) << menu_screen;
  const char *drivers[] = {"BMP", "GIF", "IFF", "JPEG", "PCX", "PNG", "PPM"};
  const char *extensions[] = {"bmp", "gif", "iff", "jpg", "pcx", "png", "ppm"};
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(drivers[i]);
    key("Home");
    for (int d = 0; d < i; d++) key("Down");
    key("Return");
    ASSERT_TRUE(wait_for_menu(window, std::string("Specify ") + drivers[i] + " screenshot file name", 30))
        << menu_screen;
    key("f");
    ASSERT_TRUE(wait_for_menu(window, "Enter file name:", 30)) << menu_screen;
    // The one name all formats share is cleared and typed without an extension (not "shot":
    // the window's own screenshots are shot.ppm).
    key("End");
    sh("xdotool key --repeat 12 BackSpace");
    sh("xdotool type --delay 80 pic");
    key("Return");
    ASSERT_TRUE(wait_for_menu(window, "Do it!", 30)) << menu_screen;
    key("d");
    ASSERT_TRUE(wait_for_menu(window, std::string(drivers[i]) + " screenshot save successfully.", 30))
        << menu_screen << sh("ls " + dir) << okra_test::read_file(dir + "/okra.log");
    EXPECT_TRUE(okra_test::file_exists(dir + "/pic." + extensions[i])) << sh("ls " + dir);
    key("Return");
    key("Escape");
    ASSERT_TRUE(wait_for_menu(window, "Write BMP Screenshot", 30)) << menu_screen;
  }
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "VGA Resolution:", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Attach Image...", 30)) << menu_screen;
  save_and_quit(window);

  // Each file is what file(1) says its format is, and the lossless ones hold the same picture.
  struct check_t {
    const char *file;
    const char *magic;
    const char *reader;
  } checks[] = {
      {"pic.bmp", "PC bitmap", "bmptopnm"},     {"pic.gif", "GIF image data", "giftopnm"},
      {"pic.iff", "IFF data", "ilbmtoppm"},     {"pic.jpg", "JPEG image data", "jpegtopnm"},
      {"pic.pcx", "PCX", "pcxtoppm"},           {"pic.png", "PNG image data", "pngtopnm"},
      {"pic.ppm", "Netpbm image data", "ppmtoppm <"},
  };
  const raster_t reference = read_ppm_output("pngtopnm " + dir + "/pic.png");
  ASSERT_GT(reference.w, 0);
  EXPECT_EQ(reference.data.size(), static_cast<size_t>(reference.w) * reference.h * 3);
  for (const check_t &c : checks) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    EXPECT_NE(sh("file -b " + path).find(c.magic), std::string::npos) << sh("file -b " + path);
    const raster_t r = read_ppm_output(std::string(c.reader) + " " + path);
    EXPECT_EQ(r.w, reference.w);
    EXPECT_EQ(r.h, reference.h);
    if (std::string(c.magic) != "JPEG image data") EXPECT_TRUE(r.data == reference.data);
  }

  window = open_menu();
  ASSERT_FALSE(window.empty());
  key("v");
  EXPECT_TRUE(wait_for_row(window, "Video Standard:", "NTSC-M #", 30)) << menu_screen;
}

}  // namespace
