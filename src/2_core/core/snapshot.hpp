// Snapshot files: a header naming the machine, then named and versioned modules, one per
// component, each written and read with the typed helpers below.
//
// File layout (little-endian): 19-byte magic "OKRA Snapshot File" + 0x1A, major, minor,
// 16-byte machine name (NUL padded); modules from offset 37 to the end of the file.
// Module layout: 16-byte name (NUL padded), major, minor, dword size including this
// 22-byte header, then the component's data.
//
// Writing goes to a temporary file beside the target; snapshot_file_close renames it
// over the target only when every write succeeded, so a failed save never destroys the
// previous file. A writer that gives up for its own reasons calls snapshot_file_discard.
// Reading goes through zfile_open, so gzip-compressed or packed snapshots load as well.
// Every get helper is bounded by its module: it fails (-1) rather than read past the end.
#pragma once

#include <cstdint>
#include <cstdio>

#define SNAPSHOT_MAGIC_LEN 19
#define SNAPSHOT_MACHINE_NAME_LEN 16
#define SNAPSHOT_MODULE_NAME_LEN 16
#define SNAPSHOT_HEADER_SIZE 37
#define SNAPSHOT_MODULE_HEADER_SIZE 22

typedef struct snapshot_file_s snapshot_file_t;
typedef struct snapshot_module_handle_s snapshot_module_handle_t;

// File life cycle.
// Creates `path` for writing (through a temporary file, see above) with the version and
// the machine name; null when the header cannot be written.
snapshot_file_t *snapshot_file_create(const char *path, uint8_t major, uint8_t minor,
                                      const char *machine_name);
// Opens `path` for reading and checks the magic and the machine name; the file's version
// is stored in *major and *minor for the caller to judge. Null on any mismatch or short
// read ("SNAPSHOT: Wrong machine type." is logged for a different machine).
snapshot_file_t *snapshot_file_open(const char *path, uint8_t *major, uint8_t *minor,
                                    const char *machine_name);
// Closes the file. A written file replaces the target only when no write failed; -1
// otherwise (the target then keeps its previous contents).
int snapshot_file_close(snapshot_file_t *file);
// Abandons a file being written: the temporary file is removed and the target stays as
// it was. For a file opened for reading it is the same as snapshot_file_close. Result 0.
int snapshot_file_discard(snapshot_file_t *file);

// Modules.
// Writes a module header at the current end and starts its size at 22; null on failure.
snapshot_module_handle_t *snapshot_module_new(snapshot_file_t *file, const char *name,
                                              uint8_t major, uint8_t minor);
// Searches from the first module for `name` (exact match of up to 16 characters); on
// success stores the module's version and leaves the stream at its data. Null when the
// module is missing or the file is damaged there. Duplicate names: the first one wins.
snapshot_module_handle_t *snapshot_module_find(snapshot_file_t *file, const char *name,
                                               uint8_t *major, uint8_t *minor);
// Write mode: stores the final size in the header. Both modes: positions the stream at the
// module's end and frees the handle (also when the result is -1).
int snapshot_module_finish(snapshot_module_handle_t *module);
// Read mode: how many of the module's bytes are still to be read (0 outside the module);
// for readers whose layout follows from the module's length. Write mode: 0.
unsigned int snapshot_module_bytes_left(snapshot_module_handle_t *m);

// Module put helpers: 0 or -1; the module's size grows only by what was written.
int snapshot_module_put_byte(snapshot_module_handle_t *m, uint8_t value);
int snapshot_module_put_word(snapshot_module_handle_t *m, uint16_t value);
int snapshot_module_put_dword(snapshot_module_handle_t *m, uint32_t value);
int snapshot_module_put_bytes(snapshot_module_handle_t *m, const uint8_t *values, unsigned int count);
int snapshot_module_put_words(snapshot_module_handle_t *m, const uint16_t *values, unsigned int count);
int snapshot_module_put_dwords(snapshot_module_handle_t *m, const uint32_t *values, unsigned int count);
// The text up to its NUL, then `pad` until `length` bytes were written (cut at length).
int snapshot_module_put_padded(snapshot_module_handle_t *m, const char *text, uint8_t pad,
                               unsigned int length);
// A word with the length including the NUL (0 for a null string), then the bytes.
int snapshot_module_put_string(snapshot_module_handle_t *m, const char *text);

// Module get helpers: 0 or -1. Nothing is read (and the stream does not move) when the
// value would reach past the module's end.
int snapshot_module_get_byte(snapshot_module_handle_t *m, uint8_t *value);
int snapshot_module_get_word(snapshot_module_handle_t *m, uint16_t *value);
int snapshot_module_get_dword(snapshot_module_handle_t *m, uint32_t *value);
int snapshot_module_get_bytes(snapshot_module_handle_t *m, uint8_t *values, unsigned int count);
int snapshot_module_get_words(snapshot_module_handle_t *m, uint16_t *values, unsigned int count);
int snapshot_module_get_dwords(snapshot_module_handle_t *m, uint32_t *values, unsigned int count);
// *text (mem_alloc'd or null) is freed first; a missing string leaves it null, else it
// receives a new NUL-terminated copy. -1 (and *text null) when the string is longer than
// what is left of the module or the read is short.
int snapshot_module_get_string(snapshot_module_handle_t *m, char **text);
// The value widened without sign into the caller's variable.
int snapshot_module_get_byte_to_int(snapshot_module_handle_t *m, int *value);
int snapshot_module_get_word_to_int(snapshot_module_handle_t *m, int *value);
int snapshot_module_get_dword_to_int(snapshot_module_handle_t *m, int *value);
int snapshot_module_get_dword_to_uint(snapshot_module_handle_t *m, unsigned int *value);
int snapshot_module_get_dword_to_long(snapshot_module_handle_t *m, long *value);

// The same encodings on a bare stream (no module bound): 0 or -1, except
// snapshot_file_put_string, which gives the number of bytes written or -1.
int snapshot_file_put_byte(FILE *f, uint8_t value);
int snapshot_file_put_word(FILE *f, uint16_t value);
int snapshot_file_put_dword(FILE *f, uint32_t value);
int snapshot_file_put_bytes(FILE *f, const uint8_t *values, unsigned int count);
int snapshot_file_put_words(FILE *f, const uint16_t *values, unsigned int count);
int snapshot_file_put_dwords(FILE *f, const uint32_t *values, unsigned int count);
int snapshot_file_put_padded(FILE *f, const char *text, uint8_t pad, unsigned int length);
int snapshot_file_put_string(FILE *f, const char *text);
int snapshot_file_get_bytes(FILE *f, uint8_t *values, unsigned int count);
int snapshot_file_get_string(FILE *f, char **text);

// Called when a snapshot has been opened for reading: reading it takes host time the
// frame pacing must not count (the application points it at the pacing's suspension).
extern void (*snapshot_read_opened)(void);
