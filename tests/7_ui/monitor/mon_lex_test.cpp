// The scanner: tokens of each lexical mode, the longest match with the earlier rule
// winning ties, the command word's prefix split, and the columns of the caret.
#include "monitor/mon_lex.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/monitor_support.hpp"

namespace {

// Owns its text as a std::string, so the tokens scan() collects stay readable after the line has
// been freed.
struct tok {
  int kind;
  int32_t value;
  std::string text;
  // All three fields count: a number token that carries a value where 0 is expected fails, even if
  // its kind and text match.
  bool operator==(const tok &o) const { return kind == o.kind && value == o.value && text == o.text; }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as tok.
std::ostream &operator<<(std::ostream &os, const tok &t) { return os << "{" << t.kind << "," << t.value << ",\"" << t.text << "\"}"; }

// Does not reset the scanner: a test calls mon_lex_reset() once, and whatever mode a line leaves
// behind carries over to the next scan.
std::vector<tok> scan(const char *line) {
  mon_lex_set_line(line);
  std::vector<tok> out;
  for (;;) {
    mon_lex_token_t t = mon_lex_next();
    // MT_END stops the loop without being stored, while MT_TRAIL below is stored first. That is
    // why each expected list closes with trail, and a line ending in MT_END alone would not match.
    if (t.kind == MT_END) break;
    out.push_back({t.kind, t.value, t.text});
    if (t.kind == MT_TRAIL) break;
  }
  mon_lex_free_line();
  return out;
}

TEST(MonitorLex, DefaultModeTokens) {
  okra_test::monitor_session s;
  mon_lex_reset();
  const tok trail{MT_TRAIL, 0, ""};
  EXPECT_EQ(scan("m B"), (std::vector<tok>{{MT_CMD_MEM_DISPLAY, 0, ""}, {MT_RADIX_TYPE, 4, ""}, trail}));
  // Case and length decide: a lone capital B is the radix type above, but BB and a small b are
  // hexadecimal numbers.
  EXPECT_EQ(scan("m BB b"), (std::vector<tok>{{MT_CMD_MEM_DISPLAY, 0, ""}, {MT_H_NUMBER, 0xbb, ""}, {MT_H_NUMBER, 0xb, ""}, trail}));
  // A digit string is classed by the smallest radix that fits: 10 is binary, 17 octal, 19 decimal.
  // Guesses keep their digits as text with value 0, while 1F can only be hexadecimal and arrives
  // as the value 0x1f.
  EXPECT_EQ(scan("p 10 17 19 1F"),
            (std::vector<tok>{{MT_CMD_PRINT, 0, ""},
                              {MT_B_NUMBER_GUESS, 0, "10"},
                              {MT_O_NUMBER_GUESS, 0, "17"},
                              {MT_D_NUMBER_GUESS, 0, "19"},
                              {MT_H_NUMBER, 0x1f, ""},
                              trail}));
  // The longer match wins: "10:" is a device prefix, not the number 10, and "c:" is a memory
  // space, not the digit c.
  EXPECT_EQ(scan("m 10:1000 c:2 .lbl_1 xx"),
            (std::vector<tok>{{MT_CMD_MEM_DISPLAY, 0, ""},
                              {MT_MEM_DISK10, 0, ""},
                              {MT_B_NUMBER_GUESS, 0, "1000"},
                              {MT_MEM_COMP, 0, ""},
                              {MT_O_NUMBER_GUESS, 0, "2"},
                              {MT_LABEL, 0, ".lbl_1"},
                              {MT_MASK, 0, ""},
                              trail}));
  EXPECT_EQ(scan("sfx toggle"), (std::vector<tok>{{MT_CMD_SIDEFX, 0, ""}, {MT_TOGGLE, 2, ""}, trail}));
  // After the separator a command word is expected again, so x is the exit command here.
  EXPECT_EQ(scan("w store 1;x"),
            (std::vector<tok>{{MT_CMD_WATCH, 0, ""}, {MT_MEM_OP, 1, ""}, {MT_B_NUMBER_GUESS, 0, "1"}, {MT_CMD_SEP, 0, ""}, {MT_CMD_EXIT, 0, ""}, trail}));
  EXPECT_EQ(scan("> 1 \"a b\" 2"),
            (std::vector<tok>{{MT_CMD_ENTER_DATA, 0, ""}, {MT_B_NUMBER_GUESS, 0, "1"}, {MT_STRING, 0, "a b"}, {MT_O_NUMBER_GUESS, 0, "2"}, trail}));
}

TEST(MonitorLex, CommandWordsAndModes) {
  okra_test::monitor_session s;
  mon_lex_reset();
  const tok trail{MT_TRAIL, 0, ""};
  EXPECT_EQ(scan("m1000"), (std::vector<tok>{{MT_CMD_MEM_DISPLAY, 0, ""}, {MT_B_NUMBER_GUESS, 0, "1000"}, trail}));
  EXPECT_EQ(scan("del5"), (std::vector<tok>{{MT_CMD_DELETE, 0, ""}, {MT_O_NUMBER_GUESS, 0, "5"}, trail}));
  // Only z is taken as a command; the letters left over come out one at a time, with the character
  // itself as the kind.
  EXPECT_EQ(scan("zork"), (std::vector<tok>{{MT_CMD_STEP, 0, ""}, {'o', 0, ""}, {'r', 0, ""}, {'k', 0, ""}, trail}));
  EXPECT_EQ(scan("qqq 1"), (std::vector<tok>{{MT_BAD_CMD, 0, ""}, {MT_B_NUMBER_GUESS, 0, "1"}, trail}));
  // In a register assignment A is register 0, not the hexadecimal digit, and the comma has a token
  // of its own.
  EXPECT_EQ(scan("r A = 10, X = 20"),
            (std::vector<tok>{{MT_CMD_REGISTERS, 0, ""},
                              {MT_REGISTER, 0, ""},
                              {MT_EQUALS, 0, ""},
                              {MT_B_NUMBER_GUESS, 0, "10"},
                              {MT_REG_ASGN_SEP, 0, ""},
                              {MT_REGISTER, 1, ""},
                              {MT_EQUALS, 0, ""},
                              {MT_O_NUMBER_GUESS, 0, "20"},
                              trail}));
  // The file name runs to the last quote on the line, so inner quotes belong to it.
  EXPECT_EQ(scan("l \"a \"b\" c\" 8"), (std::vector<tok>{{MT_CMD_LOAD, 0, ""}, {MT_FILENAME, 0, "a \"b\" c"}, {MT_D_NUMBER_GUESS, 0, "8"}, trail}));
  // The rest of the line is kept as typed, trailing blanks included.
  EXPECT_EQ(scan("help m  "), (std::vector<tok>{{MT_CMD_HELP, 0, ""}, {MT_R_O_L, 0, "m  "}, trail}));
  EXPECT_EQ(scan("bank c: rom_1"), (std::vector<tok>{{MT_CMD_BANK, 0, ""}, {MT_MEM_COMP, 0, ""}, {MT_BANKNAME, 0, "rom_1"}, trail}));
  EXPECT_EQ(scan("break 1 if 8:.X >= .R15 && (.ACM)"),
            (std::vector<tok>{{MT_CMD_BREAK, 0, ""},
                              {MT_B_NUMBER_GUESS, 0, "1"},
                              {MT_IF, 0, ""},
                              {MT_MEM_DISK8, 0, ""},
                              {MT_REGISTER, 1, ""},
                              {MT_COMPARE_OP, 5, ""},
                              {MT_REGISTER, 30, ""},
                              {MT_COMPARE_OP, 7, ""},
                              {MT_L_PAREN, 0, ""},
                              {MT_REGISTER, 31, ""},
                              {MT_R_PAREN, 0, ""},
                              trail}));
}

TEST(MonitorLex, AssemblerMode) {
  okra_test::monitor_session s;
  mon_lex_reset();
  // Comes after mon_lex_reset(), so that the lines below start in assembler mode, where the first
  // word is an opcode instead of a command.
  mon_set_assembly_mode(true);
  const tok trail{MT_TRAIL, 0, ""};
  EXPECT_EQ(scan("asl a"), (std::vector<tok>{{MT_OPCODE, 0, "asl"}, {MT_REG_A, 0, ""}, trail}));
  // After # the letter a is the number 10, whereas in "asl a" it is the accumulator.
  EXPECT_EQ(scan("lda #a"), (std::vector<tok>{{MT_OPCODE, 0, "lda"}, {MT_ARG_IMMEDIATE, 0, ""}, {MT_H_NUMBER, 10, ""}, trail}));
  EXPECT_EQ(scan("lda #B"), (std::vector<tok>{{MT_OPCODE, 0, "lda"}, {MT_ARG_IMMEDIATE, 0, ""}, {MT_OTHER_REGISTER, 0, ""}, trail}));
  // "LDA 1," is matched whole as one opcode text, being longer than "LDA", which leaves only X.
  // With "($12),y" below, the comma stays a separate token.
  EXPECT_EQ(scan("LDA 1,X"), (std::vector<tok>{{MT_OPCODE, 0, "LDA 1,"}, {MT_REG_X, 0, ""}, trail}));
  EXPECT_EQ(scan("lda ($12),y : rts"),
            (std::vector<tok>{{MT_OPCODE, 0, "lda"},
                              {MT_L_PAREN, 0, ""},
                              {MT_H_NUMBER, 0x12, ""},
                              {MT_R_PAREN, 0, ""},
                              {MT_COMMA, 0, ""},
                              {MT_REG_Y, 0, ""},
                              {MT_INST_SEP, 0, ""},
                              {MT_OPCODE, 0, "rts"},
                              trail}));
  // Five digits are not cut to 16 bits by the scanner: the value comes through as 0xbeef1.
  EXPECT_EQ(scan("jmp beef1"), (std::vector<tok>{{MT_OPCODE, 0, "jmp"}, {MT_H_NUMBER, 0xbeef1, ""}, trail}));
  mon_set_assembly_mode(false);
}

TEST(MonitorLex, ColumnsCountFromTheStartOfTheCommand) {
  okra_test::monitor_session s;
  mon_lex_reset();
  // The 12 is at index 9 of the whole line, but the expected column is 4: the count starts over
  // after the semicolon, whose next character is index 5, and 9 - 5 = 4.
  mon_lex_set_line("p 1 ; m  12");
  // Stays -1 if the 12 is never seen as an octal guess, so a missing token fails the check too.
  int last = -1;
  for (;;) {
    mon_lex_token_t t = mon_lex_next();
    if (t.kind == MT_O_NUMBER_GUESS && t.text == "12") last = mon_lex_token_start();
    if (t.kind == MT_TRAIL || t.kind == MT_END) break;
  }
  mon_lex_free_line();
  EXPECT_EQ(last, 4);
}

}  // namespace
