// File and string utilities shared by every subsystem: heap strings, trimmed text lines,
// whole-file loads and saves, path splitting, extensions and fixed byte order.
// Every returned `char *` is a new heap string (mem_free it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Strings.

// Joins the strings up to the terminating null: the first and at most 127 more.
char *concat_strings(const char *first, ...) __attribute__((sentinel));
// *str becomes its old value followed by text; the old value is freed.
void append_string(char **str, const char *text);
// The same, then text is freed too.
void append_string_free(char **str, char *text);
// Null text frees *str and leaves it null. A text equal to the current value gives -1
// and changes nothing; otherwise *str becomes a copy of text. 0 or -1.
int replace_string(char **str, const char *text);
// Every non-overlapping occurrence of pattern, searched from the left, replaced. An
// empty pattern replaces nothing; null for no text.
char *substitute_string(const char *text, const char *pattern, const char *replacement);
// Removes leading and trailing space characters in place.
void trim_spaces(char *str);
// -1 for a missing or empty string, else 0.
int test_empty_text(const char *str);
// Signed number in base 2 to 36: a sign and blanks after it allowed. *end (when not
// null) gets the first character after the digits. 0, or -1 for no number, a bad base
// or a value beyond the range of long.
int parse_long_base(const char *text, char **end, int base, long *value);
// The position after the first newline, or text itself when there is none.
const char *next_line_start(const char *text);
// The start of the line before the one holding pos (see the buffer's text viewer).
const char *previous_line_start(const char *start, const char *pos);

// Buffers and files.

// Writes every byte to the descriptor, retried across signals; false at the first failure.
bool write_all(int fd, const uint8_t *data, size_t size);

// Appends size bytes: when they do not fit, the capacity becomes (length + size) rounded
// down to a multiple of 4096, plus 4096. A null buffer starts a new one.
uint8_t *append_to_buffer(uint8_t *buffer, size_t *length, size_t *capacity, const void *data,
                          size_t size);
// At most size - 1 characters up to and including a newline; CR and LF at the end go,
// then spaces (not tabs) at both ends. The length, or -1 at end of file.
int read_trimmed_line(char *buf, int size, FILE *f);
// The length of an open file (the position is kept); -1 when it cannot be told.
long stream_length(FILE *f);

// load_file flags.
#define LOAD_FILE_SKIP_ADDRESS 1  // a length of 4n + 2 or 4n + 3 starts with a 2-byte address
#define LOAD_FILE_REPEAT 2        // a shorter file is accepted and repeated to fill the size

// Reads a whole file into buffer: without LOAD_FILE_REPEAT its length (less a skipped
// address) must equal size. 0, or -1 for no name, a file that cannot be read (missing,
// a directory, empty, too long, short read).
int load_file(const char *name, void *buffer, size_t size, int flags = 0);
// Creates (or empties) the file and writes the data; 0, or -1 for an empty name, a
// failed creation or a short write.
int save_file(const char *name, const void *data, size_t size);
// A whole file replaced without ever leaving it half written: the bytes go to a new file
// beside the target, which takes the target's place only once it is complete. A symbolic
// link is followed to the file it names, so the link stays and its target gets the data;
// the new file keeps the old one's permission bits (a new target gets 0666 less the
// umask). A target that is not a regular file (a device) is written in place.
typedef struct file_replace_s {
  char *target;  // the file that will hold the data (links followed)
  char *path;    // where the data is written until the commit: the temporary file, or the target
  int fd;        // open for writing on `path`; -1 once closed
} file_replace_t;
// Creates the temporary file: 0, or -1 (errno set) with nothing created.
int file_replace_begin(file_replace_t *r, const char *name);
// Flushes and closes the file (unless the caller closed fd and set it to -1) and puts it
// in the target's place: 0, or -1 with the temporary file removed and the target as it
// was. Frees the record's strings either way.
int file_replace_commit(file_replace_t *r);
// Drops the temporary file; the target stays as it was.
void file_replace_abort(file_replace_t *r);
// Replaces a whole file with the data as above: 0, or -1 with the old file unchanged.
int save_file_replacing(const char *name, const void *data, size_t size);
// 1 when the file is a file that can be opened for binary reading, else 0.
int file_is_present(const char *name);
// 0 when the file can be read, or else can be created (it is removed again); else -1.
// An existing file is never emptied by the test.
int test_file_creatable(const char *name);
// Splits at the last "/" or "\": *dir gets the text before it (null without a
// separator), *file the text after it (the whole path without one). Both null for a
// missing path; either out pointer may be null.
void split_path(const char *path, char **dir, char **file);
// 32-bit little-endian values, byte_count / 4 of them. 0 or -1.
int le32_array_read(FILE *f, uint32_t *values, size_t byte_count);
int le32_array_write(FILE *f, const uint32_t *values, size_t byte_count);

// Byte order.
void le32_store(uint8_t *out, uint32_t value);
uint32_t le32_load(const uint8_t *in);
void be32_store(uint8_t *out, uint32_t value);
void le16_store(uint8_t *out, uint16_t value);
uint16_t le16_load(const uint8_t *in);
void be16_store(uint8_t *out, uint16_t value);

// Extensions.

// *name grows by "." and ext unless it already ends in ext (any case) and is longer
// than ext plus one character. Nothing happens for a missing name or extension.
void add_extension_in_place(char **name, const char *ext);
// A copy of name with add_extension_in_place applied; null for no name.
char *with_extension(const char *name, const char *ext);
// The text after the last ".", or null without one (or without a name).
const char *extension_of(const char *name);
