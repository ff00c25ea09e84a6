// The machine's glue for the true drives; see c64drive.hpp.
#include "drive/c64drive.hpp"

#include <cstring>

#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveimage.hpp"

namespace {

// Calls f(family) for every member present, in order.
template <class F>
void each(F f) {
  // The list is read anew on each call, so a member that is swapped takes effect at once.
  for (const drive_family_t *fam : drive_families)
    if (fam) f(*fam);
}

}  // namespace

int c64_drive_resources_register(void) {
  int r = 0;
  each([&](const drive_family_t &f) {
    // Results are combined with OR, so one failure does not keep the later families from
    // registering, yet it still shows: 0 | -1 is -1.
    if (f.resources_register) r |= f.resources_register();
  });
  return r;
}

// Families are released in the same order as they were registered, not in reverse.
void c64_drive_resources_release(void) {
  each([](const drive_family_t &f) {
    if (f.resources_release) f.resources_release();
  });
}

int c64_drive_options_register(void) {
  int r = 0;
  each([&](const drive_family_t &f) {
    if (f.options_register) r |= f.options_register();
  });
  return r;
}

void c64_drive_unit_init(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.unit_init) f.unit_init(unit);
  });
}

void c64_drive_unit_free(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.unit_free) f.unit_free(unit);
  });
}

void c64_drive_unit_reset(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.unit_reset) f.unit_reset(unit);
  });
}

void c64_drive_unit_map_memory(drive_unit_t *unit, int type) {
  // The type is not filtered here; a family with this entry is called whatever the type is.
  each([unit, type](const drive_family_t &f) {
    if (f.map_memory) f.map_memory(unit, type);
  });
}

void c64_drive_unit_build_chips(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.build_chips) f.build_chips(unit);
  });
}

void c64_drive_unit_reapply_idle(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.reapply_idle) f.reapply_idle(unit);
  });
}

void c64_drive_frame_hook(void) {
  // Every frame: the members' hooks are kept together, next to the list they were taken
  // from, instead of read from a record of each member; they are taken afresh when the list
  // of members is another (the records themselves never change).
  struct hooks_t {
    const drive_family_t *members[DRIVE_FAMILY_COUNT];
    // One slot more than there are members, so that the list ends in a null even when all five
    // have a hook.
    void (*hook[DRIVE_FAMILY_COUNT + 1])(void);
  };
  alignas(64) static hooks_t kept;
  // The static record starts zeroed, so the first call with any member present finds a difference
  // and fills it. With no members it compares equal and the first hook is null, so nothing runs.
  if (std::memcmp(kept.members, drive_families, sizeof kept.members) != 0) {
    std::memcpy(kept.members, drive_families, sizeof kept.members);
    int n = 0;
    each([&](const drive_family_t &f) {
      // Members without a hook take no slot. If just members 0 and 3 have one, they land in slots
      // 0 and 3's hook in slot 1, and the loop below sets slots 2 to 5 to null, which also clears
      // older hooks.
      if (f.frame_hook) kept.hook[n++] = f.frame_hook;
    });
    while (n <= DRIVE_FAMILY_COUNT) kept.hook[n++] = nullptr;
  }
  for (void (*const *h)(void) = kept.hook; *h; h++) (*h)();
}

void c64_drive_load_roms(void) {
  each([](const drive_family_t &f) {
    if (f.load_roms) f.load_roms();
  });
}

void c64_drive_unit_install_rom(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.install_rom) f.install_rom(unit);
  });
}

// The first family that knows the type answers.
int c64_drive_rom_byte(int type, uint16_t addr, uint8_t *out) {
  // A family that returns nonzero passes the question on to the next; -1 means that none could
  // answer.
  for (const drive_family_t *f : drive_families)
    if (f && f->rom_byte && f->rom_byte(type, addr, out) == 0) return 0;
  return -1;
}

// The drive core takes a negative result as a type it cannot run and refuses it.
int c64_drive_check_rom(int type) {
  for (const drive_family_t *f : drive_families)
    if (f && f->check_rom && f->check_rom(type) == 0) return 0;
  return -1;
}

void c64_drive_unit_rom_checksum(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.rom_checksum) f.rom_checksum(unit);
  });
}

int c64_drive_read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  // Stops at the first failure, by which time earlier families have already read their part.
  // Reading and writing walk the same list, so the families' data lies in the file in the order it
  // is read; changing the member order changes that layout.
  for (const drive_family_t *f : drive_families)
    if (f && f->read_chip_snapshots && f->read_chip_snapshots(unit, s) < 0) return -1;
  return 0;
}

int c64_drive_write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  for (const drive_family_t *f : drive_families)
    if (f && f->write_chip_snapshots && f->write_chip_snapshots(unit, s) < 0) return -1;
  return 0;
}

// Accepted (0) when either member takes the image.
int c64_drive_attach_image(disk_image_s *image, int unit_number) {
  // Starts with all bits set and is combined with AND: one 0 makes the result 0, while answers of
  // -1 leave it at -1. With no family to ask it stays -1. The loop does not stop at an acceptance,
  // so the others still see the image.
  int r = -1;
  for (const drive_family_t *f : drive_families)
    if (f && f->attach_image) r &= f->attach_image(image, unit_number);
  return r;
}

int c64_drive_detach_image(disk_image_s *image, int unit_number) {
  // Combined as in c64_drive_attach_image: 0 as soon as one family reports 0, with the rest still
  // called.
  int r = -1;
  for (const drive_family_t *f : drive_families)
    if (f && f->detach_image) r &= f->detach_image(image, unit_number);
  return r;
}

void c64_drive_unit_release_bus(drive_unit_t *unit) {
  each([unit](const drive_family_t &f) {
    if (f.release_bus) f.release_bus(unit);
  });
}

void c64_drive_write_back(void) { drive_gcr_flush_all(); }
