#include "c64/c64cia1.hpp"

#include "c64_glue_fixture.hpp"
#include "c64_machine_harness.hpp"

class C64Cia1 : public C64GlueFixture {};

TEST_F(C64Cia1, KeyboardMatrixThroughBothPorts) {
  // PRA = $FE selects column line 0; the key in row 0 of it pulls PB0.
  keyboard_rows[0] = 0x01;
  keyboard_columns[0] = 0x01;
  store(0xdc02, 0xff);
  store(0xdc00, 0xfe);
  EXPECT_EQ(read(0xdc01), 0xfe);
  store(0xdc00, 0xfd);
  EXPECT_EQ(read(0xdc01), 0xff);
  // Port B as output low: what it drives is read back.
  store(0xdc03, 0xff);
  store(0xdc01, 0x00);
  EXPECT_EQ(read(0xdc01), 0x00);
  // The other way round: PB0 low, port A input, the key pulls PA0.
  store(0xdc02, 0x00);
  store(0xdc01, 0xfe);
  EXPECT_EQ(read(0xdc00), 0xfe);
  // The registers repeat through the page.
  EXPECT_EQ(read(0xdc10), 0xfe);
}

TEST_F(C64Cia1, JoysticksOverrideTheKeyboard) {
  store(0xdc02, 0xff);
  store(0xdc00, 0xff);
  joystick_port_state[2] = 0x01;  // port 2 up
  EXPECT_EQ(read(0xdc00) & 0x01, 0x00);
  joystick_port_state[1] = 0x10;  // port 1 fire
  EXPECT_EQ(read(0xdc01) & 0x10, 0x00);
  joystick_port_state[1] = joystick_port_state[2] = 0;
  EXPECT_EQ(read(0xdc00), 0xff);
}

TEST_F(C64Cia1, Pb4FallingOutputTriggersTheLightPenOnce) {
  run(19656 - (maincpu_clock % 19656) + 40 * 63);  // line 40 of a fresh frame
  store(0xdc01, 0x10);
  store(0xdc03, 0x10);  // PB4 an output, still high
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0);
  store(0xdc01, 0x00);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0x08);
  EXPECT_EQ(vicii_peek(0xd014), 40);
  vicii_store(0xd019, 0x08);
  store(0xdc01, 0x00);  // no change of the output, no trigger
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0);
}

TEST_F(C64Cia1, LightPenKeyboardHookCountsOnlyTheFirstKey) {
  int rows[8] = {};
  rows[2] = 0x10;
  c64_lightpen_keyboard_hook(rows);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0x08);
  vicii_store(0xd019, 0x08);
  // Next frame, a second key on line 4 while the first is held: no trigger.
  run(19656);
  rows[5] = 0x10;
  c64_lightpen_keyboard_hook(rows);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0);
  // All released, then pressed again: trigger.
  int none[8] = {};
  c64_lightpen_keyboard_hook(none);
  c64_lightpen_keyboard_hook(rows);
  EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0x08);
}

TEST_F(C64Cia1, TimerInterruptDrivesTheMainIrq) {
  store(0xdc04, 0x10);
  store(0xdc05, 0x00);
  store(0xdc0d, 0x81);
  store(0xdc0e, 0x11);
  EXPECT_FALSE(irq());
  run(0x30);
  EXPECT_TRUE(irq());
  EXPECT_EQ(read(0xdc0d) & 0x81, 0x81);
  EXPECT_FALSE(irq());
}

TEST_F(C64Cia1, RestoreKeyIsAnNmiSource) {
  EXPECT_EQ(c64_restore_key_present(), 1);
  c64_restore_key_changed(1);
  EXPECT_TRUE(nmi());
  c64_restore_key_changed(0);
}

// ---------------------------------------------------------------------------------------
// The glue under a running CPU: a small Kernal of our own does the work.


namespace {

}  // namespace

TEST(C64Cia1Program, TimerInterruptsKeyboardAndVicBank) {
  ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "c64cia1_test_minikernal.prg"), 0);
  keyboard_rows[0] = 0x04;     // the key of column 0, row 2
  keyboard_columns[0] = 0x08;  // the key of row 0, column 3
  c64_harness::run_cycles(2000);
  ASSERT_EQ(c64mem_ram[0x07], 0xa5);
  const cpu_clock_t start = maincpu_clock;
  const unsigned int t0 = c64mem_ram[0x02] | (c64mem_ram[0x03] << 8);
  c64_harness::run_cycles(100000);
  const unsigned int t1 = c64mem_ram[0x02] | (c64mem_ram[0x03] << 8);
  EXPECT_NEAR(t1 - t0, (maincpu_clock - start) / 1000.0, 1.0);
  EXPECT_EQ(c64mem_ram[0x04], 0xfb);
  EXPECT_EQ(c64mem_ram[0x05], 0xf7);
  EXPECT_EQ(c64mem_ram[0x06] & 0x3f, 0x3d);  // inputs read high
  EXPECT_EQ(c64mem_vbank, 2);
}

// With the real Kernal: a key held in the matrix (row = port A line, column = port B
// bit) is scanned through CIA1 into the keyboard buffer; A sits at row 1, column 2.
TEST(C64Cia1Program, KernalScansAKeyFromTheMatrix) {
  OKRA_REQUIRE_C64_ROMS();
  const std::string roms = okra_test::c64_rom_dir();
  ASSERT_EQ(c64_harness::start(roms), 0);
  c64_harness::run_seconds(2.5);
  ASSERT_TRUE(c64_harness::screen_has("READY.")) << c64_harness::screen_text();
  ASSERT_EQ(keyboard_set_key(1, 2, 1), 0);
  keyboard_latch_apply();
  c64_harness::run_seconds(0.05);
  keyboard_set_key(1, 2, 0);
  keyboard_latch_apply();
  c64_harness::run_seconds(0.2);
  EXPECT_TRUE(c64_harness::screen_has("A")) << c64_harness::screen_text();
  // It was typed once: the line under READY. holds A and the cursor only.
  EXPECT_EQ(c64mem_ram[0x400 + 40 * 6], 0x01) << c64_harness::screen_text();
  EXPECT_NE(c64mem_ram[0x400 + 40 * 6 + 1], 0x01);
}
