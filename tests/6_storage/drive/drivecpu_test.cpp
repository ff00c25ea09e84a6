// The drive CPU on a test memory map: Klaus Dormann's functional test run by the drive's
// own loop, the main-to-drive cycle conversion over long runs and clock-guard rebases of
// both clocks, the idle trap, the JAM question, a reset asked for at a high clock, the
// wrap of PC past $FFFF and the overflow flag's byte-ready link.
#include "drive/drivecpu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "support/drive_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

namespace {

// $0000-$1FFF the drive's RAM, $2000-$7FFF a test buffer, $8000-$FFFF the ROM image
// (written like RAM), so that the direct fetch windows see what the handlers see.
uint8_t middle[0x6000];

uint8_t flat_read(drive_unit_t *u, uint16_t a) {
  if (a < 0x2000) return u->memory->ram[a];
  if (a < 0x8000) return middle[a - 0x2000];
  return u->drive->rom[a - 0x8000];
}
void flat_store(drive_unit_t *u, uint16_t a, uint8_t v) {
  if (a < 0x2000)
    u->memory->ram[a] = v;
  else if (a < 0x8000)
    middle[a - 0x2000] = v;
  else
    u->drive->rom[a - 0x8000] = v;
}
void poke(drive_unit_t *u, uint16_t a, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) flat_store(u, a++, b);
}

int jam_calls;
std::string jam_text;
int jam_answer = MACHINE_JAM_ACTION_CONTINUE;
int resets_requested;

class DriveCpu : public ::testing::Test {
 protected:
  drive_unit_t *u = nullptr;

  void SetUp() override {
    std::memset(middle, 0, sizeof middle);
    maincpu_clock = 0;
    drive_alloc_units();
    drivecpu_init_units();
    drive_set_host_cycle_rate(985248);
    u = drive_units[0];
    u->drive->enabled = 1;
    drive_units_enabled_refresh();
    std::memset(u->memory->ram, 0, sizeof u->memory->ram);
    std::memset(u->drive->rom, 0, sizeof u->drive->rom);
    use_flat_map();
    jam_calls = 0;
    jam_text.clear();
    resets_requested = 0;
    maincpu_machine_hooks.ask_jam_action = [](const char *format, unsigned int pc) {
      jam_calls++;
      char buf[80];
      std::snprintf(buf, sizeof buf, format, pc);
      jam_text = buf;
      return jam_answer;
    };
    maincpu_machine_hooks.request_reset = [](int) { resets_requested++; };
  }
  void TearDown() override {
    maincpu_machine_hooks = maincpu_machine_hooks_absent;
    drive_teardown();
  }
  void use_flat_map() {
    drivecpu_memory_t *m = u->memory;
    for (unsigned int i = 0; i < DRIVECPU_PAGES; i++) {
      m->read_normal_table[i] = m->read_table[i] = flat_read;
      m->store_normal_table[i] = m->store_table[i] = flat_store;
    }
    m->ram_fetch_limit = 0x1ffd;
    u->drive->rom_start = 0x8000;
    u->cpu->stack_page = m->ram + 0x100;
  }
  void start_at(uint16_t pc) {
    u->cpu->ctx.regs.pc = pc;
    drivecpu_update_fetch_window(u);
  }
  // Runs the drive as the frame hook would, main_cycles later.
  void run_main(cpu_clock_t main_cycles) {
    maincpu_clock += main_cycles;
    drivecpu_run_until(u, maincpu_clock);
  }
};

TEST_F(DriveCpu, DormannFunctionalTestPassesInADriveContext) {
  const std::string path = okra_test::shared_path("fixtures/6502/6502_functional_test.bin");
  OKRA_REQUIRE_FILE(path);
  const std::string image = okra_test::read_file(path);
  ASSERT_EQ(image.size(), 0x10000u);
  for (unsigned int a = 0; a < 0x10000; a++) flat_store(u, static_cast<uint16_t>(a), static_cast<uint8_t>(image[a]));
  start_at(0x0400);
  // A failed test loops on a branch or jump to itself.
  auto in_trap = [&](uint16_t pc) {
    const uint8_t op = flat_read(u, pc), lo = flat_read(u, pc + 1), hi = flat_read(u, pc + 2);
    return ((op & 0x1f) == 0x10 && lo == 0xfe) || (op == 0x4c && (lo | hi << 8) == pc);
  };
  uint32_t last_pc = 0xffffffff;
  for (int slice = 0; slice < 2000 && u->cpu->ctx.regs.pc != 0x3469; slice++) {
    run_main(100000);
    const uint32_t pc = u->cpu->ctx.regs.pc;
    ASSERT_FALSE(pc == last_pc && in_trap(static_cast<uint16_t>(pc))) << "stuck in a failure trap at $" << std::hex << pc;
    last_pc = pc;
  }
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x3469u);
  EXPECT_EQ(jam_calls, 0);
}

TEST_F(DriveCpu, ConversionTablesFollowTheMachineClock) {
  EXPECT_EQ(drivecpu_sync_factor, 66517u);
  EXPECT_EQ(u->memory->clock_conv[4096], 4157u);
  EXPECT_EQ(u->memory->clock_rem[4096], 20480u);
  u->drive->clock_mhz = 2;
  drivecpu_set_sync_factor(u);
  EXPECT_EQ(u->memory->clock_conv[4096], 8314u);
  EXPECT_EQ(u->memory->clock_rem[4096], 40960u);
  drive_set_host_cycle_rate(1022730);
  EXPECT_EQ(drivecpu_sync_factor, 64079u);
}

// One PAL second of main cycles, handed over in uneven pieces, gives the drive one
// million cycles less the truncation of the factor, within one instruction.
TEST_F(DriveCpu, DriveClockTracksTheMainClockWithinAnInstruction) {
  poke(u, 0x0300, {0x4c, 0x00, 0x03});  // jmp *
  start_at(0x0300);
  const cpu_clock_t steps[] = {1, 63, 4095, 4096, 4097, 19656, 7, 100000};
  cpu_clock_t total = 0;
  for (int i = 0; total < 985248; i++) {
    cpu_clock_t s = steps[i % 8];
    if (total + s > 985248) s = 985248 - total;
    run_main(s);
    total += s;
    const uint64_t expect = static_cast<uint64_t>(total) * 66517 / 65536;
    ASSERT_LE(u->cpu->ctx.clk, expect + 3) << total;
    ASSERT_GE(u->cpu->ctx.clk + 3, expect) << total;
  }
  EXPECT_NEAR(static_cast<double>(u->cpu->ctx.clk), 999996.0, 3.0);
}

uint64_t drive_lowered_by;
void count_drive_shift(cpu_clock_t amount, void *) { drive_lowered_by += amount; }

// Over more than 2^32 main cycles both clocks are lowered by their guards (the main one
// as the machine does at a frame's end); the drive keeps the pace all the way.
TEST_F(DriveCpu, StaysInStepAcrossClockGuardRebasesOfBothClocks) {
  // The DOS idle loop shape: a trap opcode where the loop waits, a jump back to it.
  u->drive->idle_method = DRIVE_IDLE_TRAP_IDLE;
  poke(u, 0xec9b, {0x00});
  poke(u, 0xebff, {0x4c, 0x9b, 0xec});
  start_at(0xebff);
  drive_lowered_by = 0;
  clock_guard_add_callback(u->cpu->clock_guard, count_drive_shift, nullptr);
  clock_guard_t *main_guard = clock_guard_new(&maincpu_clock, 0xfff00000);
  clock_guard_set_step(main_guard, 19656);
  uint64_t main_total = 0;
  int main_rebases = 0;
  for (uint64_t frame = 0; main_total < 0x220000000ull; frame++) {
    run_main(19656);
    main_total += 19656;
    const cpu_clock_t amount = clock_guard_check_overflow(main_guard);
    if (amount) main_rebases++;
    drivecpu_clock_shift_all(amount);
    if ((frame & 0x3fff) == 0 || amount) {
      const uint64_t drive_total = static_cast<uint64_t>(u->cpu->ctx.clk) + drive_lowered_by;
      const uint64_t expect = main_total * 66517 / 65536;
      ASSERT_LE(drive_total, expect + 3) << "frame " << frame;
      ASSERT_GE(drive_total + 3, expect) << "frame " << frame;
    }
  }
  EXPECT_GE(main_rebases, 2);
  EXPECT_GE(drive_lowered_by, 0xffe00001u);
  EXPECT_LT(u->cpu->ctx.clk, 0xfff00000u);
  clock_guard_destroy(main_guard);
  maincpu_clock = 0;
}

TEST_F(DriveCpu, IdleTrapJumpsTheClockOnlyWithTrapIdle) {
  poke(u, 0xec9b, {0x00});
  poke(u, 0xebff, {0xea, 0x4c, 0x9b, 0xec});  // nop; jmp $ec9b
  for (int method : {DRIVE_IDLE_NO_IDLE, DRIVE_IDLE_TRAP_IDLE}) {
    SCOPED_TRACE(method);
    u->drive->idle_method = method;
    u->cpu->ctx.clk = 0;
    drivecpu_resync(u);
    start_at(0xec9b);
    run_main(4096);
    // Trap idle spends the chunk in two instructions per pass; without it, the trap
    // only moves PC and the loop runs cycle by cycle.
    const uint32_t pc = u->cpu->ctx.regs.pc;
    EXPECT_TRUE(pc == 0xebff || pc == 0xec00 || pc == 0xec9b) << std::hex << pc;
    EXPECT_NEAR(static_cast<double>(u->cpu->ctx.clk), 4157.0, 6.0);
  }
  // Elsewhere opcode $00 is BRK.
  poke(u, 0xfffe, {0x00, 0x05});
  poke(u, 0x0500, {0x4c, 0x00, 0x05});
  poke(u, 0x0400, {0x00});
  start_at(0x0400);
  run_main(100);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0500u);
  EXPECT_EQ(u->memory->ram[0x1ff], 0x04);  // return address $0402, high byte first
  EXPECT_EQ(u->memory->ram[0x1fe], 0x02);
}

TEST_F(DriveCpu, JamAsksTheUserWithTheDriveNameAndWaits) {
  drivecpu_set_drive_type(u, DRIVE_TYPE_1541);
  use_flat_map();
  interrupt_ack_reset(u->cpu->ctx.interrupts);
  poke(u, 0x0600, {0x02});
  start_at(0x0600);
  jam_answer = MACHINE_JAM_ACTION_CONTINUE;
  run_main(10);
  EXPECT_GT(jam_calls, 0);
  EXPECT_EQ(jam_text, "  1541 CPU: JAM at $0600  ");
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0600u);  // a jammed drive stays where it is
  // A reset answer moves the drive to its reset routine and asks the machine for a reset.
  jam_answer = MACHINE_JAM_ACTION_RESET;
  run_main(10);
  EXPECT_EQ(resets_requested, 1);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0xeaa0u);
  jam_answer = MACHINE_JAM_ACTION_CONTINUE;
}

// A drive reset asked for while the drive clock is high restarts the clock without
// making up for the difference in one burst.
TEST_F(DriveCpu, ResetAtAHighClockRunsOneFrameOfCycles) {
  poke(u, 0x0300, {0x4c, 0x00, 0x03});
  poke(u, 0xfffc, {0x00, 0x03});
  start_at(0x0300);
  u->cpu->ctx.clk = 100000000;
  drivecpu_resync(u);
  drivecpu_request_reset(0);
  run_main(19656);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0300u);
  EXPECT_LT(u->cpu->ctx.clk, 20000u + 6);
  EXPECT_GT(u->cpu->ctx.clk, 19900u);
}

TEST_F(DriveCpu, ProgramCounterPastFFFFFetchesThroughPageZero) {
  // An opcode at $FFFF whose operand lies at $0000: LDA #$5A.
  poke(u, 0xffff, {0xa9});
  poke(u, 0x0000, {0x5a});
  u->memory->read_table[0x100] = u->memory->read_table[0];
  start_at(0xffff);
  run_main(2);
  EXPECT_EQ(u->cpu->ctx.regs.a, 0x5a);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0001u);
}

// BVC * waits for a byte from the disk; CLV takes the pulse back.
TEST_F(DriveCpu, OverflowFlagFollowsTheByteReadyPulse) {
  poke(u, 0x0300, {0x50, 0xfe, 0xb8, 0x4c, 0x03, 0x03});  // bvc *; clv; jmp *
  start_at(0x0300);
  u->drive->byte_ready_pulse = 0;
  run_main(200);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0300u);
  u->drive->byte_ready_pulse = 1;
  run_main(20);
  EXPECT_EQ(u->cpu->ctx.regs.pc, 0x0303u);
  EXPECT_EQ(u->cpu->ctx.regs.p & MOS6510_FLAG_V, 0);
  EXPECT_EQ(u->drive->byte_ready_pulse, 0);
}

TEST_F(DriveCpu, ALongIdleStretchIsSkipped) {
  poke(u, 0x0300, {0x4c, 0x00, 0x03});
  start_at(0x0300);
  u->cpu->ctx.clk = 0x100000;
  drivecpu_resync(u);
  maincpu_clock += 0x1000000;
  drivecpu_run_until(u, maincpu_clock);
  EXPECT_EQ(u->cpu->ctx.clk, 0x100000u);
  EXPECT_EQ(u->cpu->last_main_clock, maincpu_clock);
}

// ---------------------------------------------------------------------------------------
// The whole machine as a user has it: the real ROMs, the factory settings (the true 1541 in
// unit 8), BASIC typing the commands.

class DriveCpuMachine : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
    boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
    ASSERT_EQ(drive_units[0]->drive->enabled, 1);
    ASSERT_EQ(drive_units[0]->drive->type, DRIVE_TYPE_1541);
    c64_harness::run_seconds(3);  // the DOS comes up
  }
};

// The DOS ROM ends with the IRQ vector $FE67, which run as code is RRA $FE with the PC
// going on past $FFFF: the drive's RAM at $0000 must follow, not what lies below the ROM.
TEST_F(DriveCpuMachine, MemoryExecuteAtFFFEGoesOnInTheDrivesRam) {
  // Straight from the user's line: the drive runs whatever its zero page holds.
  ASSERT_TRUE(type("OPEN15,8,15,\"M-E\"+CHR$(254)+CHR$(255)", 20));
  const cpu_clock_t before = drive_units[0]->cpu->ctx.clk;
  c64_harness::run_seconds(0.5);
  EXPECT_GT(drive_units[0]->cpu->ctx.clk, before + 100000);
  ASSERT_TRUE(type("CLOSE15", 20));

  // With a JMP $0500 at $0000 the execution is seen: the routine there leaves $A5 at $0580
  // and returns to the DOS, which answers the read afterwards.
  drive_reset_all_units();
  c64_harness::run_seconds(3);
  ASSERT_TRUE(type("NEW"));
  enter("10 OPEN15,8,15:M$=\"M-W\"+CHR$(0)+CHR$(5)+CHR$(6)");
  enter("20 FORI=1TO6:READD:M$=M$+CHR$(D):NEXT:PRINT#15,M$");
  enter("30 PRINT#15,\"M-W\"CHR$(0)CHR$(0)CHR$(3)CHR$(76)CHR$(0)CHR$(5)");
  enter("40 PRINT#15,\"M-E\"CHR$(254)CHR$(255)");
  enter("50 PRINT#15,\"M-R\"CHR$(128)CHR$(5):GET#15,A$:PRINTASC(A$+CHR$(0)):CLOSE15");
  enter("60 DATA169,165,141,128,5,96");
  ASSERT_TRUE(type("RUN", 30));
  EXPECT_EQ(output(), std::vector<std::string>{" 165"}) << c64_harness::screen_text();
  EXPECT_EQ(drive_units[0]->memory->ram[0x580], 0xa5);
}

}  // namespace
