// T64 tape archives: a 64-byte header, a directory of 32-byte records, and the files'
// data at the offsets the records give. The tape traps load their files straight into
// memory; the datasette cannot play them.
//
// Header (little-endian): 0 description (32, begins with "C64 tape image file", "C64S tape
// file" or "C64S tape image file"), 32 version, 34 directory records (0 counts as 1),
// 36 used entries, 38 unused, 40 tape name (24). Record: 0 entry type (1 a tape file),
// 1 C64 file type, 2 start, 4 end (exclusive), 6 unused, 8 data offset (4), 12 unused (4),
// 16 name (16).
#pragma once

#include <cstdint>
#include <cstdio>

#include "storage/tape/tape_entry.hpp"

typedef struct t64_record_s {
  uint8_t entry_type;
  uint8_t name[16];
  uint8_t cbm_type;
  uint16_t start_addr;
  uint16_t end_addr;
  uint32_t data_offset;
} t64_record_t;

typedef struct t64_header_s {
  uint8_t description[32];
  uint16_t version;
  uint16_t num_entries;  // directory records
  uint16_t num_used;
  uint8_t tape_name[24];
} t64_header_t;

typedef struct t64_image_s {
  char *file_name;
  FILE *fd;
  t64_header_t header;
  t64_record_t *records;
  int current_file;          // -1: none
  uint32_t current_file_read;  // bytes of the current file read so far
} t64_image_t;

// Start-up hook; nothing to do.
void t64_init(void);
// Opens an archive for reading (*read_only is always set): null for anything that is not
// a whole T64 header and directory.
t64_image_t *t64_open(const char *name, int *read_only);
int t64_close(t64_image_t *t64);
// File n becomes current (0 <= n < directory records): 0 or -1.
int t64_seek_to_file(t64_image_t *t64, int n);
// The next record in use after the current one (the first with none current); with wrap
// the search goes on once from the first record. 0 or -1.
int t64_seek_to_next_file(t64_image_t *t64, int wrap);
// The current record, or null when none is current.
const t64_record_t *t64_current_record(const t64_image_t *t64);
// Up to `size` bytes of the current file: the number read, -1 with no current file, once
// the whole file was read, or when the stream cannot be placed.
int t64_read(t64_image_t *t64, uint8_t *buf, int size);
// The next byte of the current file, or -1.
int t64_read_byte(t64_image_t *t64);
// The length of a record's file: end - start as a 16-bit difference.
uint16_t t64_file_length(const t64_record_t *record);
