// The monitor's command table and help. The order of the rows matters: a command word
// that only begins with an abbreviation selects the last row whose abbreviation it begins
// with.
#include <strings.h>

#include <cstring>

#include "monitor/mon_lex.hpp"
#include "monitor/monitor.hpp"

namespace {

// Turns a typed command word into a row of one static table and prints help from that same table,
// so the two cannot disagree about which commands exist. A lookup walks the rows from the top
// until the row whose token is -1. It returns at once on a full match and otherwise remembers
// matching abbreviations as it goes. Help without an argument lists the rows in table order in two
// columns; help with an argument goes through the lookup and accepts full matches only. Nothing
// here changes after start-up, so the functions can be called in any order.
constexpr int D = MON_SCAN_DEFAULT, F = MON_SCAN_FILENAME, R = MON_SCAN_REGISTERS, L = MON_SCAN_REST_OF_LINE,
              B = MON_SCAN_BANKNAME, C = MON_SCAN_CPUTYPE;

// Each row holds name, abbreviation, token, scan mode, syntax and help. An empty abbreviation
// means the command has no short form, and a null syntax means it takes no arguments. Row 0 has an
// empty name and catches an empty word; the row with token -1 ends every walk and must stay last.
// The rows whose syntax shows a file name use F, and `@`, `cd`, `help` and `keybuf` use L. A new
// row needs a name and an abbreviation not used elsewhere, since the first full match wins.
const mon_command_entry_t kTable[] = {
    {"", "", MT_BAD_CMD, D, nullptr, nullptr},
    {"~", "", MT_CONVERT_OP, D, "<number>", "Display the specified number in decimal, hex, octal and binary."},
    {">", "", MT_CMD_ENTER_DATA, D, "[<address>] <data_list>", "Write the specified data at `address'."},
    {"@", "", MT_CMD_DISK, L, "<disk command>",
     "Perform a disk command on the currently attached disk image on drive 8.\nThe specified disk command is sent to "
     "the drive's channel #15."},
    {"a", "", MT_CMD_ASSEMBLE, D, "<address> [ <instruction> [: <instruction>]* ]",
     "Assemble instructions to the specified address.  If only one\ninstruction is specified, enter assembly mode "
     "(enter an empty line to\nexit assembly mode)."},
    {"add_label", "al", MT_CMD_ADD_LABEL, D, "[<memspace>] <address> <label>",
     "<memspace> is one of: C: 8: 9: 10: 11:\n<address>  is the address which should get the label.\n<label>    is "
     "the name of the label; it must start with a dot (\".\").\n\nMap a given address to a label.  This label can be "
     "used when entering\nassembly code and is shown during disassembly.  Additionally, it can\nbe used whenever an "
     "address must be specified."},
    {"bank", "", MT_CMD_BANK, B, "[<memspace>] [bankname]",
     "If bankname is not given, print the possible banks for the memspace.\nIf bankname is given set the current bank "
     "in the memspace to the given\nbank."},
    {"bload", "bl", MT_CMD_BLOAD, F, "\"<filename>\" <device> <address>",
     "Load the specified file into memory at the specified address.\nIf device is 0, the file is read from the file "
     "system."},
    {"block_read", "br", MT_CMD_BLOCK_READ, D, "<track> <sector> [<address>]",
     "Read the block at the specified track and sector.  If an address is\nspecified, the data is loaded into memory.  "
     "If no address is given, the\ndata is displayed using the default datatype."},
    {"break", "", MT_CMD_BREAK, D, "[<address> [if <cond_expr>] ]",
     "If no address is given, the currently valid watchpoints are printed.\nIf an address is given, a breakpoint is "
     "set for that address and the\nbreakpoint number is printed.  A conditional expression can also be\nspecified for "
     "the breakpoint.  For more information on conditions, see\nthe CONDITION command."},
    {"bsave", "bs", MT_CMD_BSAVE, F, "\"<filename>\" <device> <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file.\nIf device is 0, the file is written to the "
     "file system."},
    {"block_write", "bw", MT_CMD_BLOCK_WRITE, D, "<track> <sector> <address>",
     "Write a block of data at `address' on the specified track and sector\nof disk in drive 8."},
    {"cd", "", MT_CMD_CHDIR, L, "<directory>", "Change the working directory."},
    {"command", "", MT_CMD_COMMAND, D, "<checknum> \"<command>\"",
     "Specify `command' as the command to execute when checkpoint `checknum'\nis hit.  Note that the `x' command is "
     "not yet supported as a\ncommand argument."},
    {"compare", "c", MT_CMD_COMPARE, D, "<address_range> <address>",
     "Compare memory from the source specified by the address range to the\ndestination specified by the address.  "
     "The regions may overlap.  Any\nvalues that miscompare are displayed using the default displaytype."},
    {"condition", "cond", MT_CMD_CONDITION, D, "<checknum> if <cond_expr>",
     "Each time the specified checkpoint is examined, the condition is\nevaluated.  If it evalutes to true, the "
     "checkpoint is activated.\nOtherwise, it is ignored.  If registers are specified in the expression,\nthe values "
     "used are those at the time the checkpoint is examined, not\nwhen the condition is set.\nThe condition can make "
     "use of registers (.A, .X, .Y, .PC, .SP) and\ncompare them (==, !=, <, >, <=, >=) again other registers or "
     "constants.\nRegisters can be the registers of other devices; this is denoted by\na memspace prefix (i.e., c:, "
     "8:, 9:, 10:, 11:\nExamples: .A == 0, .X == .Y, 8:.X == .X\n"},
    {"cpu", "", MT_CMD_CPU, C, "<type>", "Specify the type of CPU currently used (6502/z80)."},
    {"disass", "d", MT_CMD_DISASSEMBLE, D, "[<address> [<address>]]",
     "Disassemble instructions.  If two addresses are specified, they are\nused as a start and end address.  If only "
     "one is specified, it is\ntreated as the start address and a default number of instructions are\ndisassembled.  "
     "If no addresses are specified, a default number of\ninstructions are disassembled from the dot address."},
    {"delete", "del", MT_CMD_DELETE, D, "<checknum>", "Delete checkpoint `checknum'."},
    {"delete_label", "dl", MT_CMD_DEL_LABEL, D, "[<memspace>] <label>",
     "<memspace> is one of: C: 8: 9: 10: 11:\n<label>    is the name of the label; it must start with a dot "
     "(\".\").\n\nDelete a previously defined label."},
    {"device", "dev", MT_CMD_DEVICE, D, "[c:|8:|9:|10:|11:]",
     "Set the default memory device to either the computer `c:' or the\nspecified disk drive (`8:', `9:')."},
    {"disable", "", MT_CMD_CHECKPT_OFF, D, "<checknum>", "Disable checkpoint `checknum'."},
    {"dump", "", MT_CMD_DUMP, F, "\"<filename>\"",
     "Write a snapshot of the machine into the file specified.\nThis snapshot is compatible with a snapshot written out "
     "by the UI.\nNote: No ROM images are included into the dump."},
    {"enable", "", MT_CMD_CHECKPT_ON, D, "<checknum>", "Enable checkpoint `checknum'."},
    {"exit", "x", MT_CMD_EXIT, D, nullptr, "Leave the monitor and return to execution."},
    {"fill", "f", MT_CMD_FILL, D, "<address_range> <data_list>",
     "Fill memory in the specified address range with the data in\n<data_list>.  If the size of the address range is "
     "greater than the size\nof the data_list, the data_list is repeated."},
    {"goto", "g", MT_CMD_GOTO, D, "<address>", "Change the PC to ADDRESS and continue execution"},
    {"help", "?", MT_CMD_HELP, L, "[<command>]",
     "If no argument is given, prints out a list of all available commands\nIf an argument is given, prints out "
     "specific help for that command."},
    {"hunt", "h", MT_CMD_HUNT, D, "<address_range> <data_list>",
     "Hunt memory in the specified address range for the data in\n<data_list>.  If the data is found, the starting "
     "address of the match\nis displayed.  The entire range is searched for all possible matches."},
    {"i", "", MT_CMD_TEXT_DISPLAY, D, "<address_opt_range>", "Display memory contents as PETSCII text."},
    {"ignore", "", MT_CMD_IGNORE, D, "<checknum> [<count>]",
     "Ignore a checkpoint a given number of crossings.  If no count is given,\nthe default value is 1."},
    {"io", "", MT_CMD_IO, D, nullptr, "Print out the I/O area of the emulated machine."},
    {"keybuf", "", MT_CMD_KEYBUF, L, "\"<string>\"", "Put the specified string into the keyboard buffer."},
    {"load", "l", MT_CMD_LOAD, F, "\"<filename>\" <device> [<address>]",
     "Load the specified file into memory at the specified address. Set BASIC\npointers appropriately if loaded into "
     "computer memory (not all emulators).\nUse (otherwise ignored) two-byte load address from file if no "
     "address\nspecified.\nIf device is 0, the file is read from the file system."},
    {"load_labels", "ll", MT_CMD_LOAD_LABELS, F, "[<memspace>] \"<filename>\"",
     "Load a file containing a mapping of labels to addresses.  If no memory\nspace is specified, the default "
     "readspace is used.\n\nThe format of the file is the one written out by the `save_labels' command;\nit consists "
     "of some `add_label' commands, written one after the other."},
    {"mem", "m", MT_CMD_MEM_DISPLAY, D, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory.  If no datatype is given, the default\nis used.  If only one address is "
     "specified, the length of data\ndisplayed is based on the datatype.  If no addresses are given, the\n'dot' "
     "address is used."},
    {"memchar", "mc", MT_CMD_CHAR_DISPLAY, D, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as character data.  If only one address\nis specified, only one character is "
     "displayed.  If no addresses are\ngiven, the ``dot'' address is used."},
    {"move", "t", MT_CMD_MOVE, D, "<address_range> <address>",
     "Move memory from the source specified by the address range to\nthe destination specified by the address.  The "
     "regions may overlap."},
    {"memsprite", "ms", MT_CMD_SPRITE_DISPLAY, D, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as sprite data.  If only one address is\nspecified, only one sprite is "
     "displayed.  If no addresses are given,\nthe ``dot'' address is used."},
    {"next", "n", MT_CMD_NEXT, D, nullptr,
     "Advance to the next instruction.  Subroutines are treated as\na single instruction."},
    {"playback", "pb", MT_CMD_PLAYBACK, F, "\"<filename>\"",
     "Monitor commands from the specified file are read and executed.  This\ncommand stops at the end of file or when "
     "a STOP command is read."},
    {"print", "p", MT_CMD_PRINT, D, "<expression>", "Evaluate the specified expression and output the result."},
    {"quit", "", MT_CMD_QUIT, D, nullptr, "Exit the emulator immediately."},
    {"radix", "rad", MT_CMD_RADIX, D, "[H|D|O|B]",
     "Set the default radix to hex, decimal, octal, or binary.  With no\nargument, the current radix is printed."},
    {"record", "rec", MT_CMD_RECORD, F, "\"<filename>\"",
     "After this command, all commands entered are written to the specified\nfile until the STOP command is "
     "entered."},
    {"registers", "r", MT_CMD_REGISTERS, R, "[<reg_name> = <number> [, <reg_name> = <number>]*]",
     "Assign respective registers.  With no parameters, display register\nvalues."},
    {"return", "ret", MT_CMD_RETURN, D, nullptr,
     "Continues execution and returns to the monitor just before the next\nRTS or RTI is executed."},
    {"save", "s", MT_CMD_SAVE, F, "\"<filename>\" <device> <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file.\nWrite two-byte load address.\nIf device is 0, "
     "the file is written to the file system."},
    {"save_labels", "sl", MT_CMD_SAVE_LABELS, F, "[<memspace>] \"<filename>\"",
     "Save labels to a file.  If no memory space is specified, all of the\nlabels are saved."},
    {"screen", "sc", MT_CMD_SCREEN, D, nullptr, "Displays the contents of the screen."},
    {"show_labels", "shl", MT_CMD_SHOW_LABELS, D, "[<memspace>]",
     "Display current label mappings.  If no memory space is specified, show\nall labels."},
    {"sidefx", "sfx", MT_CMD_SIDEFX, D, "[on|off|toggle]",
     "Control how monitor generated reads affect memory locations that have\nread side-effects.  If the argument is "
     "'on' then reads may cause\nside-effects.  If the argument is 'off' then reads don't cause\nside-effects.  If the "
     "argument is 'toggle' then the current mode is\nswitched.  No argument displays the current state."},
    {"step", "z", MT_CMD_STEP, D, "[<count>]",
     "Single-step through instructions.  COUNT allows stepping\nmore than a single instruction at a time."},
    {"stop", "", MT_CMD_STOP, D, nullptr, "Stop recording commands.  See `record'."},
    {"trace", "tr", MT_CMD_TRACE, D, "[address [address]]",
     "Set a tracepoint.  If a single address is specified, set a tracepoint\nfor that address.  If two addresses are "
     "specified, set a tracepoint\nfor the memory locations between the two addresses."},
    {"until", "un", MT_CMD_UNTIL, D, "[<address>]",
     "If no address is given, the currently valid breakpoints are printed.\nIf an address is given, a temporary "
     "breakpoint is set for that address\nand the breakpoint number is printed.  Control is returned to the\nemulator "
     "by this command.  The breakpoint is deleted once it is hit."},
    {"undump", "", MT_CMD_UNDUMP, F, "\"<filename>\"", "Read a snapshot of the machine from the file specified."},
    {"watch", "w", MT_CMD_WATCH, D, "[loadstore] [address [address]]",
     "Set a watchpoint.  If a single address is specified, set a watchpoint\nfor that address.  If two addresses are "
     "specified, set a watchpoint\nfor the memory locations between the two addresses.\n`loadstore' is either `load' "
     "or `store' to specify on which operation\nthe monitor breaks. If not specified, the monitor breaks on both\n"
     "operations."},
    {"", "", -1, D, nullptr, nullptr},
};

// The 59 rows are 57 commands, the empty row at the front and the end row. Adding or dropping a
// command stops the build here until the number is changed too, which is a reminder to check where
// the row stands among the abbreviations.
static_assert(sizeof kTable / sizeof kTable[0] == 59);

// Compares a whole table string with a word given by pointer and length, so the word may be the
// start of a longer line and needs no terminator of its own. The length test comes first: without
// it `s` would equal the first letter of `save`. An empty table string equals only a word of
// length 0.
bool equal_nocase(const char *a, const char *word, unsigned long length) {
  return std::strlen(a) == length && strncasecmp(a, word, length) == 0;
}

}  // namespace

// The table is static, so the pointer stays valid for the whole run. No count is handed out: a
// reader has to stop at the row whose token is -1, whose help and syntax are null.
const mon_command_entry_t *mon_command_table(void) { return kTable; }

// Returns a row index, or -1 if nothing fits. `prefix_length` must point to a variable, as it is
// written on every path: 0 for a full match or no match, otherwise the number of characters the
// abbreviation took. For `m1000` the result is the `mem` row with 1, which leaves `1000` as the
// rest of the word. Only abbreviations match this way: `a1000` and `>1000` give -1, because `a`
// and `>` stand in the name column and have no abbreviation.
int mon_command_lookup(const char *word, unsigned long length, unsigned long *prefix_length) {
  int found = -1;
  unsigned long found_length = 0;
  // The walk does not stop at the first abbreviation that fits, because a later row may still
  // match in full or replace it.
  for (int i = 0; kTable[i].token != -1; i++) {
    const mon_command_entry_t &e = kTable[i];
    // A full match beats any abbreviation noted earlier. For `del`, the `d` of `disass` has
    // already been remembered when the `delete` row is reached, and this return drops it. A word
    // of length 0 ends here on row 0, whose name is empty.
    if (equal_nocase(e.name, word, length) || equal_nocase(e.abbreviation, word, length)) {
      *prefix_length = 0;
      return i;
    }
    // The length is needed twice, for the comparison and for the caller. Rows without an
    // abbreviation must be passed over, since an empty string is the beginning of every word and
    // would always match.
    const unsigned long a = std::strlen(e.abbreviation);
    // `a <= length` keeps the comparison inside the word, so characters of the line after it are
    // not read as part of the command.
    if (a > 0 && a <= length && strncasecmp(e.abbreviation, word, a) == 0) {
      // Overwriting the earlier find makes the last row win, not the longest abbreviation. `shl8`
      // first notes `save` through `s` and then `show_labels` through `shl`, giving 3. Where the
      // short form stands lower, it wins instead: `rec1` notes `record` and then `registers`
      // through `r`, giving 1. Moving a row can therefore change what a word selects.
      found = i;
      found_length = a;
    }
  }
  *prefix_length = found_length;
  // With no match, `found` is still -1 and the length written above is 0, so a length of 0 alone
  // does not mean a full match; the index has to be tested as well.
  return found;
}

// A null `text` asks for the list. An empty string does not: it is looked up like any word, lands
// on row 0 and is reported as unknown.
void mon_help(const char *text) {
  if (!text) {
    mon_printf("\nAvailable commands are:\n\n");
    // True while the left column of the current line is filled and the next entry belongs beside
    // it.
    bool padded = false;
    // Starts at 1 to leave out the empty row. The stop test runs before each entry, so a long
    // listing can be broken off between two commands.
    for (int i = 1; kTable[i].token != -1 && !mon_output_stopped(); i++) {
      const mon_command_entry_t &e = kTable[i];
      if (e.name[0] == '\0') continue;
      mon_printf("%s", e.name);
      unsigned long width = std::strlen(e.name);
      if (e.abbreviation[0]) {
        mon_printf(" (%s)", e.abbreviation);
        // The 3 counts the blank and the two brackets printed around the abbreviation. `add_label
        // (al)` is 9 + 2 + 3 = 14 characters wide.
        width += std::strlen(e.abbreviation) + 3;
      }
      // The line ends after the right-hand entry, or after a left-hand one too wide for its
      // column, which then stands alone and leaves the next entry to start on the left.
      if (width > 40 || padded) {
        mon_printf("\n");
        padded = false;
      } else {
        // Fills the left column to 40 characters so that the right one lines up; an entry of width
        // 14 gets 26 blanks. An entry of exactly 40 gets none and touches its neighbour.
        for (; width < 40; width++) mon_printf(" ");
        padded = true;
      }
    }
    // If the last entry stood on the left, its line is still open: the first line end closes it
    // and the second leaves a blank line.
    mon_printf("\n\n");
    return;
  }
  // The whole text is looked up as one word, blanks included, so `goto 1000` is not taken as a
  // question about `goto`.
  unsigned long prefix = 0;
  const int row = mon_command_lookup(text, std::strlen(text), &prefix);
  // `row <= 0` covers both no match (-1) and the empty row (0). A prefix match is refused as well:
  // `goto1` would find `goto` through `g`, but only an exact name or abbreviation gets help.
  if (row <= 0 || prefix != 0) {
    mon_printf("Command `%s' unknown.\n", text);
    return;
  }
  const mon_command_entry_t &e = kTable[row];
  if (!e.help) {
    mon_printf("No help available for `%s'\n", text);
    return;
  }
  // The full name is printed even when the abbreviation was asked for, so help on `x` shows
  // `exit`. That row has a null syntax, which must be replaced by an empty string before it
  // reaches `%s`.
  mon_printf("\nSyntax: %s %s\n", e.name, e.syntax ? e.syntax : "");
  if (e.abbreviation[0]) mon_printf("Abbreviation: %s\n", e.abbreviation);
  mon_printf("\n%s\n\n", e.help);
}
