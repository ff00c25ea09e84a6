// CBM files among host files, for the file-system device and autostart: a CBM file lives
// on the host as a plain file named after it, or in a P00 container whose header keeps
// the full CBM name. The front end tries both forms; the plain-file layer and the P00
// layer below it do one each. Every file is reached through a host directory's
// descriptor (hostdir.hpp), so no CBM name leaves the directory it is looked up in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/hostfile.hpp"
#include "storage/hostdir.hpp"

// Format selection bits and the handle's format.
#define FILEIO_FORMAT_RAW 1
#define FILEIO_FORMAT_P00 2

// Commands: the low four bits are the open kind (HOSTFILE_READ, _WRITE, _APPEND,
// _APPEND_READ); with this bit the name is a host file name rather than a CBM name.
#define FILEIO_COMMAND_HOST_NAME 0x10
#define FILEIO_COMMAND_MASK 0x0f

// Results of fileio_rename and fileio_scratch.
#define FILEIO_FILE_OK 0
#define FILEIO_FILE_FAILED 1
#define FILEIO_FILE_EXISTS 2
#define FILEIO_FILE_PERMISSION 3
#define FILEIO_FILE_SCRATCHED 4

typedef struct fileio_handle_s {
  char *name;          // CBM name, PETSCII, zero-terminated
  unsigned int length;
  unsigned int type;   // CBMDISK_FILE_TYPE_...
  unsigned int format; // FILEIO_FORMAT_...
  hostfile_t *fd;
} fileio_handle_t;

// `dir` null: with the host-name bit the name's own directory (the name is the user's),
// else the current directory.
fileio_handle_t *fileio_open(const char *name, const hostdir_t *dir, unsigned int formats, unsigned int command,
                             unsigned int type);
void fileio_close(fileio_handle_t *handle);
size_t fileio_read(fileio_handle_t *handle, uint8_t *buf, size_t length);
size_t fileio_write(fileio_handle_t *handle, const uint8_t *buf, size_t length);
int fileio_get_status(fileio_handle_t *handle);
int fileio_rename(const char *old_name, const char *new_name, const hostdir_t *dir, unsigned int formats);
int fileio_scratch(const char *name, const hostdir_t *dir, unsigned int formats);

// An open stream of the directory as the handle's host file (shared by both layers).
hostfile_t *fileio_wrap_stream(FILE *f, const hostdir_t *dir, const char *name);

// Plain host files.
char *fileio_plain_find(const char *pattern, const hostdir_t *dir);
fileio_handle_t *fileio_plain_open(const char *name, const hostdir_t *dir, unsigned int command, unsigned int type);
void fileio_plain_close(fileio_handle_t *handle);
int fileio_plain_rename(const char *old_name, const char *new_name, const hostdir_t *dir);
int fileio_plain_scratch(const char *name, const hostdir_t *dir);

// P00 containers: "C64File" and a zero byte, the 16-byte CBM name filled up with zeros
// and a zero byte, the record length, then the file's bytes.
#define P00_HEADER_SIZE 26
#define P00_NAME_SIZE 17

fileio_handle_t *p00_open(const char *name, const hostdir_t *dir, unsigned int command, unsigned int type);
void p00_close(fileio_handle_t *handle);
int p00_rename(const char *old_name, const char *new_name, const hostdir_t *dir);
int p00_scratch(const char *name, const hostdir_t *dir);
char *p00_find(const char *name, const hostdir_t *dir);
int p00_read_header(hostfile_t *file, uint8_t *name, unsigned int *record_length);
int p00_write_header(hostfile_t *file, const uint8_t *name, unsigned int record_length);
// Type 0-4 from a host name ".[DSPUR]nn" in either case, or -1 for any other name.
int p00_type_of_name(const char *name);
// The base name (at most 8 characters) of a CBM name, as a new string.
char *p00_name_from_cbm(const char *name, unsigned int length);
void p00_name_reduce(char *name, unsigned int length);
char *p00_file_name(const char *name, unsigned int type);
// A host name for a new container that no entry of the directory has yet, or null.
char *p00_new_file_name(const char *name, const hostdir_t *dir, unsigned int type);
