// The machine's glue for the true drives: each hook the drive core calls is answered by
// the drive families (drive/drive_family.hpp) in a fixed order (the serial-bus family, its
// 1570/1571/1581 chips, the second VIA, the drive expansions, the IEEE-488 family). A null
// entry (or a family not built) is skipped. The members themselves are listed apart
// (c64drive_families.cpp), so that the glue knows the record and not the families.
#pragma once

#include <cstdint>

struct drive_family_t;
struct drive_unit_t;
typedef struct snapshot_file_s snapshot_file_t;
struct disk_image_s;


// The members in calling order; tests put their own in and back.
enum : int {
  DRIVE_FAMILY_IEC = 0,
  DRIVE_FAMILY_IEC_CHIPS = 1,
  DRIVE_FAMILY_VIA2 = 2,
  DRIVE_FAMILY_EXPANSIONS = 3,
  DRIVE_FAMILY_IEEE = 4
};
constexpr int DRIVE_FAMILY_COUNT = 5;
extern const drive_family_t *drive_families[DRIVE_FAMILY_COUNT];

int c64_drive_resources_register(void);
void c64_drive_resources_release(void);
int c64_drive_options_register(void);
void c64_drive_unit_init(drive_unit_t *unit);
void c64_drive_unit_free(drive_unit_t *unit);
void c64_drive_unit_reset(drive_unit_t *unit);
void c64_drive_unit_map_memory(drive_unit_t *unit, int type);
void c64_drive_unit_build_chips(drive_unit_t *unit);
void c64_drive_unit_reapply_idle(drive_unit_t *unit);
void c64_drive_frame_hook(void);
void c64_drive_load_roms(void);
void c64_drive_unit_install_rom(drive_unit_t *unit);
int c64_drive_rom_byte(int type, uint16_t addr, uint8_t *out);
int c64_drive_check_rom(int type);
void c64_drive_unit_rom_checksum(drive_unit_t *unit);
int c64_drive_read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s);
int c64_drive_write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s);
int c64_drive_attach_image(disk_image_s *image, int unit_number);
int c64_drive_detach_image(disk_image_s *image, int unit_number);
void c64_drive_unit_release_bus(drive_unit_t *unit);
void c64_drive_write_back(void);
