// Drives a virtual drive on a formatted D64 with arbitrary bus traffic: opens with any
// name, byte reads and writes, closes, listens and channel-15 commands (the DOS command
// parser), on a disk whose header, first directory sector and first file sectors may hold
// arbitrary bytes too. Every operation must end: no hang, overrun or crash.
//
// Input: byte 0 bit 0 set: the next 1024 bytes replace sectors 18/0, 18/1, 17/0 and 17/1.
// Then records of [operation, secondary address, length, bytes].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/lib.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "fuzz_work_dir.hpp"

namespace {

// One image file serves every input: a formatted disk is built once and kept in memory, then
// written back whole before each input, so neither patched sectors nor the drive's own writes
// carry over. The input's records then act on a freshly attached unit 8. Setup runs from image to
// unit to attachment, and teardown detaches the disk before closing and freeing the image.
const std::string &image_path() {
  static const std::string path = okra_fuzz::work_dir("vdrive") + "/image.d64";
  return path;
}

// The formatted disk with two files, made once.
const std::vector<uint8_t> &pristine() {
  // The static initialiser runs once per process, and its two library init calls come before any
  // image or drive is made, here or in the fuzz entry.
  static std::vector<uint8_t> bytes = [] {
    disk_image_init();
    vdrive_init();
    if (disk_image_create(image_path().c_str(), DISK_IMAGE_TYPE_D64) != 0) abort();
    disk_image_handle_t *image = disk_image_alloc();
    disk_image_media_new(image);
    disk_image_media_set_name(image, mem_strdup(image_path().c_str()));
    if (disk_image_open_media(image) != 0) abort();
    vdrive_unit_t *v = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
    vdrive_setup_unit(v, 8);
    vdrive_attach_disk(image, 8, v);
    const char format[] = "N:FUZZ,FZ";
    // The length leaves out the terminating zero, which is not part of the DOS command.
    vdrive_command_run(v, reinterpret_cast<const uint8_t *>(format), sizeof format - 1);
    const char *names[] = {"PROG", "DATA,S,W"};
    for (unsigned int i = 0; i < 2; i++) {
      vdrive_iec_open_channel(v, reinterpret_cast<const uint8_t *>(names[i]),
                              static_cast<unsigned int>(std::strlen(names[i])), i + 1, nullptr);
      // At 254 data bytes a sector, 600 bytes take three sectors (254 + 254 + 92), so each file
      // has a chain of links to follow.
      for (int b = 0; b < 600; b++) vdrive_iec_write_byte(v, static_cast<uint8_t>(b * 3), i + 1);
      vdrive_iec_close_channel(v, i + 1);
    }
    vdrive_detach_disk(image, 8, v);
    disk_image_close_media(image);
    disk_image_media_delete(image);
    disk_image_free(image);
    vdrive_free_buffers(v);
    mem_free(v);
    FILE *f = fopen(image_path().c_str(), "rb");
    // A 35-track D64 without error bytes holds 683 sectors of 256 bytes, which is 174848; a
    // shorter file aborts.
    std::vector<uint8_t> d(174848);
    if (!f || fread(d.data(), 1, d.size(), f) != d.size()) abort();
    fclose(f);
    return d;
  }();
  return bytes;
}

// Tracks count from 1 and sectors from 0. For 18/0, the 17 tracks before it have 21 sectors each,
// so the offset is 357 * 256 = 91392; 18/1 follows at 91648.
size_t offset_of(unsigned int track, unsigned int sector) {
  size_t blocks = 0;
  for (unsigned int t = 1; t < track; t++) blocks += disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
  return 256 * (blocks + sector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> disk = pristine();
  size_t at = 0;
  // An input with bit 0 set but fewer than 1025 bytes leaves the disk as formatted, and its
  // records start at byte 1.
  if (size > 0 && (data[0] & 1) && size >= 1025) {
    const unsigned int where[4][2] = {{18, 0}, {18, 1}, {17, 0}, {17, 1}};
    for (unsigned int i = 0; i < 4; i++) std::memcpy(&disk[offset_of(where[i][0], where[i][1])], data + 1 + 256 * i, 256);
    at = 1025;
  } else if (size > 0) {
    at = 1;
  }
  FILE *f = fopen(image_path().c_str(), "wb");
  if (!f) return 0;
  fwrite(disk.data(), 1, disk.size(), f);
  fclose(f);

  disk_image_handle_t *image = disk_image_alloc();
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(image_path().c_str()));
  if (disk_image_open_media(image) != 0) abort();
  vdrive_unit_t *v = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
  vdrive_setup_unit(v, 8);
  vdrive_attach_disk(image, 8, v);

  unsigned int steps = 0;
  // A record needs its three header bytes; the cap of 64 records bounds the work a long input can
  // ask for.
  while (at + 3 <= size && steps++ < 64) {
    // Secondary addresses run from 0 to 17, so two values lie beyond command channel 15.
    unsigned int op = data[at] % 7, sa = data[at + 1] % 18, len = data[at + 2];
    at += 3;
    // A length past the end of the input is cut to what is left, so the last record may be short
    // or empty.
    if (len > size - at) len = static_cast<unsigned int>(size - at);
    const uint8_t *bytes = data + at;
    at += len;
    uint8_t b;
    switch (op) {
      case 0:
        vdrive_iec_open_channel(v, bytes, len, sa, nullptr);
        break;
      case 1:
        // Up to four reads per length byte, plus one so that a zero length still reads; the first
        // nonzero status ends the loop.
        for (unsigned int i = 0; i < 4u * len + 1; i++)
          if (vdrive_iec_read_byte(v, &b, sa) != 0) break;
        break;
      case 2:
        for (unsigned int i = 0; i < len; i++) vdrive_iec_write_byte(v, bytes[i], sa);
        break;
      case 3:
        vdrive_iec_close_channel(v, sa);
        break;
      case 4:
        vdrive_iec_listen(v, sa);
        break;
      case 5:
        vdrive_command_run(v, bytes, len);
        break;
      default:
        // Here the command reaches channel 15 byte by byte and the flush ends it, unlike the
        // direct call above.
        for (unsigned int i = 0; i < len; i++) vdrive_iec_write_byte(v, bytes[i], 15);
        vdrive_iec_flush_channel(v, 15);
        break;
    }
  }

  vdrive_detach_disk(image, 8, v);
  disk_image_close_media(image);
  disk_image_media_delete(image);
  disk_image_free(image);
  vdrive_free_buffers(v);
  mem_free(v);
  return 0;
}
