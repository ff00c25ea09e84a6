// The monitor's command parser and the command actions. A hand-written parser for the
// command language: one token of look-ahead, taken from the scanner only when needed, so
// that a mode change the parser makes (the assembly address read by `a`) is in force for
// the very next token. Each command's action runs once the command is recognised,
// including its end (";" or the end of the line).
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "c64/kbdbuf.hpp"
#include "monitor/mon_lex.hpp"
#include "monitor/monitor.hpp"

namespace {

// Turns one line of monitor input into actions. mon_execute_line gives the line to the scanner,
// builds a fresh parser_t and calls run(), which loops over command(); that dispatches on the
// first token, and small grammar methods read addresses, numbers, registers and conditions. A
// failure throws parse_error through fail(), and run() turns it into a code that mon_execute_line
// prints with a caret under the offending token. The scanner's mode, the monitor's assembly mode
// and the data buffer live outside the parser and outlast the line, so the failure paths have to
// reset them.
enum {
  ERR_SYNTAX = 1,
  ERR_BAD_CMD = 4,
  ERR_EXPECT_CHECKNUM = 5,
  ERR_EXPECT_END_CMD = 6,
  ERR_MISSING_CLOSE_PAREN = 7,
  ERR_INCOMPLETE_COMPARE_OP = 8,
  ERR_EXPECT_FILENAME = 9,
  ERR_ADDR_TOO_BIG = 10,
  ERR_EXPECT_STRING = 12,
  ERR_UNDEFINED_LABEL = 13,
};

// Each text ends in a newline because the caller prints the input line right below it. ERR_SYNTAX
// has no case of its own and takes the default.
const char *error_message(int code) {
  switch (code) {
    case ERR_BAD_CMD: return "Bad command:\n";
    case ERR_EXPECT_CHECKNUM: return "Checkpoint number expected:\n";
    case ERR_EXPECT_END_CMD: return "Unexpected token:\n";
    case ERR_MISSING_CLOSE_PAREN: return "')' expected:\n";
    case ERR_INCOMPLETE_COMPARE_OP: return "Compare operation missing an operand:\n";
    case ERR_EXPECT_FILENAME: return "Expecting a filename:\n";
    case ERR_ADDR_TOO_BIG: return "Address too large:\n";
    case ERR_EXPECT_STRING: return "Expecting a string.\n";
    case ERR_UNDEFINED_LABEL: return "Found an undefined label.\n";
    default: return "Wrong syntax:\n";
  }
}

struct parse_error {
  int code;
};

// A token the grammar could not use: the parser's own report on the error stream.
void parser_error() { std::fprintf(stderr, "ERR:%s\n", "syntax error"); }

// The three excepted codes stand for input that was recognised but rejected for its content, so
// they get no grammar report on stderr. The throw unwinds to run(), freeing local strings and
// guarded trees on the way.
[[noreturn]] void fail(int code) {
  if (code != ERR_BAD_CMD && code != ERR_ADDR_TOO_BIG && code != ERR_UNDEFINED_LABEL) parser_error();
  throw parse_error{code};
}

// Condition trees under construction are freed if the line fails.
struct tree_guard {
  mon_condition_t *tree = nullptr;
  ~tree_guard() { mon_condition_free(tree); }
  // Passes ownership to the caller. The destructor still runs afterwards, but on a null tree, so
  // the returned nodes are not freed.
  mon_condition_t *release() {
    mon_condition_t *t = tree;
    tree = nullptr;
    return t;
  }
};

class parser_t {
 public:
  // 0, or an error code.
  int run();

 private:
  // True while tok_ holds a token that was scanned but not yet consumed.
  bool have_ = false;
  mon_lex_token_t tok_;
  bool stop_ = false;               // exit or quit ended the line
  // Set by an `a` command that used an instruction separator; run() then leaves assembly mode once
  // the whole line is done.
  bool asm_off_after_line_ = false;
  // The token kind end_cmd() consumed last. MT_CMD_SEP makes run() go on with another command,
  // MT_TRAIL ends the line.
  int last_end_ = 0;

  // Even a test through kind() pulls a token from the scanner, so a mode change has to be made
  // before the first look at the token it should affect.
  const mon_lex_token_t &peek() {
    if (!have_) {
      tok_ = mon_lex_next();
      have_ = true;
    }
    return tok_;
  }
  int kind() { return peek().kind; }
  // Moves the token out, text included. Clearing have_ first means the emptied tok_ is refilled
  // before it is read again.
  mon_lex_token_t take() {
    peek();
    have_ = false;
    return std::move(tok_);
  }
  void expect(int k, int code = ERR_SYNTAX) {
    if (kind() != k) fail(code);
    take();
  }

  // The guess kinds are digits without a stated radix; number() and d_number() each settle their
  // value in their own way from the text.
  static bool is_number(int k) {
    return k == MT_H_NUMBER || k == MT_D_NUMBER || k == MT_O_NUMBER || k == MT_B_NUMBER || k == MT_B_NUMBER_GUESS ||
           k == MT_O_NUMBER_GUESS || k == MT_D_NUMBER_GUESS;
  }
  static bool is_memspace(int k) { return k >= MT_MEM_COMP && k <= MT_MEM_DISK11; }
  // Works by offset, so the MT_MEM_ tokens and the MON_SPACE_ values must stay in the same order
  // without gaps.
  static int memspace_of(int k) { return k - MT_MEM_COMP + MON_SPACE_COMPUTER; }
  bool at_address() { return kind() == MT_LABEL || is_memspace(kind()) || is_number(kind()); }
  bool at_end() { return kind() == MT_CMD_SEP || kind() == MT_TRAIL; }

  int32_t number();
  int d_number();
  uint32_t address();
  // Only the absence of an address gives MON_NO_ADDRESS. One that starts but is out of range or
  // undefined still fails the line.
  uint32_t opt_address() { return at_address() ? address() : MON_NO_ADDRESS; }
  int opt_memspace() { return is_memspace(kind()) ? memspace_of(take().kind) : 0; }
  std::string filename() {
    if (kind() != MT_FILENAME) fail(ERR_EXPECT_FILENAME);
    return take().text;
  }
  std::string rest_of_line() {
    if (kind() != MT_R_O_L) fail(ERR_SYNTAX);
    return take().text;
  }
  uint32_t reg();
  int32_t expression();
  int32_t term();
  int32_t factor();
  mon_condition_t *cond_expr();
  mon_condition_t *cond_operand();
  void data_list(bool hunt);
  uint32_t asm_operand_mode();
  void assembly_instruction();
  // Callers run this before their action, so a stray token at the end stops the command from
  // taking effect.
  void end_cmd() {
    if (!at_end()) fail(ERR_EXPECT_END_CMD);
    last_end_ = take().kind;
  }
  void command();
  void checkpoint_command(int token);
};

int32_t parser_t::number() {
  const int k = kind();
  if (!is_number(k)) fail(ERR_SYNTAX);
  mon_lex_token_t t = take();
  if (k != MT_B_NUMBER_GUESS && k != MT_O_NUMBER_GUESS && k != MT_D_NUMBER_GUESS) return t.value;
  // A guess is read in the default radix where its digits allow it.
  const int radix = mon_default_radix();
  int base = 2;
  if (radix == 1)
    base = 16;
  else if (k == MT_D_NUMBER_GUESS || radix == 2)
    base = 10;
  else if (k == MT_O_NUMBER_GUESS || radix == 3)
    base = 8;
  // Clamping after each digit keeps the next multiplication well inside 64 bits, so a number of
  // any length ends at 0xffffffff instead of wrapping to a small, valid-looking value.
  uint64_t v = 0;
  for (char c : t.text) {
    v = v * base + static_cast<unsigned int>(c - '0');
    if (v > 0xffffffffull) v = 0xffffffffull;
  }
  // The bits are kept, so 0xffffffff comes back as -1. Callers that check a range cast to unsigned
  // first, which makes such values too large rather than negative.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Checkpoint numbers are decimal digits whatever the radix.
int parser_t::d_number() {
  const int k = kind();
  if (k == MT_D_NUMBER) return take().value;
  // Numbers with an explicit non-decimal radix are refused. A plain 10 is checkpoint ten even when
  // the default radix is hexadecimal.
  if (k != MT_B_NUMBER_GUESS && k != MT_O_NUMBER_GUESS && k != MT_D_NUMBER_GUESS) fail(ERR_EXPECT_CHECKNUM);
  const std::string d = take().text;
  long v = 0;
  for (char c : d) {
    v = v * 10 + (c - '0');
    if (v > 0x7fffffff) v = 0x7fffffff;
  }
  return static_cast<int>(v);
}

uint32_t parser_t::address() {
  uint32_t a = 0;
  if (kind() == MT_LABEL) {
    const std::string name = take().text;
    // Labels are looked up in the default space, and a negative result means there is no such
    // label.
    const long where = mon_label_address_of(MON_SPACE_DEFAULT, name.c_str());
    if (where < 0) fail(ERR_UNDEFINED_LABEL);
    a = static_cast<uint32_t>(where);
  } else {
    // Space 0 is passed on when no memory space was written before the number.
    int space = 0;
    if (is_memspace(kind())) space = memspace_of(take().kind);
    const uint32_t location = static_cast<uint32_t>(number());
    if (location > 0xffff) fail(ERR_ADDR_TOO_BIG);
    a = mon_addr_make(space, location);
  }
  // Nothing has looked past the address yet, so the token after it is the first one scanned in
  // assembly mode. A peek added above this point would scan the mnemonic under the old rules.
  if (mon_lex_assemble_first()) {
    mon_set_assembly_mode(true);
    mon_lex_set_new_command();
  }
  return a;
}

uint32_t parser_t::reg() {
  // The register number travels in the location half of an address value; callers split it again
  // with mon_addr_space and mon_addr_location.
  int space = mon_default_space();
  if (is_memspace(kind())) space = memspace_of(take().kind);
  if (kind() != MT_REGISTER) fail(ERR_SYNTAX);
  return mon_addr_make(space, static_cast<unsigned int>(take().value));
}

// Groups to the left, so 10-3-2 gives 5. The sums are done unsigned because signed overflow is
// undefined in C++; they wrap at 32 bits instead. The first token that is not + or - ends the
// expression and stays unread.
int32_t parser_t::expression() {
  int32_t v = term();
  while (kind() == '+' || kind() == '-') {
    const bool add = take().kind == '+';
    const int32_t r = term();
    v = static_cast<int32_t>(add ? static_cast<uint32_t>(v) + static_cast<uint32_t>(r)
                                 : static_cast<uint32_t>(v) - static_cast<uint32_t>(r));
  }
  return v;
}

int32_t parser_t::term() {
  int32_t v = factor();
  while (kind() == '*' || kind() == '/') {
    const bool mul = take().kind == '*';
    const int32_t r = factor();
    // Division has two special cases. Dividing by zero gives 1, so 7/0*3 is 3. INT32_MIN divided
    // by -1 does not fit in 32 bits and could trap, so v is left as it is, which equals the
    // wrapped result.
    if (mul)
      v = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(r));
    else if (r == 0)
      v = 1;
    else if (!(v == INT32_MIN && r == -1))
      v /= r;
  }
  return v;
}

int32_t parser_t::factor() {
  // Plain expressions see parentheses as the characters themselves, whereas conditions and
  // assembler operands get MT_L_PAREN and MT_R_PAREN.
  if (kind() == '(') {
    take();
    const int32_t v = expression();
    if (kind() != ')') fail(ERR_MISSING_CLOSE_PAREN);
    take();
    return v;
  }
  // The register is read now, while the line is parsed. A condition instead stores which register
  // to read, see cond_operand().
  if (kind() == MT_REGISTER || is_memspace(kind())) {
    const uint32_t r = reg();
    return mon_register_get_6502(mon_addr_space(r), mon_addr_location(r));
  }
  return number();
}

mon_condition_t *parser_t::cond_operand() {
  tree_guard g;
  if (kind() == MT_L_PAREN) {
    take();
    g.tree = cond_expr();
    if (kind() != MT_R_PAREN) fail(ERR_MISSING_CLOSE_PAREN);
    take();
    // Marks the root of the bracketed subtree; the brackets leave no node of their own.
    g.tree->parenthesized = true;
    return g.release();
  }
  // The zeroed node is a constant leaf until is_reg is set. It goes into the guard before reg() or
  // number() can throw.
  g.tree = static_cast<mon_condition_t *>(mem_calloc(1, sizeof(mon_condition_t)));
  if (kind() == MT_REGISTER || is_memspace(kind())) {
    g.tree->is_reg = true;
    g.tree->reg = reg();
  } else {
    g.tree->value = number();
  }
  return g.release();
}

// Every comparison operator, "&&" and "||" included, shares one level and groups to the left.
mon_condition_t *parser_t::cond_expr() {
  // With a single level, A == 1 && X == 2 is built as ((A == 1) && X) == 2, so the user needs
  // parentheses to compare two registers. The tree grows upwards: each new operator becomes the
  // root and takes the tree so far as its left side.
  tree_guard g;
  g.tree = cond_operand();
  while (kind() == MT_COMPARE_OP) {
    const int op = take().value;
    // Checked here so that a missing right side is reported as such; cond_operand() would only
    // give the general syntax error.
    if (kind() != MT_L_PAREN && kind() != MT_REGISTER && !is_memspace(kind()) && !is_number(kind()))
      fail(ERR_INCOMPLETE_COMPARE_OP);
    // The left side stays in the guard while the right one is parsed, so it is freed if that
    // throws. It is released only once the new node is there to take it.
    mon_condition_t *right = cond_operand();
    mon_condition_t *node = static_cast<mon_condition_t *>(mem_calloc(1, sizeof(mon_condition_t)));
    node->op = op;
    node->left = g.release();
    node->right = right;
    g.tree = node;
  }
  return g.release();
}

// Collects items in the monitor's shared data buffer, which the fill or hunt that follows works
// from. The list ends at the first token that is not an item, and masks count as items for hunt
// alone.
void parser_t::data_list(bool hunt) {
  bool any = false;
  for (;;) {
    const int k = kind();
    if (is_number(k)) {
      mon_data_add_number(number());
    } else if (k == MT_STRING) {
      mon_data_add_string(take().text.c_str());
    } else if (hunt && k == MT_MASK) {
      take();
      mon_data_add_masked(0, 0);
    } else {
      break;
    }
    any = true;
  }
  if (!any) fail(ERR_SYNTAX);
}

// Returns the addressing mode in the upper 16 bits and the operand in the lower 16. Zero page or
// absolute is chosen by value, not by digits typed: 0x12 followed by ,X gives
// MON_MODE_ZERO_PAGE_X, 0x1234 gives MON_MODE_ABSOLUTE_X.
uint32_t parser_t::asm_operand_mode() {
  auto enc = [](int mode, uint32_t value) { return (static_cast<uint32_t>(mode) << 16) | (value & 0xffff); };
  auto operand = [&]() {
    const uint32_t v = static_cast<uint32_t>(number());
    if (v > 0xffff) fail(ERR_ADDR_TOO_BIG);
    return v;
  };
  const int k = kind();
  if (k == MT_ARG_IMMEDIATE) {
    take();
    const uint32_t v = static_cast<uint32_t>(number());
    return enc(v < 256 ? MON_MODE_IMMEDIATE : MON_MODE_IMMEDIATE_WORD, v);
  }
  if (is_number(k)) {
    const uint32_t v = operand();
    const bool zp = v < 256;
    if (kind() != MT_COMMA) return enc(zp ? MON_MODE_ZERO_PAGE : MON_MODE_ABSOLUTE, v);
    take();
    if (kind() == MT_REG_X) {
      take();
      return enc(zp ? MON_MODE_ZERO_PAGE_X : MON_MODE_ABSOLUTE_X, v);
    }
    if (kind() == MT_REG_Y) {
      take();
      return enc(zp ? MON_MODE_ZERO_PAGE_Y : MON_MODE_ABSOLUTE_Y, v);
    }
    fail(ERR_SYNTAX);
  }
  if (k == MT_L_PAREN) {
    take();
    if (kind() == MT_OTHER_REGISTER) {  // a register-indirect form of the other CPU family
      take();
      expect(MT_R_PAREN);
      return enc(14, 0);
    }
    // The place of the comma decides the form: inside the parentheses it must be followed by X,
    // after them by Y, and with no comma the operand is a plain indirect address.
    const uint32_t v = operand();
    if (kind() == MT_COMMA) {
      take();
      expect(MT_REG_X);
      expect(MT_R_PAREN);
      return enc(MON_MODE_INDIRECT_X, v);
    }
    expect(MT_R_PAREN);
    if (kind() == MT_COMMA) {
      take();
      expect(MT_REG_Y);
      return enc(MON_MODE_INDIRECT_Y, v);
    }
    return enc(MON_MODE_ABS_INDIRECT, v);
  }
  if (k == MT_REG_A) {
    take();
    return enc(MON_MODE_ACCUMULATOR, 0);
  }
  if (k == MT_OTHER_REGISTER) {
    take();
    return enc(13, 0);
  }
  // Any other token is left unread, and the caller's check for the end of the line or a separator
  // judges it.
  return enc(MON_MODE_IMPLIED, 0);
}

// The caller must have seen MT_OPCODE. The instruction is assembled at once, before the rest of
// the line is checked. Clearing the flag stops later calls of address() from switching to assembly
// mode again.
void parser_t::assembly_instruction() {
  const std::string mnemonic = take().text;
  const uint32_t operand = asm_operand_mode();
  mon_assemble_instr_6502(mnemonic.c_str(), operand);
  mon_lex_clear_assemble_first();
}

void parser_t::checkpoint_command(int token) {
  if (at_end()) {
    // Without arguments these commands list the checkpoints instead of adding one.
    if (token == MT_CMD_WATCH || token == MT_CMD_BREAK || token == MT_CMD_UNTIL || token == MT_CMD_TRACE) {
      end_cmd();
      mon_checkpoints_list();
      return;
    }
  }
  // 0 watches loads, 1 stores and 2 both, so a watch without an operation catches either access.
  // The other checkpoint commands pass both load and store as false.
  int op = 2;
  if (token == MT_CMD_WATCH && kind() == MT_MEM_OP) op = take().value;
  const uint32_t start = address();
  const uint32_t end = opt_address();
  tree_guard cond;
  if (token == MT_CMD_BREAK && kind() == MT_IF) {
    take();
    cond.tree = cond_expr();
  }
  end_cmd();
  const bool load = token == MT_CMD_WATCH && (op == 0 || op == 2);
  const bool store = token == MT_CMD_WATCH && (op == 1 || op == 2);
  const int n = mon_checkpoint_add(start, end, token == MT_CMD_TRACE, load, store, token == MT_CMD_UNTIL, true);
  // The condition needs the checkpoint's number, so it is attached after the add. Until then the
  // guard owns it.
  if (cond.tree) mon_checkpoint_set_condition(n, cond.release());
}

// Arguments are parsed into locals and the end is checked before the action runs, so a malformed
// command does nothing. Register assignments and `a` are different: they act while the line is
// still being read.
void parser_t::command() {
  const mon_lex_token_t cmd = take();
  switch (cmd.kind) {
    case MT_BAD_CMD: fail(ERR_BAD_CMD);
    case MT_CMD_BANK: {
      const int space = opt_memspace();
      std::string name;
      const bool named = kind() == MT_BANKNAME;
      if (named) name = take().text;
      end_cmd();
      // Null tells a command without a bank name apart from one that has a name.
      mon_bank_command(space, named ? name.c_str() : nullptr);
      return;
    }
    case MT_CMD_GOTO: {
      const uint32_t a = address();
      end_cmd();
      mon_goto(a);
      return;
    }
    case MT_CMD_IO: end_cmd(); mon_show_io_regions(); return;
    case MT_CMD_CPU: {
      if (kind() != MT_CPUTYPE) fail(ERR_SYNTAX);
      const std::string type = take().text;
      end_cmd();
      mon_cpu_type_select(type.c_str());
      return;
    }
    case MT_CMD_RETURN: end_cmd(); mon_return(); return;
    case MT_CMD_DUMP:
    case MT_CMD_UNDUMP: {
      const std::string name = filename();
      end_cmd();
      const bool write = cmd.kind == MT_CMD_DUMP;
      const int r = write ? mon_machine_link.snapshot_write(name.c_str()) : mon_machine_link.snapshot_read(name.c_str());
      if (r < 0) mon_printf(write ? "Cannot write snapshot `%s'.\n" : "Cannot read snapshot `%s'.\n", name.c_str());
      return;
    }
    case MT_CMD_STEP:
    case MT_CMD_NEXT: {
      // -1 stands for no count given.
      const int count = at_end() ? -1 : expression();
      end_cmd();
      if (cmd.kind == MT_CMD_STEP)
        mon_step(count);
      else
        mon_next(count);
      return;
    }
    case MT_CMD_SCREEN: end_cmd(); mon_show_screen(); return;
    case MT_CMD_REGISTERS: {
      if (at_end()) {
        end_cmd();
        mon_register_print_6502(mon_default_space());
        return;
      }
      // Each assignment takes effect as soon as it is read. If the second of two is malformed, the
      // first register stays changed.
      for (;;) {
        const uint32_t r = reg();
        expect(MT_EQUALS);
        const int32_t v = number();
        mon_register_set_6502(mon_addr_space(r), mon_addr_location(r), v);
        if (kind() != MT_REG_ASGN_SEP) break;
        take();
      }
      end_cmd();
      return;
    }
    case MT_CMD_LOAD_LABELS:
    case MT_CMD_SAVE_LABELS: {
      const int space = opt_memspace();
      const std::string name = filename();
      end_cmd();
      if (cmd.kind == MT_CMD_LOAD_LABELS)
        mon_request_playback(name.c_str(), true);
      else
        mon_save_labels(space, name.c_str());
      return;
    }
    case MT_CMD_ADD_LABEL: {
      const uint32_t a = address();
      if (kind() != MT_LABEL) fail(ERR_SYNTAX);
      const std::string name = take().text;
      end_cmd();
      mon_label_add(a, name.c_str());
      return;
    }
    case MT_CMD_DEL_LABEL: {
      const int space = opt_memspace();
      if (kind() != MT_LABEL) fail(ERR_SYNTAX);
      const std::string name = take().text;
      end_cmd();
      mon_label_remove(space, name.c_str());
      return;
    }
    case MT_CMD_SHOW_LABELS: {
      const int space = opt_memspace();
      end_cmd();
      mon_labels_show(space);
      return;
    }
    case MT_CMD_ASSEMBLE: {
      const uint32_t a = address();
      mon_start_assemble(a);
      // With no instruction, or just one without a separator, assembly mode stays on and the
      // following lines go to the assembly branch of run().
      if (kind() == MT_OPCODE) {
        assembly_instruction();
        bool list = false;
        // A separator may be the last thing before the end of the command. Even then it marks the
        // input as a complete list, so assembly mode is dropped after the line.
        while (kind() == MT_INST_SEP) {
          take();
          list = true;
          if (kind() != MT_OPCODE) break;
          assembly_instruction();
        }
        if (list) asm_off_after_line_ = true;
      }
      end_cmd();
      return;
    }
    case MT_CMD_DISASSEMBLE: {
      uint32_t start = MON_NO_ADDRESS, end = MON_NO_ADDRESS;
      if (!at_end()) {
        start = address();
        end = opt_address();
      }
      end_cmd();
      mon_disassemble_lines(start, end);
      return;
    }
    case MT_CMD_MOVE:
    case MT_CMD_COMPARE: {
      // Separate statements fix the reading order; C++ does not define the order in which function
      // arguments are evaluated.
      const uint32_t s = address();
      const uint32_t e = address();
      const uint32_t d = address();
      end_cmd();
      if (cmd.kind == MT_CMD_MOVE)
        mon_memory_move(s, e, d);
      else
        mon_memory_compare(s, e, d);
      return;
    }
    case MT_CMD_FILL:
    case MT_CMD_HUNT: {
      const uint32_t s = address();
      const uint32_t e = address();
      data_list(cmd.kind == MT_CMD_HUNT);
      end_cmd();
      if (cmd.kind == MT_CMD_FILL)
        mon_memory_fill(s, e);
      else
        mon_memory_hunt(s, e);
      return;
    }
    case MT_CMD_ENTER_DATA: {
      const uint32_t s = address();
      data_list(false);
      end_cmd();
      // Shares the fill routine, with MON_NO_ADDRESS in place of an end address.
      mon_memory_fill(s, MON_NO_ADDRESS);
      return;
    }
    case MT_CMD_MEM_DISPLAY:
    case MT_CMD_CHAR_DISPLAY:
    case MT_CMD_SPRITE_DISPLAY:
    case MT_CMD_TEXT_DISPLAY: {
      int radix = mon_default_radix();
      uint32_t start = MON_NO_ADDRESS, end = MON_NO_ADDRESS;
      // Once a radix is written, a start address must follow; without one both addresses may be
      // left out. Text display takes no radix and passes 0 below.
      if (kind() == MT_RADIX_TYPE && cmd.kind != MT_CMD_TEXT_DISPLAY) {
        radix = take().value;
        start = address();
        end = opt_address();
      } else if (!at_end()) {
        start = address();
        end = opt_address();
      }
      end_cmd();
      // The bitmap sizes are in pixels: 8 by 8 for a character, 24 by 21 for a VIC-II sprite.
      if (cmd.kind == MT_CMD_MEM_DISPLAY)
        mon_memory_display(radix, start, end);
      else if (cmd.kind == MT_CMD_TEXT_DISPLAY)
        mon_memory_display(0, start, end);
      else if (cmd.kind == MT_CMD_CHAR_DISPLAY)
        mon_memory_display_bitmap(start, end, 8, 8);
      else
        mon_memory_display_bitmap(start, end, 24, 21);
      return;
    }
    case MT_CMD_BREAK:
    case MT_CMD_UNTIL:
    case MT_CMD_TRACE:
    case MT_CMD_WATCH: checkpoint_command(cmd.kind); return;
    case MT_CMD_CHECKPT_ON:
    case MT_CMD_CHECKPT_OFF: {
      const int n = d_number();
      end_cmd();
      mon_checkpoint_switch(cmd.kind == MT_CMD_CHECKPT_ON ? 1 : 0, n);
      return;
    }
    case MT_CMD_IGNORE: {
      const int n = d_number();
      const int count = at_end() ? -1 : expression();
      end_cmd();
      mon_checkpoint_ignore(n, count);
      return;
    }
    case MT_CMD_DELETE: {
      const int n = at_end() ? -1 : d_number();
      end_cmd();
      mon_checkpoint_delete(n);
      return;
    }
    case MT_CMD_CONDITION: {
      const int n = d_number();
      expect(MT_IF);
      tree_guard g;
      g.tree = cond_expr();
      end_cmd();
      mon_checkpoint_set_condition(n, g.release());
      return;
    }
    case MT_CMD_COMMAND: {
      const int n = d_number();
      // A line that simply stops here asks for a string, while any other token is reported as
      // unexpected.
      if (kind() != MT_STRING) fail(at_end() ? ERR_EXPECT_STRING : ERR_EXPECT_END_CMD);
      std::string text = take().text;
      end_cmd();
      // The checkpoint gets a heap copy, since the local string ends with this case.
      mon_checkpoint_set_command(n, mem_strdup(text.c_str()));
      return;
    }
    case MT_CMD_SIDEFX: {
      if (kind() == MT_TOGGLE) {
        const int v = take().value;
        end_cmd();
        // 2 inverts the current setting; other values are passed on unchanged.
        mon_set_sidefx(v == 2 ? !mon_sidefx() : v);
        return;
      }
      end_cmd();
      mon_printf("I/O side effects are %s\n", mon_sidefx() ? "enabled" : "disabled");
      return;
    }
    case MT_CMD_RADIX: {
      if (kind() == MT_RADIX_TYPE) {
        const int v = take().value;
        end_cmd();
        mon_set_default_radix(v);
        return;
      }
      end_cmd();
      static const char *kNames[] = {"Hexadecimal", "Decimal", "Octal", "Binary"};
      const int r = mon_default_radix();
      // Radix values start at 1, the same numbering number() tests, hence the shift by one.
      mon_printf("Default radix is %s\n", r >= 1 && r <= 4 ? kNames[r - 1] : "Unknown");
      return;
    }
    case MT_CMD_DEVICE: {
      if (!is_memspace(kind())) fail(ERR_SYNTAX);
      const int space = memspace_of(take().kind);
      end_cmd();
      mon_printf("Setting default device to `%s'\n", mon_space_name(space));
      mon_set_default_space(space);
      return;
    }
    case MT_CMD_QUIT:
    case MT_CMD_EXIT:
      end_cmd();
      mon_set_exit_request(cmd.kind == MT_CMD_QUIT ? 2 : 1);
      // Makes run() return at once, so commands after a ";" on the same line are not executed.
      stop_ = true;
      return;
    case MT_CMD_DISK: {
      const std::string text = rest_of_line();
      end_cmd();
      mon_disk_command(text.c_str());
      return;
    }
    case MT_CMD_PRINT: {
      const int32_t v = expression();
      end_cmd();
      mon_printf("\t%d\n", v);
      return;
    }
    case MT_CMD_HELP: {
      if (at_end()) {
        end_cmd();
        mon_help(nullptr);
        return;
      }
      const std::string text = rest_of_line();
      end_cmd();
      mon_help(text.c_str());
      return;
    }
    case MT_CONVERT_OP: {
      const int32_t v = expression();
      end_cmd();
      mon_print_convert(v);
      return;
    }
    case MT_CMD_CHDIR:
    case MT_CMD_KEYBUF: {
      const std::string text = rest_of_line();
      end_cmd();
      if (cmd.kind == MT_CMD_CHDIR)
        mon_change_dir(text.c_str());
      else
        keybuf_feed_escaped(text.c_str());
      return;
    }
    case MT_CMD_LOAD:
    case MT_CMD_BLOAD: {
      const std::string name = filename();
      // No separator is needed before the address: in 8 1000 the second number is not an operator,
      // so the device expression ends at 8.
      const int32_t device = expression();
      const uint32_t a = opt_address();
      end_cmd();
      mon_load(name.c_str(), device, a, cmd.kind == MT_CMD_BLOAD);
      return;
    }
    case MT_CMD_SAVE:
    case MT_CMD_BSAVE: {
      const std::string name = filename();
      const int32_t device = expression();
      const uint32_t s = address();
      const uint32_t e = address();
      end_cmd();
      mon_save(name.c_str(), device, s, e, cmd.kind == MT_CMD_BSAVE);
      return;
    }
    case MT_CMD_BLOCK_READ:
    case MT_CMD_BLOCK_WRITE: {
      const int32_t track = expression();
      const int32_t sector = expression();
      // A block read may omit the address, a block write must name one.
      const uint32_t a = cmd.kind == MT_CMD_BLOCK_READ ? opt_address() : address();
      end_cmd();
      mon_block_command(cmd.kind == MT_CMD_BLOCK_WRITE, track, sector, a);
      return;
    }
    case MT_CMD_RECORD:
    case MT_CMD_PLAYBACK: {
      const std::string name = filename();
      end_cmd();
      if (cmd.kind == MT_CMD_RECORD)
        mon_record_start(name.c_str());
      else
        mon_request_playback(name.c_str(), false);
      return;
    }
    case MT_CMD_STOP: end_cmd(); mon_record_stop(); return;
    default: fail(ERR_SYNTAX);
  }
}

int parser_t::run() {
  try {
    // In assembly mode a line is either a single instruction or empty, and the empty line is how
    // the user leaves the mode. Anything else fails, and mon_execute_line then switches the mode
    // off.
    if (mon_assembly_mode()) {
      if (kind() == MT_TRAIL) {
        take();
        mon_set_assembly_mode(false);
        mon_lex_set_new_command();
        return 0;
      }
      if (kind() != MT_OPCODE) fail(ERR_SYNTAX);
      assembly_instruction();
      expect(MT_TRAIL);
      return 0;
    }
    if (kind() == MT_TRAIL) {
      take();
      mon_set_assembly_mode(false);
      mon_lex_set_new_command();
      return 0;
    }
    for (;;) {
      command();
      if (stop_) return 0;
      if (last_end_ == MT_TRAIL) break;
    }
    // Waits until the last command has been read, so the mode does not change in the middle of the
    // line.
    if (asm_off_after_line_) mon_set_assembly_mode(false);
    return 0;
  } catch (const parse_error &e) {
    // Drops the items of a half-read data list; otherwise the next fill or hunt would start with
    // them. Commands completed earlier on the line are not undone.
    mon_data_clear();
    return e.code;
  }
}

}  // namespace

void mon_execute_line(const char *line) {
  mon_lex_set_line(line);
  parser_t p;
  const int code = p.run();
  if (code != 0) {
    mon_printf("ERROR -- %s", error_message(code));
    // The line without its line end, if it came with one.
    std::string shown = line;
    // The message below adds its own newline, so one left in the text would put an empty line
    // above the caret.
    if (!shown.empty() && shown.back() == '\n') shown.pop_back();
    mon_printf("  %s\n", shown.c_str());
    // Must be read before the line is freed. The caret line has the same two-space indent as the
    // echoed line, so with column 2 the caret lands under the third character.
    const int column = mon_lex_token_start();
    for (int i = 0; i < column; i++) mon_printf(" ");
    mon_printf("  ^\n");
    // A failed line always returns the user to normal command entry, even from the middle of
    // assembling.
    mon_set_assembly_mode(false);
    mon_lex_set_new_command();
  }
  mon_lex_free_line();
}

// ---- The machine's snapshot entry points, installed by the application

namespace {
// Shared by saving and loading, so the notice appears once per run of the program. The -1 still
// makes each dump or undump command print its own failure message.
bool link_said = false;
int absent_snapshot(const char *) {
  if (!link_said) mon_printf("Snapshots are not available.\n");
  link_said = true;
  return -1;
}
}  // namespace

constexpr mon_machine_link_t mon_machine_link_absent = {
    .snapshot_write = absent_snapshot,
    .snapshot_read = absent_snapshot,
};
// Starts with the stubs, so the snapshot commands have functions to call even before the
// application installs its own.
mon_machine_link_t mon_machine_link = mon_machine_link_absent;
