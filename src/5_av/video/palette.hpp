// Palettes: the colours a canvas, a screenshot writer or the printer uses for the
// palette indices of its pictures, made in memory or read from palette files (".opa",
// hexadecimal "red green blue dither" lines found through the system-file search).
#pragma once

#include <cstdint>

typedef struct palette_entry_s {
  char *name;  // owned copy, or none
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t dither;  // 0 to 15 in files
} palette_entry_t;

typedef struct palette_s {
  unsigned int num_entries;
  palette_entry_t *entries;
} palette_t;

// count zeroed entries; entry i gets a copy of names[i] when names are given.
palette_t *palette_create(unsigned int num_entries, const char *const *entry_names);
void palette_free(palette_t *p);
// 0, or -1 for no palette or an index out of range.
int palette_set_entry(palette_t *p, unsigned int number, uint8_t red, uint8_t green, uint8_t blue,
                      uint8_t dither);
// Colours and dither of every entry (names stay); -1 when the counts differ.
int palette_copy(palette_t *dest, const palette_t *src);
// Fills the palette from a palette file found through the system-file search, under the
// name as given or with ".opa" added. The palette changes only when the whole file is
// valid and holds exactly as many entries. 0 or -1 (a missing file gives no message).
int palette_load(const char *file_name, palette_t *palette_return);
// Writes the palette as a palette file. 0 or -1.
int palette_save(const char *file_name, const palette_t *palette);
// Opens the log channel "Palette".
void palette_init(void);
