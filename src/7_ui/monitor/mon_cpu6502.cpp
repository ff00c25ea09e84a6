// The 6502 description of the monitor: the opcode table of the NMOS 6502 with the
// undocumented opcodes, the assembler of one instruction, the disassembler, and assembly
// mode (the `a` command).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "monitor/monitor.hpp"

namespace {

// Translates between 6502 machine code and text in both directions from one table indexed by
// opcode. The assembler searches the table for a mnemonic and mode, stores the bytes and moves the
// assembly address and the dot on; the disassembler indexes it directly and builds a line with
// labels in place of addresses. The assembly address, the mode flag and the text buffer are shared
// by all callers. An address has to be set with `mon_start_assemble` before the first instruction
// is assembled.
constexpr int I = MON_MODE_IMPLIED, A = MON_MODE_ACCUMULATOR, IMM = MON_MODE_IMMEDIATE, ZP = MON_MODE_ZERO_PAGE,
              ZPX = MON_MODE_ZERO_PAGE_X, ZPY = MON_MODE_ZERO_PAGE_Y, ABS = MON_MODE_ABSOLUTE,
              ABX = MON_MODE_ABSOLUTE_X, ABY = MON_MODE_ABSOLUTE_Y, IND = MON_MODE_ABS_INDIRECT,
              IZX = MON_MODE_INDIRECT_X, IZY = MON_MODE_INDIRECT_Y, REL = MON_MODE_RELATIVE;

// Rows are the high nibble of the opcode.
constexpr mon_opcode_info_t kOpcodes[256] = {
    /* 0 */ {"BRK", I}, {"ORA", IZX}, {"JAM", I}, {"SLO", IZX}, {"NOOP", ZP}, {"ORA", ZP}, {"ASL", ZP}, {"SLO", ZP}, {"PHP", I}, {"ORA", IMM}, {"ASL", A}, {"ANC", IMM}, {"NOOP", ABS}, {"ORA", ABS}, {"ASL", ABS}, {"SLO", ABS},
    /* 1 */ {"BPL", REL}, {"ORA", IZY}, {"JAM", I}, {"SLO", IZY}, {"NOOP", ZPX}, {"ORA", ZPX}, {"ASL", ZPX}, {"SLO", ZPX}, {"CLC", I}, {"ORA", ABY}, {"NOOP", I}, {"SLO", ABY}, {"NOOP", ABX}, {"ORA", ABX}, {"ASL", ABX}, {"SLO", ABX},
    /* 2 */ {"JSR", ABS}, {"AND", IZX}, {"JAM", I}, {"RLA", IZX}, {"BIT", ZP}, {"AND", ZP}, {"ROL", ZP}, {"RLA", ZP}, {"PLP", I}, {"AND", IMM}, {"ROL", A}, {"ANC", IMM}, {"BIT", ABS}, {"AND", ABS}, {"ROL", ABS}, {"RLA", ABS},
    /* 3 */ {"BMI", REL}, {"AND", IZY}, {"JAM", I}, {"RLA", IZY}, {"NOOP", ZPX}, {"AND", ZPX}, {"ROL", ZPX}, {"RLA", ZPX}, {"SEC", I}, {"AND", ABY}, {"NOOP", I}, {"RLA", ABY}, {"NOOP", ABX}, {"AND", ABX}, {"ROL", ABX}, {"RLA", ABX},
    /* 4 */ {"RTI", I}, {"EOR", IZX}, {"JAM", I}, {"SRE", IZX}, {"NOOP", ZP}, {"EOR", ZP}, {"LSR", ZP}, {"SRE", ZP}, {"PHA", I}, {"EOR", IMM}, {"LSR", A}, {"ASR", IMM}, {"JMP", ABS}, {"EOR", ABS}, {"LSR", ABS}, {"SRE", ABS},
    /* 5 */ {"BVC", REL}, {"EOR", IZY}, {"JAM", I}, {"SRE", IZY}, {"NOOP", ZPX}, {"EOR", ZPX}, {"LSR", ZPX}, {"SRE", ZPX}, {"CLI", I}, {"EOR", ABY}, {"NOOP", I}, {"SRE", ABY}, {"NOOP", ABX}, {"EOR", ABX}, {"LSR", ABX}, {"SRE", ABX},
    /* 6 */ {"RTS", I}, {"ADC", IZX}, {"JAM", I}, {"RRA", IZX}, {"NOOP", ZP}, {"ADC", ZP}, {"ROR", ZP}, {"RRA", ZP}, {"PLA", I}, {"ADC", IMM}, {"ROR", A}, {"ARR", IMM}, {"JMP", IND}, {"ADC", ABS}, {"ROR", ABS}, {"RRA", ABS},
    /* 7 */ {"BVS", REL}, {"ADC", IZY}, {"JAM", I}, {"RRA", IZY}, {"NOOP", ZPX}, {"ADC", ZPX}, {"ROR", ZPX}, {"RRA", ZPX}, {"SEI", I}, {"ADC", ABY}, {"NOOP", I}, {"RRA", ABY}, {"NOOP", ABX}, {"ADC", ABX}, {"ROR", ABX}, {"RRA", ABX},
    /* 8 */ {"NOOP", IMM}, {"STA", IZX}, {"NOOP", IMM}, {"SAX", IZX}, {"STY", ZP}, {"STA", ZP}, {"STX", ZP}, {"SAX", ZP}, {"DEY", I}, {"NOOP", IMM}, {"TXA", I}, {"ANE", IMM}, {"STY", ABS}, {"STA", ABS}, {"STX", ABS}, {"SAX", ABS},
    /* 9 */ {"BCC", REL}, {"STA", IZY}, {"JAM", I}, {"SHA", IZY}, {"STY", ZPX}, {"STA", ZPX}, {"STX", ZPY}, {"SAX", ZPY}, {"TYA", I}, {"STA", ABY}, {"TXS", I}, {"SHS", ABY}, {"SHY", ABX}, {"STA", ABX}, {"SHX", ABY}, {"SHA", ABY},
    /* A */ {"LDY", IMM}, {"LDA", IZX}, {"LDX", IMM}, {"LAX", IZX}, {"LDY", ZP}, {"LDA", ZP}, {"LDX", ZP}, {"LAX", ZP}, {"TAY", I}, {"LDA", IMM}, {"TAX", I}, {"LXA", IMM}, {"LDY", ABS}, {"LDA", ABS}, {"LDX", ABS}, {"LAX", ABS},
    /* B */ {"BCS", REL}, {"LDA", IZY}, {"JAM", I}, {"LAX", IZY}, {"LDY", ZPX}, {"LDA", ZPX}, {"LDX", ZPY}, {"LAX", ZPY}, {"CLV", I}, {"LDA", ABY}, {"TSX", I}, {"LAS", ABY}, {"LDY", ABX}, {"LDA", ABX}, {"LDX", ABY}, {"LAX", ABY},
    /* C */ {"CPY", IMM}, {"CMP", IZX}, {"NOOP", IMM}, {"DCP", IZX}, {"CPY", ZP}, {"CMP", ZP}, {"DEC", ZP}, {"DCP", ZP}, {"INY", I}, {"CMP", IMM}, {"DEX", I}, {"SBX", IMM}, {"CPY", ABS}, {"CMP", ABS}, {"DEC", ABS}, {"DCP", ABS},
    /* D */ {"BNE", REL}, {"CMP", IZY}, {"JAM", I}, {"DCP", IZY}, {"NOOP", ZPX}, {"CMP", ZPX}, {"DEC", ZPX}, {"DCP", ZPX}, {"CLD", I}, {"CMP", ABY}, {"NOOP", I}, {"DCP", ABY}, {"NOOP", ABX}, {"CMP", ABX}, {"DEC", ABX}, {"DCP", ABX},
    /* E */ {"CPX", IMM}, {"SBC", IZX}, {"NOOP", IMM}, {"ISB", IZX}, {"CPX", ZP}, {"SBC", ZP}, {"INC", ZP}, {"ISB", ZP}, {"INX", I}, {"SBC", IMM}, {"NOP", I}, {"USBC", IMM}, {"CPX", ABS}, {"SBC", ABS}, {"INC", ABS}, {"ISB", ABS},
    /* F */ {"BEQ", REL}, {"SBC", IZY}, {"JAM", I}, {"ISB", IZY}, {"NOOP", ZPX}, {"SBC", ZPX}, {"INC", ZPX}, {"ISB", ZPX}, {"SED", I}, {"SBC", ABY}, {"NOOP", I}, {"ISB", ABY}, {"NOOP", ABX}, {"SBC", ABX}, {"INC", ABX}, {"ISB", ABX},
};

// Instruction length in bytes, opcode included, indexed by the mode number. The order of the
// entries must agree with the values of the `MON_MODE_` constants.
constexpr int kModeSize[13] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// The flag only records that assembly mode is on; the assembler itself does not test it. Switching
// it off leaves `asm_address` as it was.
bool asm_mode = false;
uint32_t asm_address = 0;
// Holds the result of the last disassembled instruction. The next call overwrites it, so a caller
// that needs two texts has to copy the first.
char disasm_text[96];

// A mode outside the table counts as one byte. The length is thus never 0, and the loop over a
// range always moves on.
int mode_size(int mode) { return mode >= 0 && mode < 13 ? kModeSize[mode] : 1; }

}  // namespace

mon_opcode_info_t mon_opcode_info_6502(uint8_t opcode) { return kOpcodes[opcode]; }
int mon_addr_mode_size_6502(int mode) { return mode_size(mode); }

bool mon_assembly_mode(void) { return asm_mode; }
void mon_set_assembly_mode(bool on) { asm_mode = on; }
uint32_t mon_assembly_address(void) { return asm_address; }

// The default space is filled in before the address is kept, so a later change of the default does
// not move an assembly under way.
void mon_start_assemble(uint32_t address) {
  mon_addr_apply_default_space(&address);
  asm_address = address;
  asm_mode = true;
}

// `operand` carries the mode in its upper 16 bits and the value in its lower 16. Returns the
// number of bytes stored, or -1 after a message; on failure neither memory nor the assembly
// address has changed, so the line can be entered again.
int mon_assemble_instr_6502(const char *mnemonic, uint32_t operand) {
  const int mode = static_cast<int>(operand >> 16);
  uint32_t value = operand & 0xffff;
  const uint16_t location = mon_addr_location(asm_address);
  int found = -1;
  int found_mode = mode;
  // First pass: the mode exactly as given. Several opcodes can share a mnemonic and mode, and the
  // lowest wins: `JAM` becomes $02 and `ANC` immediate $0B.
  for (int op = 0; op < 256 && found < 0; op++)
    if (strcasecmp(kOpcodes[op].mnemonic, mnemonic) == 0 && kOpcodes[op].mode == mode) found = op;
  // Second pass, run only if the first found nothing: the typed form is fitted to a mode the
  // mnemonic does have. `ASL` without an operand becomes $0A, the accumulator form.
  for (int op = 0; op < 256 && found < 0; op++) {
    if (strcasecmp(kOpcodes[op].mnemonic, mnemonic) != 0) continue;
    const int m = kOpcodes[op].mode;
    if (mode == I && m == A) {
      found = op;
    } else if ((mode == ZP || mode == ABS) && m == REL) {
      // The 16-bit subtraction wraps, so a branch from $FFF0 to $0005 has offset 21 and not a
      // large negative number.
      const int offset = static_cast<int16_t>(static_cast<uint16_t>(value - location));
      // The offset is counted from the opcode, while the processor counts from the instruction
      // after it, 2 bytes on. A signed byte of -128 to 127 therefore reaches -126 to 129 from
      // here.
      if (offset < -126 || offset > 129) {
        mon_printf("Branch offset too large.\n");
        return -1;
      }
      // From $1000 to $1010 the offset is 16 and the byte $0E; from $1000 to $0FF0 it is -16 and
      // the byte $EE.
      value = static_cast<uint32_t>(offset - 2) & 0xff;
      found = op;
    } else if (mode == A && (m == ZP || m == ABS)) {
      // `A` is also a hex digit. Where the mnemonic has no accumulator form it is taken as the
      // number $0A, so `LDA A` is stored as $A5 $0A.
      value = 0x0a;
      found = op;
    } else if (mode == ZP && m == ABS) {
      // A small value for an instruction without a zero page form is widened: `JMP $10` is stored
      // as $4C $10 $00.
      found = op;
    }
    // The length must follow the mode of the opcode found, not the typed one, or the widened `JMP`
    // would lose its high byte.
    if (found >= 0) found_mode = m;
  }
  if (found < 0) {
    mon_printf("Instruction not valid.\n");
    return -1;
  }
  const int length = mode_size(found_mode);
  const int space = mon_addr_space(asm_address);
  mon_mem_store(space, location, static_cast<uint8_t>(found));
  // The low byte goes first, as the 6502 expects. The casts wrap the address from $FFFF to $0000.
  if (length >= 2) mon_mem_store(space, static_cast<uint16_t>(location + 1), static_cast<uint8_t>(value & 0xff));
  if (length >= 3) mon_mem_store(space, static_cast<uint16_t>(location + 2), static_cast<uint8_t>(value >> 8));
  mon_addr_advance(&asm_address, length);
  mon_set_dot_address(asm_address);
  return length;
}

// Returns the shared buffer, valid until the next call. `length` may be null. The caller passes
// all operand bytes, whatever the opcode needs.
const char *mon_disassemble_instr(int space, uint16_t location, uint8_t opcode, uint8_t b1, uint8_t b2, uint8_t b3,
                                  int *length) {
  (void)b3;
  const mon_opcode_info_t info = kOpcodes[opcode];
  const int len = mode_size(info.mode);
  if (length) *length = len;
  char *text = nullptr;
  // The blanks differ so that the mnemonic starts after 11 characters in each case, whether one,
  // two or three bytes are shown.
  switch (len) {
    case 1: text = mem_sprintf("%02X         %s", opcode, info.mnemonic); break;
    case 2: text = mem_sprintf("%02X %02X      %s", opcode, b1, info.mnemonic); break;
    default: text = mem_sprintf("%02X %02X %02X   %s", opcode, b1, b2, info.mnemonic); break;
  }
  const uint16_t word = static_cast<uint16_t>(b1 | (b2 << 8));
  const char *lbl = nullptr;
  char *operand = nullptr;
  switch (info.mode) {
    case A: operand = mem_strdup(" A"); break;
    case IMM: operand = mem_sprintf(" #$%02X", b1); break;
    case ZP: operand = mem_sprintf(" $%02X", b1); break;
    case ZPX:
    case ZPY: {
      const char r = info.mode == ZPX ? 'X' : 'Y';
      lbl = mon_label_name_at(space, b1);
      operand = lbl ? mem_sprintf(" %s,%c", lbl, r) : mem_sprintf(" $%02X,%c", b1, r);
      break;
    }
    case ABS:
      // A label on the address itself is preferred. Otherwise one on the byte before gives `+1`,
      // which names the high byte of a two-byte pointer: with a label at $0314, $0315 is shown as
      // that label followed by `+1`.
      if ((lbl = mon_label_name_at(space, word)))
        operand = mem_sprintf(" %s", lbl);
      else if ((lbl = mon_label_name_at(space, static_cast<uint16_t>(word - 1))))
        operand = mem_sprintf(" %s+1", lbl);
      else
        operand = mem_sprintf(" $%04X", word);
      break;
    case ABX:
    case ABY: {
      const char r = info.mode == ABX ? 'X' : 'Y';
      lbl = mon_label_name_at(space, word);
      operand = lbl ? mem_sprintf(" %s,%c", lbl, r) : mem_sprintf(" $%04X,%c", word, r);
      break;
    }
    case IND:
      lbl = mon_label_name_at(space, word);
      operand = lbl ? mem_sprintf(" (%s)", lbl) : mem_sprintf(" ($%04X)", word);
      break;
    case IZX:
      lbl = mon_label_name_at(space, b1);
      operand = lbl ? mem_sprintf(" (%s,X)", lbl) : mem_sprintf(" ($%02X,X)", b1);
      break;
    case IZY:
      lbl = mon_label_name_at(space, b1);
      operand = lbl ? mem_sprintf(" (%s),Y", lbl) : mem_sprintf(" ($%02X),Y", b1);
      break;
    case REL: {
      // The reverse of the assembler's sum: the signed byte is added to the address after the
      // branch. At $1000, `D0 FE` gives $1000 + 2 - 2, a branch to itself.
      const uint16_t target = static_cast<uint16_t>(location + 2 + static_cast<int8_t>(b1));
      lbl = mon_label_name_at(space, target);
      operand = lbl ? mem_sprintf(" %s", lbl) : mem_sprintf(" $%04X", target);
      break;
    }
    default: break;
  }
  // A very long label is cut at the end of the buffer instead of running over it. The two pieces
  // built on the heap can be freed after this copy.
  std::snprintf(disasm_text, sizeof disasm_text, "%s%s", text, operand ? operand : "");
  mem_free(text);
  mem_free(operand);
  return disasm_text;
}

int mon_disassemble_line(uint32_t address) {
  mon_addr_apply_default_space(&address);
  const int space = mon_addr_space(address);
  const uint16_t loc = mon_addr_location(address);
  uint8_t b[4];
  // The length is known only once the opcode is decoded, so four bytes are fetched every time,
  // wrapping at the end of the address space.
  for (int i = 0; i < 4; i++) b[i] = mon_mem_fetch(space, static_cast<uint16_t>(loc + i));
  if (const char *lbl = mon_label_name_at(space, loc)) mon_printf(".%s:%04x   %s:\n", mon_space_prefix(space), loc, lbl);
  int length = 1;
  const char *text = mon_disassemble_instr(space, loc, b[0], b[1], b[2], b[3], &length);
  mon_printf(".%s:%04x   %s\n", mon_space_prefix(space), loc, text);
  return length;
}

// Bytes are counted, not lines, and an instruction is never cut: the last one may reach past the
// end. With a length of 0 one instruction is still shown. An invalid range returns early and
// leaves the dot alone.
void mon_disassemble_lines(uint32_t start, uint32_t end) {
  const long length = mon_evaluate_address_range(&start, &end, false, 40);
  if (length < 0) return;
  uint32_t dot = start;
  long shown = 0;
  while (shown <= length && !mon_output_stopped()) {
    const int n = mon_disassemble_line(dot);
    shown += n;
    mon_addr_advance(&dot, n);
  }
  // The dot is left after the last instruction shown, also when the output was stopped, so a
  // further `d` without an address goes on from there.
  mon_set_dot_address(dot);
}
