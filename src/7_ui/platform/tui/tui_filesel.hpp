// The text-mode file selector of every "attach", "load" and "save" item, and the browser
// that shows the directory of a disk or tape image in Commodore characters. The selector
// lists one host directory (directories first, then the files matching the patterns,
// each group sorted by name without regard to case), moves with the cursor keys, selects
// by typing the beginning of a name, changes into subdirectories and returns the chosen
// path. This host has no drive letters: Alt with a letter only clicks.
#pragma once

#include "storage/imgcontents.hpp"

typedef struct tui_file_entry_s {
  char name[256];
  int directory;  // 1 directory, 0 file
} tui_file_entry_t;

typedef struct tui_file_list_s {
  int capacity;
  int count;
  tui_file_entry_t *entries;
} tui_file_list_t;

// The contents of an image for the preview: (kind, image file, unit) to a listing or none.
typedef imgcontents_t *(*tui_preview_func_t)(int kind, const char *name, unsigned int unit);

// The sorted list of the directory ("" is "."), files matching one of the ";"-separated
// shell patterns (none: every file); none when the directory cannot be read.
tui_file_list_t *tui_file_list_read(const char *directory, const char *patterns);
void tui_file_list_free(tui_file_list_t *list);

// The chosen path as a new string, or none after Esc. directory none: the current one.
// With a preview function (imgcontents_read) Space shows an image's contents; a program chosen there goes
// to *program_name (and its 1-based place to *file_index), both cleared at the start.
char *tui_choose_file(const char *title, const char *directory, const char *patterns, const char *default_name,
                      int preview_kind, tui_preview_func_t preview, unsigned int preview_unit, char **program_name,
                      int *file_index);

// The image's contents in a window: a copy of the chosen file's name (17 bytes with the
// terminator, PETSCII as stored) and its 1-based place, or none.
char *tui_show_image_directory(int preview_kind, const char *name, tui_preview_func_t preview, unsigned int preview_unit,
                               int *file_index);

// The font character the browser shows for a PETSCII code: mapping 0 upper case and
// graphics, 1 lower and upper case.
int tui_petscii_to_font(int code, int mapping);

// The directory the selector shows next (ends in "/"), none before the first use.
const char *tui_file_selector_directory(void);
