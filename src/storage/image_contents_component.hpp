// The listing of a disk or tape image (its name, ID, blocks free and files) as the file
// selector's preview reaches it: one record of entries. The image contents reader is not
// built yet, so the record holds its absent form, which says once that image contents
// are not available and reads nothing. Building the reader means filling this record
// and deleting image_contents_component.cpp's absent form.
#pragma once

#include <cstdint>

typedef struct imgcontents_entry_s {
  uint8_t name[16 + 1];  // PETSCII as stored (padded with 0xa0), terminated
  char type[7];          // up to 5 characters, terminated
  int size;              // in blocks
  struct imgcontents_entry_s *previous;
  struct imgcontents_entry_s *next;
} imgcontents_entry_t;

typedef struct imgcontents_s {
  uint8_t name[16 + 1];
  uint8_t id[5 + 1];  // empty for tapes
  int blocks_free;    // -1 when unknown
  imgcontents_entry_t *first;
} imgcontents_t;

// Kinds of image the reader is asked for.
enum { IMGCONTENTS_ANY = 0, IMGCONTENTS_DISK = 1, IMGCONTENTS_TAPE = 2 };

typedef struct image_contents_component_s {
  // The listing of the image file (unit: the drive whose own image it may be), or none
  // when it cannot be read.
  imgcontents_t *(*read)(int kind, const char *name, int unit);
  void (*free)(imgcontents_t *contents);
} image_contents_component_t;

// The record in use, and its absent form (tests put their own entries in and back).
extern image_contents_component_t image_contents_component;
extern const image_contents_component_t image_contents_component_absent;
