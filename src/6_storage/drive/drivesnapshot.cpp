// The true drives in snapshots; see drivesnapshot.hpp.
#include "drive/drivesnapshot.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <unistd.h>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "core/zfile.hpp"
#include "drive/c64drive.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/driveexp.hpp"
#include "drive/driveidle.hpp"
#include "drive/driveimage.hpp"
#include "drive/rotation.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/gcr.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// Saves the true drives of units 8 and 9 as named snapshot modules and brings them back. The
// layouts of the drive, CPU and GCR modules are each written once, as a template that serves
// reader and writer alike. Reading first gathers and checks these modules in a read_state_t while
// the running drives stay untouched, and then commits types, units, CPUs, disks, ROMs and head
// positions in that order. Chip modules are read only during the commit, so the present state goes
// to a temporary file first and is put back if one of them fails.
constexpr uint8_t DRIVE_MAJOR = 1, DRIVE_MINOR = 0;
constexpr uint8_t CPU_MAJOR = 1, CPU_MINOR = 1;
constexpr uint8_t DISK_MAJOR = 1, DISK_MINOR = 0;
// Units 8 and 9. The higher ones are left to the virtual drive's part of the snapshot, which
// starts at 10 when true drives are saved.
constexpr int SAVED_UNITS = 2;

// ---- "DRIVE"

struct unit_body_t {
  // A unit's values in the widths they have in the file. They stay unsigned and unconverted until
  // unit_body_valid has passed them, so a damaged value is caught before it is narrowed or used as
  // an index.
  uint32_t fraction, attach_clock, bits_moved;
  uint8_t byte_ready, clock_mhz;
  uint16_t half_track;
  uint32_t detach_clock;
  uint8_t id1, id2, extend_policy, finish_byte;
  uint32_t head_offset;
  uint8_t read_byte, write_byte, idle_method, last_mode, parallel_cable, read_only;
  uint32_t ref_clock, zone_index, type;
  uint32_t reattach_clock;
  uint8_t byte_ready_pulse, rotation_flags;
};

struct drive_body_t {
  uint32_t video_standard;
  unit_body_t unit[SAVED_UNITS];
};

template <class IO>
void drive_fields(IO &io, drive_body_t &b) {
  // Each field goes by reference to a reader, which fills it, or to a writer, which stores it. The
  // order of the calls is the file format, so moving one breaks existing snapshots.
  io.dword(b.video_standard);
  for (unit_body_t &u : b.unit) {
    io.dword(u.fraction);
    io.dword(u.attach_clock);
    io.dword(u.bits_moved);
    io.byte(u.byte_ready);
    io.byte(u.clock_mhz);
    io.word(u.half_track);
    io.dword(u.detach_clock);
    io.byte(u.id1);
    io.byte(u.id2);
    io.byte(u.extend_policy);
    io.byte(u.finish_byte);
    io.dword(u.head_offset);
    io.byte(u.read_byte);
    io.byte(u.write_byte);
    io.byte(u.idle_method);
    io.byte(u.last_mode);
    io.byte(u.parallel_cable);
    io.byte(u.read_only);
    io.dword(u.ref_clock);
    io.dword(u.zone_index);
    io.dword(u.type);
  }
  // These fields follow the main blocks of both units in the file. Merging the loops into the
  // first would shift the second unit's data.
  for (unit_body_t &u : b.unit) io.dword(u.reattach_clock);
  for (unit_body_t &u : b.unit) {
    io.byte(u.byte_ready_pulse);
    io.byte(u.rotation_flags);
  }
}

// ---- "DRIVECPU%d"

struct cpu_body_t {
  uint32_t clk;
  uint8_t a, x, y, sp;
  uint16_t pc;
  uint8_t p;
  uint32_t opcode_info, last_main_clock, cycle_fraction, excess_cycles;
  interrupt_snapshot_t interrupts;
  uint8_t ram[DRIVECPU_RAM_SIZE];
  // Not stored in the module. Both sides have to set it from the drive type before calling
  // cpu_fields, which uses it as the length of the RAM.
  unsigned int ram_size;
};

template <class IO>
void cpu_fields(IO &io, cpu_body_t &b) {
  io.dword(b.clk);
  io.byte(b.a);
  io.byte(b.x);
  io.byte(b.y);
  io.byte(b.sp);
  io.word(b.pc);
  io.byte(b.p);
  io.dword(b.opcode_info);
  io.dword(b.last_main_clock);
  io.dword(b.cycle_fraction);
  io.dword(b.excess_cycles);
  interrupt_snapshot_clock_fields(io, b.interrupts);
  // The RAM lies between the two halves of the interrupt state, so neither half can be moved next
  // to the other without changing the format.
  io.bytes(b.ram, b.ram_size);
  interrupt_snapshot_line_fields(io, b.interrupts);
}

// ---- "GCRIMAGE%i"

template <class IO>
void gcr_fields(IO &io, gcr_image_t &g) {
  // Whole slots are stored whatever length each track has, so the module's size does not depend on
  // the disk.
  io.bytes(&g.data[0][0], sizeof g.data);
  io.bytes(&g.speed_zone[0][0], sizeof g.speed_zone);
  io.dwords(g.track_size, GCR_MAX_TRACKS);
}

// The string belongs to the caller, who releases it with mem_free.
char *module_name(const char *format, int index) { return mem_sprintf(format, index); }

// ---- "IMAGE%i": a disk the drive does not hold as GCR tracks, sector by sector through
// the image's geometry (every sector, whatever error code it carries).

// The file size of an image type the reader can bring back, 0 for any other.
size_t importable_size(unsigned int type) {
  switch (type) {
    // 80 tracks of 40 sectors of 256 bytes. The D80 figure is 2083 sectors, and a D82 is exactly
    // twice that.
    case DISK_IMAGE_TYPE_D81: return 819200;
    case DISK_IMAGE_TYPE_D80: return 533248;
    case DISK_IMAGE_TYPE_D82: return 1066496;
    default: return 0;
  }
}

unsigned int image_tracks(unsigned int type) {
  switch (type) {
    case DISK_IMAGE_TYPE_D81: return 80;
    case DISK_IMAGE_TYPE_D80: return 77;
    case DISK_IMAGE_TYPE_D82: return 154;
    default: return 0;
  }
}

// Sectors of a track of those types; the second side of a D82 repeats the first's map.
unsigned int track_sectors(unsigned int type, unsigned int track) {
  if (type == DISK_IMAGE_TYPE_D81) return 40;
  // Folds the second side onto the first: track 77 stays 77, track 78 becomes 1 and track 154
  // becomes 77.
  return disk_image_track_sectors(DISK_IMAGE_TYPE_D80, (track - 1) % 77 + 1);
}

// Has to agree with importable_size divided by 256, as 3200 sectors do for a D81: this count sizes
// the module's buffer, the other the file those sectors go into.
unsigned int image_sectors(unsigned int type) {
  unsigned int n = 0;
  for (unsigned int t = 1; t <= image_tracks(type); t++) n += track_sectors(type, t);
  return n;
}

// The image bound to a unit: the true drive's own, else the one the unit's other users
// (the virtual drive, a controller) hold.
disk_image_handle_t *unit_image(const drive_unit_t *u) {
  if (u->drive->image) return u->drive->image;
  vdrive_unit_t *v = vdrive_of_unit(static_cast<unsigned int>(u->unit_index + 8));
  return v ? v->image : nullptr;
}

bool type_known(int type) { return type == DRIVE_TYPE_NONE || drive_type_is_iec(type) || drive_type_is_ieee(type); }

// A module whose version is newer than the reader knows is read on, as the layout only grows.
void note_version(uint8_t major, uint8_t minor, uint8_t known_major, uint8_t known_minor) {
  if (major > known_major || (major == known_major && minor > known_minor))
    log_message(LOG_CHANNEL_NONE, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, known_major,
                known_minor);
}

// ---- Writing

void unit_to_body(const drive_unit_t *u, const int *zone_index, unit_body_t &b) {
  // The zone index comes from the array that drive_rotation_snapshot_save fills, so the writer
  // makes that call before it builds any body.
  const drive_state_t *d = u->drive;
  b.fraction = static_cast<uint32_t>(d->snap_fraction);
  b.attach_clock = d->attach_clock;
  b.bits_moved = static_cast<uint32_t>(d->snap_bits_moved);
  b.byte_ready = static_cast<uint8_t>(d->byte_ready);
  b.clock_mhz = static_cast<uint8_t>(d->clock_mhz);
  b.half_track = static_cast<uint16_t>(d->half_track);
  b.detach_clock = d->detach_clock;
  b.id1 = d->disk_id[0];
  b.id2 = d->disk_id[1];
  b.extend_policy = static_cast<uint8_t>(d->extend_policy);
  b.finish_byte = static_cast<uint8_t>(d->snap_finish_byte);
  b.head_offset = static_cast<uint32_t>(d->head_offset);
  b.read_byte = d->read_byte;
  b.write_byte = d->write_byte;
  b.idle_method = static_cast<uint8_t>(d->idle_method);
  b.last_mode = static_cast<uint8_t>(d->snap_last_mode);
  b.parallel_cable = static_cast<uint8_t>(d->parallel_cable);
  b.read_only = static_cast<uint8_t>(d->read_only);
  b.ref_clock = d->snap_rotation_ref_clock;
  b.zone_index = static_cast<uint32_t>(zone_index[u->unit_index]);
  b.type = static_cast<uint32_t>(d->type);
  b.reattach_clock = d->reattach_clock;
  b.byte_ready_pulse = static_cast<uint8_t>(d->byte_ready_pulse);
  b.rotation_flags = static_cast<uint8_t>(d->rotation_flags);
}

int write_cpu(snapshot_file_t *s, drive_unit_t *u) {
  std::unique_ptr<cpu_body_t> b(new cpu_body_t());
  const drivecpu_state_t *cpu = u->cpu;
  const mos6510_regs_t &r = cpu->ctx.regs;
  b->clk = cpu->ctx.clk;
  b->a = r.a;
  b->x = r.x;
  b->y = r.y;
  b->sp = r.sp;
  b->pc = static_cast<uint16_t>(r.pc);
  // The CPU keeps N and Z outside p: N is bit 7 of r.n, and Z is set when r.z is zero. With r.p
  // 0x01, r.n 0x80 and r.z 0 the stored byte is 0xa3, which includes the unused bit 5 that always
  // reads as set.
  b->p = static_cast<uint8_t>(r.p | (r.n & 0x80) | MOS6510_FLAG_5 | (r.z ? 0 : MOS6510_FLAG_Z));
  b->opcode_info = cpu->ctx.opcode_info;
  b->last_main_clock = cpu->last_main_clock;
  b->cycle_fraction = cpu->cycle_fraction;
  b->excess_cycles = cpu->excess_cycles;
  interrupt_snapshot_take(cpu->ctx.interrupts, &b->interrupts);
  b->ram_size = drive_snapshot_ram_size(u->drive->type);
  std::memcpy(b->ram, u->memory->ram, b->ram_size);
  return snapshot_write_module(s, cpu->snapshot_name, CPU_MAJOR, CPU_MINOR,
                               [&](snapshot_writer_t &io) { cpu_fields(io, *b); });
}

// Picks one form for the unit's disk: the GCR tracks when the drive has them loaded, else the
// sectors of an image type that can be rebuilt, else a warning, and an empty module when there is
// no disk at all.
int write_disk(snapshot_file_t *s, drive_unit_t *u) {
  drive_state_t *d = u->drive;
  const int i = u->unit_index;
  if (d->gcr_loaded && d->gcr && drive_type_is_gcr(d->type)) {
    char *name = module_name("GCRIMAGE%i", i);
    const int r = snapshot_write_module(s, name, DISK_MAJOR, DISK_MINOR,
                                        [&](snapshot_writer_t &io) { gcr_fields(io, *d->gcr); });
    mem_free(name);
    return r;
  }
  disk_image_handle_t *image = unit_image(u);
  if (image && importable_size(image->type) != 0) {
    const unsigned int type = image->type;
    char *name = module_name("IMAGE%i", i);
    const int r = snapshot_write_module(s, name, DISK_MAJOR, DISK_MINOR, [&](snapshot_writer_t &io) {
      uint16_t word = static_cast<uint16_t>(type);
      io.word(word);
      uint8_t block[256];
      for (unsigned int t = 1; t <= image_tracks(type); t++)
        for (unsigned int sec = 0; sec < track_sectors(type, t); sec++) {
          // A sector that cannot be read is stored as zeros rather than left out, because the
          // reader finds sectors by position alone and insists on the exact length.
          if (disk_image_get_sector(image, block, t, sec) < 0 || !io.ok()) std::memset(block, 0, sizeof block);
          io.bytes(block, sizeof block);
        }
    });
    mem_free(name);
    return r;
  }
  // Success without a module: the reader then finds no sign of a disk or of an empty drive and
  // leaves the unit's disk alone.
  if (image) {
    log_warning(d->log, "The disk of unit %d is not saved in the snapshot.", i + 8);
    return 0;
  }
  // The module has no contents; its presence alone says that the drive was empty.
  char *name = module_name("NOIMAGE%i", i);
  const int r = snapshot_write_module(s, name, DISK_MAJOR, DISK_MINOR, [](snapshot_writer_t &) {});
  mem_free(name);
  return r;
}

int write_rom(snapshot_file_t *s, drive_unit_t *u) {
  unsigned int offset = 0;
  const unsigned int size = drive_snapshot_rom_size(u->drive->type, &offset);
  // A type without a ROM is a failure here, so the caller asks only for drives that are enabled.
  if (size == 0) return -1;
  char *name = module_name("DRIVEROM%i", u->unit_index);
  // A DOS smaller than the array lies at its end, so the copy starts at the offset and leaves out
  // what is below it.
  const int r = snapshot_write_module(s, name, DISK_MAJOR, DISK_MINOR,
                                      [&](snapshot_writer_t &io) { io.bytes(u->drive->rom + offset, size); });
  mem_free(name);
  return r;
}

// ---- Reading: everything of the drive core is taken and checked first.

struct read_state_t {
  // Holds everything read from the snapshot until it is committed. The destructor frees the GCR
  // buffers, so an early return at any check needs no clean-up of its own.
  drive_body_t drive;
  std::unique_ptr<cpu_body_t> cpu[SAVED_UNITS];
  gcr_image_t *gcr[SAVED_UNITS] = {nullptr, nullptr};
  std::vector<uint8_t> image[SAVED_UNITS];  // an "IMAGE%i" module: type word, then the sectors
  unsigned int image_type[SAVED_UNITS] = {0, 0};
  bool no_image[SAVED_UNITS] = {false, false};
  uint8_t rom[SAVED_UNITS][DRIVE_ROM_SIZE];
  unsigned int rom_size[SAVED_UNITS] = {0, 0};
  ~read_state_t() {
    for (gcr_image_t *g : gcr)
      if (g) gcr_free_image(g);
  }
};

// Unit 9 of a dual drive is that drive's second mechanism: it holds no unit of its own.
int effective_type(int unit_index, int type) {
  if (unit_index == 1 && (type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250)) return DRIVE_TYPE_NONE;
  return type;
}

// Checks what later code uses as an index, a selector or a flag, so that committing needs no range
// checks on these fields.
bool unit_body_valid(int unit_index, const unit_body_t &b) {
  const int type = static_cast<int>(b.type);
  // The limit also throws out values that would turn negative when converted to int.
  if (b.type > 0xffff || !type_known(type)) return false;
  // These dual drives are refused as unit 9, whereas an 8050 or 8250 there is accepted and treated
  // as no drive.
  if (unit_index == 1 && (type == DRIVE_TYPE_2040 || type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040)) return false;
  const int t = effective_type(unit_index, type);
  // The model's ROM has to be loaded already, even if the snapshot brings a ROM of its own.
  if (t != DRIVE_TYPE_NONE && c64_drive_check_rom(t) < 0) return false;
  if (b.clock_mhz != 1 && b.clock_mhz != 2) return false;
  // Keeps half_track / 2 - 1 inside the track slots: 2 gives the first, and twice GCR_MAX_TRACKS
  // the last.
  if (b.half_track < 2 || b.half_track > 2 * GCR_MAX_TRACKS) return false;
  // A coarse limit only. The length of the actual track is checked in head_valid, once the GCR
  // module has been read.
  if (b.head_offset >= GCR_MAX_TRACK_SIZE) return false;
  // The value is a zone number multiplied by DRIVE_ROTATION_STEPS, so it has to divide evenly and
  // the quotient has to be an existing zone.
  if (b.zone_index % DRIVE_ROTATION_STEPS != 0 || b.zone_index / DRIVE_ROTATION_STEPS >= DRIVE_ROTATION_ZONES) return false;
  if (b.bits_moved > 7 || b.fraction > 0xffff) return false;
  if (b.byte_ready > 1 || b.byte_ready_pulse > 1 || b.finish_byte > 1 || b.last_mode > 1 || b.read_only > 1) return false;
  if (b.parallel_cable > DRIVEEXP_CABLE_DOLPHIN || b.idle_method > 2 || b.extend_policy > 2) return false;
  if (b.rotation_flags & ~DRIVE_ROTATION_TURNING) return false;
  return true;
}

// Track sizes bound the drive's access to a slot, so one larger than the slot would reach into the
// next. Zones run from 0 to 3, and the whole slot is checked, not just the part in use.
bool gcr_valid(const gcr_image_t &g) {
  for (uint32_t size : g.track_size)
    if (size > GCR_MAX_TRACK_SIZE) return false;
  for (unsigned int t = 0; t < GCR_MAX_TRACKS; t++)
    for (unsigned int i = 0; i < GCR_MAX_TRACK_SIZE; i++)
      if (g.speed_zone[t][i] > 3) return false;
  return true;
}

int take_drive(snapshot_file_t *s, read_state_t &st, bool *present) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "DRIVE", &major, &minor);
  *present = m != nullptr;
  // A missing module is not an error: it means that the snapshot was taken without true drives,
  // and the caller tells the two apart by *present.
  if (!m) return 0;
  note_version(major, minor, DRIVE_MAJOR, DRIVE_MINOR);
  snapshot_reader_t io(m, major, minor);
  drive_fields(io, st.drive);
  snapshot_module_finish(m);
  if (!io.ok()) return -1;
  for (int i = 0; i < SAVED_UNITS; i++)
    if (!unit_body_valid(i, st.drive.unit[i])) return -1;
  return 0;
}

int take_cpu(snapshot_file_t *s, read_state_t &st, int i) {
  const int type = effective_type(i, static_cast<int>(st.drive.unit[i].type));
  // Leaves st.cpu[i] null, which is how the commit loop knows that this unit has no drive to
  // restore. For any other type a missing module is an error.
  if (type == DRIVE_TYPE_NONE) return 0;
  char *name = module_name("DRIVECPU%d", i);
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, name, &major, &minor);
  mem_free(name);
  if (!m) return -1;
  st.cpu[i].reset(new cpu_body_t());
  cpu_body_t &b = *st.cpu[i];
  b.ram_size = drive_snapshot_ram_size(type);
  snapshot_reader_t io(m, major, minor);
  cpu_fields(io, b);
  snapshot_module_finish(m);
  return io.ok() ? 0 : -1;
}

// Every disk module is optional. When none is there, all three marks stay unset and the unit keeps
// the disk it has.
int take_disk(snapshot_file_t *s, read_state_t &st, int i) {
  uint8_t major = 0, minor = 0;
  char *name = module_name("NOIMAGE%i", i);
  snapshot_module_handle_t *m = snapshot_module_find(s, name, &major, &minor);
  mem_free(name);
  if (m) {
    st.no_image[i] = true;
    snapshot_module_finish(m);
  }
  name = module_name("IMAGE%i", i);
  m = snapshot_module_find(s, name, &major, &minor);
  mem_free(name);
  if (m) {
    note_version(major, minor, DISK_MAJOR, DISK_MINOR);
    snapshot_reader_t io(m, major, minor);
    uint16_t type = 0;
    io.word(type);
    // Zero for an unknown type stops the read before the type is used to size the buffer.
    const size_t size = importable_size(type);
    if (!io.ok() || size == 0) {
      if (io.ok()) log_message(LOG_CHANNEL_NONE, "Snapshot of disk image unknown (type %d)", type);
      snapshot_module_finish(m);
      return -1;
    }
    st.image[i].resize(static_cast<size_t>(image_sectors(type)) * 256);
    io.bytes(st.image[i].data(), static_cast<unsigned int>(st.image[i].size()));
    // The length has to match exactly; a module that is too short or has bytes left over does not
    // fit the geometry of its type.
    const bool whole = io.ok() && io.bytes_left() == 0;
    snapshot_module_finish(m);
    if (!whole) return -1;
    // Set only after the data has passed, because a nonzero type is what later tells
    // drive_snapshot_read to import the image.
    st.image_type[i] = type;
  }
  name = module_name("GCRIMAGE%i", i);
  m = snapshot_module_find(s, name, &major, &minor);
  mem_free(name);
  if (!m) return 0;
  note_version(major, minor, DISK_MAJOR, DISK_MINOR);
  // Stored in st straight away, so the destructor frees it if the checks below fail.
  st.gcr[i] = gcr_alloc_image();
  snapshot_reader_t io(m, major, minor);
  gcr_fields(io, *st.gcr[i]);
  snapshot_module_finish(m);
  if (!io.ok() || !gcr_valid(*st.gcr[i])) return -1;
  return 0;
}

int take_rom(snapshot_file_t *s, read_state_t &st, int i) {
  char *name = module_name("DRIVEROM%i", i);
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, name, &major, &minor);
  mem_free(name);
  if (!m) return 0;
  note_version(major, minor, DISK_MAJOR, DISK_MINOR);
  unsigned int offset = 0;
  const unsigned int size = drive_snapshot_rom_size(effective_type(i, static_cast<int>(st.drive.unit[i].type)), &offset);
  // A ROM module for a unit that has no drive contradicts the drive module, so the snapshot is
  // refused.
  if (size == 0) {
    snapshot_module_finish(m);
    return -1;
  }
  snapshot_reader_t io(m, major, minor);
  // Placed at the same offset as in the drive's own array, so the commit can copy with one offset
  // for both sides.
  io.bytes(st.rom[i] + offset, size);
  snapshot_module_finish(m);
  if (!io.ok()) return -1;
  st.rom_size[i] = size;
  return 0;
}

// The head must lie on the track it is on: the lengths are the snapshot's disk when it
// has one, else the disk in the drive now.
bool head_valid(const read_state_t &st, int i) {
  const unit_body_t &b = st.drive.unit[i];
  const gcr_image_t *g = st.gcr[i] ? st.gcr[i] : drive_units[i]->drive->gcr;
  // Without tracks there is no length to measure against, so only the start is accepted; the same
  // goes for a track of length zero below.
  if (!g) return b.head_offset == 0;
  const uint32_t size = g->track_size[b.half_track / 2 - 1];
  return size == 0 ? b.head_offset == 0 : b.head_offset < size;
}

// ---- Reading: committing.

void commit_unit(const unit_body_t &b, drive_unit_t *u) {
  drive_state_t *d = u->drive;
  d->snap_fraction = static_cast<int>(b.fraction);
  d->snap_bits_moved = static_cast<int>(b.bits_moved);
  d->snap_finish_byte = b.finish_byte;
  d->snap_last_mode = b.last_mode;
  d->snap_rotation_ref_clock = b.ref_clock;
  d->byte_ready = b.byte_ready;
  d->byte_ready_pulse = b.byte_ready_pulse;
  d->rotation_flags = b.rotation_flags;
  d->disk_id[0] = b.id1;
  d->disk_id[1] = b.id2;
  d->read_byte = b.read_byte;
  d->write_byte = b.write_byte;
  d->parallel_cable = b.parallel_cable;
  d->read_only = b.read_only;
  // Half track 70 is track 35, the last of the first side; 72, track 36, is the first of the
  // second.
  d->side = b.half_track > 70 ? 1 : 0;
  // Assigned directly, because drive_set_half_track would also rescale the head offset from the
  // track the drive was on before.
  d->half_track = b.half_track;
}

// Resets the unit first and lays the saved state over it. The registers, RAM and interrupts have
// to follow the reset, which would otherwise undo them.
void commit_cpu(const cpu_body_t &b, drive_unit_t *u) {
  drivecpu_state_t *cpu = u->cpu;
  log_message(u->drive->log, "RESET (For undump).");
  drive_idle_forget_all();
  interrupt_status_reset(cpu->ctx.interrupts);
  c64_drive_unit_reset(u);
  cpu->ctx.clk = b.clk;
  // Stop and current clock agree, so no cycles are left owing from the state that was replaced.
  cpu->stop_clock = b.clk;
  cpu->stop_requested = false;
  cpu->ctx.rmw_active = 0;
  mos6510_regs_t &r = cpu->ctx.regs;
  r.a = b.a;
  r.x = b.x;
  r.y = b.y;
  r.sp = b.sp;
  r.pc = b.pc;
  // Undoes the packing in write_cpu. 0x7d clears N and Z in p, as they live in r.n and r.z: a
  // stored 0xa3 gives p 0x21, a negative r.n and r.z 0, which means Z set.
  r.p = b.p & 0x7d;
  r.n = b.p;
  r.z = (b.p & MOS6510_FLAG_Z) ? 0 : 1;
  cpu->ctx.opcode_info = b.opcode_info;
  cpu->last_main_clock = b.last_main_clock;
  cpu->cycle_fraction = b.cycle_fraction & 0xffff;
  cpu->excess_cycles = b.excess_cycles;
  std::memcpy(u->memory->ram, b.ram, b.ram_size);
  interrupt_snapshot_restore(cpu->ctx.interrupts, &b.interrupts);
  // Comes last because it depends on the program counter and memory being in place.
  drivecpu_update_fetch_window(u);
}

// A blank image file of the type in the temporary directory, attached to the unit and
// filled with the module's sectors; the file goes when the disk is detached.
int import_image(const read_state_t &st, int i) {
  const unsigned int type = st.image_type[i];
  const unsigned int unit = static_cast<unsigned int>(i + 8);
  const char *dir = std::getenv("TMPDIR");
  char *name = mem_sprintf("%s/okra-disk-XXXXXX", (dir && *dir) ? dir : "/tmp");
  // mkstemp creates the file and writes the final name into the string. The descriptor is needed
  // only to set the size, as attaching goes by name.
  const int fd = mkstemp(name);
  if (fd < 0) {
    log_message(LOG_CHANNEL_NONE, "Could not create temporary file!");
    mem_free(name);
    return -1;
  }
  const size_t size = importable_size(type);
  // attach_disk gets nothing but the name of a file of zeros, so its length has to be exactly that
  // of the image type.
  const bool grown = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  if (!grown) {
    log_message(LOG_CHANNEL_NONE, "Could not create large temporary file");
    unlink(name);
    mem_free(name);
    return -1;
  }
  if (attach_disk(unit, name) < 0) {
    log_message(LOG_CHANNEL_NONE, "Invalid Disk Image");
    unlink(name);
    mem_free(name);
    return -1;
  }
  char *text = mem_sprintf("Disk image unit #%d imported from snapshot", unit);
  // Until now each failure removed the file itself. From here on the image owns it, and it is
  // removed when the image is closed.
  zfile_request_on_close(name, ZFILE_CLOSE_REMOVE, text);
  mem_free(text);
  vdrive_unit_t *v = vdrive_of_unit(unit);
  disk_image_handle_t *image = v ? v->image : nullptr;
  int result = image ? 0 : -1;
  const uint8_t *block = st.image[i].data();
  // Takes the sectors in the order write_disk stored them, moving 256 bytes on each time. A failed
  // write makes the result -1 but does not stop the rest from being written.
  for (unsigned int t = 1; image && t <= image_tracks(type); t++)
    for (unsigned int sec = 0; sec < track_sectors(type, t); sec++, block += 256)
      if (disk_image_put_sector(image, block, t, sec) < 0) result = -1;
  // The disk was attached while it was still blank, so what the virtual drive took from it then is
  // out of date once the sectors are in.
  vdrive_bam_reload_unit(unit);
  mem_free(name);
  return result;
}

// The disk of the snapshot replaces the drive's: the tracks are bound to no image, so
// nothing the drive writes from here on reaches the image the unit had.
void commit_gcr(const gcr_image_t &g, drive_unit_t *u) {
  drive_state_t *d = u->drive;
  if (!d->gcr) d->gcr = gcr_alloc_image();
  // Copies into the existing buffer rather than swapping it, so pointers into the buffer stay
  // valid.
  std::memcpy(d->gcr, &g, sizeof g);
  d->gcr_loaded = 1;
  d->track_dirty = 0;
  if (d->image) {
    log_warning(d->log, "The disk of unit %d comes from the snapshot: changes to it are not written to `%s'.",
                u->unit_index + 8, disk_image_media_get_name(d->image) ? disk_image_media_get_name(d->image) : "");
    // The image had a pointer to this same buffer. Left in place, it would give the old image the
    // tracks of the snapshot's disk.
    d->image->gcr = nullptr;
    d->image = nullptr;
  }
}

// The drives as they are, kept in a file while a snapshot is taken in: a chip module that
// turns out damaged after the units were committed puts them back.
struct backup_t {
  char *name = nullptr;
  // Removes the file on every way out of drive_snapshot_read, whether or not it was needed.
  ~backup_t() {
    if (name) {
      unlink(name);
      mem_free(name);
    }
  }
  bool take() {
    const char *dir = std::getenv("TMPDIR");
    name = mem_sprintf("%s/okra-drives-XXXXXX", (dir && *dir) ? dir : "/tmp");
    const int fd = mkstemp(name);
    if (fd < 0) {
      mem_free(name);
      name = nullptr;
      return false;
    }
    // Only the unique name is wanted; snapshot_file_create opens the file again by that name.
    close(fd);
    snapshot_file_t *f = snapshot_file_create(name, 1, 0, "C64");
    if (!f) return false;
    // Saves the ROMs but not the disks, since the chip modules this backup guards against are read
    // before any snapshot disk is put in.
    if (drive_snapshot_write(f, 0, 1) < 0) {
      snapshot_file_discard(f);
      return false;
    }
    return snapshot_file_close(f) == 0;
  }
  // Goes through the ordinary reader. If true drive emulation was off when the backup was taken,
  // the file has no drive module, and reading it switches the emulation off again.
  void restore() {
    uint8_t major = 0, minor = 0;
    snapshot_file_t *f = snapshot_file_open(name, &major, &minor, "C64");
    if (!f) return;
    drive_snapshot_read(f);
    snapshot_file_close(f);
  }
};
// Nonzero while the backup is read back. The nested drive_snapshot_read then takes no backup and
// starts no second restore, so a failure there cannot recurse.
int restoring;

}  // namespace

// Gives the size of the model's DOS, and through offset its start in the array, where it lies at
// the end. In a 32 KB array a 0x4000 byte DOS starts at 0x4000, which is address 0xc000. A type
// without a ROM gives 0.
unsigned int drive_snapshot_rom_size(int type, unsigned int *offset) {
  unsigned int size = 0;
  switch (type) {
    case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_2031: case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
      size = 0x4000;
      break;
    case DRIVE_TYPE_1570: case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581:
      size = 0x8000;
      break;
    case DRIVE_TYPE_2040:
      size = 0x2000;
      break;
    case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
      size = 0x3000;
      break;
    default:
      break;
  }
  if (offset) *offset = DRIVE_ROM_SIZE - size;
  return size;
}

// Fixes the RAM length in the CPU module for both directions, so changing a value makes existing
// snapshots of that model unreadable.
unsigned int drive_snapshot_ram_size(int type) {
  if (type == DRIVE_TYPE_1581) return 0x2000;
  if (drive_type_has_fdc(type)) return 0x1100;
  return 0x800;
}

int drive_snapshot_write(snapshot_file_t *s, int save_disks, int save_roms) {
  // With true drives on, units 8 and 9 are saved below and the virtual part starts at 10;
  // otherwise it covers them too. The reader makes the same choice by whether a drive module is
  // present.
  if (vdrive_snapshot_write(s, drive_true_emulation ? 10 : 8) < 0) return -1;
  if (!drive_true_emulation || !drive_started) return 0;
  drive_gcr_flush_all();
  int zone_index[DRIVE_NUM] = {};
  drive_rotation_snapshot_save(zone_index);
  drive_body_t body = {};
  int standard = 0;
  // A machine without this resource, or with one that is not an integer, stores 0.
  if (resource_kind_of("MachineVideoStandard") != RESOURCE_INTEGER || resource_read_int("MachineVideoStandard", &standard) < 0) standard = 0;
  body.video_standard = static_cast<uint32_t>(standard);
  // Both bodies are filled even for a disabled unit, because the module has a fixed size. CPU and
  // chip modules are written only for enabled drives.
  for (int i = 0; i < SAVED_UNITS; i++) unit_to_body(drive_units[i], zone_index, body.unit[i]);
  if (snapshot_write_module(s, "DRIVE", DRIVE_MAJOR, DRIVE_MINOR, [&](snapshot_writer_t &io) { drive_fields(io, body); }) < 0)
    return -1;
  for (int i = 0; i < SAVED_UNITS; i++) {
    drive_unit_t *u = drive_units[i];
    if (!u->drive->enabled) continue;
    if (write_cpu(s, u) < 0 || c64_drive_write_chip_snapshots(u, s) < 0) return -1;
  }
  if (save_disks)
    for (int i = 0; i < SAVED_UNITS; i++)
      if (write_disk(s, drive_units[i]) < 0) return -1;
  if (save_roms)
    for (int i = 0; i < SAVED_UNITS; i++)
      if (drive_units[i]->drive->enabled && write_rom(s, drive_units[i]) < 0) return -1;
  return 0;
}

int drive_snapshot_read(snapshot_file_t *s) {
  std::unique_ptr<read_state_t> st(new read_state_t());
  bool present = false;
  if (take_drive(s, *st, &present) < 0) return -1;
  if (!present) {
    // A snapshot without a drive module was taken with the emulation off, so that state is
    // restored along with the virtual drives.
    if (drive_true_emulation) resource_assign_int("DriveTrueEmulation", 0);
    return vdrive_snapshot_read(s, 8) < 0 ? -1 : 0;
  }
  if (!drive_started) return -1;
  // The last checks that can refuse the snapshot with the drives unchanged. For each unit
  // head_valid comes last, as it needs the GCR tracks that take_disk has read.
  for (int i = 0; i < SAVED_UNITS; i++)
    if (take_cpu(s, *st, i) < 0 || take_disk(s, *st, i) < 0 || take_rom(s, *st, i) < 0 || !head_valid(*st, i)) return -1;

  // From here on the snapshot is taken.
  drive_gcr_flush_all();
  backup_t backup;
  // Without a backup a damaged chip module could not be undone, so reading stops before any drive
  // is altered.
  if (!restoring && !backup.take()) {
    log_error(drive_log, "Cannot keep the drives' state while reading a snapshot.");
    return -1;
  }
  if (!drive_true_emulation) resource_assign_int("DriveTrueEmulation", 1);
  for (int i = 0; i < SAVED_UNITS; i++) {
    const unit_body_t &b = st->drive.unit[i];
    const int type = effective_type(i, static_cast<int>(b.type));
    // The same model stays as it is (its disk too); another one is set up afresh.
    const drive_state_t *d = drive_units[i]->drive;
    if ((type != d->type || (type != DRIVE_TYPE_NONE && !d->enabled)) &&
        resource_assign_int_fmt("Drive%iType", type, i + 8) < 0)
      return -1;
    resource_assign_int_fmt("Drive%iIdleMethod", b.idle_method, i + 8);
    resource_assign_int_fmt("Drive%iExtendImagePolicy", b.extend_policy, i + 8);
  }
  for (int i = 0; i < SAVED_UNITS; i++) {
    drive_unit_t *u = drive_units[i];
    const unit_body_t &b = st->drive.unit[i];
    commit_unit(b, u);
    // The clock speed has to be in place before drivecpu_set_sync_factor, which gets only the
    // unit.
    u->drive->clock_mhz = b.clock_mhz;
    drive_rotation_init_speed(b.clock_mhz == 2, i);
    drivecpu_set_sync_factor(u);
  }
  const int zone_index[SAVED_UNITS] = {static_cast<int>(st->drive.unit[0].zone_index),
                                       static_cast<int>(st->drive.unit[1].zone_index)};
  for (int i = 0; i < SAVED_UNITS; i++) {
    drive_unit_t *u = drive_units[i];
    if (!st->cpu[i]) continue;
    commit_cpu(*st->cpu[i], u);
    // Follows commit_cpu, because the unit reset in there would wipe chip state restored earlier.
    if (c64_drive_read_chip_snapshots(u, s) < 0) {
      if (!restoring) {
        restoring = 1;
        backup.restore();
        restoring = 0;
      }
      return -1;
    }
  }
  for (int i = 0; i < SAVED_UNITS; i++) {
    drive_unit_t *u = drive_units[i];
    // GCR tracks take precedence over a sector image, and that over the mark of an empty drive.
    if (st->gcr[i]) {
      commit_gcr(*st->gcr[i], u);
    } else if (st->image_type[i]) {
      if (import_image(*st, i) < 0) return -1;
    } else if (st->no_image[i] && unit_image(u)) {
      // The snapshot's drive was empty.
      attach_detach_disk(i + 8);
    }
    if (st->rom_size[i]) {
      unsigned int offset = 0;
      drive_snapshot_rom_size(u->drive->type, &offset);
      drive_idle_forget_all();
      std::memcpy(u->drive->rom + offset, st->rom[i] + offset, st->rom_size[i]);
      // A 16 KB DOS appears twice in the memory of this family, so it is also copied to the lower
      // half, where addresses from 0x8000 read it.
      if (st->rom_size[i] == 0x4000 && drive_type_is_1541_family(u->drive->type))
        std::memcpy(u->drive->rom, st->rom[i] + offset, 0x4000);
      c64_drive_unit_rom_checksum(u);
    }
    drive_state_t *d = u->drive;
    // The head where it was, on the track as it is now (the rotation's place on it kept).
    d->track_size = 0;
    d->head_offset = 0;
    if (d->gcr) {
      d->track_data = d->gcr->data[d->half_track / 2 - 1];
      d->track_size = static_cast<int>(d->gcr->track_size[d->half_track / 2 - 1]);
    }
    // Put back as stored, without the scaling that a head move applies. If the track is now
    // shorter the offset wraps: 7000 on a track of 6666 bytes becomes 334, and a track of length
    // zero gives 0.
    d->head_offset = static_cast<int>(st->drive.unit[i].head_offset);
    // The type's own track lengths may differ from the ones checked (a disk converted
    // afresh for the type): the head stays on the track.
    if (d->head_offset >= d->track_size) d->head_offset = d->track_size > 0 ? d->head_offset % d->track_size : 0;
    // The clocks come after the disk has been dealt with, because attaching or detaching one
    // stamps them with the current time.
    d->attach_clock = st->drive.unit[i].attach_clock;
    d->detach_clock = st->drive.unit[i].detach_clock;
    d->reattach_clock = st->drive.unit[i].reattach_clock;
  }
  // Waits until both units have their speed, half track and head offset back.
  drive_rotation_snapshot_load(zone_index);
  drive_update_track_display();
  return vdrive_snapshot_read(s, 10) < 0 ? -1 : 0;
}
