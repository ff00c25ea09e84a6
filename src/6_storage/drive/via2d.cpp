// The disk controller VIA of the GCR drives; see via2d.hpp.
#include "drive/via2d.hpp"

#include "base/lib.hpp"
#include "chips/via.hpp"
#include "core/interrupt.hpp"
#include "drive/drive.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveimage.hpp"
#include "drive/rotation.hpp"

namespace {

// Lets the chip callbacks, which receive only the VIA, reach the unit for interrupts and the drive
// state for head, motor and data.
struct owner_t {
  drive_unit_t *unit;
  drive_state_t *drive;
};

// The values match the register bits they come from, PCR bit 1 and port B bit 2, so both are
// copied by masking without a shift.
constexpr int ROT_BYTE_READY = 0x02;
constexpr int ROT_MOTOR = 0x04;

inline owner_t *owner(via_context_t *via) { return static_cast<owner_t *>(via->owner_data); }

// Call this before changing anything the rotation depends on, so that elapsed cycles are accounted
// under the old settings. A standing disk is skipped, because drive_rotation_advance itself does
// not look at the flags.
inline void catch_up(drive_state_t *d) {
  if (d->rotation_flags == DRIVE_ROTATION_TURNING) drive_rotation_advance(d);
}

// The disk turns only while both flags are set: the time up to a stop is taken, and a
// start counts from the start, so that a disk left standing in write mode is not written
// over when the motor comes back on.
void set_rotation_flags(drive_state_t *d, int flags) {
  const bool was = d->rotation_flags == DRIVE_ROTATION_TURNING;
  const bool will = flags == DRIVE_ROTATION_TURNING;
  if (was && !will) drive_rotation_advance(d);
  d->rotation_flags = flags;
  if (!was && will) drive_rotation[d->unit_index & 3].ref_clock = *d->clock;
}

// Sets the flags directly rather than through set_rotation_flags, so restoring a port neither
// advances the disk nor replaces its reference clock. No head step is derived either.
void undump_prb(via_context_t *via, uint8_t byte) {
  drive_state_t *d = owner(via)->drive;
  d->led_bits = (byte & 0x08) ? 1 : 0;
  drive_rotation_set_speed_zone((byte >> 5) & 3, d->unit_index);
  d->rotation_flags = (d->rotation_flags & ~ROT_MOTOR) | (byte & ROT_MOTOR);
}

void undump_pcr(via_context_t *via, uint8_t byte) {
  drive_state_t *d = owner(via)->drive;
  // Holds 0x20 or 0, not 1 or 0, so test it only for nonzero.
  d->read_mode = byte & 0x20;
  d->rotation_flags = (d->rotation_flags & ~ROT_BYTE_READY) | (byte & ROT_BYTE_READY);
}

void store_pra(via_context_t *via, uint8_t byte, uint8_t, uint16_t) {
  drive_state_t *d = owner(via)->drive;
  // Bytes that have already passed in write mode must get the old write_byte, so the disk catches
  // up before it is replaced.
  catch_up(d);
  d->write_byte = byte;
  d->byte_ready = 0;
}

void store_prb(via_context_t *via, uint8_t byte, uint8_t old, uint16_t) {
  drive_state_t *d = owner(via)->drive;
  const cpu_clock_t now = *d->clock;
  // Adds the time lit since the last store: lit at clock 1000 and stored again at 1500 adds 500
  // cycles. led_bits must still hold the old state here.
  if (d->led_bits) d->led_on_cycles += now - d->led_change_clock;
  d->led_change_clock = now;
  d->led_bits = (byte & 0x08) ? 1 : 0;
  // The head steps only if the new byte has the motor bit set. Phases wrap modulo 4: 3 to 0 steps
  // +1, 0 to 3 steps -1, and a jump of two, such as 0 to 2, does not move it.
  if (((old ^ byte) & 0x03) && (byte & 0x04)) {
    const int phase = byte & 3, before = old & 3;
    int step = 0;
    if (before == ((phase + 1) & 3))
      step = -1;
    else if (before == ((phase - 1) & 3))
      step = 1;
    if (step != 0) {
      // The bytes that passed belong to the track the head leaves.
      catch_up(d);
      drive_move_head(step, d);
    }
  }
  // Cycles up to now count at the old zone's bit rate. Bits 5 and 6 select the zone, so 0x60 gives
  // zone 3.
  if ((old ^ byte) & 0x60) {
    catch_up(d);
    drive_rotation_set_speed_zone((byte >> 5) & 3, d->unit_index);
  }
  // Comes after the step and zone change, so their catch-up still sees the motor state that
  // applied to the elapsed time.
  if ((old ^ byte) & 0x04) set_rotation_flags(d, (d->rotation_flags & ~ROT_MOTOR) | (byte & ROT_MOTOR));
  d->byte_ready = 0;
}

void store_pcr(via_context_t *via, uint8_t byte, uint16_t) {
  drive_state_t *d = owner(via)->drive;
  // This relies on the register still holding the previous value when the callback runs.
  const uint8_t old = via->regs[VIA_PCR];
  if (byte == old) return;
  uint8_t v = byte;
  // Unless CA2 or CB2 is in a manual output mode, its line counts as high: a PCR of 0x00 becomes
  // 0x22, byte ready enabled and read mode, while 0xCC stays as it is, with both off.
  if ((byte & 0x0c) != 0x0c) v |= 0x02;
  if ((byte & 0xc0) != 0xc0) v |= 0x20;
  const bool mode_change = ((byte ^ old) & 0x20) != 0;
  if (mode_change) catch_up(d);
  d->read_mode = v & 0x20;
  set_rotation_flags(d, (d->rotation_flags & ~ROT_BYTE_READY) | (v & ROT_BYTE_READY));
  // Must follow every advance above: an earlier flag would be used up while read_mode was still
  // old, and the rotation would stay in the old mode. Set here, it lets the byte in progress
  // finish first.
  if (mode_change) drive_rotation_finish_byte(d->unit_index);
}

uint8_t read_pra(via_context_t *via, uint16_t) {
  drive_state_t *d = owner(via)->drive;
  drive_rotation_before_read(d);
  const uint8_t ddra = via->regs[VIA_DDRA];
  // Cleared after the catch-up, which may itself have raised it; the order keeps a byte just taken
  // from being signalled again.
  d->byte_ready = 0;
  return static_cast<uint8_t>((via->regs[VIA_PRA] & ddra) | (d->read_byte & ~ddra));
}

uint8_t read_prb(via_context_t *via) {
  drive_state_t *d = owner(via)->drive;
  // Sync detection uses the head offset and bit count that the advance updates. With no sync and a
  // writable disk the result is 0x90.
  catch_up(d);
  d->byte_ready = 0;
  return static_cast<uint8_t>(drive_rotation_sync_found(d) | drive_write_protect_sense(d));
}

void set_int(via_context_t *via, unsigned int source, int kind) {
  drive_unit_t *u = owner(via)->unit;
  interrupt_set_irq(u->cpu->ctx.interrupts, source, kind != VIA_INTERRUPT_NONE, u->cpu->ctx.clk);
}

void restore_int(via_context_t *via, unsigned int source, int value) {
  interrupt_restore_irq(owner(via)->unit->cpu->ctx.interrupts, source, value);
}

void chip_reset(via_context_t *via) {
  // The LED counts as lit after a reset until a port B store says otherwise.
  owner(via)->drive->led_bits = 1;
  drive_update_track_display();
}

void build_chips(drive_unit_t *unit) {
  if (unit->via2) return;
  via_context_t *via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(via);
  via->name = mem_sprintf("Drive%dVia2", unit->unit_index);
  via->module_name = mem_sprintf("VIA2D%d", unit->unit_index);
  via->irq_kind = VIA_INTERRUPT_IRQ;
  via->clk_ptr = &unit->cpu->ctx.clk;
  via->rmw_flag_ptr = &unit->cpu->ctx.rmw_active;
  owner_t *o = static_cast<owner_t *>(mem_calloc(1, sizeof(owner_t)));
  o->unit = unit;
  o->drive = unit->drive;
  via->owner_data = o;
  via->undump_prb = undump_prb;
  via->undump_pcr = undump_pcr;
  via->store_pra = store_pra;
  via->store_prb = store_prb;
  via->store_pcr = store_pcr;
  via->read_pra = read_pra;
  via->read_prb = read_prb;
  via->set_int = set_int;
  via->restore_int = restore_int;
  via->reset = chip_reset;
  unit->via2 = via;
}

void init_chips(drive_unit_t *unit) {
  via_init(unit->via2, unit->cpu->ctx.alarms, unit->cpu->ctx.interrupts, unit->cpu->clock_guard);
}

void free_chips(drive_unit_t *unit) {
  via_free(unit->via2);
  // Cleared so that build_chips, which returns early on a non-null pointer, can create the chip
  // again.
  unit->via2 = nullptr;
}

void reset_chips(drive_unit_t *unit) {
  // Types without GCR keep the context but have the chip disabled, so a change of type needs no
  // rebuild.
  if (drive_type_is_gcr(unit->drive->type))
    via_reset(unit->via2);
  else
    via_disable(unit->via2);
}

int write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  // Returns success without a module; the reader makes the same test, so the two stay in step.
  if (!drive_type_is_gcr(unit->drive->type)) return 0;
  return via_snapshot_write(unit->via2, s);
}

int read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  if (!drive_type_is_gcr(unit->drive->type)) return 0;
  return via_snapshot_read(unit->via2, s);
}

}  // namespace

void drive_set_side(int side, drive_state_t *drive) {
  // The passing bytes belong to the old side, so they are taken and the track written back before
  // the side changes.
  catch_up(drive);
  drive_gcr_track_write_back(drive);
  drive->side = side ? 1 : 0;
  int h = drive->half_track;
  // Side 1 lies 70 half tracks above side 0: 36 becomes 106, and 106 is first brought back to 36,
  // so selecting the same side twice does not add 70 again.
  if (h >= 71) h -= 70;
  drive_set_half_track(h + 70 * drive->side, drive);
}

uint8_t drivevia2_read(drive_unit_t *unit, uint16_t addr) { return via_read(unit->via2, addr & 0xf); }
void drivevia2_store(drive_unit_t *unit, uint16_t addr, uint8_t value) { via_store(unit->via2, addr & 0xf, value); }

// build_chips has to run before unit_init, which hands unit->via2 to via_init.
constexpr drive_family_t drivevia2_family = {
    .name = "VIA2",
    .resources_register = nullptr,
    .resources_release = nullptr,
    .options_register = nullptr,
    .unit_init = init_chips,
    .unit_free = free_chips,
    .unit_reset = reset_chips,
    .map_memory = nullptr,
    .build_chips = build_chips,
    .reapply_idle = nullptr,
    .frame_hook = nullptr,
    .load_roms = nullptr,
    .install_rom = nullptr,
    .rom_byte = nullptr,
    .check_rom = nullptr,
    .rom_checksum = nullptr,
    .read_chip_snapshots = read_chip_snapshots,
    .write_chip_snapshots = write_chip_snapshots,
    .attach_image = nullptr,
    .detach_image = nullptr,
    .release_bus = nullptr,
};
