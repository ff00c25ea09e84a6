// ROM sets: saved choices of ROM image files. A ROM set file (".oqr") holds setting
// assignments in configuration-file syntax; a ROM set archive (".oqk") holds several
// named sets, each a block of item lines:
//   name
//   {
//   <tab>KernalName="kernal"
//   }
// A "ROM setting list" is the machine's null-terminated list of the settings that name
// ROM files; a setting of the list belongs to a set file when the integer setting
// "Romset<name>" is not 0.
#pragma once

// Life cycle: the settings RomsetArchiveName, RomsetArchiveActive, RomsetFileName and
// RomsetSourceFile; the log channel "Romset"; release of the settings and the archive.
int romset_resources_register(void);
void romset_setup(void);
void romset_release(void);
// The name the shutdown order uses for romset_release.
void romset_resources_release(void);

// ROM set files.
// Loads a set file found along the system-file path: 0 when every line was accepted, 1
// when a line was invalid (the valid ones are still assigned), -1 when it cannot be read.
int romset_read_file(const char *path);
// Writes the member settings of the list ("oqr" added unless present): 0 or -1.
int romset_write_file(const char *path, const char *const *list);
// The lines romset_write_file writes, each ended by "\r\n", as one new string.
char *romset_list_text(const char *const *list);

// ROM set archives.
// Reads an archive; sets already known by name are refilled, new ones appended. With
// select_first the first set of the file is applied. 0, or -1 (the sets read so far stay).
int romset_archive_read(const char *path, int select_first);
// Writes every set ("oqk" added unless present): 0 or -1.
int romset_archive_write(const char *path);
// Writes one set to `path`: 0, or -1 for an unknown set or a file that cannot be written.
int romset_archive_entry_write(const char *name, const char *path);
// Every set in the archive layout with "\r\n" line ends, as one new string.
char *romset_archive_text(void);
// Assigns the items of a set: 0, or -1 for an unknown set.
int romset_archive_apply(const char *name);
// Stores the current values of every setting of the list as the set `name`. Result 0.
int romset_archive_store(const char *name, const char *const *list);
// Removes a set: 0, or -1 when there is none of that name.
int romset_archive_remove(const char *name);
void romset_archive_empty(void);
int romset_archive_size(void);
// The name of the set at `index`, null outside 0 to size - 1.
const char *romset_archive_name_at(int index);
