// File-system device: settings, units and their directories, the serial-slot operations
// and the directory listing.
#include "storage/fsdevice/fsdevice.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/charset.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice_internal.hpp"
#include "storage/tape/tapeimage.hpp"
#include "storage/vdrive/vdrive.hpp"

namespace {

// Each per-unit array below is indexed by unit - FIRST_UNIT, so unit 8 uses slot 0 and unit 11
// slot 3. A unit number has to pass unit_ok before it is turned into an index.
constexpr unsigned int FIRST_UNIT = 8, UNITS = 4;
constexpr int STATUS_ERROR = 2;

// The runtime state of each unit: channels, open directories, and command and status buffers. A
// slot is null before fsdevice_init and after fsdevice_release, so code that takes one from
// fsdevice_unit checks for null.
fsdevice_unit_t *units[UNITS];
// Owned heap strings. They belong to the settings and not to the units: fsdevice_release leaves
// them alone and fsdevice_resources_release frees them.
char *dir_setting[UNITS];
int convert_p00[UNITS] = {1, 1, 1, 1};
int save_p00[UNITS] = {1, 1, 1, 0};
int hide_cbm_files[UNITS];

bool unit_ok(unsigned int unit) { return unit >= FIRST_UNIT && unit < FIRST_UNIT + UNITS; }
// The unit number itself travels in the void pointer that the settings and option tables hand back
// to their callbacks. It is never a real address; param_unit reverses the cast.
void *unit_param(unsigned int unit) { return reinterpret_cast<void *>(static_cast<uintptr_t>(unit)); }
unsigned int param_unit(void *param) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(param)); }

// Drops both directory handles, the "cd" position and the cached path. Nothing is reopened here:
// root_of and fsdevice_current_dir open again on their next use, which is how a changed setting
// takes effect.
void forget_dirs(fsdevice_unit_t *u) {
  if (u == nullptr) return;
  // Both handles are closed because they are separate objects: fsdevice_open_relative starts from
  // a duplicate of the root, so current never shares the root's handle, even when it names the
  // same directory.
  hostdir_close(u->root);
  hostdir_close(u->current);
  u->root = u->current = nullptr;
  mem_free(u->relative);
  u->relative = nullptr;
  mem_free(u->current_path);
  u->current_path = nullptr;
}

int set_dir(const char *value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit)) return -1;
  char *&setting = dir_setting[unit - FIRST_UNIT];
  mem_free(setting);
  setting = mem_strdup(value ? value : "");
  // A new root: "cd" starts again from it.
  forget_dirs(units[unit - FIRST_UNIT]);
  return 0;
}

int set_convert_p00(int value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit)) return -1;
  convert_p00[unit - FIRST_UNIT] = value;
  return 0;
}

int set_save_p00(int value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit)) return -1;
  save_p00[unit - FIRST_UNIT] = value;
  return 0;
}

int set_hide_cbm_files(int value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit)) return -1;
  // Hiding the raw files is refused while P00 conversion is off, since with both settings
  // fsdevice_formats would return no format at all.
  if (value && !convert_p00[unit - FIRST_UNIT]) return -1;
  hide_cbm_files[unit - FIRST_UNIT] = value;
  return 0;
}

// The default "." is the working directory of the process; root_of falls back to the same one when
// the setting is empty.
#define FS_STRING_RESOURCE(n) \
  {"FSDevice" #n "Dir", ".", RESOURCE_EVENT_NONE, nullptr, &dir_setting[n - 8], set_dir, unit_param(n)}

const resource_string_row_t string_resources[] = {
    FS_STRING_RESOURCE(8),
    FS_STRING_RESOURCE(9),
    FS_STRING_RESOURCE(10),
    FS_STRING_RESOURCE(11),
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// Only the default of SaveP00 differs between the units, so it is a parameter: units 8 to 10 start
// with 1, unit 11 with 0. The values agree with the initialisers of the arrays above.
#define FS_INT_RESOURCES(n, save)                                                                                   \
  {"FSDevice" #n "ConvertP00", 1, RESOURCE_EVENT_NONE, 0, &convert_p00[n - 8], set_convert_p00, unit_param(n)},  \
  {"FSDevice" #n "SaveP00", save, RESOURCE_EVENT_NONE, 0, &save_p00[n - 8], set_save_p00, unit_param(n)},        \
  {"FSDevice" #n "HideCBMFiles", 0, RESOURCE_EVENT_NONE, 0, &hide_cbm_files[n - 8], set_hide_cbm_files,          \
   unit_param(n)}

const resource_int_row_t int_resources[] = {
    FS_INT_RESOURCES(8, 1),
    FS_INT_RESOURCES(9, 1),
    FS_INT_RESOURCES(10, 1),
    FS_INT_RESOURCES(11, 0),
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// Appends a slash to the argument, so "-fs8 games" sets FSDevice8Dir to "games/". It goes through
// the resource and not straight to dir_setting, so that set_dir also drops the directories already
// open.
int option_dir(const char *value, void *param) {
  char *dir = mem_sprintf("%s/", value ? value : "");
  const int result = resource_assign_string_fmt("FSDevice%uDir", dir, param_unit(param));
  mem_free(dir);
  return result;
}

#define FS_OPTION(n)                                                                                  \
  {"-fs" #n, CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, option_dir, unit_param(n), nullptr, 0, "<name>", \
   "Use <name> as directory for file system device #" #n}

const cmdline_option_row_t cmdline_options[] = {
    FS_OPTION(8), FS_OPTION(9), FS_OPTION(10), FS_OPTION(11), {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// A null drive gives 0, which unit_ok rejects, so the operations below need only one check: that
// fsdevice_unit returned a unit.
unsigned int unit_of(const vdrive_unit_s *vdrive) { return vdrive ? vdrive->unit : 0; }

fsdevice_channel_t *channel_of(fsdevice_unit_t *u, unsigned int secondary) {
  return secondary < 16 ? &u->channels[secondary] : nullptr;
}

// Releases everything a channel can hold and clears its flags, whichever of file, tape or listing
// is in use. The mode is left as it was, which is why reads and writes test the pointer as well as
// the mode.
void close_channel_state(fsdevice_channel_t *c) {
  fileio_close(c->file);
  c->file = nullptr;
  tape_image_destroy(c->tape);
  c->tape = nullptr;
  c->tape_failed = 0;
  // The listing is closed before the directory it was opened from.
  hostdir_list_close(c->listing);
  c->listing = nullptr;
  hostdir_close(c->listing_dir);
  c->listing_dir = nullptr;
  c->line_left = 0;
  c->listing_done = 0;
  c->lookahead_valid = 0;
  c->at_end = 0;
}

// ---- Listing

// '?' one character, '*' at the end the rest, '*' before a character skips up to it.
bool listing_match(const char *pattern, const char *name) {
  // There is no backtracking: after '*' the match goes on from the first place where the next
  // pattern character occurs. "A*C" matches "ABC", but not "ACBC", because the first C is taken
  // and "BC" is left over.
  while (*pattern) {
    if (*pattern == '*') {
      pattern++;
      if (*pattern == '\0') return true;
      while (*name && *name != *pattern) name++;
      if (*name == '\0') return false;
    } else if (*pattern == '?') {
      if (*name == '\0') return false;
      pattern++;
      name++;
    } else {
      if (*pattern != *name) return false;
      pattern++;
      name++;
    }
  }
  // The whole name must be used up, so the pattern "AB" does not match "ABC".
  return *name == '\0';
}

// Builds the first line of the listing in the channel's line buffer, where fsdevice_read takes it
// byte by byte. The name is padded to 16 characters inside the quotes, giving 32 bytes whatever
// its length.
void put_header_line(fsdevice_channel_t *c, const char *dir_name) {
  uint8_t *l = c->line;
  unsigned int n = 0;
  l[n++] = 0x01;
  l[n++] = 0x04;
  l[n++] = 0x01;
  l[n++] = 0x01;
  l[n++] = 0;
  l[n++] = 0;
  l[n++] = 0x12;
  l[n++] = '"';
  // One byte more than is copied, all zero, so a name cut at 16 characters still ends in a zero
  // for the conversion.
  char name[CBMDISK_NAME_LENGTH + 1] = {};
  std::strncpy(name, dir_name, CBMDISK_NAME_LENGTH);
  petscii_convert_string(name, CONVERT_TO_PETSCII);
  unsigned int k = 0;
  for (; name[k] && k < CBMDISK_NAME_LENGTH; k++) l[n++] = static_cast<uint8_t>(name[k]);
  for (; k < CBMDISK_NAME_LENGTH; k++) l[n++] = ' ';
  l[n++] = '"';
  l[n++] = ' ';
  for (const char *p = "OKRA"; *p; p++) l[n++] = static_cast<uint8_t>(*p);
  l[n++] = ' ';
  l[n++] = 0;
  c->line_left = n;
  c->line_position = 0;
}

// Builds one listing line: block count, quoted name, type and a '<' for an entry that cannot be
// written. Unlike the header, it pads after the closing quote. It copies the name, so the caller
// may free its source afterwards.
void put_entry_line(fsdevice_channel_t *c, const uint8_t *name, unsigned int name_length, size_t blocks_size,
                    bool size_known, bool is_dir, unsigned int type, bool writable) {
  // Rounds up to blocks of 254 bytes: 0 bytes give 0 blocks, 254 give 1, 255 give 2 and 300 give
  // (300 + 253) / 254 = 2. Directories come with size_known false and show 0.
  unsigned long blocks = size_known ? (blocks_size + 253) / 254 : 0;
  // The count is sent as two bytes, low byte first, so larger files are shown as 65535.
  if (blocks > 65535) blocks = 65535;
  uint8_t *l = c->line;
  unsigned int n = 0;
  l[n++] = 0x01;
  l[n++] = 0x01;
  l[n++] = static_cast<uint8_t>(blocks & 0xff);
  l[n++] = static_cast<uint8_t>(blocks >> 8);
  // The number is printed with one to five digits, so shorter ones get more spaces to keep the
  // names in a column: 7 gets three spaces, 42 two, 500 one and 1000 none.
  if (blocks < 10) l[n++] = ' ';
  if (blocks < 100) l[n++] = ' ';
  if (blocks < 1000) l[n++] = ' ';
  l[n++] = '"';
  // Longer host names are cut: the line holds 16 name characters.
  if (name_length > CBMDISK_NAME_LENGTH) name_length = CBMDISK_NAME_LENGTH;
  std::memcpy(l + n, name, name_length);
  n += name_length;
  l[n++] = '"';
  for (unsigned int k = name_length; k < CBMDISK_NAME_LENGTH; k++) l[n++] = ' ';
  if (is_dir) {
    for (const char *p = " DIR"; *p; p++) l[n++] = static_cast<uint8_t>(*p);
  } else {
    // A file of 0 blocks, which means an empty one, is marked with '*' in front of its type.
    l[n++] = blocks == 0 ? '*' : ' ';
    const char *t = cbmdisk_file_type_name(type);
    for (const char *p = t ? t : "???"; *p; p++) l[n++] = static_cast<uint8_t>(*p);
  }
  if (!writable) l[n++] = '<';
  while (n < 31) l[n++] = ' ';
  l[n++] = 0;
  c->line_left = n;
  c->line_position = 0;
}

// Builds the closing line, 32 bytes with a block count fixed at 0. Setting listing_done makes
// fsdevice_read signal the end together with the last byte of this line instead of asking for
// another one.
void put_trailer(fsdevice_channel_t *c) {
  uint8_t *l = c->line;
  unsigned int n = 0;
  l[n++] = 0x01;
  l[n++] = 0x01;
  l[n++] = 0;
  l[n++] = 0;
  for (const char *p = "BLOCKS FREE."; *p; p++) l[n++] = static_cast<uint8_t>(*p);
  for (int k = 0; k < 13; k++) l[n++] = ' ';
  l[n++] = 0;
  l[n++] = 0;
  l[n++] = 0;
  c->line_left = n;
  c->line_position = 0;
  c->listing_done = 1;
}

// The next line of the listing.
void next_listing_line(fsdevice_channel_t *c, unsigned int unit) {
  const unsigned int formats = fsdevice_formats(unit);
  // Goes on until one entry has produced a line, skipping those that cannot be examined, are of no
  // listed kind or do not match. When the directory is used up, the loop falls through to the
  // trailer, so a pattern without matches still gives a complete listing.
  while (const char *entry = hostdir_list_next(c->listing)) {
    size_t size = 0;
    int is_dir = 0, is_regular = 0;
    if (hostdir_stat(c->listing_dir, entry, &size, &is_dir, &is_regular) != 0) continue;
    // Links, pipes and devices are never opened: they could leave the directory, block
    // or do something when opened.
    if (is_dir) {
      char cbm[CBMDISK_NAME_LENGTH + 1] = {};
      std::strncpy(cbm, entry, CBMDISK_NAME_LENGTH);
      petscii_convert_string(cbm, CONVERT_TO_PETSCII);
      if (c->pattern[0] && !listing_match(c->pattern, cbm)) continue;
      put_entry_line(c, reinterpret_cast<const uint8_t *>(cbm), static_cast<unsigned int>(std::strlen(cbm)), 0, false,
                     true, 0, hostdir_writable(c->listing_dir, entry) != 0);
      return;
    }
    if (!is_regular) continue;
    // The file is opened to learn the name and type it is listed with, which may differ from the
    // host name when it is a P00 file. The enabled formats act as a filter here: a file that none
    // of them accepts returns null and is skipped.
    fileio_handle_t *f = fileio_open(entry, c->listing_dir, formats, HOSTFILE_READ | FILEIO_COMMAND_HOST_NAME,
                                     CBMDISK_FILE_TYPE_PRG);
    if (f == nullptr) continue;
    const bool matches = c->pattern[0] == '\0' || listing_match(c->pattern, f->name);
    if (matches)
      put_entry_line(c, reinterpret_cast<const uint8_t *>(f->name), f->length, size, true, false, f->type,
                     hostdir_writable(c->listing_dir, entry) != 0);
    // Closed only after the line is built, because the name comes from the handle, and closed for
    // files that do not match too.
    fileio_close(f);
    if (matches) return;
  }
  put_trailer(c);
}

// Resolves the typed name to a directory, opens it and leaves the header line ready for the first
// read. Returns 0, or STATUS_ERROR with the drive status set; the channel is changed only once
// both directory and list are open.
int open_listing(unsigned int unit, fsdevice_channel_t *c, unsigned int secondary,
                 const cbmdisk_open_request_t *request) {
  if (secondary != 0 || request->mode != CBMDISK_MODE_READ) {
    fsdevice_report_error(attach_vdrive_of_unit(unit), 60);
    return STATUS_ERROR;
  }
  // The typed part after the last '/' is a pattern when it holds wildcards; the rest
  // names the directory to list, below the unit's.
  std::string typed(request->name, request->name_length);
  std::string dir_part, last = typed;
  const size_t slash = typed.rfind('/');
  if (slash != std::string::npos) {
    dir_part = typed.substr(0, slash);
    last = typed.substr(slash + 1);
  }
  std::string pattern;
  // Examples: "SUB/AB*" lists "SUB" with the pattern "AB*"; "AB*" lists the current directory with
  // that pattern; "SUB" has no wildcards, so all of it is the directory and the pattern stays
  // empty, which lets every entry through.
  if (cbmdisk_has_wildcards(last.c_str(), static_cast<unsigned int>(last.size()))) {
    pattern = last;
  } else {
    dir_part = typed;
  }
  char *ascii = mem_strdup(dir_part.c_str());
  petscii_convert_string(ascii, CONVERT_TO_ASCII);
  char *relative = nullptr;
  // An empty directory part resolves to the unit's current directory. The exact failure code is
  // not passed on: whatever goes wrong up to opening the list is reported as 62.
  const int rc = fsdevice_resolve(unit, ascii, &relative);
  mem_free(ascii);
  hostdir_t *dir = rc == 0 ? fsdevice_open_relative(unit, relative) : nullptr;
  mem_free(relative);
  hostdir_list_t *list = dir ? hostdir_list_open(dir) : nullptr;
  if (list == nullptr) {
    hostdir_close(dir);
    fsdevice_report_error(attach_vdrive_of_unit(unit), 62);
    return STATUS_ERROR;
  }
  c->mode = FSDEVICE_MODE_LISTING;
  // From here the channel owns both handles; close_channel_state releases them. The listing has a
  // directory handle of its own, so a later "cd" does not disturb it.
  c->listing = list;
  c->listing_dir = dir;
  c->listing_done = 0;
  std::strncpy(c->pattern, pattern.c_str(), CBMDISK_NAME_LENGTH);
  c->pattern[CBMDISK_NAME_LENGTH] = '\0';
  // The header shows the listed directory's own name.
  std::string shown = dir->path;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  // "/srv/games/" has lost its trailing slash by now and is shown as "games". A plain "/" has
  // nothing after the slash and stays as it is.
  const size_t cut = shown.rfind('/');
  if (cut != std::string::npos && cut + 1 < shown.size()) shown = shown.substr(cut + 1);
  put_header_line(c, shown.c_str());
  return 0;
}

// The next byte of the file or the tape: 1, or 0 at the end (a tape file that cannot be
// decoded marks the channel failed).
int next_byte(fsdevice_channel_t *c, uint8_t *b) {
  if (c->tape == nullptr) return fileio_read(c->file, b, 1) == 1;
  const int n = tape_image_read(c->tape, b, 1);
  // A T64 answers -1 once its file is read; a TAP only when the file cannot be decoded.
  if (n < 0 && c->tape->type == TAPE_TYPE_TAP) c->tape_failed = 1;
  return n == 1;
}

bool read_failed(const fsdevice_channel_t *c) { return c->tape ? c->tape_failed != 0 : fileio_get_status(c->file) != 0; }

// Keeps one byte read ahead so that the end can be signalled together with the last byte and not
// one read later. A file of three bytes answers 0, 0 and then SERIAL_EOF.
void fill_lookahead(fsdevice_channel_t *c) {
  uint8_t b;
  if (next_byte(c, &b)) {
    c->lookahead = b;
    c->lookahead_valid = 1;
    c->at_end = 0;
  } else {
    c->lookahead_valid = 0;
    c->at_end = 1;
  }
}

// A tape image (T64 or TAP) of the directory read as a file: its first file, a program's
// start address as the first two bytes. The image is opened through the directory like
// every other file (one entry, no links, a regular file) and then read through the open
// descriptor's own name, so nothing but that file is reached. 0, or -1 when the name is
// no tape image with a file on it.
int open_tape(fsdevice_channel_t *c, const hostdir_t *dir, const std::string &typed) {
  char *ascii = mem_strdup(typed.c_str());
  petscii_convert_string(ascii, CONVERT_TO_ASCII);
  FILE *f = hostdir_fopen(dir, ascii, HOSTFILE_READ);
  // Only a missing file leads to the search without case; another failure, such as denied access,
  // is final.
  if (f == nullptr && errno == ENOENT) {
    if (char *other = hostdir_find_nocase(dir, ascii)) {
      f = hostdir_fopen(dir, other, HOSTFILE_READ);
      mem_free(other);
    }
  }
  mem_free(ascii);
  if (f == nullptr) return -1;
  tape_image_handle_t *tape = static_cast<tape_image_handle_t *>(mem_calloc(1, sizeof(tape_image_handle_t)));
  tape->name = mem_sprintf("/proc/self/fd/%d", fileno(f));
  tape->read_only = 1;
  // The descriptor must still be open at this point, because the name under /proc/self/fd exists
  // only as long as it is. That is why fclose comes after the open and not before.
  const int opened = tape_image_open(tape);
  std::fclose(f);
  if (opened < 0) {
    // An image that did not open is freed by hand; once it has opened, tape_image_destroy does the
    // releasing.
    mem_free(tape->name);
    mem_free(tape);
    return -1;
  }
  if (tape_image_seek_next(tape, 0) < 0) {
    tape_image_destroy(tape);
    return -1;
  }
  const tape_file_entry_t *entry = tape_image_current_file(tape);
  c->tape = tape;
  c->tape_failed = 0;
  c->line_left = 0;
  c->line_position = 0;
  // The address is placed in the line buffer, which fsdevice_read empties before it turns to the
  // lookahead byte. A start address of 0x0801 is delivered as 0x01, 0x08 and then the file's data.
  if (entry->type == 1 || entry->type == 3) {
    c->line[0] = static_cast<uint8_t>(entry->start_addr & 0xff);
    c->line[1] = static_cast<uint8_t>(entry->start_addr >> 8);
    c->line_left = 2;
  }
  c->mode = FSDEVICE_MODE_READ;
  // Must come before the first read, which relies on at_end even while the address bytes are being
  // delivered.
  fill_lookahead(c);
  return 0;
}

// Opens the file on the channel in the requested mode. Returns 0, or STATUS_ERROR after reporting
// why. The channel's mode is set only after a successful open.
int open_file(unsigned int unit, fsdevice_channel_t *c, const cbmdisk_open_request_t *request, unsigned int secondary) {
  vdrive_unit_s *vdrive = attach_vdrive_of_unit(unit);
  hostdir_t *dir = fsdevice_current_dir(unit);
  if (dir == nullptr) {
    fsdevice_report_error(vdrive, 74);
    return STATUS_ERROR;
  }
  std::string name(request->name, request->name_length);
  const bool wildcards = cbmdisk_has_wildcards(name.c_str(), static_cast<unsigned int>(name.size())) != 0;
  // A file written without a type is a program when it is saved (secondaries 0 and 1) and
  // a sequential file on the other channels, as on the drive.
  unsigned int type = request->file_type;
  if (type == CBMDISK_FILE_TYPE_DEL) type = secondary <= 1 ? CBMDISK_FILE_TYPE_PRG : CBMDISK_FILE_TYPE_SEQ;
  c->file_type = type;
  const unsigned int formats = fsdevice_formats(unit);
  switch (request->mode) {
    case CBMDISK_MODE_WRITE:
    case CBMDISK_MODE_APPEND: {
      if (wildcards) {
        fsdevice_report_error(vdrive, 33);
        return STATUS_ERROR;
      }
      const bool append = request->mode == CBMDISK_MODE_APPEND;
      // Writing picks exactly one format for the new file, from the SaveP00 setting. Appending has
      // to find a file that exists already, so it accepts each format enabled for reading.
      const unsigned int fmt = append ? formats : (fsdevice_save_p00(unit) ? FILEIO_FORMAT_P00 : FILEIO_FORMAT_RAW);
      c->file = fileio_open(name.c_str(), dir, fmt, append ? HOSTFILE_APPEND : HOSTFILE_WRITE, type);
      if (c->file == nullptr) {
        fsdevice_report_error(vdrive, append ? 62 : 63);
        return STATUS_ERROR;
      }
      c->mode = append ? FSDEVICE_MODE_APPEND : FSDEVICE_MODE_WRITE;
      return 0;
    }
    default:
      // A tape image is tried first, and any failure there, including a name that does not exist,
      // falls through to an ordinary open. Only when that fails as well is an error reported.
      if (open_tape(c, dir, name) == 0) return 0;
      c->file = fileio_open(name.c_str(), dir, formats, HOSTFILE_READ, type);
      if (c->file == nullptr) {
        fsdevice_report_error(vdrive, 62);
        return STATUS_ERROR;
      }
      c->mode = FSDEVICE_MODE_READ;
      fill_lookahead(c);
      return 0;
  }
}

}  // namespace

// ---- Shared with the command file

fsdevice_unit_t *fsdevice_unit(unsigned int unit) { return unit_ok(unit) ? units[unit - FIRST_UNIT] : nullptr; }

// Turns two settings into the set of formats for reading: ConvertP00 adds P00 and HideCBMFiles
// removes raw files. With the defaults both are accepted.
unsigned int fsdevice_formats(unsigned int unit) {
  if (!unit_ok(unit)) return FILEIO_FORMAT_RAW;
  unsigned int f = 0;
  if (convert_p00[unit - FIRST_UNIT]) f |= FILEIO_FORMAT_P00;
  if (!hide_cbm_files[unit - FIRST_UNIT]) f |= FILEIO_FORMAT_RAW;
  return f;
}

int fsdevice_save_p00(unsigned int unit) { return unit_ok(unit) ? save_p00[unit - FIRST_UNIT] : 0; }

namespace {

// Opens the unit's root on first use and keeps it. A failed open leaves the field null, so the
// next call tries again. The handle stays the unit's own; callers duplicate it and do not close
// it.
hostdir_t *root_of(unsigned int unit) {
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr) return nullptr;
  if (u->root == nullptr) {
    const char *d = dir_setting[unit - FIRST_UNIT];
    u->root = hostdir_open(d && *d ? d : ".");
  }
  return u->root;
}

// Reads errno, so it has to be called before anything else can change it: permission errors give
// 81, everything else 62.
int errno_code() {
  if (errno == EACCES || errno == EPERM) return 81;
  return 62;
}

}  // namespace

// Walks from the root to the given path one component at a time, with exact names. Returns a new
// handle that the caller must close, or null with errno telling why. It ignores the current
// directory; fsdevice_resolve produces paths that already include it.
hostdir_t *fsdevice_open_relative(unsigned int unit, const char *relative) {
  hostdir_t *dir = hostdir_dup(root_of(unit));
  if (dir == nullptr) return nullptr;
  std::string rel = relative ? relative : "";
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    hostdir_t *sub = hostdir_open_sub(dir, part.c_str());
    if (sub == nullptr) {
      // errno is saved around the close, because callers turn it into a drive error through
      // errno_code.
      const int err = errno;
      hostdir_close(dir);
      errno = err;
      return nullptr;
    }
    // Below the root the path shown is relative to it, so a listing of a subdirectory
    // shows its own name.
    hostdir_close(dir);
    dir = sub;
  }
  return dir;
}

// Turns a typed path into one relative to the root, starting at the current directory, without
// moving there. Returns 0 with a string the caller frees, or 62, 74 or 81 with a null result. From
// "games", the path "../demos" gives "demos", and "../.." gives 62.
int fsdevice_resolve(unsigned int unit, const char *path, char **relative) {
  fsdevice_unit_t *u = fsdevice_unit(unit);
  *relative = nullptr;
  if (u == nullptr || root_of(unit) == nullptr) return 74;
  if (path == nullptr) path = "";
  // An absolute path would leave the root.
  if (path[0] == '/') return 62;
  std::string rel = u->relative ? u->relative : "";
  std::string p = path;
  size_t start = 0;
  // The test is <= so that an empty path runs through once and ends at the break, giving the
  // current directory unchanged. Empty parts are skipped, so "a//b" equals "a/b".
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      if (end == p.size()) break;
      continue;
    }
    if (part == "..") {
      if (rel.empty()) return 62;  // never above the root
      const size_t cut = rel.rfind('/');
      rel = cut == std::string::npos ? "" : rel.substr(0, cut);
    } else {
      // The entry must be a directory reached without a link; its name is matched
      // without case when the exact one is not there.
      hostdir_t *here = fsdevice_open_relative(unit, rel.c_str());
      if (here == nullptr) return errno_code();
      std::string entry = part;
      hostdir_t *sub = hostdir_open_sub(here, entry.c_str());
      if (sub == nullptr && errno == ENOENT) {
        char *other = hostdir_find_nocase(here, part.c_str());
        if (other != nullptr) {
          // The spelling found on disk replaces the typed one in the result, because
          // fsdevice_open_relative later looks for exact names.
          entry = other;
          mem_free(other);
          sub = hostdir_open_sub(here, entry.c_str());
        }
      }
      const int err = errno;
      hostdir_close(here);
      if (sub == nullptr) {
        errno = err;
        return errno_code();
      }
      hostdir_close(sub);
      rel = rel.empty() ? entry : rel + "/" + entry;
    }
    if (end == p.size()) break;
  }
  *relative = mem_strdup(rel.c_str());
  return 0;
}

// Makes an already resolved path the current directory. The new directory is opened before the old
// one is given up, so a failure leaves the unit where it was. The argument must not be the unit's
// own relative string, which is freed before the copy is made.
int fsdevice_change_dir(unsigned int unit, const char *relative) {
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr) return 74;
  hostdir_t *dir = fsdevice_open_relative(unit, relative);
  if (dir == nullptr) return errno_code();
  hostdir_close(u->current);
  u->current = dir;
  mem_free(u->relative);
  u->relative = mem_strdup(relative ? relative : "");
  mem_free(u->current_path);
  // The cached path is out of date now; fsdevice_get_path builds it again when asked.
  u->current_path = nullptr;
  return 0;
}

// The handle belongs to the unit and is opened on demand, at the root if no "cd" has taken place.
// Callers must not close it, and it is valid until the next "cd" or change of the directory
// setting.
hostdir_t *fsdevice_current_dir(unsigned int unit) {
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr) return nullptr;
  if (u->current == nullptr) {
    if (root_of(unit) == nullptr) return nullptr;
    u->current = fsdevice_open_relative(unit, u->relative ? u->relative : "");
  }
  return u->current;
}

// ---- Life cycle and settings

int fsdevice_resources_register(void) {
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

void fsdevice_resources_release(void) {
  for (char *&d : dir_setting) {
    mem_free(d);
    d = nullptr;
  }
}

int fsdevice_options_register(void) { return cmdline_options_add(cmdline_options); }

// Can be called repeatedly: units that exist already are kept with their open channels.
void fsdevice_init(void) {
  for (fsdevice_unit_t *&u : units)
    if (u == nullptr) u = static_cast<fsdevice_unit_t *>(mem_calloc(1, sizeof(fsdevice_unit_t)));
}

void fsdevice_release(void) {
  for (fsdevice_unit_t *&u : units) {
    if (u == nullptr) continue;
    for (fsdevice_channel_t &c : u->channels) close_channel_state(&c);
    forget_dirs(u);
    mem_free(u);
    u = nullptr;
  }
}

// Connects the unit to the serial slot and leaves the start-up message in its status. Returns 0, 1
// for a unit out of range, or the code of the failed attach.
int fsdevice_register_unit(unsigned int unit, const char *name) {
  if (!unit_ok(unit)) return 1;
  if (units[unit - FIRST_UNIT] == nullptr) fsdevice_init();
  const int rc = serial_device_attach(unit, name, fsdevice_read, fsdevice_write, fsdevice_open, fsdevice_close,
                                      fsdevice_flush, nullptr);
  if (rc != 0) return rc;
  vdrive_unit_s *vdrive = attach_vdrive_of_unit(unit);
  if (vdrive != nullptr) vdrive->image_format = 0;
  fsdevice_unit_t *u = units[unit - FIRST_UNIT];
  // Cleared first, because fsdevice_report_error would otherwise drop the start-up message in
  // favour of an error still kept.
  u->kept_error = 0;
  if (vdrive != nullptr) {
    fsdevice_report_error(vdrive, 73);
  }
  return 0;
}

// Returns the setting itself while the unit is at its root, otherwise root and "cd" position
// joined with exactly one slash between them and one at the end: "games" and "rpg" give
// "games/rpg/". The string remains owned here and lasts until the directory changes.
const char *fsdevice_get_path(unsigned int unit) {
  if (!unit_ok(unit)) {
    log_error(LOG_CHANNEL_DEFAULT, "fsdevice_get_path() called with invalid device %d.", static_cast<int>(unit));
    return nullptr;
  }
  fsdevice_unit_t *u = units[unit - FIRST_UNIT];
  const char *root = dir_setting[unit - FIRST_UNIT] ? dir_setting[unit - FIRST_UNIT] : "";
  if (u == nullptr || u->relative == nullptr || *u->relative == '\0') return root;
  if (u->current_path == nullptr) {
    const size_t n = std::strlen(root);
    u->current_path = mem_sprintf("%s%s%s/", root, (n == 0 || root[n - 1] == '/') ? "" : "/", u->relative);
  }
  return u->current_path;
}

void fsdevice_use_directory(const char *directory, unsigned int unit) {
  if (!unit_ok(unit)) {
    log_message(LOG_CHANNEL_DEFAULT, "Invalid unit number %d.", static_cast<int>(unit));
    return;
  }
  resource_assign_string_fmt("FSDevice%uDir", directory, unit);
}

// Builds the text that secondary 15 reads. The first error wins: later non-zero codes are dropped
// until code 0 clears the status, so a general error reported at the end does not hide the exact
// one. The start-up message, 73, does not count as an error to keep.
void fsdevice_report_error(vdrive_unit_s *vdrive, unsigned int code) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr) return;
  if (code != 0 && u->kept_error != 0 && u->kept_error != 73) return;
  u->kept_error = code;
  if (code == 4) {
    // Code 4 carries raw bytes from the drive's memory buffer in place of a text. The length is
    // stored less one, so 0 means 1 byte and 255 means 256.
    const unsigned int n = (vdrive->mem_length & 0xff) + 1;
    std::memcpy(u->error_buffer, vdrive->mem_buffer, n);
    u->error_length = n;
  } else {
    const char *text = code == 73 ? "OKRA FS DRIVER V2.0" : cbmdisk_error_text(code);
    char *msg = mem_sprintf("%02u,%s,00,00\r", code, text);
    const size_t n = std::strlen(msg);
    const size_t keep = n < FSDEVICE_BUFFER_SIZE ? n : FSDEVICE_BUFFER_SIZE;
    std::memcpy(u->error_buffer, msg, keep);
    u->error_length = static_cast<unsigned int>(keep);
    mem_free(msg);
    if (code != 0 && code != 73) log_message(LOG_CHANNEL_DEFAULT, "Fsdevice: ERR = %02u, %s", code, text);
  }
  u->error_position = 0;
}

// ---- Serial-slot operations

int fsdevice_open(vdrive_unit_s *vdrive, const uint8_t *name, unsigned int length, unsigned int secondary,
                  cbmdisk_open_request_s *) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  fsdevice_channel_t *c = u ? channel_of(u, secondary) : nullptr;
  if (c == nullptr) return STATUS_ERROR;
  if (c->file != nullptr || c->listing != nullptr || c->tape != nullptr) return STATUS_ERROR;
  if (secondary == 15) {
    int status = 0;
    // On the command channel the name is itself a command. It is only collected here;
    // fsdevice_flush runs it.
    for (unsigned int i = 0; i < length; i++) status = fsdevice_write(vdrive, name[i], 15);
    return status;
  }
  cbmdisk_open_request_t request = {};
  request.full_name = name;
  request.full_name_length = length;
  request.secondary = secondary;
  if (cbmdisk_parse_open_name(&request) != 0) {
    // The request is freed after a failed parse too.
    cbmdisk_open_request_free(&request);
    fsdevice_report_error(vdrive, 34);
    return STATUS_ERROR;
  }
  int status;
  if (length > 0 && name[0] == '$')
    status = open_listing(unit, c, secondary, &request);
  else
    status = open_file(unit, c, &request, secondary);
  cbmdisk_open_request_free(&request);
  if (status == 0) fsdevice_report_error(vdrive, 0);
  return status;
}

// Closing the command channel clears the status and closes no other channel. For a file, the
// result tells whether an error occurred while it was open; closing a channel with nothing on it
// is an error.
int fsdevice_close(vdrive_unit_s *vdrive, unsigned int secondary) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  fsdevice_channel_t *c = u ? channel_of(u, secondary) : nullptr;
  if (c == nullptr) return STATUS_ERROR;
  if (secondary == 15) {
    fsdevice_report_error(vdrive, 0);
    return 0;
  }
  if (c->mode == FSDEVICE_MODE_LISTING && c->listing != nullptr) {
    close_channel_state(c);
    c->mode = FSDEVICE_MODE_READ;
    return 0;
  }
  if (c->tape != nullptr) {
    close_channel_state(c);
    return 0;
  }
  if (c->file == nullptr) {
    close_channel_state(c);
    return STATUS_ERROR;
  }
  // The status must be fetched before close_channel_state, which closes the file it belongs to.
  const bool write_failed = fileio_get_status(c->file) != 0;
  close_channel_state(c);
  return write_failed ? STATUS_ERROR : 0;
}

// Delivers one byte: 0 when more follow, SERIAL_EOF together with the last one, STATUS_ERROR when
// the channel cannot be read.
int fsdevice_read(vdrive_unit_s *vdrive, uint8_t *data, unsigned int secondary) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr || secondary > 15) return STATUS_ERROR;
  if (secondary == 15) {
    if (u->error_length == 0) fsdevice_report_error(vdrive, 0);
    *data = u->error_buffer[u->error_position++];
    if (u->error_position >= u->error_length) {
      // Reading the message to its end resets the status, so an error is seen once and the next
      // read starts on the message for code 0. It also moves error_position back to 0.
      fsdevice_report_error(vdrive, 0);
      return SERIAL_EOF;
    }
    return 0;
  }
  fsdevice_channel_t *c = &u->channels[secondary];
  if (c->mode == FSDEVICE_MODE_LISTING && c->listing != nullptr) {
    // A new line is fetched only when the previous one is used up, so the directory is read at the
    // pace of the reader.
    if (c->line_left == 0) {
      if (c->listing_done) {
        *data = 199;
        return SERIAL_EOF;
      }
      next_listing_line(c, unit);
    }
    *data = c->line[c->line_position++];
    c->line_left--;
    return (c->line_left == 0 && c->listing_done) ? SERIAL_EOF : 0;
  }
  if (c->mode == FSDEVICE_MODE_READ && (c->file != nullptr || c->tape != nullptr)) {
    // In read mode only a tape program's start address is in the line buffer. If no data follows
    // it, the second address byte already carries the end signal.
    if (c->line_left > 0) {
      *data = c->line[c->line_position++];
      c->line_left--;
      return (c->line_left == 0 && c->at_end) ? SERIAL_EOF : 0;
    }
    // Reached by a first read of an empty file and by reads past the end.
    if (c->at_end) {
      *data = 199;
      fill_lookahead(c);
      if (read_failed(c)) return STATUS_ERROR;
      return c->lookahead_valid ? 0 : SERIAL_EOF;
    }
    *data = c->lookahead;
    fill_lookahead(c);
    if (read_failed(c)) return STATUS_ERROR;
    return c->at_end ? SERIAL_EOF : 0;
  }
  return STATUS_ERROR;
}

int fsdevice_write(vdrive_unit_s *vdrive, uint8_t data, unsigned int secondary) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr || secondary > 15) return STATUS_ERROR;
  if (secondary == 15) {
    // The command is collected until fsdevice_flush runs it. A byte that no longer fits is refused
    // with error 32, and what was collected before stays in the buffer.
    if (u->command_length < FSDEVICE_BUFFER_SIZE - 1) {
      u->command_buffer[u->command_length++] = data;
      return 0;
    }
    fsdevice_report_error(vdrive, 32);
    return STATUS_ERROR;
  }
  fsdevice_channel_t *c = &u->channels[secondary];
  if ((c->mode == FSDEVICE_MODE_WRITE || c->mode == FSDEVICE_MODE_APPEND) && c->file != nullptr)
    return fileio_write(c->file, &data, 1) == 1 ? 0 : STATUS_ERROR;
  return STATUS_ERROR;
}

// Runs the collected command and turns its result into the drive status. With nothing collected it
// does nothing, so the status text is kept for reading.
void fsdevice_flush(vdrive_unit_s *vdrive, unsigned int secondary) {
  const unsigned int unit = unit_of(vdrive);
  fsdevice_unit_t *u = fsdevice_unit(unit);
  if (u == nullptr || secondary != 15 || u->command_length == 0) return;
  uint8_t command[FSDEVICE_BUFFER_SIZE];
  const unsigned int n = u->command_length;
  std::memcpy(command, u->command_buffer, n);
  // The command is copied and the buffer emptied before it runs, so bytes that arrive afterwards
  // start a new command whatever the result is.
  u->command_length = 0;
  const unsigned int result = fsdevice_command_run(vdrive, command, n);
  fsdevice_report_error(vdrive, result);
}
