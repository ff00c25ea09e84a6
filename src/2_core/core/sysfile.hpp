// System-file locator: ROM images, keymaps, palettes and the like are searched along the
// ";"-separated path of the setting "Directory" ("$$" standing for the default path
// below the program directory), and ROM images of a fixed size are loaded by its rules.
#pragma once

#include <cstdint>
#include <cstdio>

// Keeps the platform's default path for the machine. Result 0.
int systemfile_setup(const char *machine_name);

int systemfile_resources_register(void);
int systemfile_options_register(void);

// Setter of "Directory": "$$" is replaced by the default path and every relative element
// is fixed against the current directory now. Result 0.
int systemfile_set_path(const char *value, void *param);
// The expanded search path (null before "Directory" is first assigned).
const char *systemfile_search_path(void);

// Opens a system file found along the search path with `mode`; *full_path (when asked
// for) receives the path found, a new string, or null. Null when not found.
FILE *systemfile_open(const char *name, char **full_path, const char *mode);
// 0 when the file is found and can be opened for reading (*full_path set), else -1.
int systemfile_locate(const char *name, char **full_path);

// Loads a ROM image of min..max bytes into buffer (max bytes long): a file of max + 2
// bytes loses its first two bytes (a load address), a longer one its end, a shorter one
// lands at the end of the buffer. Bytes loaded, or -1.
int systemfile_load_rom(const char *name, uint8_t *buffer, int min_size, int max_size);

// Shutdown: the search paths, then the "Directory" value.
void systemfile_release(void);
void systemfile_resources_release(void);
