// C64 system ROMs: loading the Kernal, BASIC and character ROM images, their checksums,
// Kernal revision patching and the "C64ROM" snapshot module.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct snapshot_file_s snapshot_file_t;

#define C64ROM_KERNAL_SIZE 0x2000
#define C64ROM_BASIC_SIZE 0x2000
#define C64ROM_CHARGEN_SIZE 0x1000

// Machine initialisation: power-up fill, log channel, then the three loads.
int c64rom_read_all_files(void);
// Setters of KernalName, BasicName, ChargenName: no-ops (0) until c64rom_read_all_files ran.
int c64rom_read_kernal_file(const char *name);
int c64rom_read_basic_file(const char *name);
int c64rom_read_chargen_file(const char *name);

int c64rom_verify_kernal(void);
int c64rom_verify_basic(void);
int c64rom_patch_kernal(const char *rev);

int c64rom_snapshot_write(snapshot_file_t *s);
int c64rom_snapshot_read(snapshot_file_t *s);

// Image checks, usable on any buffer.
// 16-bit sum of all bytes.
unsigned int c64rom_checksum(const uint8_t *image, size_t size);
// 1 when the sum is one the revision byte accepts; for a revision byte outside the table,
// 1 when the sum is any of the known ones. 0 otherwise (an unknown image).
int c64rom_kernal_sum_known(unsigned int revision, unsigned int sum);
// 1 when the image is the known BASIC V2.
int c64rom_basic_sum_known(unsigned int sum);
// Revision number of a KernalRev text (decimal digits, or "sx" in any case for the SX-64):
// 1 with *revision set, 0 for a null or empty text (nothing to patch), -1 when invalid.
int c64rom_parse_revision(const char *text, int *revision);
// Patch group of a revision number (0 rev. 0, 1 rev. 3, 2 SX-64, 3 4064), or -1.
int c64rom_patch_group(int revision);
// 1 when the built-in patch table holds every byte of the group.
int c64rom_patch_group_complete(int group);
