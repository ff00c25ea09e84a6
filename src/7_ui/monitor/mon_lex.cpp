// The monitor's command scanner; see mon_lex.hpp. Every mode is a list of rules; the
// longest match wins, and among rules that match equally long text the earlier one.
#include "monitor/mon_lex.hpp"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "monitor/monitor.hpp"

namespace {

// Cuts the line held in lx into tokens, one for each call of mon_lex_next, and keeps its place and
// mode in lx between calls. A call picks the rules of the current mode, the rules hand their
// matches to offer, and the winner moves the position and the columns. The token found may then
// change the mode for the next call, so tokens have to be drawn in order. A line must be set
// first; setting one replaces the text but leaves the mode and flags as they were.
enum mode_t_ {
  M_COMMAND,
  M_DEFAULT,
  M_FILENAME,
  M_REGISTERS,
  M_REST_OF_LINE,
  M_BANKNAME,
  M_CPUTYPE,
  M_STRING,
  M_CONDITION,
  M_ASSEMBLER,
};

// What a matched rule does besides returning its token.
enum action_t { A_TOKEN, A_SKIP, A_OPEN_STRING, A_CLOSE_STRING };

struct lexer_t {
  std::string buf;
  size_t pos = 0;
  int mode = M_DEFAULT;
  // Starts true so that the first token picks command or assembler mode; a newline, a command
  // separator and the error path set it again.
  bool new_command = true;
  bool assemble_first = false;
  bool in_string = false;
  // True after '#' or '(' in assembler input, where a lone A is the number 10 and not the
  // register.
  bool a_is_number = false;
  // Columns count from the start of the command, not of buf, so they part from pos once a
  // separator has begun a second command.
  int start_col = 0;
  int end_col = 0;
};

lexer_t lx;

// The best match so far. len may include text that was only looked at; consume then says how much
// really leaves the buffer.
struct cand_t {
  size_t len = 0;       // text length compared between rules (with trailing context)
  size_t consume = 0;   // text taken (0: the same as len)
  int kind = 0;
  int32_t value = 0;
  int action = A_TOKEN;
  std::string text;
};

void offer(cand_t &best, size_t len, int kind, int32_t value = 0, int action = A_TOKEN, std::string text = {},
           size_t consume = 0) {
  // The strict comparison lets the earlier of two equal matches stand, so the order of the offer
  // calls is part of the grammar. As len starts at 0, an empty match can't win.
  if (len > best.len) best = {len, consume, kind, value, action, std::move(text)};
}

// Reading past the end gives NUL, so rules may look ahead without checking bounds.
char at(size_t i) { return i < lx.buf.size() ? lx.buf[i] : '\0'; }

bool is_bin(char c) { return c == '0' || c == '1'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_label_first(char c) { return is_alpha(c) || c == '_' || c == ':' || c == '?' || c == '@'; }
bool is_label_char(char c) { return is_label_first(c) || is_dec(c); }

// Counts the characters from an index on that satisfy pred. The predicate must reject NUL, or the
// count would run on past the end of the buffer.
template <class P>
size_t run(size_t from, P pred) {
  size_t n = 0;
  while (pred(at(from + n))) n++;
  return n;
}

// Digits in a base, saturating at 32 bits so that an over-long number stays too large
// for an address instead of wrapping to a small one.
int32_t digits_value(const std::string &d, int base) {
  uint64_t v = 0;
  for (char c : d) {
    const int digit = is_dec(c) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    v = v * base + digit;
    // Clamping after each digit keeps the next multiplication well inside 64 bits.
    if (v > 0xffffffffull) v = 0xffffffffull;
  }
  // A saturated value comes out as -1 in the signed result, so a reader has to cast it back to
  // unsigned to see a large number.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Digits without a prefix may fit several bases, and the narrowest is offered first: "101" becomes
// a binary guess, "17" an octal one, "19" a decimal one and "1f" a hex number. A guess carries its
// digits as text and 0 as value, leaving the base open.
void offer_numbers(cand_t &best) {
  const size_t p = lx.pos;
  size_t n = run(p, is_bin);
  if (n) offer(best, n, MT_B_NUMBER_GUESS, 0, A_TOKEN, lx.buf.substr(p, n));
  if (at(p) == '%' && (n = run(p + 1, is_bin)))
    offer(best, n + 1, MT_B_NUMBER, digits_value(lx.buf.substr(p + 1, n), 2));
  if (at(p) == '&' && (n = run(p + 1, is_oct)))
    offer(best, n + 1, MT_O_NUMBER, digits_value(lx.buf.substr(p + 1, n), 8));
  if ((n = run(p, is_oct))) offer(best, n, MT_O_NUMBER_GUESS, 0, A_TOKEN, lx.buf.substr(p, n));
  if (at(p) == '+' && (n = run(p + 1, is_dec)))
    offer(best, n + 1, MT_D_NUMBER, digits_value(lx.buf.substr(p + 1, n), 10));
  if ((n = run(p, is_dec))) offer(best, n, MT_D_NUMBER_GUESS, 0, A_TOKEN, lx.buf.substr(p, n));
  if (at(p) == '$' && (n = run(p + 1, is_hex)))
    offer(best, n + 1, MT_H_NUMBER, digits_value(lx.buf.substr(p + 1, n), 16));
  if ((n = run(p, is_hex))) offer(best, n, MT_H_NUMBER, digits_value(lx.buf.substr(p, n), 16));
}

void offer_mask(cand_t &best) {
  if ((at(lx.pos) == 'x' && at(lx.pos + 1) == 'x') || (at(lx.pos) == 'X' && at(lx.pos + 1) == 'X'))
    offer(best, 2, MT_MASK);
}

// The comparison is case-sensitive and stops at the end of the buffer, so a shorter remainder is
// simply unequal. It needs pos within the buffer, which mon_lex_next checks before it scans.
bool text_at(const char *s) { return lx.buf.compare(lx.pos, std::strlen(s), s) == 0; }

void offer_word(cand_t &best, const char *s, int kind, int32_t value = 0) {
  if (text_at(s)) offer(best, std::strlen(s), kind, value);
}

// The colon makes these longer than the number inside them: "10:" beats the guess "10" whatever
// the order of the offers.
void offer_memspace(cand_t &best) {
  offer_word(best, "C:", MT_MEM_COMP);
  offer_word(best, "c:", MT_MEM_COMP);
  offer_word(best, "8:", MT_MEM_DISK8);
  offer_word(best, "9:", MT_MEM_DISK9);
  offer_word(best, "10:", MT_MEM_DISK10);
  offer_word(best, "11:", MT_MEM_DISK11);
}

void offer_label(cand_t &best) {
  if (at(lx.pos) != '.' || !is_label_first(at(lx.pos + 1))) return;
  // The 2 stands for the dot and the first character, already checked. The dot stays in the token
  // text, and a colon counts as part of the label.
  const size_t n = 2 + run(lx.pos + 2, is_label_char);
  offer(best, n, MT_LABEL, 0, A_TOKEN, lx.buf.substr(lx.pos, n));
}

// Register names with their numbers: A X Y PC SP, R3-R15 (18-30), ACM (31), XYM (32).
void offer_registers(cand_t &best, const char *lead) {
  const size_t l = std::strlen(lead);
  if (lx.buf.compare(lx.pos, l, lead) != 0) return;
  static const struct {
    const char *name;
    int number;
  } kNames[] = {{"A", 0}, {"X", 1}, {"Y", 2}, {"PC", 3}, {"SP", 4}, {"ACM", 31}, {"XYM", 32}};
  // Since the lead has matched, p is at most the buffer's size, which compare still accepts.
  const size_t p = lx.pos + l;
  // "A" is also the start of "ACM"; the longer match wins, so the order of the table doesn't
  // matter here.
  for (const auto &r : kNames)
    if (lx.buf.compare(p, std::strlen(r.name), r.name) == 0) offer(best, l + std::strlen(r.name), MT_REGISTER, r.number);
  if (at(p) == 'R') {
    for (int i = 15; i >= 3; i--) {
      const std::string name = std::to_string(i);
      if (lx.buf.compare(p + 1, name.size(), name) == 0) offer(best, l + 1 + name.size(), MT_REGISTER, 15 + i);
    }
  }
}

// The operand-carrying mnemonic forms of the other CPU family (and, for the 6502, a
// mnemonic with a one-digit operand and a comma).
size_t other_family_form() {
  // Returns the length of the longest form found, or 0. "LD A,B" gives 6 and "LD A," 5; "LD
  // (HL),A" gives 9, as does "LD A,(HL)"; "BIT 3," gives 6 and "CALL Z," 7.
  const size_t p = lx.pos;
  auto letters = [&](size_t from, size_t count) {
    for (size_t i = 0; i < count; i++)
      if (!is_alpha(at(from + i))) return false;
    return true;
  };
  size_t best = 0;
  auto keep = [&](size_t n) { best = n > best ? n : best; };
  if (letters(p, 2) && at(p + 2) == ' ') {
    const size_t q = p + 3;
    if (letters(q, 1) && at(q + 1) == ',') keep(is_alpha(at(q + 2)) ? 6 : 5);
    if (at(q) == '(' && letters(q + 1, 2) && at(q + 3) == ')' && at(q + 4) == ',') keep(is_alpha(at(q + 5)) ? 9 : 8);
    if (letters(q, 1) && at(q + 1) == ',' && at(q + 2) == '(' && letters(q + 3, 2) && at(q + 5) == ')') keep(9);
    if (letters(q, 2) && at(q + 2) == ',') keep(6);
  }
  if (letters(p, 3) && at(p + 3) == ' ' && is_oct(at(p + 4)) && at(p + 5) == ',') keep(6);
  if (letters(p, 4) && at(p + 4) == ' ' && letters(p + 5, 1) && at(p + 6) == ',') keep(7);
  return best;
}

void scan_assembler(cand_t &best) {
  const size_t p = lx.pos;
  // Offered first and with the operand in its text, so the whole form reaches the parser as one
  // mnemonic.
  if (size_t n = other_family_form()) offer(best, n, MT_OPCODE, 0, A_TOKEN, lx.buf.substr(p, n));
  static const char *kOther[] = {"AF", "BC", "DE", "HL", "IX", "IXH", "IXL", "IY", "IYH", "IYL"};
  // Register pairs come before the general mnemonic rule and so win at equal length: "DE" is a
  // register, while "DEX" is longer and becomes a mnemonic.
  for (const char *r : kOther) {
    const size_t l = std::strlen(r);
    if (strncasecmp(lx.buf.c_str() + p, r, l) == 0 && (p + l <= lx.buf.size())) offer(best, l, MT_OTHER_REGISTER);
  }
  const size_t letters = run(p, is_alpha);
  if (letters >= 2) {
    // A mnemonic has at most four letters; what follows in a longer run is scanned as the next
    // token.
    const size_t n = letters > 4 ? 4 : letters;
    offer(best, n, MT_OPCODE, 0, A_TOKEN, lx.buf.substr(p, n));
  }
  offer_label(best);
  if (at(p) == 'A' || at(p) == 'a') {
    // The match counts the blanks and the newline or colon after the A, which makes it longer than
    // the hex digit A. Only one character is consumed, so the newline or colon is still there to
    // end the instruction.
    size_t n = 1 + run(p + 1, [](char c) { return c == ' ' || c == '\t'; });
    if (at(p + n) == '\n' || at(p + n) == ':') {
      if (lx.a_is_number)
        offer(best, n + 1, MT_H_NUMBER, 10, A_TOKEN, {}, 1);
      else
        offer(best, n + 1, MT_REG_A, 0, A_TOKEN, {}, 1);
    }
  }
  // One-letter registers are offered before the numbers: "C" alone is a register, but "C0" is
  // longer as a hex number.
  switch (std::toupper(static_cast<unsigned char>(at(p)))) {
    case 'B': case 'C': case 'D': case 'E': case 'H': case 'L': offer(best, 1, MT_OTHER_REGISTER); break;
    case 'X': offer(best, 1, MT_REG_X); break;
    case 'Y': offer(best, 1, MT_REG_Y); break;
    default: break;
  }
  switch (at(p)) {
    case ',': offer(best, 1, MT_COMMA); break;
    case '(': offer(best, 1, MT_L_PAREN); break;
    case ')': offer(best, 1, MT_R_PAREN); break;
    case '#': offer(best, 1, MT_ARG_IMMEDIATE); break;
    case ':': offer(best, 1, MT_INST_SEP); break;
    default: break;
  }
  offer_numbers(best);
  offer_mask(best);
}

void scan_default(cand_t &best) {
  offer_word(best, ";", MT_CMD_SEP);
  offer_word(best, "on", MT_TOGGLE, 1);
  offer_word(best, "off", MT_TOGGLE, 0);
  offer_word(best, "toggle", MT_TOGGLE, 2);
  offer_word(best, "load", MT_MEM_OP, 0);
  offer_word(best, "store", MT_MEM_OP, 1);
  offer_word(best, "if", MT_IF);
  // The quote yields no token; it only switches to string mode.
  if (at(lx.pos) == '"') offer(best, 1, 0, 0, A_OPEN_STRING);
  // The radix letters must precede the numbers, or "D" and "B" would be read as hex digits. "D0"
  // is still a number, being longer.
  offer_word(best, "H", MT_RADIX_TYPE, 1);
  offer_word(best, "D", MT_RADIX_TYPE, 2);
  offer_word(best, "O", MT_RADIX_TYPE, 3);
  offer_word(best, "B", MT_RADIX_TYPE, 4);
  offer_memspace(best);
  offer_label(best);
  offer_numbers(best);
  offer_mask(best);
}

void scan_condition(cand_t &best) {
  offer_memspace(best);
  static const char *kOps[] = {"==", "!=", ">", "<", ">=", "<=", "&&", "||"};
  // The value is the place in the list plus one, from 1 for "==" to 8 for "||". ">=" comes after
  // ">" but wins by length.
  for (int i = 0; i < 8; i++) offer_word(best, kOps[i], MT_COMPARE_OP, i + 1);
  // Registers need a leading dot here because a bare A would be a hex number.
  offer_registers(best, ".");
  offer_word(best, ",", MT_REG_ASGN_SEP);
  offer_word(best, "(", MT_L_PAREN);
  offer_word(best, ")", MT_R_PAREN);
  offer_numbers(best);
  offer_mask(best);
}

void scan_command_word(cand_t &best) {
  // The word runs to the next blank or newline, so punctuation typed against a command goes to the
  // lookup with it.
  const size_t n = run(lx.pos, [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\0'; });
  if (!n) return;
  unsigned long prefix = 0;
  const int row = mon_command_lookup(lx.buf.c_str() + lx.pos, n, &prefix);
  // Row 0 is refused like a negative result. The whole word is consumed as one bad command.
  if (row <= 0) {
    offer(best, n, MT_BAD_CMD);
    return;
  }
  const mon_command_entry_t &e = mon_command_table()[row];
  // The row's mode travels in the value; the token is the row's.
  offer(best, prefix ? prefix : n, e.token, e.scanner_mode);
}

int mode_of_row(int scanner_mode) {
  switch (scanner_mode) {
    case MON_SCAN_FILENAME: return M_FILENAME;
    case MON_SCAN_REGISTERS: return M_REGISTERS;
    case MON_SCAN_REST_OF_LINE: return M_REST_OF_LINE;
    case MON_SCAN_BANKNAME: return M_BANKNAME;
    case MON_SCAN_CPUTYPE: return M_CPUTYPE;
    default: return M_DEFAULT;
  }
}

void advance_columns(size_t n) {
  // The new start is the old end, so skipped blanks must be counted too. In "d c000" the number
  // starts at column 2 and ends at 6.
  lx.start_col = lx.end_col;
  lx.end_col += static_cast<int>(n);
}

}  // namespace

void mon_lex_reset(void) { lx = lexer_t{}; }

void mon_lex_set_line(const char *text) {
  lx.buf = text;
  // The closing newline guarantees an MT_TRAIL token, and the searches for '\n' in the file name
  // and rest-of-line modes rely on finding it.
  if (lx.buf.empty() || lx.buf.back() != '\n') lx.buf += '\n';
  lx.pos = 0;
}

void mon_lex_free_line(void) {
  lx.buf.clear();
  lx.pos = 0;
}

int mon_lex_token_start(void) { return lx.start_col; }
// The error path: the rest of the line is given up as an end of line would.
void mon_lex_set_new_command(void) {
  // Only the state changes: pos stays where it is, and the text remains until the line is freed or
  // replaced.
  lx.new_command = true;
  lx.a_is_number = lx.assemble_first = lx.in_string = false;
  lx.mode = M_DEFAULT;
}
bool mon_lex_assemble_first(void) { return lx.assemble_first; }
void mon_lex_clear_assemble_first(void) { lx.assemble_first = false; }

mon_lex_token_t mon_lex_next(void) {
  if (lx.new_command) {
    lx.new_command = false;
    // When assembly mode begins while assemble_first is still set, the columns run on from the
    // command word instead of restarting at 0.
    if (!(mon_assembly_mode() && lx.assemble_first)) lx.start_col = lx.end_col = 0;
    if (mon_assembly_mode()) {
      lx.mode = M_ASSEMBLER;
      lx.assemble_first = false;
    } else {
      lx.mode = M_COMMAND;
    }
  }
  for (;;) {
    if (lx.pos >= lx.buf.size()) return {MT_END, 0, {}};
    const char c = lx.buf[lx.pos];
    // Handled ahead of the modes, so a newline ends the command even inside an open string or a
    // condition.
    if (c == '\n') {
      advance_columns(1);
      lx.pos++;
      lx.a_is_number = lx.assemble_first = lx.in_string = false;
      lx.new_command = true;
      lx.mode = M_DEFAULT;
      return {MT_TRAIL, 0, {}};
    }
    cand_t best;
    // Within a string blanks are text; in the other modes they are skipped.
    if (lx.mode != M_STRING) {
      const size_t blanks = run(lx.pos, [](char b) { return b == ' ' || b == '\t'; });
      if (blanks) offer(best, blanks, 0, 0, A_SKIP);
    }
    switch (lx.mode) {
      case M_COMMAND: scan_command_word(best); break;
      case M_DEFAULT: scan_default(best); break;
      case M_CONDITION: scan_condition(best); break;
      case M_ASSEMBLER: scan_assembler(best); break;
      case M_REGISTERS:
        offer_registers(best, "");
        offer_word(best, "=", MT_EQUALS);
        break;
      case M_FILENAME:
        if (c == '"') {
          // The last quote on the line closes the name, so a name may hold quotes itself. An empty
          // pair of quotes or a single quote gives no file name and falls through to the character
          // token.
          const size_t end = lx.buf.rfind('"', lx.buf.find('\n', lx.pos));
          if (end != std::string::npos && end > lx.pos + 1)
            offer(best, end - lx.pos + 1, MT_FILENAME, 0, A_TOKEN, lx.buf.substr(lx.pos + 1, end - lx.pos - 1));
        }
        break;
      case M_REST_OF_LINE:
        // Leading blanks have already made an offer and are skipped first; the next round takes
        // the rest, which would otherwise win by length with the blanks in it.
        if (!best.len) {
          const size_t n = lx.buf.find('\n', lx.pos) - lx.pos;
          offer(best, n, MT_R_O_L, 0, A_TOKEN, lx.buf.substr(lx.pos, n));
        }
        break;
      case M_BANKNAME:
        offer_memspace(best);
        if (size_t n = run(lx.pos, is_word)) offer(best, n, MT_BANKNAME, 0, A_TOKEN, lx.buf.substr(lx.pos, n));
        break;
      case M_CPUTYPE:
        if (size_t n = run(lx.pos, is_word)) offer(best, n, MT_CPUTYPE, 0, A_TOKEN, lx.buf.substr(lx.pos, n));
        break;
      case M_STRING:
        if (c == '"') {
          offer(best, 1, 0, 0, A_CLOSE_STRING);
        } else {
          const size_t n = run(lx.pos, [](char s) { return s != '"' && s != '\n' && s != '\0'; });
          offer(best, n, MT_STRING, 0, A_TOKEN, lx.buf.substr(lx.pos, n));
        }
        break;
      default: break;
    }
    // This also guarantees progress, since each round takes at least one character.
    if (!best.len) offer(best, 1, static_cast<unsigned char>(c));  // any other character as itself
    const size_t taken = best.consume ? best.consume : best.len;
    advance_columns(taken);
    lx.pos += taken;
    switch (best.action) {
      case A_SKIP: continue;
      case A_OPEN_STRING:
        lx.in_string = true;
        lx.mode = M_STRING;
        continue;
      case A_CLOSE_STRING:
        lx.in_string = false;
        lx.mode = M_DEFAULT;
        continue;
      default: break;
    }
    mon_lex_token_t t{best.kind, best.value, std::move(best.text)};
    // The mode is still the one that scanned this token; the change applies from the next one.
    switch (lx.mode) {
      case M_COMMAND:
        lx.mode = M_DEFAULT;
        if (t.kind != MT_BAD_CMD) {
          // The value holds the row's scanner mode only until here and is cleared below, so the
          // parser doesn't see it.
          lx.mode = mode_of_row(t.value);
          if (t.kind == MT_CMD_ASSEMBLE) lx.assemble_first = true;
          t.value = 0;
        }
        break;
      case M_DEFAULT:
        if (t.kind == MT_CMD_SEP) lx.new_command = true;
        if (t.kind == MT_IF) lx.mode = M_CONDITION;
        break;
      case M_CONDITION:
        if (t.kind == MT_REG_ASGN_SEP) lx.mode = M_REGISTERS;
        break;
      case M_REGISTERS:
        // Register assignments alternate between two modes: in "A=5,X=3" the '=' switches to the
        // condition rules to read 5, and the ',' back to register names to read X.
        if (t.kind == MT_EQUALS) lx.mode = M_CONDITION;
        break;
      case M_FILENAME:
        if (t.kind == MT_FILENAME) lx.mode = M_DEFAULT;
        break;
      case M_ASSEMBLER:
        // In "LDA #A:ASL A" the '#' makes the first A the number 10, and the ':' clears the flag
        // so that the second is the register.
        if (t.kind == MT_L_PAREN || t.kind == MT_ARG_IMMEDIATE) lx.a_is_number = true;
        if (t.kind == MT_R_PAREN || t.kind == MT_INST_SEP) lx.a_is_number = false;
        break;
      default: break;
    }
    return t;
  }
}
