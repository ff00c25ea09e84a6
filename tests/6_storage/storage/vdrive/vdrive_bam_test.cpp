// The BAM of each format: blocks free after formatting, allocation order, the sectors a
// save writes, and the bounds of the allocate and free operations.
#include "storage/vdrive/vdrive.hpp"

#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class VdriveBam : public okra_test::VdriveTest {};

TEST_F(VdriveBam, BlocksFreeAfterFormatOfEachFormat) {
  struct row_t {
    disk_image_type type;
    int free_blocks;
  } rows[] = {
      {DISK_IMAGE_TYPE_D64, 664}, {DISK_IMAGE_TYPE_D71, 1328}, {DISK_IMAGE_TYPE_D81, 3160},
      {DISK_IMAGE_TYPE_D80, 2052}, {DISK_IMAGE_TYPE_D82, 4133},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.type);
    // The type number goes into the image name, so each format gets a file of its own.
    attach_new(r.type, "N:FORMATS,ID", "f" + std::to_string(r.type));
    // The count leaves out the directory track: a D64 has 683 sectors, and 683 minus the 19 of
    // track 18 gives 664.
    EXPECT_EQ(vdrive_bam_free_blocks(vd), r.free_blocks);
    detach();
  }
}

TEST_F(VdriveBam, AllocationOrderNextToTheDirectory) {
  attach_new(DISK_IMAGE_TYPE_D64);
  unsigned int t, s;
  ASSERT_EQ(vdrive_bam_alloc_first_free(vd, vd->bam, &t, &s), 0);
  EXPECT_EQ(t, 17u);
  EXPECT_EQ(s, 0u);
  unsigned int last_t = t;
  std::vector<unsigned int> track_order;
  // t and s go in as the last sector given and come back as the next one, so the loop walks the
  // whole disk until the call fails because nothing is free.
  while (vdrive_bam_alloc_next_free(vd, vd->bam, &t, &s) == 0) {
    if (t != last_t) track_order.push_back(t);
    last_t = t;
  }
  // Down to track 1, then 19 and up: track 18 is never used.
  ASSERT_EQ(track_order.size(), 33u);
  // Track 17 was the starting point and isn't recorded, which leaves 35 - 2 = 33 entries: 16 down
  // to 1 at indexes 0-15, then 19 to 35 at 16-32.
  EXPECT_EQ(track_order.front(), 16u);
  EXPECT_EQ(track_order[15], 1u);
  EXPECT_EQ(track_order[16], 19u);
  EXPECT_EQ(track_order.back(), 35u);
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 0);
  EXPECT_EQ(vdrive_bam_alloc_first_free(vd, vd->bam, &t, &s), -1);
}

TEST_F(VdriveBam, AllocateAndFreeAreIdempotentAndBounded) {
  attach_new(DISK_IMAGE_TYPE_D64);
  uint8_t *bam = vd->bam;
  EXPECT_EQ(vdrive_bam_allocate_sector(0, bam, 1, 0), 1);
  EXPECT_EQ(vdrive_bam_allocate_sector(0, bam, 1, 0), 0);
  // Each track has four bytes at offset 4 * track, the first being its free count. Track 1 drops
  // from 21 to 20 once, since the repeated call returns 0 and must not count again.
  EXPECT_EQ(bam[4], 20);
  EXPECT_EQ(vdrive_bam_free_sector(0, bam, 1, 0), 1);
  EXPECT_EQ(vdrive_bam_free_sector(0, bam, 1, 0), 0);
  EXPECT_EQ(bam[4], 21);
  uint8_t copy[VDRIVE_BAM_SIZE];
  std::memcpy(copy, bam, sizeof copy);
  // The offsets put the smallest value just past the last track: 0 + 71 for the 70 tracks of
  // format 1, 0 + 81 for the 80 of format 2.
  for (unsigned int t : {0u, 43u, 400u, 100000u})
    for (unsigned int s : {0u, 30u, 255u}) {
      EXPECT_EQ(vdrive_bam_allocate_sector(0, bam, t, s), 0);
      EXPECT_EQ(vdrive_bam_free_sector(1, bam, t + 71, s), 0);
      EXPECT_EQ(vdrive_bam_free_sector(2, bam, t + 81, s), 0);
    }
  // Track 1 has sectors 0-20, so 21 is the first one out of range.
  EXPECT_EQ(vdrive_bam_free_sector(0, bam, 1, 21), 0);
  EXPECT_EQ(std::memcmp(copy, bam, sizeof copy), 0);
}

TEST_F(VdriveBam, CraftedTrackRangesOf8050BlocksAreIgnored) {
  attach_new(DISK_IMAGE_TYPE_D80);
  bytes_t b = sector(38, 0);
  // Bytes 4 and 5 hold the track range this BAM block covers. The edit reaches vd->bam only
  // through the reload below.
  b[4] = 0, b[5] = 255;
  put_sector(38, 0, b);
  ASSERT_EQ(vdrive_bam_load(vd), 0);
  // Tracks 1-50 lose their entries; nothing outside the BAM is touched.
  EXPECT_EQ(vdrive_bam_allocate_sector(3, vd->bam, 50, 0), 0);
  // Track 77 belongs to the other BAM block and still works: freeing a free sector gives 0,
  // allocating it gives 1.
  EXPECT_EQ(vdrive_bam_free_sector(3, vd->bam, 77, 0), 0);
  EXPECT_EQ(vdrive_bam_allocate_sector(3, vd->bam, 77, 0), 1);
}

TEST_F(VdriveBam, Sectors8250AndGeometry) {
  // The second side of an 8250 repeats the first, so track 78 matches 1 and 154 matches 77.
  EXPECT_EQ(vdrive_sectors_in_track(4, 78), vdrive_sectors_in_track(4, 1));
  EXPECT_EQ(vdrive_sectors_in_track(4, 154), vdrive_sectors_in_track(3, 77));
  EXPECT_EQ(vdrive_sectors_in_track(2, 80), 40);
  EXPECT_EQ(vdrive_sectors_in_track(6, 1), -1);
  EXPECT_EQ(vdrive_disk_half(1), 52);
  EXPECT_EQ(vdrive_disk_half(9), -1);
}

TEST_F(VdriveBam, G64GetsFormat0With35Tracks) {
  std::string p = path("disk.g64");
  ASSERT_EQ(disk_image_create(p.c_str(), DISK_IMAGE_TYPE_G64), 0);
  attach_file(p);
  // The format is already set on attach, before the N command writes a BAM.
  EXPECT_EQ(vd->image_format, 0u);
  EXPECT_EQ(vd->num_tracks, 35u);
  EXPECT_EQ(command("N:GCR,ID"), "00, OK,00,00\r");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 664);
}

}  // namespace
