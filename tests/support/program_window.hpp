// A test's own copy of the program run in a window under X (the suite runs under Xvfb):
// start it in a scratch directory beside the build's C64 directory, find its window by
// its title, take screenshots of it, and read the C64's text screen back from them.
// Header only; one window on the display at a time (a lock file).
#pragma once

#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace okra_test {

using clock_type = std::chrono::steady_clock;

inline const std::string roms = okra_test::shared_path("roms/C64");

// One emulator window on the display at a time: the tests find it by its title and type
// where the pointer is, so every test that opens one holds this lock while it does.
struct window_lock_t {
  int fd = open("/tmp/okra-window-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  window_lock_t() {
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~window_lock_t() {
    if (fd >= 0) close(fd);
  }
  window_lock_t(const window_lock_t &) = delete;
  window_lock_t &operator=(const window_lock_t &) = delete;
};

// A screenshot of a window as RGB pixels.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

inline Picture grab(const std::string &window, const std::string &dir) {
  Picture pic;
  std::string file = dir + "/shot.ppm";
  sh("xwd -silent -id " + window + " 2>/dev/null | xwdtopnm 2>/dev/null > " + file);
  std::string data = okra_test::read_file(file);
  int maxval = 0, consumed = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &pic.w, &pic.h, &maxval, &consumed) != 3 || maxval != 255) return {};
  size_t start = static_cast<size_t>(consumed) + 1;
  size_t need = static_cast<size_t>(pic.w) * pic.h * 3;
  if (data.size() < start + need) return {};
  pic.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + need));
  return pic;
}

// The C64 text screen read back from the picture: every 8x8 cell is matched against the
// character ROM's upper-case set, ink being any colour other than the cell's background.
inline std::vector<std::string> decode_text(const Picture &pic, const std::string &chargen) {
  std::vector<std::string> lines;
  if (pic.w < 320 || pic.h < 200 || chargen.size() < 2048) return lines;
  const uint32_t paper = pic.at(0, 0);
  for (int row = 0; row < 25; row++) {
    std::string line;
    for (int col = 0; col < 40; col++) {
      uint8_t cell[8];
      for (int y = 0; y < 8; y++) {
        cell[y] = 0;
        for (int x = 0; x < 8; x++)
          if (pic.at(col * 8 + x, row * 8 + y) != paper) cell[y] |= static_cast<uint8_t>(0x80 >> x);
      }
      char c = '?';
      for (int code = 0; code < 128; code++) {
        bool same = true, inverse = true;
        for (int y = 0; y < 8; y++) {
          uint8_t g = static_cast<uint8_t>(chargen[code * 8 + y]);
          same &= g == cell[y];
          inverse &= static_cast<uint8_t>(~g) == cell[y];
        }
        if (same || inverse) {
          c = code == 0 ? '@' : code < 27 ? static_cast<char>('A' + code - 1) : code < 64 ? static_cast<char>(code) : '#';
          break;
        }
      }
      line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    lock = std::make_unique<window_lock_t>();
    ASSERT_GE(lock->fd, 0);
    OKRA_REQUIRE_FILE(roms + "/kernal");
    for (const char *tool : {"xdotool", "xwd", "xwdtopnm"})
      if (!have(tool)) GTEST_SKIP() << "missing " << tool;
    dir = okra_test::scratch_dir();
    exe = okra_test::program_in(dir);
    ASSERT_FALSE(exe.empty());
    chargen = okra_test::read_file(roms + "/chargen");
    // The program's own C64 directory beside it, with the keymaps the build put there.
    ASSERT_EQ(symlink(OKRA_BINARY_DIR "/C64", (dir + "/C64").c_str()), 0);
  }
  void TearDown() override {
    stop();
    lock.reset();
  }

  void start(std::vector<std::string> args) {
    // As a user names a ROM directory: the keymaps are not in it.
    args.insert(args.begin(), {exe, "-directory", rom_path});
    start_args = args;
    restarts_left = 1;
    pid = okra_test::spawn_program(args, dir);
    ASSERT_GT(pid, 0);
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  // The exit status once the program has ended, or -1 when it still runs after the time.
  int wait_exit(double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // The emulator's window, found by its title.
  // A program that found the X server unable to take it (seen once under a loaded suite)
  // is started again, once.
  std::string find_window(double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      std::string ids = sh("xdotool search --name 'C64 emulator' 2>/dev/null");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      int status = 0;
      if (pid > 0 && restarts_left > 0 && waitpid(pid, &status, WNOHANG) == pid &&
          okra_test::read_file(dir + "/okra.log").find("No display available") != std::string::npos) {
        restarts_left--;
        pid = okra_test::spawn_program(start_args, dir);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  // Polls the window until a screen line holds the text; the time it was seen.
  bool wait_for_text(const std::string &window, const std::string &text, double seconds,
                     clock_type::time_point *seen = nullptr) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      auto t = clock_type::now();
      std::string screen = joined(decode_text(grab(window, dir), chargen));
      if (screen.find(text) != std::string::npos) {
        if (seen) *seen = t;
        last_screen = screen;
        return true;
      }
      last_screen = screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir, exe, chargen, last_screen;
  // The ROM path start() names; a test of the drives as a user has them adds the DOS ROMs.
  std::string rom_path = roms;
  std::vector<std::string> start_args;
  int restarts_left = 0;
  pid_t pid = -1;
  std::unique_ptr<window_lock_t> lock;
};

}  // namespace okra_test
