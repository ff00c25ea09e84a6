// What is on a disk or tape image, or on a drive of the serial bus, as one record: the
// name, ID and free blocks and one entry per file; and that record as C64 screen lines or
// as text, for the file selector, the monitor and the autostart's choice of a file.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct imgcontents_entry_s {
  uint8_t name[17];  // PETSCII as stored (padded with 0xA0), zero-terminated
  char type[7];      // up to 5 characters
  int size;          // blocks
  struct imgcontents_entry_s *prev;
  struct imgcontents_entry_s *next;
} imgcontents_entry_t;

typedef struct imgcontents_s {
  uint8_t name[17];
  uint8_t id[6];
  int blocks_free;  // -1 when not known
  imgcontents_entry_t *file_list;
} imgcontents_t;

typedef struct imgcontents_screen_line_s {
  uint8_t *line;
  size_t length;
  struct imgcontents_screen_line_s *next;
} imgcontents_screen_line_t;

// Kinds of imgcontents_read.
#define IMGCONTENTS_ANY 0
#define IMGCONTENTS_DISK 1
#define IMGCONTENTS_TAPE 2

imgcontents_t *imgcontents_create(void);
void imgcontents_free(imgcontents_t *contents);
// Unit 0 reads the image file; a unit 8-11 holding a bus drive of its own is read over
// the bus.
imgcontents_t *imgcontents_read(int kind, const char *name, unsigned int unit);
// The index-th file's 17-byte name (1 is the first; mem_free), or null.
uint8_t *imgcontents_file_name_at(int kind, const char *name, unsigned int unit, unsigned int index);
imgcontents_screen_line_t *imgcontents_to_screen(const imgcontents_t *contents);
void imgcontents_free_screen(imgcontents_screen_line_t *lines);
// Mode 0 PETSCII as listed, 1 converted to ASCII, other modes PETSCII with lower-case
// words.
char *imgcontents_to_text(const imgcontents_t *contents, int mode);
imgcontents_t *imgcontents_parse_listing(const uint8_t *buffer, size_t length);
imgcontents_t *imgcontents_read_directory_via_bus(unsigned int unit);

// The type text of a tape file: "T" for turbo encoding, then "SEQ " or "PRG ".
void imgcontents_tape_type_text(char *out, int turbo, int data_file);
