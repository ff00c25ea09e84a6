// A drive family: the record of entries through which the drive core reaches one group
// of drive models or their chips (drive/c64drive.hpp calls the members in order). A null
// entry is skipped.
#pragma once

#include <cstdint>

struct drive_unit_t;
typedef struct snapshot_file_s snapshot_file_t;
struct disk_image_s;

struct drive_family_t {
  const char *name;
  int (*resources_register)(void);
  void (*resources_release)(void);
  int (*options_register)(void);
  void (*unit_init)(drive_unit_t *unit);
  void (*unit_free)(drive_unit_t *unit);
  void (*unit_reset)(drive_unit_t *unit);
  void (*map_memory)(drive_unit_t *unit, int type);
  void (*build_chips)(drive_unit_t *unit);
  void (*reapply_idle)(drive_unit_t *unit);
  void (*frame_hook)(void);
  int (*load_roms)(void);
  void (*install_rom)(drive_unit_t *unit);
  int (*rom_byte)(int type, uint16_t addr, uint8_t *out);  // -1: type not known
  int (*check_rom)(int type);                              // 0 present, -1 missing
  void (*rom_checksum)(drive_unit_t *unit);
  int (*read_chip_snapshots)(drive_unit_t *unit, snapshot_file_t *s);
  int (*write_chip_snapshots)(drive_unit_t *unit, snapshot_file_t *s);
  int (*attach_image)(disk_image_s *image, int unit_number);
  int (*detach_image)(disk_image_s *image, int unit_number);
  // The unit stopped or changed type: it lets go of its bus.
  void (*release_bus)(drive_unit_t *unit);
};
