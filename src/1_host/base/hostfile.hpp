// Thin, uniform access to the host file system: file-system calls with the system's own
// access modes and error kinds (hostfs), and the open-file record of the storage
// devices (hostfile).
#pragma once

#include <cstddef>
#include <cstdio>

// Access modes (combinable); 0 tests only that the file exists.
#define HOSTFS_ACCESS_READ 4
#define HOSTFS_ACCESS_WRITE 2
#define HOSTFS_ACCESS_EXECUTE 1

// Error kinds of hostfs_errno_is.
#define HOSTFS_ERROR_NOT_PERMITTED 0
#define HOSTFS_ERROR_EXISTS 1
#define HOSTFS_ERROR_ACCESS_DENIED 2
#define HOSTFS_ERROR_NO_SUCH_FILE 3
#define HOSTFS_ERROR_RANGE 4

// Longest path the system builds.
inline constexpr size_t hostfs_max_path = 512;

// 0 when every requested access is allowed, else -1.
int hostfs_access(const char *path, int mode);
// The host functions' results: 0 or -1.
int hostfs_chdir(const char *path);
int hostfs_getcwd(char *buf, size_t size);
int hostfs_mkdir(const char *path, int mode);
int hostfs_remove(const char *path);
int hostfs_rename(const char *old_path, const char *new_path);
// 1 for a terminal, else 0.
int hostfs_isatty(int fd);
// 1 when the host's last error is of that kind, else 0 (also for unknown kinds).
int hostfs_errno_is(int kind);
// 0, or -1 when the file cannot be examined; either out pointer may be null.
int hostfs_stat(const char *path, size_t *size, int *is_dir);
// The current directory as a new string, null on failure (any length works).
char *hostfs_current_dir(void);

// Directory listing.
typedef struct hostfs_dir_s hostfs_dir_t;
hostfs_dir_t *hostfs_opendir(const char *path);
// The next entry's name (valid until the next call), null at the end.
const char *hostfs_readdir(hostfs_dir_t *dir);
void hostfs_closedir(hostfs_dir_t *dir);

// fopen for the system's own files. Reading needs a regular file; a directory, pipe or
// socket is refused with null at once, where the host would open a directory or block
// on a pipe. For writing, pipes and sockets are refused the same way.
FILE *hostfs_fopen(const char *path, const char *mode);
// Why an open failed, for a message: the host's text, or "not a regular file" for a
// pipe, socket or device that hostfs_fopen refused.
const char *hostfs_error_text(int err);

// An open host file.
typedef struct hostfile_s {
  FILE *stream;
  char *name;  // file name part of the path opened
  char *dir;   // directory part, null when the path had none
  void *extra; // always null
} hostfile_t;

// Open kinds of hostfile_open.
#define HOSTFILE_READ 0         // "rb"
#define HOSTFILE_WRITE 1        // "wb": created or emptied
#define HOSTFILE_APPEND 2       // "ab": created, or written at its end; never emptied
#define HOSTFILE_APPEND_READ 3  // "a+b"

// Opens dir "/" name, or name alone without a directory. Null for an unknown kind or a
// failed open.
hostfile_t *hostfile_open(const char *name, const char *dir, int kind);
// Null is ignored.
void hostfile_close(hostfile_t *file);
// The number of bytes moved.
size_t hostfile_read(hostfile_t *file, void *buf, size_t size);
size_t hostfile_write(hostfile_t *file, const void *buf, size_t size);
// Position from the start: 0 or -1.
int hostfile_seek(hostfile_t *file, long offset);
long hostfile_tell(hostfile_t *file);

// Status codes of hostfile_rename and hostfile_remove.
#define HOSTFILE_STATUS_OK 0
#define HOSTFILE_STATUS_FAILED 1
#define HOSTFILE_STATUS_NO_PERMISSION 3
#define HOSTFILE_STATUS_REMOVED 4

// Both names joined with the directory: 0 done, 3 not permitted, else 1.
int hostfile_rename(const char *old_name, const char *new_name, const char *dir);
// 4 removed, 1 failure.
int hostfile_remove(const char *name, const char *dir);
