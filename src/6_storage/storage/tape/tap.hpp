// TAP tape images: a 20-byte header, then the length of every pulse on the tape. The
// datasette plays and records the pulses; this reader also decodes the CBM ROM loader's
// encoding and one turbo encoding into file headers and file data, for the tape image
// layer's file list.
//
// File layout (little-endian): 0 magic "C64-TAPE-RAW" or "C16-TAPE-RAW" (12 bytes),
// 12 version (0, 1 or 2), 13 system (2 = C16), 14 reserved (2), 16 data size (4, rewritten
// on close after a recording), 20 pulse data. A non-zero byte b is a pulse of b * 8
// cycles; a zero byte is an overflow in version 0 and, in versions 1 and 2, followed by
// the pulse's length in cycles as 24 bits. In version 2 every record is a half-wave.
#pragma once

#include <cstdint>
#include <cstdio>

#include "storage/tape/tape_entry.hpp"

constexpr int TAP_HEADER_SIZE = 20;
constexpr int TAP_DATA_OFFSET = 20;
constexpr int TAP_MAGIC_LEN = 12;
constexpr uint8_t TAP_SYSTEM_C16 = 2;

// Deck modes kept in the image for the datasette.
constexpr int DATASETTE_MODE_STOP = 0;
constexpr int DATASETTE_MODE_PLAY = 1;
constexpr int DATASETTE_MODE_FORWARD = 2;
constexpr int DATASETTE_MODE_REWIND = 3;
constexpr int DATASETTE_MODE_RECORD = 4;

// The largest counter position and tape length, in units of 8 cycles (some 290 minutes):
// both are 32-bit signed fields here and in snapshots.
constexpr int32_t TAP_TAPE_LENGTH_MAX = INT32_MAX;

typedef struct tap_image_s {
  char *file_name;
  FILE *fd;
  int32_t data_size;  // bytes of pulse data; grows while the datasette records
  uint8_t version;
  uint8_t system;
  uint8_t magic[TAP_MAGIC_LEN];
  int32_t current_file;     // -1: none
  int32_t tape_position;    // byte offset into the pulse data: the current file's leader, and the deck's head
  int32_t read_offset;      // into the decoded data
  int32_t decoded_length;   // with no decoded data held, non-zero marks the current file undecodable
  uint8_t *decoded;
  int32_t data_offset;      // always TAP_DATA_OFFSET
  tape_file_entry_t *entry; // the current file's header
  // Kept for the datasette and saved in snapshots.
  int32_t counter_position;  // pulses passed, in units of 8 cycles
  int32_t tape_length;       // the same unit
  int32_t counter;           // 0 to 999
  int32_t mode;              // DATASETTE_MODE_*
  int32_t read_only;
  int32_t changed;           // the data size is rewritten on close
} tap_image_t;

// Start-up hook of the format; nothing to do.
void tap_init(void);

// The six CBM pulse window bounds in cycles (short, medium, long; lowest, highest each),
// taken in units of 8 cycles.
void tap_set_pulse_windows(const uint32_t bounds[6]);

// Opens an image; *read_only in: asked for, out: 1 when the file could only be read.
// Null, with nothing logged, for a missing or unreadable file, a short header, a wrong
// magic, or 2 data bytes or fewer.
tap_image_t *tap_open(const char *name, int *read_only);
// Writes the data size back when the image changed, closes the stream and frees the
// record: 0, or -1 when the stream could not be closed.
int tap_close(tap_image_t *tap);
// A new empty image file of 24 bytes (version 1, data size 4, four zero bytes): 0 or -1.
int tap_create(const char *name);

int tap_rewind(tap_image_t *tap);
// The next file after the current one (with wrap: the first after the last): 0 or -1.
int tap_seek_to_next_file(tap_image_t *tap, int wrap);
const tape_file_entry_t *tap_current_entry(const tap_image_t *tap);
// Decodes the current file into memory: 0, or negative (the file is then undecodable).
int tap_read_current_file(tap_image_t *tap);
// Up to `size` bytes of the current file's data (the next file when none is current,
// decoded on first use): the number copied, 0 at its end, -1 when it cannot be decoded.
int tap_read(tap_image_t *tap, uint8_t *buf, int size);

// Appends the recording of one gap between two write-line edges, in cycles, at the tape
// position (see the writing rule in tap.cpp): the number of bytes written (0 for a gap
// below 8 cycles) or -1.
int tap_write_gap(tap_image_t *tap, uint32_t gap);
