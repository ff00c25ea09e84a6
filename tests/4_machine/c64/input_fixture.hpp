// Host input without a machine: the settings the keyboard, joystick and mouse read, the
// main CPU's alarm context driven by moving the clock by hand, keymap files in a scratch
// directory on the system-file path, and the log in a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"
#include "base/log.hpp"
#include "c64/mouse.hpp"
#include "app/netplay.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "support/alarm_support.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace input_test {

// The machine's keymap rows, as it registers them.
inline const resource_string_row_t keymap_strings[] = {
    {"KeymapSymFile", "dos_sym.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[0],
     keyboard_set_keymap_file, reinterpret_cast<void *>(0)},
    {"KeymapPosFile", "dos_pos.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[1],
     keyboard_set_keymap_file, reinterpret_cast<void *>(1)},
    {"KeymapSymDeFile", "dos_sym.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[2],
     keyboard_set_keymap_file, reinterpret_cast<void *>(2)},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};
inline const resource_int_row_t keymap_ints[] = {
    {"KeymapIndex", 1, RESOURCE_EVENT_NONE, 0, &keyboard_keymap_index, keyboard_set_keymap_index, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// Events queued for a net-play peer.
struct queued_t {
  unsigned int type;
  std::vector<uint8_t> data;
};
inline std::vector<queued_t> queued;
inline void queue_hook(unsigned int type, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  queued.push_back({type, std::vector<uint8_t>(p, p + size)});
}

class InputFixture : public testing::Test {
 protected:
  void SetUp() override {
    dir = okra_test::scratch_dir();
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    systemfile_setup("C64");
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(resource_add_string_table(keymap_strings), 0);
    ASSERT_EQ(resource_add_int_table(keymap_ints), 0);
    ASSERT_EQ(joystick_resources_register(), 0);
    ASSERT_EQ(mouse_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    log_path = okra_test::log_file();
    resource_assign_string("Directory", dir.c_str());
    maincpu_clock = 100;
    maincpu_alarms = alarm_context_new("MainCPU");
    queued.clear();
    netplay_test_set_queue_hook(queue_hook);
  }

  void TearDown() override { netplay_test_set_mode(NETPLAY_IDLE); }

  // Runs the main clock on by n cycles, every alarm at its own clock.
  void run(cpu_clock_t n) {
    const cpu_clock_t end = maincpu_clock + n;
    okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, end);
    maincpu_clock = end;
  }
  // Longer than any random latch delay.
  void settle() { run(16384); }
  bool pending() const { return maincpu_alarms->num_pending != 0; }

  // Writes a keymap file into the scratch directory; gives its name.
  std::string keymap(const std::string &name, const std::string &text) {
    EXPECT_TRUE(okra_test::write_file(dir + "/" + name, text));
    return name;
  }
  std::string log_text() const { return okra_test::read_file(log_path); }

  std::string dir;
  std::string log_path;
};

}  // namespace input_test
