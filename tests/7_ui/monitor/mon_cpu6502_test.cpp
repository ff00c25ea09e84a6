// The 6502 description: the assembler gives 64tass's bytes for every mnemonic and
// addressing mode, the disassembler reads them back to the same text, the substitutions
// (accumulator, zero page to absolute, branches) and their limits, labels in operands,
// and assembly mode.
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/monitor_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::mon_ram;
using okra_test::monitor_session;

// The lines of asm/mon_cpu6502_test_opcodes.asm in the monitor's spelling, made the way
// that file was made: every mnemonic and mode of the table once, in opcode order (nop
// with an operand is NOOP there; $EB, USBC, has no 64tass name and is left out).
std::vector<std::string> opcode_lines() {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, int>> seen;
  unsigned int at = 0x1000;
  for (int op = 0; op < 256; op++) {
    const mon_opcode_info_t info = mon_opcode_info_6502(static_cast<uint8_t>(op));
    const std::pair<std::string, int> key{info.mnemonic, info.mode};
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (key.first == "USBC") continue;
    std::string m = key.first;
    for (char &c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m == "noop" && info.mode == MON_MODE_IMPLIED) m = "nop";  // 64tass's nop is $EA
    static const char *kOperand[] = {"",       " a",        " #$56",     " $12",     " $12,x",    " $12,y",   " $1234",
                                     " $1234,x", " $1234,y", " ($1234)", " ($12,x)", " ($12),y"};
    char operand[16];
    if (info.mode == MON_MODE_RELATIVE)
      std::snprintf(operand, sizeof operand, " $%04x", at + 2 + 0x20);
    else
      std::snprintf(operand, sizeof operand, "%s", kOperand[info.mode]);
    lines.push_back(m + operand);
    at += static_cast<unsigned int>(mon_addr_mode_size_6502(info.mode));
  }
  return lines;
}

TEST(MonitorAssembler, EveryMnemonicAndModeGivesTheBytesOf64tass) {
  const std::string prg = okra_test::read_file(okra_test::asm_path("mon_cpu6502_test_opcodes.prg"));
  ASSERT_GT(prg.size(), 2u);
  ASSERT_EQ(static_cast<uint8_t>(prg[0]) | static_cast<uint8_t>(prg[1]) << 8, 0x1000);
  monitor_session s;
  const std::vector<std::string> lines = opcode_lines();
  ASSERT_EQ(lines.size(), 222u);
  EXPECT_EQ(s.line("a 1000"), "");
  for (const std::string &l : lines) {
    const std::string out = s.line(l.c_str());
    EXPECT_EQ(out, "") << l;
  }
  EXPECT_TRUE(mon_assembly_mode());
  EXPECT_EQ(mon_addr_location(mon_assembly_address()), 0x1000 + prg.size() - 2);
  s.line("");
  EXPECT_FALSE(mon_assembly_mode());
  for (size_t i = 2; i < prg.size(); i++)
    ASSERT_EQ(mon_ram[0x1000 + i - 2], static_cast<uint8_t>(prg[i])) << "at $" << std::hex << 0x1000 + i - 2;

  // Read back, each instruction's text is the line it came from.
  uint32_t at = 0x1000;
  for (const std::string &l : lines) {
    int len = 0;
    const uint16_t loc = mon_addr_location(at);
    std::string text = mon_disassemble_instr(1, loc, mon_ram[loc], mon_ram[(loc + 1) & 0xffff],
                                             mon_ram[(loc + 2) & 0xffff], mon_ram[(loc + 3) & 0xffff], &len);
    text = text.substr(11);
    std::string want = l;
    for (char &c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (want == "NOOP") want = "NOP";
    EXPECT_EQ(text, want);
    mon_addr_advance(&at, len);
  }
}

TEST(MonitorAssembler, SubstitutionsAndLimits) {
  monitor_session s;
  const struct {
    const char *line;
    std::vector<uint8_t> bytes;
    const char *out;
  } rows[] = {
      {"a 1000 asl a", {0x0a}, ""},
      {"a 1000 asl", {0x0a}, ""},
      {"a 1000 lda a", {0xa5, 0x0a}, ""},
      {"a 1000 jmp 10", {0x4c, 0x10, 0x00}, ""},
      {"a 1000 lda #a", {0xa9, 0x0a}, ""},
      {"a 1000 lda #$b", {0xa9, 0x0b}, ""},
      {"a 1000 bne 1000", {0xd0, 0xfe}, ""},
      {"a 1000 bne 1081", {0xd0, 0x7f}, ""},
      {"a 1000 bne 0f82", {0xd0, 0x80}, ""},
      {"a 1000 noop", {0x1a}, ""},
      {"a 1000 nop", {0xea}, ""},
      {"a 1000 lda 01,x", {0xb5, 0x01}, ""},
      {"a 1000 lda $1,x", {0xb5, 0x01}, ""},
      {"a 1000 STA ($FE),Y", {0x91, 0xfe}, ""},
      {"a 1000 jmp ($fffc)", {0x6c, 0xfc, 0xff}, ""},
  };
  for (const auto &r : rows) {
    std::memset(mon_ram + 0x1000, 0x55, 8);
    EXPECT_EQ(s.line(r.line), r.out) << r.line;
    for (size_t i = 0; i < r.bytes.size(); i++) EXPECT_EQ(mon_ram[0x1000 + i], r.bytes[i]) << r.line << " byte " << i;
    EXPECT_EQ(mon_ram[0x1000 + r.bytes.size()], 0x55) << r.line;
    s.line("");
  }
  std::memset(mon_ram + 0x1000, 0x55, 8);
  EXPECT_EQ(s.line("a 1000 bne 1082"), "Branch offset too large.\n");
  s.line("");
  EXPECT_EQ(s.line("a 1000 lda #$100"), "Instruction not valid.\n");
  s.line("");
  EXPECT_EQ(s.line("a 1000 sta #1"), "Instruction not valid.\n");
  EXPECT_EQ(mon_ram[0x1000], 0x55);
  s.line("");
  // B is a register of the other CPU family in assembler input.
  EXPECT_NE(s.line("a 1000 lda #B").find("ERROR -- Wrong syntax:"), std::string::npos);
  EXPECT_FALSE(mon_assembly_mode());
  // "LDA 1," is one mnemonic text (a form of the other family), then X is left over.
  s.line("a 1000");
  const std::string out = s.line("lda 1,x");
  EXPECT_EQ(out.rfind("Instruction not valid.\nERROR -- Wrong syntax:", 0), 0u) << out;
  EXPECT_FALSE(mon_assembly_mode());
}

TEST(MonitorAssembler, AssemblyModeAndInstructionLists) {
  monitor_session s;
  EXPECT_EQ(s.line("a 1000 lda #$01"), "");
  EXPECT_TRUE(mon_assembly_mode());  // one instruction: the monitor goes on at the next address
  EXPECT_EQ(mon_addr_location(mon_assembly_address()), 0x1002);
  EXPECT_EQ(s.line("sta $d020"), "");
  // Two instructions in assembly mode: the first is assembled, then a syntax error ends the mode.
  EXPECT_NE(s.line("rts : rts").find("ERROR -- Wrong syntax:"), std::string::npos);
  EXPECT_FALSE(mon_assembly_mode());
  EXPECT_EQ(mon_ram[0x1005], 0x60);
  EXPECT_EQ(s.line("a 2000 lda #$01 : sta $d020 : rts"), "");
  EXPECT_FALSE(mon_assembly_mode());
  const uint8_t want[] = {0xa9, 0x01, 0x8d, 0x20, 0xd0, 0x60};
  for (int i = 0; i < 6; i++) EXPECT_EQ(mon_ram[0x2000 + i], want[i]);
  EXPECT_EQ(mon_addr_location(mon_dot_address(0)), 0x2006);
}

TEST(MonitorDisassembler, LinesLabelsAndDefaultLength) {
  monitor_session s;
  const uint8_t code[] = {0xa9, 0x01, 0x20, 0xd2, 0xff, 0xd0, 0xfe, 0xb5, 0x10, 0x8d, 0x21, 0xd0};
  std::memcpy(mon_ram + 0x1000, code, sizeof code);
  EXPECT_EQ(s.line("d 1000 1000"), ".C:1000   A9 01      LDA #$01\n");
  s.line("al ffd2 .chrout");
  s.line("al 1005 .loop");
  s.line("al 10 .zp");
  s.line("al d020 .border");
  EXPECT_EQ(s.line("d 1002 100a"),
            ".C:1002   20 D2 FF   JSR .chrout\n"
            ".C:1005   .loop:\n"
            ".C:1005   D0 FE      BNE .loop\n"
            ".C:1007   B5 10      LDA .zp,X\n"
            ".C:1009   8D 21 D0   STA .border+1\n");
  EXPECT_EQ(mon_addr_location(mon_dot_address(0)), 0x100c);
  // One address: instructions until more than 40 bytes are covered.
  std::memset(mon_ram + 0x3000, 0xea, 64);
  const std::string out = s.line("d 3000");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 41);
}

}  // namespace
