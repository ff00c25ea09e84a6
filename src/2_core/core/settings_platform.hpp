// What the settings registry, the configuration file and the option parser need of
// the platform layer: console output, default file names, the backup name, the help
// printer. Kept in one place so the registry can move onto the platform's own calls.
#pragma once

#include "core/cmdline.hpp"

// printf-style output to standard output (start-up and parser messages).
void settings_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// New strings (free with mem_free).
char *settings_default_file_name(void);
char *settings_default_save_file_name(void);
// Same directory and base name with the extension "BAK" (an existing one replaced).
char *settings_backup_file_name(const char *name);

// Prints the option list in the help layout.
void settings_print_cmdline_help(int count, const cmdline_option_row_t *rows);
