// The file-system device: a host directory standing in for a disk drive on units 8 to
// 11. Files are read and written through the CBM file I/O (plain files or P00
// containers), a tape image (T64 or TAP) is read as its first file, "$" lists the
// directory as a BASIC program, and channel 15 takes DOS-style commands (rename, scratch,
// change, make and remove directories, memory read).
//
// The configured directory is the unit's root: nothing the emulated program sends (file
// names, "cd" arguments, the "/" command, md, rd) reaches outside it. Paths are walked
// one entry at a time from the root's descriptor without following links, and the
// process's current directory is never changed.
#pragma once

#include <cstdint>

struct vdrive_unit_s;
struct cbmdisk_open_request_s;

int fsdevice_resources_register(void);
void fsdevice_resources_release(void);
int fsdevice_options_register(void);
void fsdevice_init(void);
void fsdevice_release(void);

// Enters the device's operations in the unit's serial slot and sets the banner (73): 0,
// or non-zero when the slot refused.
int fsdevice_register_unit(unsigned int unit, const char *name);
// The unit's current directory (the configured one, or where "cd" went inside it).
const char *fsdevice_get_path(unsigned int unit);
void fsdevice_use_directory(const char *directory, unsigned int unit);
void fsdevice_report_error(struct vdrive_unit_s *vdrive, unsigned int code);

// The serial-slot operations (bus statuses).
int fsdevice_read(struct vdrive_unit_s *vdrive, uint8_t *data, unsigned int secondary);
int fsdevice_write(struct vdrive_unit_s *vdrive, uint8_t data, unsigned int secondary);
int fsdevice_open(struct vdrive_unit_s *vdrive, const uint8_t *name, unsigned int length, unsigned int secondary,
                  struct cbmdisk_open_request_s *request);
int fsdevice_close(struct vdrive_unit_s *vdrive, unsigned int secondary);
void fsdevice_flush(struct vdrive_unit_s *vdrive, unsigned int secondary);
