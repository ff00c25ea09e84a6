// The monitor's command scanner: cuts one input line into tokens for the parser. Its mode
// changes as a command is read: the command word says how the rest of the command is
// scanned (plain arguments, a quoted file name, register names, the rest of the line, a
// bank name or a CPU type); further modes cover strings, conditions and assembler input.
#pragma once

#include <cstdint>
#include <string>

enum mon_token_t {
  MT_END = 0,  // end of the buffer
  // Single characters are returned as themselves (1-255).
  MT_H_NUMBER = 256,
  MT_D_NUMBER,
  MT_O_NUMBER,
  MT_B_NUMBER,
  MT_B_NUMBER_GUESS,
  MT_O_NUMBER_GUESS,
  MT_D_NUMBER_GUESS,
  MT_TRAIL,
  MT_BAD_CMD,
  MT_MEM_OP,
  MT_IF,
  MT_MEM_COMP,
  MT_MEM_DISK8,
  MT_MEM_DISK9,
  MT_MEM_DISK10,
  MT_MEM_DISK11,
  MT_CMD_SEP,
  MT_REG_ASGN_SEP,
  MT_EQUALS,
  MT_L_PAREN,
  MT_R_PAREN,
  MT_ARG_IMMEDIATE,
  MT_REG_A,
  MT_REG_X,
  MT_REG_Y,
  MT_COMMA,
  MT_INST_SEP,
  MT_OTHER_REGISTER,  // register names of the other CPU family: the 6502 assembler has none
  MT_STRING,
  MT_FILENAME,
  MT_R_O_L,
  MT_OPCODE,
  MT_LABEL,
  MT_BANKNAME,
  MT_CPUTYPE,
  MT_REGISTER,
  MT_COMPARE_OP,
  MT_RADIX_TYPE,
  MT_TOGGLE,
  MT_MASK,
  // Command tokens, in command-table order.
  MT_CONVERT_OP,
  MT_CMD_ENTER_DATA,
  MT_CMD_DISK,
  MT_CMD_ASSEMBLE,
  MT_CMD_ADD_LABEL,
  MT_CMD_BANK,
  MT_CMD_BLOAD,
  MT_CMD_BLOCK_READ,
  MT_CMD_BREAK,
  MT_CMD_BSAVE,
  MT_CMD_BLOCK_WRITE,
  MT_CMD_CHDIR,
  MT_CMD_COMMAND,
  MT_CMD_COMPARE,
  MT_CMD_CONDITION,
  MT_CMD_CPU,
  MT_CMD_DISASSEMBLE,
  MT_CMD_DELETE,
  MT_CMD_DEL_LABEL,
  MT_CMD_DEVICE,
  MT_CMD_CHECKPT_OFF,
  MT_CMD_DUMP,
  MT_CMD_CHECKPT_ON,
  MT_CMD_EXIT,
  MT_CMD_FILL,
  MT_CMD_GOTO,
  MT_CMD_HELP,
  MT_CMD_HUNT,
  MT_CMD_TEXT_DISPLAY,
  MT_CMD_IGNORE,
  MT_CMD_IO,
  MT_CMD_KEYBUF,
  MT_CMD_LOAD,
  MT_CMD_LOAD_LABELS,
  MT_CMD_MEM_DISPLAY,
  MT_CMD_CHAR_DISPLAY,
  MT_CMD_MOVE,
  MT_CMD_SPRITE_DISPLAY,
  MT_CMD_NEXT,
  MT_CMD_PLAYBACK,
  MT_CMD_PRINT,
  MT_CMD_QUIT,
  MT_CMD_RADIX,
  MT_CMD_RECORD,
  MT_CMD_REGISTERS,
  MT_CMD_RETURN,
  MT_CMD_SAVE,
  MT_CMD_SAVE_LABELS,
  MT_CMD_SCREEN,
  MT_CMD_SHOW_LABELS,
  MT_CMD_SIDEFX,
  MT_CMD_STEP,
  MT_CMD_STOP,
  MT_CMD_TRACE,
  MT_CMD_UNTIL,
  MT_CMD_UNDUMP,
  MT_CMD_WATCH,
};

// Scanner modes of the command table.
enum { MON_SCAN_DEFAULT = 0, MON_SCAN_FILENAME, MON_SCAN_REGISTERS, MON_SCAN_REST_OF_LINE, MON_SCAN_BANKNAME, MON_SCAN_CPUTYPE };

struct mon_lex_token_t {
  int kind;
  int32_t value;     // numbers, registers, operators, flags
  std::string text;  // guesses, strings, names, labels, mnemonics
};

// The line is copied; a newline ends it if it has none.
void mon_lex_set_line(const char *text);
void mon_lex_free_line(void);
mon_lex_token_t mon_lex_next(void);
// Columns of the last token in the current command (for the error caret).
int mon_lex_token_start(void);
// The error path: the next token starts a new command.
void mon_lex_set_new_command(void);
// Set by the command word `a`: the address read next is the assembly address.
bool mon_lex_assemble_first(void);
void mon_lex_clear_assemble_first(void);
// Scanner state back to its start (monitor set-up and tests).
void mon_lex_reset(void);
