// What the CBM DOS speakers (virtual drive, file-system device, image lister, P00 files)
// share: the DOS error texts, file type names, 16-byte file names padded with 0xA0 and
// their wildcards, the parser of the name given to OPEN, and the creator of empty images.
#pragma once

#include <cstdint>

// File types of an OPEN request and of a directory entry's low three bits.
#define CBMDISK_FILE_TYPE_DEL 0  // in a request: none given
#define CBMDISK_FILE_TYPE_SEQ 1
#define CBMDISK_FILE_TYPE_PRG 2
#define CBMDISK_FILE_TYPE_USR 3
#define CBMDISK_FILE_TYPE_REL 4
#define CBMDISK_FILE_TYPE_CBM 5

// Modes of an OPEN request.
#define CBMDISK_MODE_READ 0
#define CBMDISK_MODE_WRITE 1
#define CBMDISK_MODE_APPEND 2

// The image type that asks cbmdisk_create_image for an empty TAP image.
#define CBMDISK_IMAGE_TYPE_TAP 1531

// The shifted space that fills up a CBM file name, and the name's length.
#define CBMDISK_NAME_PAD 0xA0
#define CBMDISK_NAME_LENGTH 16

// One OPEN request.
typedef struct cbmdisk_open_request_s {
  const uint8_t *full_name;      // as sent by the computer (given)
  unsigned int full_name_length;  // (given)
  char *name;                    // parsed, zero-terminated, owned (made by the parser)
  unsigned int secondary;        // secondary address (given)
  unsigned int name_length;      // of the parsed name
  unsigned int mode;             // CBMDISK_MODE_...
  unsigned int file_type;        // CBMDISK_FILE_TYPE_..., 0 when none was given
  unsigned int record_length;    // of a relative file: the caller's default, or from ",L,"
} cbmdisk_open_request_t;

// The text of a DOS error number ("UNKNOWN ERROR NUMBER" for numbers not in the table).
const char *cbmdisk_error_text(unsigned int number);
// "DEL", "SEQ", "PRG", "USR", "REL", "CBM" for 0 to 5; null above.
const char *cbmdisk_file_type_name(unsigned int type);
// 1 when one of the first `length` bytes is '*' or '?'.
int cbmdisk_has_wildcards(const char *name, unsigned int length);
// A new 16-byte CBM name (free with mem_free): the first min(length, 16) bytes, the rest
// 0xA0.
uint8_t *cbmdisk_pad_name(const char *name, unsigned int length);
// 1 when the 16-byte name matches the 16-byte pattern ('*' the rest, '?' any byte).
int cbmdisk_match_wildcard(const uint8_t *pattern, const uint8_t *name);
// Fills name, name_length, mode, file_type and record_length from the full name and the
// secondary address: 0, or a DOS error number (34 no name, 31 a bad option, 51 a bad
// record length). The name is freed by cbmdisk_open_request_free.
int cbmdisk_parse_open_name(cbmdisk_open_request_t *request);
void cbmdisk_open_request_free(cbmdisk_open_request_t *request);

// Creates an empty image file: CBMDISK_IMAGE_TYPE_TAP through the TAP format, every
// other type through disk_image_create. 0 or -1.
int cbmdisk_create_image(const char *name, unsigned int type);

