// What the file-system device's files share: the units' state and their directories.
#pragma once

#include <cstdint>

#include "storage/cbmdisk.hpp"
#include "storage/fileio.hpp"
#include "storage/hostdir.hpp"

struct vdrive_unit_s;
struct tape_image_handle_s;

#define FSDEVICE_BUFFER_SIZE 512
#define FSDEVICE_LINE_SIZE 32

typedef struct fsdevice_channel_s {
  fileio_handle_t *file;
  hostdir_list_t *listing;
  hostdir_t *listing_dir;
  struct tape_image_handle_s *tape;  // a tape image read as a file (its first file), or null
  int tape_failed;                   // its data could not be decoded
  unsigned int mode;  // 0 write, 1 read, 2 append, 3 directory listing
  uint8_t line[FSDEVICE_LINE_SIZE + 8];
  unsigned int line_left, line_position;  // a listing's line; a tape's two load-address bytes
  int listing_done;
  unsigned int file_type;
  uint8_t lookahead;
  int lookahead_valid;
  int at_end;
  char pattern[CBMDISK_NAME_LENGTH + 1];  // "" lists every entry
} fsdevice_channel_t;

typedef struct fsdevice_unit_s {
  unsigned int error_position, error_length;
  uint8_t error_buffer[FSDEVICE_BUFFER_SIZE];
  unsigned int command_length;
  uint8_t command_buffer[FSDEVICE_BUFFER_SIZE];
  fsdevice_channel_t channels[16];
  unsigned int kept_error;
  // The configured directory, and where "cd" went below it ("" at the root).
  hostdir_t *root;
  char *relative;
  hostdir_t *current;
  char *current_path;
} fsdevice_unit_t;

#define FSDEVICE_MODE_WRITE 0
#define FSDEVICE_MODE_READ 1
#define FSDEVICE_MODE_APPEND 2
#define FSDEVICE_MODE_LISTING 3

// The unit's state (units 8-11), or null.
fsdevice_unit_t *fsdevice_unit(unsigned int unit);
// The unit's current directory, opened on first use; null when it cannot be opened.
hostdir_t *fsdevice_current_dir(unsigned int unit);
// The format bits of the unit's settings for every file operation, and whether new files
// are P00 containers.
unsigned int fsdevice_formats(unsigned int unit);
int fsdevice_save_p00(unsigned int unit);
// Walks `path` (entries separated by '/') from the unit's current directory, never above
// the root: 0 and the new relative path (mem_free), or a DOS error number.
int fsdevice_resolve(unsigned int unit, const char *path, char **relative);
// Makes the relative path the unit's current directory: 0, or a DOS error number.
int fsdevice_change_dir(unsigned int unit, const char *relative);
// Opens the directory a relative path names below the root (links never followed).
hostdir_t *fsdevice_open_relative(unsigned int unit, const char *relative);

// Runs the command collected on channel 15 (fsdevice_command.cpp); the DOS result.
unsigned int fsdevice_command_run(struct vdrive_unit_s *vdrive, const uint8_t *bytes, unsigned int length);
