// CBM DOS helpers: see cbmdisk.hpp.
#include "storage/cbmdisk.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "storage/tape/tap.hpp"

namespace {

// One row of the DOS message table. Only the row that ends the table has a null text, so a lookup
// has to stop on the number 255 before it uses the text.
struct dos_error_t {
  unsigned int number;
  const char *text;
};

// Searched in order; 255 ends the table.
constexpr dos_error_t dos_errors[] = {
    {0, " OK"},
    {1, "FILES SCRATCHED"},
    {2, "SELECTED PARTITION"},
    {3, "UNIMPLEMENTED"},
    {20, "READ ERROR"},
    {21, "READ ERROR"},
    {22, "READ ERROR"},
    {23, "READ ERROR"},
    {24, "READ ERROR"},
    {25, "WRITE ERROR"},
    {26, "WRITE PROTECT ON"},
    {27, "READ ERROR"},
    {28, "WRITE ERROR"},
    {29, "DISK ID MISMATCH"},
    {30, "SYNTAX ERROR"},
    {31, "SYNTAX ERROR"},
    {32, "SYNTAX ERROR"},
    {33, "SYNTAX ERROR"},
    {34, "SYNTAX ERROR"},
    {39, "SYNTAX ERROR"},
    {50, "RECORD NOT RESENT"},
    {51, "OVERFLOW IN RECORD"},
    {52, "FILE TOO LARGE"},
    {60, "WRITE FILE OPEN"},
    {61, "FILE NOT OPEN"},
    {62, "FILE NOT FOUND"},
    {63, "FILE EXISTS"},
    {64, "FILE TYPE MISMATCH"},
    {65, "NO BLOCK"},
    {66, "ILLEGAL TRACK OR SECTOR"},
    {67, "ILLEGAL SYSTEM T OR S"},
    {70, "NO CHANNEL"},
    {72, "DISK FULL"},
    {73, "VIRTUAL DRIVE EMULATION V2.2"},
    {74, "DRIVE NOT READY"},
    {77, "SELECTED PARTITION ILLEGAL"},
    {80, "DIRECTORY NOT EMPTY"},
    {81, "PERMISSION DENIED"},
    {255, nullptr},
};

// Indexed by the file type number, so the order of the names is fixed.
constexpr const char *file_type_names[6] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};


}  // namespace

// Linear search that returns a static string, not to be freed. Asking for 255 itself ends the loop
// at once and gives the unknown text.
const char *cbmdisk_error_text(unsigned int number) {
  for (const dos_error_t *e = dos_errors; e->number != 255; e++)
    if (e->number == number) return e->text;
  return "UNKNOWN ERROR NUMBER";
}

// Null for a type above 5, which the caller has to check before printing.
const char *cbmdisk_file_type_name(unsigned int type) { return type < 6 ? file_type_names[type] : nullptr; }

int cbmdisk_has_wildcards(const char *name, unsigned int length) {
  if (!name) return 0;
  for (unsigned int i = 0; i < length; i++)
    if (name[i] == '*' || name[i] == '?') return 1;
  return 0;
}

// The result is exactly CBMDISK_NAME_LENGTH bytes without a terminating zero, and the caller frees
// it. A longer name is cut, and a null one gives padding only.
uint8_t *cbmdisk_pad_name(const char *name, unsigned int length) {
  uint8_t *padded = static_cast<uint8_t *>(mem_alloc(CBMDISK_NAME_LENGTH));
  std::memset(padded, CBMDISK_NAME_PAD, CBMDISK_NAME_LENGTH);
  if (name) std::memcpy(padded, name, length < CBMDISK_NAME_LENGTH ? length : CBMDISK_NAME_LENGTH);
  return padded;
}

// Both arguments must be padded to the full length, as cbmdisk_pad_name does. "GA*" accepts "GAME"
// at the third byte; "GAME" refuses "GAMES" because its padding meets the S. Wildcards in the name
// itself count as plain characters.
int cbmdisk_match_wildcard(const uint8_t *pattern, const uint8_t *name) {
  for (unsigned int i = 0; i < CBMDISK_NAME_LENGTH; i++) {
    if (pattern[i] == '*') return 1;
    if (pattern[i] != '?' && pattern[i] != name[i]) return 0;
    if (pattern[i] == CBMDISK_NAME_PAD) return 1;
  }
  return 1;
}

// Releases only the parsed name; the request and its full_name stay the caller's. Clearing the
// pointer makes a second call harmless.
void cbmdisk_open_request_free(cbmdisk_open_request_t *request) {
  if (!request) return;
  mem_free(request->name);
  request->name = nullptr;
  request->name_length = 0;
}

// Returns 0 or a DOS error number. The old name is freed first, so request->name must be null or
// allocated on entry. Errors found after the name is copied leave it allocated for the caller to
// free.
int cbmdisk_parse_open_name(cbmdisk_open_request_t *request) {
  cbmdisk_open_request_free(request);
  request->mode = request->secondary == 1 ? CBMDISK_MODE_WRITE : CBMDISK_MODE_READ;
  if (!request->full_name || request->full_name_length == 0) return 34;

  const uint8_t *p = request->full_name;
  const uint8_t *end = p + request->full_name_length;
  // Everything up to the first colon is dropped: "0:GAME,S,W" on secondary 2 gives GAME, SEQ,
  // write. A "$" without a colon leaves an empty name.
  const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(p, ':', request->full_name_length));
  if (colon)
    p = colon + 1;
  else if (*p == '$')
    p = end;

  request->name = static_cast<char *>(mem_calloc(1, static_cast<size_t>(end - p) + 2));
  unsigned int length = 0;
  while (p < end && *p != ',') request->name[length++] = static_cast<char>(*p++);
  request->name_length = length;

  request->file_type = 0;
  // At the top of each turn p stands on a comma; only the first letter after it counts.
  while (p < end) {
    p++;  // the ','
    if (p == end) return 31;
    switch (*p) {
      case 'A':
        request->mode = CBMDISK_MODE_APPEND;
        p++;
        break;
      case 'L':
        request->file_type = CBMDISK_FILE_TYPE_REL;
        if (p + 1 < end && p[1] == ',') {
          // The length byte must be there: a name that ends after "L," has none.
          if (p + 2 >= end || p[2] < 2 || p[2] > 254) return 51;
          request->record_length = p[2];
          // Steps over the length byte too, so a record length of 44, the code of a comma, is not
          // taken for a separator.
          p += 3;
        } else {
          p++;
        }
        break;
      case 'P':
        request->file_type = CBMDISK_FILE_TYPE_PRG;
        p++;
        break;
      case 'S':
        request->file_type = CBMDISK_FILE_TYPE_SEQ;
        p++;
        break;
      case 'U':
        request->file_type = CBMDISK_FILE_TYPE_USR;
        p++;
        break;
      case 'R':
        request->mode = CBMDISK_MODE_READ;
        p++;
        break;
      case 'W':
        request->mode = CBMDISK_MODE_WRITE;
        p++;
        break;
      default:
        if (request->mode == CBMDISK_MODE_APPEND) return 31;
        p++;
        break;
    }
    while (p < end && *p != ',') p++;
  }

  // Secondary addresses 0 and 1 overrule any mode letter in the name.
  if (request->secondary == 0) request->mode = CBMDISK_MODE_READ;
  if (request->secondary == 1) request->mode = CBMDISK_MODE_WRITE;
  if (request->mode == CBMDISK_MODE_WRITE && request->file_type == 0)
    request->file_type = request->secondary <= 1 ? CBMDISK_FILE_TYPE_PRG : CBMDISK_FILE_TYPE_SEQ;
  return 0;
}

int cbmdisk_create_image(const char *name, unsigned int type) {
  // Tape images have their own creator; every other type goes to the disk image code.
  if (type == CBMDISK_IMAGE_TYPE_TAP) return tap_create(name);
  return disk_image_create(name, type);
}

