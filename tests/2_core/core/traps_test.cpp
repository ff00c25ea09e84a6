// ROM traps on a fake ROM: check bytes, install and removal, dispatch results.
#include "core/log_settings.hpp"
#include "core/traps.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Covers the full 16-bit range, so a uint16_t address is always inside it. The ROM and the
// handler's two values are globals because the trap record takes plain functions, which have no
// fixture to reach.
uint8_t rom[0x10000];
int handler_calls;
int handler_result;

uint8_t rom_read(uint16_t a) { return rom[a]; }
void rom_store(uint16_t a, uint8_t v) { rom[a] = v; }
// A nonzero handler_result tells the dispatcher that the call was handled, 0 that the ROM's own
// code should run; the count shows whether the handler was asked at all.
int handler() {
  handler_calls++;
  return handler_result;
}

class Traps : public ::testing::Test {
 protected:
  void SetUp() override {
    // $EA fills the rest so that a $00 at a trap's address can only come from an install.
    std::memset(rom, 0xEA, sizeof rom);
    rom[0xED0C] = 0x20, rom[0xED0D] = 0x36, rom[0xED0E] = 0xF0;  // JSR $F036
    rom[0xEE13] = 0x78, rom[0xEE14] = 0xA9, rom[0xEE15] = 0x00;  // SEI; LDA #0
    handler_calls = 0;
    handler_result = 1;
  }
  // Registrations outlive the fixture, and the next test uses the same addresses.
  void TearDown() override { trap_release(); }

  // In order: name, address trapped, address to continue at once handled, the three bytes expected
  // in the ROM, the handler, and the functions through which the ROM is read and written.
  trap_record_t listen = {"SerialListen", 0xED0C, 0xEDAC, {0x20, 0x36, 0xF0}, handler, rom_read, rom_store};
  trap_record_t receive = {"SerialReceiveByte", 0xEE13, 0xEDAC, {0x78, 0xA9, 0x00}, handler, rom_read, rom_store};
};

TEST_F(Traps, InstallChecksAllThreeBytes) {
  EXPECT_EQ(trap_install(&listen), 0);
  EXPECT_EQ(rom[0xED0C], 0x00);
  EXPECT_EQ(rom[0xED0D], 0x36);

  // Another ROM revision: the second byte differs, nothing is changed.
  rom[0xEE14] = 0xA2;
  EXPECT_EQ(trap_install(&receive), -1);
  EXPECT_EQ(rom[0xEE13], 0x78);
  EXPECT_EQ(rom[0xEE14], 0xA2);
  EXPECT_EQ(rom[0xEE15], 0x00);
}

TEST_F(Traps, UninstallRestoresFirstByteOnlyOverATrap) {
  EXPECT_EQ(trap_uninstall(&listen), -1);  // no $00 there
  EXPECT_EQ(rom[0xED0C], 0x20);
  ASSERT_EQ(trap_install(&listen), 0);
  EXPECT_EQ(trap_uninstall(&listen), 0);
  EXPECT_EQ(rom[0xED0C], 0x20);
}

TEST_F(Traps, RegisterInstallsWhileEnabledAndToggleFollows) {
  ASSERT_EQ(trap_enabled(), 1);  // factory value
  EXPECT_EQ(trap_register(&listen), 0);
  EXPECT_EQ(trap_register(&receive), 0);
  EXPECT_EQ(rom[0xED0C], 0x00);
  EXPECT_EQ(rom[0xEE13], 0x00);

  EXPECT_EQ(trap_set_enabled(0, nullptr), 0);
  EXPECT_EQ(rom[0xED0C], 0x20);
  EXPECT_EQ(rom[0xEE13], 0x78);
  EXPECT_EQ(trap_set_enabled(0, nullptr), 0);  // no change: nothing touched
  EXPECT_EQ(rom[0xED0C], 0x20);

  // Registered while off: not installed until switched on.
  trap_record_t third = {"Third", 0xE000, 0xE003, {0xEA, 0xEA, 0xEA}, handler, rom_read, rom_store};
  // Third expects the fill bytes, so switching on can install it; registering succeeds even though
  // nothing is written yet.
  EXPECT_EQ(trap_register(&third), 0);
  EXPECT_EQ(rom[0xE000], 0xEA);

  EXPECT_EQ(trap_set_enabled(1, nullptr), 0);
  EXPECT_EQ(rom[0xED0C], 0x00);
  EXPECT_EQ(rom[0xEE13], 0x00);
  EXPECT_EQ(rom[0xE000], 0x00);
  EXPECT_EQ(trap_set_enabled(2, nullptr), 0);  // on to on: nothing reinstalled
  // The value is kept as given, not reduced to 1. Going from 1 to 2 must not install again, since
  // the $00 in place would no longer match the first check byte.
  EXPECT_EQ(trap_enabled(), 2);
}

TEST_F(Traps, UnregisterRemovesByAddress) {
  ASSERT_EQ(trap_register(&listen), 0);
  trap_record_t unknown = {"Unknown", 0xF000, 0xF003, {0xEA, 0xEA, 0xEA}, handler, rom_read, rom_store};
  EXPECT_EQ(trap_unregister(&unknown), -1);
  EXPECT_EQ(trap_unregister(&listen), 0);
  EXPECT_EQ(rom[0xED0C], 0x20);
  uint32_t pc = 0xED0C;
  EXPECT_EQ(trap_dispatch(&pc), -1);
  EXPECT_EQ(trap_unregister(&listen), -1);
}

TEST_F(Traps, DispatchResults) {
  ASSERT_EQ(trap_register(&listen), 0);
  struct Row {
    const char *name;
    uint32_t pc;
    int handler_result;
    int expected;
    uint32_t pc_after;
    int calls;
  } rows[] = {
      {"no trap at the address", 0xE123, 1, -1, 0xE123, 0},
      {"handled: continue at resume", 0xED0C, 1, 0, 0xEDAC, 1},
      {"declined: run the ROM's bytes", 0xED0C, 0, 0x20 | 0x36 << 8 | 0xF0 << 16, 0xED0C, 1},
  };
  // A declined trap returns the three check bytes packed low byte first, 0x20 | 0x3600 | 0xF00000
  // = 0xF03620, so that the caller can still run the JSR that $00 replaced; pc stays. A handled
  // one returns 0 and moves pc to the resume address.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    handler_calls = 0;
    handler_result = r.handler_result;
    uint32_t pc = r.pc;
    EXPECT_EQ(trap_dispatch(&pc), r.expected);
    EXPECT_EQ(pc, r.pc_after);
    EXPECT_EQ(handler_calls, r.calls);
  }
}

TEST_F(Traps, NewestRegistrationWinsAtTheSameAddress) {
  int (*other)() = [] { return 1; };
  trap_record_t second = {"Second", 0xED0C, 0xE000, {0x20, 0x36, 0xF0}, other, rom_read, rom_store};
  // Traps are off while both register: an installed listen would put $00 where second expects $20.
  // Dispatch goes by the list and not by the ROM, so it works all the same.
  ASSERT_EQ(trap_set_enabled(0, nullptr), 0);
  ASSERT_EQ(trap_register(&listen), 0);
  ASSERT_EQ(trap_register(&second), 0);
  uint32_t pc = 0xED0C;
  EXPECT_EQ(trap_dispatch(&pc), 0);
  EXPECT_EQ(pc, 0xE000u);
  EXPECT_EQ(handler_calls, 0);
}

// With the setting, the options and the log as start-up has them.
class TrapsWithSettings : public Traps {
 protected:
  void SetUp() override {
    Traps::SetUp();
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(trap_resources_register(), 0);
    ASSERT_EQ(trap_options_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    log_path = okra_test::log_file();
    trap_setup();
  }
  std::string log() { return okra_test::read_file(log_path); }
  std::string log_path;
};

TEST_F(TrapsWithSettings, MessagesOnTheTrapsChannel) {
  // One cause for each message: a changed second byte, a ROM with no $00 at listen's address, and
  // a record that was not registered.
  rom[0xEE14] = 0xA2;
  EXPECT_EQ(trap_install(&receive), -1);
  EXPECT_EQ(trap_uninstall(&listen), -1);
  EXPECT_EQ(trap_unregister(&listen), -1);
  EXPECT_EQ(log(),
            "Traps: Error - Incorrect checkbyte for trap `SerialReceiveByte'.  Not installed.\n"
            "Traps: Error - No trap `SerialListen' installed?\n"
            "Traps: Error - Trap `SerialListen' not found.\n");
}

TEST_F(TrapsWithSettings, VirtualDevicesSettingAndOptions) {
  int v = -1;
  ASSERT_EQ(resource_read_int("VirtualDevices", &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(trap_register(&listen), 0);
  EXPECT_EQ(rom[0xED0C], 0x00);

  // A leading + switches the setting off and - switches it on; the trap registered above follows
  // at once in both directions.
  char arg0[] = "okra", off[] = "+virtualdev", on[] = "-virtualdev";
  char *argv_off[] = {arg0, off, nullptr};
  int argc = 2;
  ASSERT_EQ(cmdline_process_args(&argc, argv_off), 0);
  ASSERT_EQ(resource_read_int("VirtualDevices", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(rom[0xED0C], 0x20);

  char *argv_on[] = {arg0, on, nullptr};
  argc = 2;
  ASSERT_EQ(cmdline_process_args(&argc, argv_on), 0);
  EXPECT_EQ(rom[0xED0C], 0x00);
}

}  // namespace
