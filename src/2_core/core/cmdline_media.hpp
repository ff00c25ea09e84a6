// What the command line's attach requests need of the storage layer, the tune loader
// and the character conversion. The attach calls go through a record of entries that the
// layers above fill when they start (each its own entries); an entry not filled belongs
// to a part that is not built: its absent form says so once and fails (-1).
#pragma once

// 1 when a host file of that name exists.
int cmdline_media_file_exists(const char *name);
// ASCII to PETSCII in place.
void cmdline_media_petscii_convert(char *text);
// Starts autostart of an image (file name or null, file index, mode 0 run / 1 load).
int cmdline_media_autostart(const char *image, const char *file, unsigned int index, int mode);
int cmdline_media_attach_disk(int unit, const char *name);
int cmdline_media_attach_tape(const char *name);
// Loads a PSID/RSID tune; 0 or -1.
int cmdline_media_load_psid(const char *name);

typedef struct cmdline_media_recorder_s {
  int (*autostart)(const char *image, const char *file, unsigned int index, int mode);
  int (*attach_disk)(int unit, const char *name);
  int (*attach_tape)(const char *name);
  int (*load_psid)(const char *name);
} cmdline_media_recorder_t;

// The entries in use and their absent form; start-up fills its own, tests replace them
// all with cmdline_media_set_recorder (null puts the absent form back).
extern cmdline_media_recorder_t cmdline_media_entries;
extern const cmdline_media_recorder_t cmdline_media_entries_absent;
void cmdline_media_set_recorder(const cmdline_media_recorder_t *recorder);
