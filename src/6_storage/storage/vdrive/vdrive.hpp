// The virtual drive: a CBM DOS disk drive emulated at file level. It answers the serial
// bus (open, close, read, write, command channel) by reading and writing the 256-byte
// sectors of an attached disk image, without a drive CPU. One record per unit 8-11; unit
// 100 marks a temporary drive on an image that is not attached (vdrive_internal.hpp).
//
// Everything a program on the computer sends is outside input: track and sector numbers,
// buffer positions, channel numbers and the links of the image itself are checked before
// use, and every chain walk is bounded, so a crafted disk ends with a DOS error instead of
// a hang or an overrun.
#pragma once

#include <cstdint>

#include "storage/diskimage/diskimage.hpp"

struct cbmdisk_open_request_s;

// Format codes.
#define VDRIVE_IMAGE_FORMAT_1541 0
#define VDRIVE_IMAGE_FORMAT_1571 1
#define VDRIVE_IMAGE_FORMAT_1581 2
#define VDRIVE_IMAGE_FORMAT_8050 3
#define VDRIVE_IMAGE_FORMAT_8250 4
#define VDRIVE_IMAGE_FORMAT_2040 5

// Channel modes.
#define VDRIVE_MODE_FREE 0
#define VDRIVE_MODE_DIRECTORY 1
#define VDRIVE_MODE_SEQUENTIAL 2
#define VDRIVE_MODE_BUFFER 3
#define VDRIVE_MODE_RELATIVE 4
#define VDRIVE_MODE_COMMAND 5

#define VDRIVE_BAM_SIZE 1280
#define VDRIVE_LISTING_SIZE 10240
#define VDRIVE_TEMPORARY_UNIT 100

typedef struct vdrive_channel_s {
  unsigned int mode;
  unsigned int readmode;
  uint8_t *buffer;
  uint8_t *slot;
  unsigned int bufptr;
  unsigned int track, sector;
  unsigned int length;
  unsigned int record;
  uint8_t *side_sector;
  uint8_t *side_sector_track, *side_sector_sector;
  uint8_t *super_side_sector;
  uint8_t super_side_sector_track, super_side_sector_sector;
  uint8_t *buffer_next;
  unsigned int track_next, sector_next;
  unsigned int record_max;
  unsigned int record_next;
  uint8_t flags;
  uint8_t super_side_sector_needsupdate;
  uint8_t *side_sector_needsupdate;
  uint8_t dir_track, dir_sector, dir_slot;
  // Blocks followed on this channel: a chain longer than the disk is a loop.
  unsigned int blocks_followed;
  // Relative files: side sectors in use and room for them (a multiple of 6), data blocks
  // of the file, and the index of the block in `buffer` (-1 for none).
  unsigned int side_sector_count;
  unsigned int side_sector_room;
  unsigned int data_blocks;
  int current_block;
} vdrive_channel_t;

typedef struct vdrive_unit_s {
  disk_image_handle_t *image;
  unsigned int image_format;
  unsigned int unit;
  unsigned int bam_track, bam_sector;
  unsigned int bam_name_offset;
  unsigned int bam_id_offset;
  unsigned int dir_track, dir_sector;
  unsigned int num_tracks;
  uint8_t bam[VDRIVE_BAM_SIZE];
  vdrive_channel_t buffers[16];
  uint8_t dir_buffer[256];
  int slot_number;
  uint8_t find_pattern[16];
  int find_length;
  unsigned int find_type;
  unsigned int current_dir_track, current_dir_sector;
  unsigned int deleted_files;
  uint8_t mem_buffer[256];
  unsigned int mem_length;
  // The code of the last message on this unit's error channel: only the first error after
  // an OK stays.
  unsigned int last_code;
  // Directory sectors visited by the running search (one bit per block of the image): a
  // link back to one of them ends the chain, as does a sector that cannot be read.
  uint8_t dir_visited[(DISK_IMAGE_ERROR_INFO_SIZE + 7) / 8];
  int dir_chain_broken;
  // The command being collected on channel 15, apart from the message waiting there.
  uint8_t command_buffer[256];
  unsigned int command_length;
} vdrive_unit_t;

// Core (vdrive.cpp).
void vdrive_init(void);
int vdrive_setup_unit(vdrive_unit_t *vdrive, unsigned int unit);
void vdrive_free_buffers(vdrive_unit_t *vdrive);
void vdrive_close_all_channels(vdrive_unit_t *vdrive);
int vdrive_attach_disk(disk_image_handle_t *image, unsigned int unit, vdrive_unit_t *vdrive);
void vdrive_detach_disk(disk_image_handle_t *image, unsigned int unit, vdrive_unit_t *vdrive);
void vdrive_set_geometry(vdrive_unit_t *vdrive);
int vdrive_sectors_in_track(unsigned int format, unsigned int track);
int vdrive_disk_half(unsigned int format);
void vdrive_set_last_sector(unsigned int track, unsigned int sector, const uint8_t *data);
void vdrive_get_last_sector(unsigned int *track, unsigned int *sector, const uint8_t **data);
// The blocks of the attached disk (1 without one): the bound of every chain walk.
unsigned int vdrive_total_blocks(const vdrive_unit_t *vdrive);
// Sector access through the image layer: 0, or a DOS error number (74 when the layer has
// none; 66 outside the geometry).
int vdrive_read_sector(vdrive_unit_t *vdrive, uint8_t *buf, unsigned int track, unsigned int sector);
int vdrive_write_sector(vdrive_unit_t *vdrive, const uint8_t *buf, unsigned int track, unsigned int sector);
// 1 when track and sector lie on the disk.
int vdrive_sector_valid(const vdrive_unit_t *vdrive, unsigned int track, unsigned int sector);
int vdrive_read_only(const vdrive_unit_t *vdrive);

// What the drive needs of the true drive emulation: its DOS ROMs for the memory-read
// command and writing back the GCR data before an image is opened twice. The absent form
// says once that no drive ROM is there; a ROM byte then fails (-1).
typedef struct vdrive_drive_services_s {
  int (*rom_byte)(unsigned int drive_type, uint16_t address, uint8_t *value);
  void (*write_back)(void);
} vdrive_drive_services_t;
void vdrive_set_drive_services(const vdrive_drive_services_t *services);
const vdrive_drive_services_t *vdrive_drive_services(void);

// BAM (vdrive_bam.cpp).
int vdrive_bam_load(vdrive_unit_t *vdrive);
int vdrive_bam_save(vdrive_unit_t *vdrive);
int vdrive_bam_allocate_sector(unsigned int format, uint8_t *bam, unsigned int track, unsigned int sector);
int vdrive_bam_free_sector(unsigned int format, uint8_t *bam, unsigned int track, unsigned int sector);
// 1 when the sector is free in the BAM, 0 when used, -1 when the BAM has no bit for it.
int vdrive_bam_is_sector_free(unsigned int format, const uint8_t *bam, unsigned int track, unsigned int sector);
int vdrive_bam_alloc_first_free(vdrive_unit_t *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector);
int vdrive_bam_alloc_next_free(vdrive_unit_t *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector);
int vdrive_bam_allocate_chain(vdrive_unit_t *vdrive, unsigned int track, unsigned int sector);
void vdrive_bam_clear_all(unsigned int format, uint8_t *bam);
void vdrive_bam_create_empty(vdrive_unit_t *vdrive, const char *name, const uint8_t *id);
int vdrive_bam_free_blocks(vdrive_unit_t *vdrive);

// Directory (vdrive_dir.cpp).
void vdrive_dir_find_first_slot(vdrive_unit_t *vdrive, const char *name, int length, unsigned int type);
uint8_t *vdrive_dir_find_next_slot(vdrive_unit_t *vdrive);
void vdrive_dir_create_slot(vdrive_channel_t *channel, const char *name, int length, unsigned int type);
// 0, 62 when the entry is not found again, or 25 when the directory sector could not be
// written.
int vdrive_dir_remove_slot(vdrive_unit_t *vdrive, const uint8_t *entry);
void vdrive_dir_free_chain(vdrive_unit_t *vdrive, unsigned int track, unsigned int sector);
int vdrive_dir_create_listing(vdrive_unit_t *vdrive, const char *pattern, int length, unsigned int type,
                              uint8_t *buffer);
int vdrive_dir_write_entry(vdrive_unit_t *vdrive, vdrive_channel_t *channel);

// Serial-bus entry points (vdrive_iec.cpp); each returns a bus status: 0, 0x40 end of
// data, 2 error, 0x80 device not present.
int vdrive_iec_open_channel(vdrive_unit_t *vdrive, const uint8_t *name, unsigned int length,
                            unsigned int secondary, struct cbmdisk_open_request_s *request);
int vdrive_iec_close_channel(vdrive_unit_t *vdrive, unsigned int secondary);
int vdrive_iec_read_byte(vdrive_unit_t *vdrive, uint8_t *data, unsigned int secondary);
int vdrive_iec_write_byte(vdrive_unit_t *vdrive, uint8_t data, unsigned int secondary);
void vdrive_iec_flush_channel(vdrive_unit_t *vdrive, unsigned int secondary);
void vdrive_iec_listen(vdrive_unit_t *vdrive, unsigned int secondary);
// Enters the six operations in the unit's serial slot: 0, or -1.
int vdrive_iec_register_unit(unsigned int unit, const char *name);

// DOS commands and the error channel (vdrive_command.cpp).
void vdrive_command_error(vdrive_unit_t *vdrive, unsigned int code, unsigned int track, unsigned int sector);
int vdrive_command_run(vdrive_unit_t *vdrive, const uint8_t *bytes, unsigned int length);
int vdrive_command_read_drive_memory(vdrive_unit_t *vdrive, uint16_t address, unsigned int count);
int vdrive_command_format(vdrive_unit_t *vdrive, const char *name);
int vdrive_command_validate(vdrive_unit_t *vdrive);

// Relative files (vdrive_rel.cpp).
int vdrive_rel_open(vdrive_unit_t *vdrive, unsigned int secondary, struct cbmdisk_open_request_s *request,
                    const uint8_t *entry);
int vdrive_rel_read(vdrive_unit_t *vdrive, uint8_t *data, unsigned int secondary);
int vdrive_rel_write(vdrive_unit_t *vdrive, uint8_t data, unsigned int secondary);
int vdrive_rel_position(vdrive_unit_t *vdrive, unsigned int secondary, unsigned int record_low,
                        unsigned int record_high, unsigned int position);
void vdrive_rel_listen(vdrive_unit_t *vdrive, unsigned int secondary);
int vdrive_rel_close(vdrive_unit_t *vdrive, unsigned int secondary);
