// Configuration file: one "[machine]" section per machine, "name=value" items. Only
// this machine's section is read and rewritten; other sections are kept as they are.
#pragma once

#include <cstdio>

// 0 ok, -1 cannot open, -2 at least one invalid line, -3 no section for the machine.
// A null path reads the default settings file.
int config_file_read(const char *path);

// 0 ok; -3 old file unreadable, -4 cannot create, -5 old backup not removable,
// -6 file or backup not writable, -7 backup not made. The old file is kept as the
// backup ("BAK"); the file itself is replaced only once the new one is complete.
// A null path writes the default save file.
int config_file_write(const char *path);

// 1 when the line is this machine's section header, else 0.
int config_line_is_section(const char *line);

// Reads one line of a section: 1 item assigned or empty line, 0 end of section or
// file, -1 invalid line, -2 unknown resource.
int config_item_read(FILE *f);

// The item line of a registered record (index in registration order), or null.
char *config_item_text(int index, const char *line_end);
void config_item_write(FILE *f, int index);
