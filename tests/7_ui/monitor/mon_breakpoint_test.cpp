// Checkpoints and execution control on real 6502 code in the whole machine: breakpoints
// stop at their PC through the CPU's monitor hooks, the machine resumes cycle for cycle
// as if it had not stopped, next steps over a subroutine in which an interrupt is taken,
// step, return, watchpoints on loads and stores, tracepoints, ignore counts, conditions
// and temporary breakpoints; and the lists and numbering without a machine.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/maincpu.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "monitor/monitor.hpp"
#include "platform/mon_console.hpp"
#include "support/monitor_support.hpp"
#include "support/test_support.hpp"

namespace h = c64_harness;

namespace {

constexpr const char *kKernal = "mon_breakpoint_test_kernal";

uint16_t label(const char *name) {
  const long v = okra_test::asm_label(okra_test::asm_path(std::string(kKernal) + ".lbl"), name);
  EXPECT_GE(v, 0) << name;
  return static_cast<uint16_t>(v);
}

// The machine with the monitor's console on a script of typed lines and a memory stream.
class MonitorMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h::start(h::test_kernal_rom_dir(), (std::string(kKernal) + ".prg").c_str()), 0);
    out_ = open_memstream(&buf_, &len_);
    type("");
  }
  void TearDown() override {
    doscon_set_streams(nullptr, nullptr);
    if (in_) std::fclose(in_);
    std::fclose(out_);
    std::free(buf_);
  }
  // The lines the user types whenever the monitor is entered from now on.
  void type(const std::string &text) {
    if (in_) std::fclose(in_);
    script_ = text;
    in_ = script_.empty() ? std::fopen("/dev/null", "r") : fmemopen(script_.data(), script_.size(), "r");
    doscon_set_streams(in_, out_);
  }
  // A command typed at the prompt of an open monitor (as after an entry), its output.
  std::string command(const char *line) {
    output();
    monitor_window_open();
    mon_process_line(line);
    return output();  // closes the console again
  }
  // Output so far, tracepoint lines waiting in the monitor's buffer included.
  std::string output() {
    monitor_window_open();
    mon_buffer_flush();
    monitor_window_close();
    std::fflush(out_);
    std::string s(buf_ + taken_, len_ - taken_);
    taken_ = len_;
    return s;
  }
  std::string hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
  }

  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
  char *buf_ = nullptr;
  size_t len_ = 0;
  size_t taken_ = 0;
  std::string script_;
};

TEST_F(MonitorMachine, BreakpointStopsAtItsPcAndTheRegistersShowIt) {
  const uint16_t after = label("after");
  EXPECT_EQ(command(("break " + hex(after)).c_str()), "BREAK: 1 C:$" + hex(after) + "   enabled\n");
  EXPECT_TRUE(maincpu_interrupts->pending & INTERRUPT_FLAG_MONITOR);
  type("r\ndel 1\nx\n");
  h::run_cycles(20000);
  const std::string out = output();
  EXPECT_NE(out.find("#1 (Break) .C:" + hex(after) + "   E6 02      INC $02\n\n** Monitor "), std::string::npos) << out;
  EXPECT_NE(out.find(".;" + hex(after) + " "), std::string::npos) << out;
  EXPECT_FALSE(maincpu_interrupts->pending & INTERRUPT_FLAG_MONITOR);
  EXPECT_GT(c64mem_ram[0x02], 1);  // the loop went on after the breakpoint was deleted
}

// The same machine run twice from here: once straight, once stopping at breakpoints and
// stepping on; at the same clock both have the same memory and registers.
TEST_F(MonitorMachine, LeavingResumesCycleForCycle) {
  constexpr cpu_clock_t kRun = 60000;
  h::run_cycles(100);
  const cpu_clock_t target = maincpu_clock + kRun;
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  auto state = [&]() {
    std::vector<uint8_t> s = h::ram_copy();
    const mos6510_regs_t r = maincpu_regs;
    s.push_back(r.a);
    s.push_back(r.x);
    s.push_back(r.y);
    s.push_back(r.sp);
    s.push_back(static_cast<uint8_t>(r.pc));
    s.push_back(static_cast<uint8_t>(r.pc >> 8));
    for (int i = 0; i < 4; i++) s.push_back(static_cast<uint8_t>(maincpu_clock >> (8 * i)));
    return s;
  };
  auto run_to = [&](cpu_clock_t clk) {
    while (maincpu_clock < clk) h::run_cycles(clk - maincpu_clock);
  };
  if (child == 0) {
    run_to(target);
    const std::vector<uint8_t> s = state();
    const ssize_t n = write(fd[1], s.data(), s.size());
    _exit(n == static_cast<ssize_t>(s.size()) ? 0 : 1);
  }
  close(fd[1]);
  command(("break " + hex(label("sub_rts"))).c_str());
  command(("break " + hex(label("store"))).c_str());
  type("r\nz\nn\nx\nx\nm 0 10\nx\nz 3\nx\ndel\nx\n");
  run_to(target);
  const std::vector<uint8_t> mine = state();
  std::vector<uint8_t> theirs(mine.size());
  size_t got = 0;
  while (got < theirs.size()) {
    const ssize_t n = read(fd[0], theirs.data() + got, theirs.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, theirs.size());
  EXPECT_NE(output().find("#2 (Break)"), std::string::npos);
  EXPECT_TRUE(mine == theirs);
}

TEST_F(MonitorMachine, NextStepsOverASubroutineWithAnInterruptInside) {
  const uint16_t loop = label("loop");
  command(("break " + hex(loop)).c_str());
  h::run_cycles(3000);  // the timer interrupt is running by now
  type("del 1\nn\nr\nx\n");
  output();
  const uint8_t irqs = c64mem_ram[0x03];
  h::run_cycles(5000);
  const std::string out = output();
  // Stopped right after the subroutine returned, at the instruction after the JSR.
  EXPECT_NE(out.find("** Monitor"), std::string::npos) << out;
  EXPECT_NE(out.find(".;" + hex(label("after")) + " "), std::string::npos) << out;
  EXPECT_GT(c64mem_ram[0x03], irqs);
}

TEST_F(MonitorMachine, StepAndReturn) {
  command(("break " + hex(label("loop"))).c_str());
  type("del 1\nz\nr\nz\nr\nret\nr\nx\n");
  h::run_cycles(20000);
  const std::string out = output();
  const size_t a = out.find(".;" + hex(label("sub")) + " ");
  const size_t b = out.find(".;" + hex(label("sub_l")) + " ", a);
  const size_t c = out.find(".;" + hex(label("after")) + " ", b);
  EXPECT_NE(a, std::string::npos) << out;
  EXPECT_NE(b, std::string::npos) << out;
  EXPECT_NE(c, std::string::npos) << out;
  // After a step the banner shows the instruction at the PC.
  EXPECT_NE(out.find("** Monitor"), std::string::npos);
  EXPECT_NE(out.find(".C:" + hex(label("sub")) + "   A2 00      LDX #$00"), std::string::npos) << out;
}

TEST_F(MonitorMachine, WatchpointsOnStoreAndLoad) {
  EXPECT_EQ(command("w store d020"), "WATCH: 1 C:$d020 store   enabled\n");
  EXPECT_EQ(command("w load c000"), "WATCH: 2 C:$c000 load   enabled\n");
  type("del 2\nx\ndel 1\nx\n");
  h::run_cycles(20000);
  const std::string out = output();
  EXPECT_NE(out.find("#2 (Watch-load) .C:" + hex(label("sub_rts"))), std::string::npos) << out;
  EXPECT_NE(out.find("#1 (Watch-store) .C:" + hex(label("store") + 3)), std::string::npos) << out;
  EXPECT_EQ(mon_activity_mask[1], 0u);
  EXPECT_FALSE(maincpu_interrupts->pending & INTERRUPT_FLAG_MONITOR);
}

TEST_F(MonitorMachine, TraceIgnoreConditionAndUntil) {
  const std::string store = hex(label("store"));
  command(("tr " + store).c_str());
  h::run_cycles(5000);
  EXPECT_NE(output().find("#1 (Trace) .C:" + store + "   8D 20 D0   STA $D020"), std::string::npos);
  command("del 1");
  // Three crossings ignored, then a stop with the counter where it was.
  command(("break " + store).c_str());
  EXPECT_EQ(command("ignore 2 3"), "Ignoring the next 3 crossings of breakpoint #2\n");
  const uint8_t start = c64mem_ram[0x02];
  type("del 2\nx\n");
  h::run_cycles(20000);
  EXPECT_NE(output().find("#2 (Break)"), std::string::npos);
  EXPECT_GE(c64mem_ram[0x02], start + 4);
  // A condition on A: stops only when the counter in A is 9 more than now.
  const int want = (c64mem_ram[0x02] + 9) & 0xff;
  command(("break " + store + " if .A == " + hex(static_cast<uint16_t>(want)).substr(2)).c_str());
  type("r\ndel 3\nx\n");
  h::run_cycles(40000);
  const std::string out = output();
  char a[8];
  std::snprintf(a, sizeof a, " %02x ", want);
  EXPECT_NE(out.find(".;" + store + a), std::string::npos) << out;
  // until sets a temporary breakpoint that is gone after its hit.
  type("x\n");
  EXPECT_EQ(command(("un " + hex(label("after"))).c_str()), "UNTIL: 4 C:$" + hex(label("after")) + "   enabled\n");
  EXPECT_EQ(mon_exit_request(), 1);
  mon_set_exit_request(0);
  h::run_cycles(5000);
  EXPECT_NE(output().find("#4 (Break)"), std::string::npos);
  EXPECT_EQ(command("break"), "No breakpoints are set\n");
}

TEST_F(MonitorMachine, EntryByRequestShowsTheRasterPosition) {
  h::run_cycles(1000);
  type("x\n");
  mon_request_entry();
  h::run_cycles(100);
  const std::string out = output();
  EXPECT_EQ(out.rfind("\n** Monitor ", 0), 0u) << out;
  EXPECT_NE(out.find("(C:$e"), std::string::npos) << out;
}

// BASIC V2 runs a program that POKEs; a breakpoint typed at the monitor's prompt on the
// POKE routine ($B824) stops the machine there, and the program goes on when it is left.
TEST_F(MonitorMachine, MemoryAndScreenOfTheComputer) {
  h::run_cycles(1000);
  const char text[] = "HELLO";
  for (int i = 0; i < 5; i++) c64mem_ram[0x400 + i] = static_cast<uint8_t>(text[i] - 0x40);
  EXPECT_EQ(command("m 0400 0404"), ">C:0400  08 05 0c 0c  0f" + std::string(11 * 3 + 2, ' ') + "   .....\n");
  command("> d018 14");  // screen at $0400, as the Kernal sets it
  const std::string out = command("sc");
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 25);
  EXPECT_EQ(out.substr(0, 5), "hello") << out.substr(0, 41);
}

TEST(MonitorBasic, BreakpointStopsARunningBasicProgram) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  std::string script = "r\ndel 1\nx\n";
  FILE *in = fmemopen(script.data(), script.size(), "r");
  doscon_set_streams(in, out);
  h::run_seconds(3);
  ASSERT_TRUE(h::screen_has("READY."));
  const std::string program = "10 POKE 49152,PEEK(49152)+1:GOTO 10\rRUN\r";
  for (size_t i = 0; i < program.size(); i += 8) {  // the Kernal's buffer holds 10 keys
    ASSERT_EQ(keybuf_feed(program.substr(i, 8).c_str()), 0);
    h::run_seconds(0.2);
  }
  h::run_seconds(0.5);
  const uint8_t before = c64mem_ram[0xc000];
  EXPECT_GT(before, 0);
  monitor_window_open();
  mon_process_line("break b824");
  monitor_window_close();
  h::run_seconds(0.1);
  std::fflush(out);
  const std::string text(buf, len);
  EXPECT_NE(text.find("#1 (Break) .C:b824"), std::string::npos) << text;
  EXPECT_NE(text.find(".;b824 "), std::string::npos) << text;
  const uint8_t at_stop = c64mem_ram[0xc000];
  h::run_seconds(0.5);
  EXPECT_NE(c64mem_ram[0xc000], at_stop);  // running again
  doscon_set_streams(nullptr, nullptr);
  std::fclose(in);
  std::fclose(out);
  std::free(buf);
}

TEST(MonitorCheckpoints, WalkStopsAtTheFirstEntryThatDoesNotContainTheLocation) {
  okra_test::monitor_session s;
  s.line("break 1000 2000");
  s.line("break 1200");
  s.line("break 1400 1600");
  EXPECT_EQ(mon_checkpoint_test(1, 0x1500, mon_breakpoint_list[1]), 1);
  const std::string out = s.take();
  EXPECT_NE(out.find("#1 (Break)"), std::string::npos);
  EXPECT_EQ(out.find("#3"), std::string::npos);
  EXPECT_EQ(s.line("break"),
            "BREAK: 1 C:$1000-$2000   enabled\nBREAK: 2 C:$1200   enabled\nBREAK: 3 C:$1400-$1600   enabled\n");
}

TEST(MonitorCheckpoints, ListsNumbersConditionsCommandsAndBadNumbers) {
  okra_test::monitor_session s;
  EXPECT_EQ(s.line("break"), "No breakpoints are set\n");
  s.line("break 1000");
  EXPECT_TRUE(mon_activity_mask[1] & MON_ACTIVE_BREAKPOINTS);
  EXPECT_TRUE(s.status()->pending & INTERRUPT_FLAG_MONITOR);
  EXPECT_EQ(s.line("cond 1 if .A == 1 && .X == 2"), "Setting breakpoint 1 condition to: .A == 1 && .X == 2\n");
  okra_test::mon_regs.a = 1;
  okra_test::mon_regs.x = 2;
  // Left to right: ((A == 1) && X) == 2 is (1 && 2) == 2, never true.
  EXPECT_EQ(mon_checkpoint_test(1, 0x1000, mon_breakpoint_list[1]), 0);
  EXPECT_EQ(s.line("cond 1 if (.A == 1) && (.X == 2)"),
            "Setting breakpoint 1 condition to: ( .A == 1 ) && ( .X == 2 )\n");
  EXPECT_EQ(mon_checkpoint_test(1, 0x1000, mon_breakpoint_list[1]), 1);
  s.take();
  EXPECT_EQ(s.line("command 1 \"m 0 0\""), "Setting breakpoint 1 command to: m 0 0\n");
  EXPECT_EQ(mon_checkpoint_test(1, 0x1000, mon_breakpoint_list[1]), 1);
  EXPECT_NE(s.take().find("Executing: m 0 0\n>C:0000 "), std::string::npos);
  EXPECT_EQ(s.line("disable 1"), "Set breakpoint #1 to state: disabled\n");
  EXPECT_EQ(mon_checkpoint_test(1, 0x1000, mon_breakpoint_list[1]), 0);
  EXPECT_EQ(s.line("ignore 1"), "Ignoring the next 1 crossings of breakpoint #1\n");
  EXPECT_EQ(s.line("enable 7"), "#7 not a valid breakpoint\n");
  s.line("w 2000 2010");
  EXPECT_EQ(okra_test::mon_watch_state, 1);
  EXPECT_EQ(s.line("break"),
            "BREAK: 1 C:$1000   disabled\n\tCondition: ( .A == 1 ) && ( .X == 2 )\n\tCommand: m 0 0\n"
            "WATCH: 2 C:$2000-$2010 load store   enabled\n");
  EXPECT_EQ(s.line("del"), "Deleting all breakpoints\n");
  EXPECT_EQ(okra_test::mon_watch_state, 0);
  EXPECT_EQ(mon_activity_mask[1], 0u);
  EXPECT_FALSE(s.status()->pending & INTERRUPT_FLAG_MONITOR);
  // Numbers are never given out twice.
  EXPECT_EQ(s.line("break 3000"), "BREAK: 3 C:$3000   enabled\n");
  // A checkpoint in a drive's memory space can be listed, switched and deleted.
  EXPECT_EQ(s.line("break 9:1000"), "BREAK: 4 9:$1000   enabled\n");
  EXPECT_EQ(s.line("disable 4"), "Set breakpoint #4 to state: disabled\n");
  EXPECT_EQ(s.line("del 4"), "");
  EXPECT_EQ(s.line("del 4"), "#4 not a valid breakpoint\n");
}

}  // namespace
