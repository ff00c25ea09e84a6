// GCR codec over a whole 35-track disk, as a true drive does when an image is attached
// (every sector encoded into its track) and when it writes a disk back (every sector
// found and decoded). Bytes are the disk's 174848 data bytes; items are whole disks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "storage/diskimage/diskimage.hpp"
#include "storage/gcr.hpp"

namespace {

// Encodes and decodes a full set of sectors in memory, with no drive or file involved. A fixed
// pseudo-random disk is turned into GCR tracks by encode_disk, and decode_disk looks up each
// sector by track and number and writes it into a second disk. Both walk tracks and sectors in the
// same order with a running block number, which is what lets the two disks be compared byte for
// byte.
constexpr unsigned int disk_tracks = 35;
constexpr unsigned int zone_track_size[4] = {6250, 6666, 7142, 7692};
constexpr int64_t disk_bytes = 683 * 256;

struct disk_t {
  uint8_t data[683][256];
};

// Built once, on the first call, from a fixed seed, so each run codes the same bytes. The first is
// 0x41: 1103515245 + 12345 = 1103527590, whose top eight bits are 65.
const disk_t &sample_disk() {
  static disk_t d = [] {
    disk_t d;
    uint32_t x = 1;
    for (auto &sector : d.data)
      for (auto &b : sector) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return d;
  }();
  return d;
}

void encode_disk(const disk_t &d, gcr_image_t *gcr) {
  unsigned int block = 0;
  uint8_t data_block[GCR_DATA_BLOCK_SIZE];
  for (unsigned int t = 1; t <= disk_tracks; t++) {
    uint8_t *track = gcr->data[t - 1];
    unsigned int length = zone_track_size[disk_image_zone_of_track_1541(t - 1)];
    gcr->track_size[t - 1] = length;
    std::memset(track, 0x55, length);
    unsigned int sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
    for (unsigned int s = 0; s < sectors; s++, block++) {
      // The block is a 0x07 marker, 256 data bytes, their XOR as checksum at 257 and two zero
      // bytes.
      data_block[0] = 0x07;
      std::memcpy(data_block + 1, d.data[block], 256);
      uint8_t sum = 0;
      for (unsigned int i = 0; i < 256; i++) sum ^= d.data[block][i];
      data_block[257] = sum;
      data_block[258] = data_block[259] = 0;
      gcr_encode_sector(data_block, track + s * GCR_SECTOR_SIZE, t, s, 'A', 'B', 0);
    }
  }
}

int decode_disk(gcr_image_t *gcr, disk_t *out) {
  unsigned int block = 0;
  int failures = 0;
  for (unsigned int t = 1; t <= disk_tracks; t++) {
    unsigned int sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
    // The block number advances even when a sector fails, so later sectors still land in their own
    // places.
    for (unsigned int s = 0; s < sectors; s++, block++)
      failures += gcr_fetch_sector(gcr->data[t - 1], gcr->track_size[t - 1], out->data[block], t, s) != 0;
  }
  return failures;
}

void BM_GcrEncodeDisk(benchmark::State &state) {
  gcr_image_t *gcr = gcr_alloc_image();
  const disk_t &d = sample_disk();
  for (auto _ : state) {
    encode_disk(d, gcr);
    benchmark::DoNotOptimize(gcr->data[34][0]);
  }
  state.SetBytesProcessed(state.iterations() * disk_bytes);
  state.SetItemsProcessed(state.iterations());
  gcr_free_image(gcr);
}
BENCHMARK(BM_GcrEncodeDisk);

void BM_GcrDecodeDisk(benchmark::State &state) {
  gcr_image_t *gcr = gcr_alloc_image();
  // Encoded once before the loop, so only decoding is timed.
  encode_disk(sample_disk(), gcr);
  static disk_t out;
  for (auto _ : state) {
    int failures = decode_disk(gcr, &out);
    if (failures) state.SkipWithError("sector not found");
    benchmark::DoNotOptimize(out.data[682][255]);
  }
  // The struct is one byte array without padding, so memcmp covers exactly the data.
  if (std::memcmp(&out, &sample_disk(), sizeof out) != 0) state.SkipWithError("decoded disk differs");
  state.SetBytesProcessed(state.iterations() * disk_bytes);
  state.SetItemsProcessed(state.iterations());
  gcr_free_image(gcr);
}
BENCHMARK(BM_GcrDecodeDisk);

void BM_GcrRoundTripDisk(benchmark::State &state) {
  gcr_image_t *gcr = gcr_alloc_image();
  static disk_t out;
  for (auto _ : state) {
    encode_disk(sample_disk(), gcr);
    benchmark::DoNotOptimize(decode_disk(gcr, &out));
  }
  // Each disk counts once although it passes through the codec in both directions.
  state.SetBytesProcessed(state.iterations() * disk_bytes);
  state.SetItemsProcessed(state.iterations());
  gcr_free_image(gcr);
}
BENCHMARK(BM_GcrRoundTripDisk);

}  // namespace
