// The Commodore GCR codec shared by the G64 image code and the true drives: the 4-to-5
// group code, one sector as it lies on a track, searching a track (a ring of bytes) for a
// sector's header and data, and the record that holds a whole disk's GCR tracks.
// Everything works in place on the caller's buffers and allocates nothing, except the
// image record itself.
#pragma once

#include <cstdint>

// The longest track any operation handles, and the number of track slots of a disk.
#define GCR_MAX_TRACK_SIZE 7928
#define GCR_MAX_TRACKS 70
// One encoded sector: sync, header, gap, sync, data block, gap.
#define GCR_SECTOR_SIZE 360
// The data block before encoding (block ID, 256 data bytes, checksum, two more bytes)
// and after.
#define GCR_DATA_BLOCK_SIZE 260
#define GCR_DATA_BLOCK_GCR_SIZE 325

// The GCR tracks of one disk; slot i holds track i + 1 (whole tracks only).
typedef struct gcr_image_s {
  uint8_t data[GCR_MAX_TRACKS][GCR_MAX_TRACK_SIZE];
  // Speed zone (0 to 3) of every data byte.
  uint8_t speed_zone[GCR_MAX_TRACKS][GCR_MAX_TRACK_SIZE];
  // Bytes of each slot in use; the rest of the slot is not part of the track.
  uint32_t track_size[GCR_MAX_TRACKS];
} gcr_image_t;

// Four bytes to five: each byte's high nibble, then its low nibble; the eight 5-bit codes
// packed most significant bit first.
void gcr_encode_4to5(const uint8_t *source, uint8_t *dest);
// Five bytes to four; a 5-bit value that is no code decodes to nibble 0.
void gcr_decode_5to4(const uint8_t *source, uint8_t *dest);

// Writes one 360-byte sector. `data_block` is the caller's 260-byte block (ID, data,
// checksum, two bytes). Error codes 20 (header block ID 0xFF), 27 (checksum inverted) and
// 29 (first ID byte inverted before the checksum) spoil the header; others leave it intact.
void gcr_encode_sector(const uint8_t *data_block, uint8_t *dest, unsigned int track,
                       unsigned int sector, uint8_t disk_id_1, uint8_t disk_id_2,
                       unsigned int error_code);

// Decodes 65 five-byte groups from `position` on into 260 bytes, wrapping at the end of
// the track.
void gcr_decode_block(uint8_t *dest, const uint8_t *position, const uint8_t *track_start,
                      unsigned int track_length);

// The position right after the first 5 GCR bytes of the header of (track, sector), or null.
// Neither the checksum nor the disk ID is compared.
uint8_t *gcr_find_header(unsigned int track, unsigned int sector, uint8_t *track_start,
                         unsigned int track_length);
// The first byte after the next sync within 500 bytes of `position`, or null.
uint8_t *gcr_find_sync(uint8_t *position, uint8_t *track_start, unsigned int track_length);

// Reads the 256 data bytes of a sector: 0, or -1 when the header, the sync or a data
// block with ID 7 is missing.
int gcr_fetch_sector(uint8_t *track_start, unsigned int track_length, uint8_t *dest,
                     unsigned int track, unsigned int sector);
// Replaces the data block behind a sector's header (ID 7, the data, its checksum, two zero
// bytes); the header, the gaps and the rest of the track stay. 0 or -1.
int gcr_store_sector(uint8_t *track_start, unsigned int track_length, const uint8_t *source,
                     unsigned int track, unsigned int sector);

// A zeroed image record; the drive code allocates one per unit.
gcr_image_t *gcr_alloc_image(void);
void gcr_free_image(gcr_image_t *image);
