// Transparent compressed files: every image, tape, snapshot and tune file is opened with
// zfile_open and closed with zfile_close. A gzip file, a bzip2 file or an image inside a
// zip or lha archive is unpacked into a temporary file first and the caller gets a stream
// on that copy; a gzip or bzip2 file opened for writing is packed again when it is closed
// and its copy was changed.
// Gzip goes through zlib; the other formats through the external tools, run with argument
// vectors (never through a shell).
#pragma once

#include <cstdint>
#include <cstdio>

// Compression types of an open entry.
#define ZFILE_TYPE_NONE 0
#define ZFILE_TYPE_GZIP 1
#define ZFILE_TYPE_BZIP2 2
#define ZFILE_TYPE_ARCHIVE 3
#define ZFILE_TYPE_ZIPCODE 4
#define ZFILE_TYPE_LYNX 5
#define ZFILE_TYPE_TZX 6

// Close actions of zfile_request_on_close: 0 nothing, 1 and 2 remove the named file.
#define ZFILE_CLOSE_KEEP 0
#define ZFILE_CLOSE_REMOVE 1
#define ZFILE_CLOSE_REMOVE_REQUESTED 2

// The most a packed file may unpack to: above the largest disk image (a D82 of 1 MB), a
// snapshot with a 16 MB REU, a 4 MB GeoRAM and its drives' images, and the TAP of any
// real cassette. A file that unpacks to more is refused, and the copy made so far goes.
constexpr uint64_t ZFILE_UNPACKED_MAX = uint64_t{64} << 20;

// Opens the log channel "ZFile" and starts an empty list of open entries (zfile_open calls
// it on first use). Result 0.
int zfile_setup(void);
// Frees the list at shutdown; streams still open are neither closed nor packed again, and
// their unpacked copies are removed. Unpacked copies are removed on every other way out
// of the program too (platform_temp_file_guard), except those kept because their changes
// could not be packed back.
void zfile_release(void);

// Opens `name` with the stdio `mode`; modes with 'w' or '+' write, and then the file must
// already exist and be writable. Null on failure (errno EACCES for an archive opened for
// writing).
FILE *zfile_open(const char *name, const char *mode);
// Closes a stream. A stream of a packed file opened for writing is packed back into the
// named file first when its copy was changed (keeping the old file as a backup until that
// succeeded); the temporary copy is removed. Streams not opened by zfile_open are simply
// closed. 0 or -1.
int zfile_close(FILE *stream);
// Sets the close action (and a copy of `text`) of the open entry whose named file is
// `name`; -1 when none is open.
int zfile_request_on_close(const char *name, int action, const char *text);

// Packs the temporary file `src` back into the named file `dest` as `type` (gzip or bzip2
// only); 0 or -1.
int compress(const char *src, const char *dest, int type);

// Reads one sector record of a zipcode file into the 256-byte `buf`: 0 on success; -1
// short header or another track; -2, -3 or 1 a short run-length record; -4 a short filled
// record; -5 a short plain record; -6 a run-length record that does not fit in 256 bytes.
int zfile_zipcode_read_sector(FILE *f, int track, int *sector, uint8_t *buf);
