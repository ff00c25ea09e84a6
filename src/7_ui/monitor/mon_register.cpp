// The register operations of the monitor's 6502 description: one register of the CPU of a
// memory space, and the register line of the `registers` command. They act on the
// register record the space's interface points to; every change tells the CPU loop to
// reload its registers.
#include "chips/mos6510core.hpp"
#include "monitor/monitor.hpp"

namespace {

// The record of a space, or null (the message is printed for an absent drive).
mos6510_regs_t *regs_of(int space) {
  if (space == MON_SPACE_DEFAULT) space = mon_default_space();
  if (space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11 && !mon_check_drive_available(mon_space_to_unit(space) + 8))
    return nullptr;
  mon_iface_t *m = mon_interface(space);
  return m ? m->registers : nullptr;
}

uint8_t flags_of(const mos6510_regs_t &r) {
  return static_cast<uint8_t>((r.p & ~(MOS6510_FLAG_Z | 0x80)) | (r.n & 0x80) | (r.z == 0 ? MOS6510_FLAG_Z : 0));
}

}  // namespace

const char *mon_register_name(int reg) {
  static const char *kNames[] = {"A", "X", "Y", "PC", "SP"};
  return reg >= 0 && reg <= MON_REG_SP ? kNames[reg] : nullptr;
}

int mon_register_get_6502(int space, int reg) {
  const mos6510_regs_t *r = regs_of(space);
  if (!r) return 0;
  switch (reg) {
    case MON_REG_A: return r->a;
    case MON_REG_X: return r->x;
    case MON_REG_Y: return r->y;
    case MON_REG_PC: return static_cast<int>(r->pc & 0xffff);
    case MON_REG_SP: return r->sp;
    case MON_REG_FLAGS: return flags_of(*r);
    default: return 0;
  }
}

void mon_register_set_6502(int space, int reg, int value) {
  if (space == MON_SPACE_DEFAULT) space = mon_default_space();
  mos6510_regs_t *r = regs_of(space);
  if (!r) return;
  switch (reg) {
    case MON_REG_A: r->a = static_cast<uint8_t>(value); break;
    case MON_REG_X: r->x = static_cast<uint8_t>(value); break;
    case MON_REG_Y: r->y = static_cast<uint8_t>(value); break;
    case MON_REG_SP: r->sp = static_cast<uint8_t>(value); break;
    case MON_REG_PC: {
      r->pc = static_cast<uint32_t>(value) & 0xffff;
      mon_iface_t *m = mon_interface(space);
      if (space != MON_SPACE_COMPUTER && m && m->fetch_window_hook) m->fetch_window_hook();
      break;
    }
    default: return;
  }
  mon_note_reg_change(space);
}

void mon_register_print_6502(int space) {
  if (space == MON_SPACE_DEFAULT) space = mon_default_space();
  if (space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) return;
  const mos6510_regs_t *r = regs_of(space);
  if (!r) return;
  mon_iface_t *m = mon_interface(space);
  const bool raster = space == MON_SPACE_COMPUTER && m->get_raster_position;
  mon_printf("  ADDR AC XR YR SP 00 01 NV-BDIZC%s", raster ? " LIN CYC\n" : "\n");
  const uint8_t p = flags_of(*r);
  mon_printf(".;%04x %02x %02x %02x %02x %02x %02x %d%d%c%d%d%d%d%d", r->pc & 0xffff, r->a, r->x, r->y, r->sp,
             mon_mem_fetch(space, 0), mon_mem_fetch(space, 1), (p >> 7) & 1, (p >> 6) & 1, '1', (p >> 4) & 1,
             (p >> 3) & 1, (p >> 2) & 1, (p >> 1) & 1, p & 1);
  if (raster) {
    unsigned int line = 0, cycle = 0;
    int half = -1;
    m->get_raster_position(&line, &cycle, &half);
    if (half == -1)
      mon_printf(" %03i %03i\n", line, cycle);
    else
      mon_printf(" %03i %03i %i\n", line, cycle, half);
  } else {
    mon_printf("\n");
  }
}
