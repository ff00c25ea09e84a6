// Host directories a storage device may use, opened once and then reached only through
// their descriptor: every file, listing, rename and removal names one entry of the
// directory (no "/", not "." or ".."), symbolic links are never followed, and only
// regular files are opened. So a name from the emulated program cannot leave the
// directory, and the process's current directory is never needed or changed.
#pragma once

#include <cstddef>
#include <cstdio>

typedef struct hostdir_s {
  int fd;
  char *path;  // for messages and listings: as opened, or the parent's path and the name
} hostdir_t;

// A directory by path (the path itself is the user's: links in it are followed). Null
// when it cannot be opened.
hostdir_t *hostdir_open(const char *path);
// The entry `name` of `dir`, when it is a directory and not a link. Null (errno set)
// otherwise.
hostdir_t *hostdir_open_sub(const hostdir_t *dir, const char *name);
hostdir_t *hostdir_dup(const hostdir_t *dir);
void hostdir_close(hostdir_t *dir);

// 1 when the name is one entry of a directory: not empty, no '/', not "." or "..".
int hostdir_name_ok(const char *name);

// Open modes: the HOSTFILE_* kinds, plus this bit for a write that must create a new file
// (an existing one is left alone and the open fails).
#define HOSTDIR_CREATE_NEW 0x100
// Opens a regular file of the directory (a link, directory, pipe or device is refused).
// Read opens never create; append never empties. Null with errno set on failure.
FILE *hostdir_fopen(const hostdir_t *dir, const char *name, int kind);
// 0 with the entry's facts (any out pointer may be null), -1 when there is none. Links
// are not followed: a link is neither a directory nor a regular file.
int hostdir_stat(const hostdir_t *dir, const char *name, size_t *size, int *is_dir, int *is_regular);
// 1 when the entry exists (link or not).
int hostdir_exists(const hostdir_t *dir, const char *name);
// 1 when the entry may be written.
int hostdir_writable(const hostdir_t *dir, const char *name);
// HOSTFILE_STATUS_OK, _NO_PERMISSION or _FAILED; an existing new name is never replaced
// (errno EEXIST then).
int hostdir_rename(const hostdir_t *dir, const char *old_name, const char *new_name);
// HOSTFILE_STATUS_REMOVED or _FAILED; directories are not removed this way.
int hostdir_remove(const hostdir_t *dir, const char *name);
// 0 or -1 with errno set.
int hostdir_mkdir(const hostdir_t *dir, const char *name, int mode);
int hostdir_rmdir(const hostdir_t *dir, const char *name);

// Entry names of the directory, "." and ".." left out.
typedef struct hostdir_list_s hostdir_list_t;
hostdir_list_t *hostdir_list_open(const hostdir_t *dir);
const char *hostdir_list_next(hostdir_list_t *list);
void hostdir_list_close(hostdir_list_t *list);
// The first entry whose name equals `name` ignoring ASCII case, as a new string; null for
// none.
char *hostdir_find_nocase(const hostdir_t *dir, const char *name);
