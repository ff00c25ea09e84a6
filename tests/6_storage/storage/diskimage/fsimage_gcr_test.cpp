/*
 * Checks G64 images, both sector by sector and as whole GCR tracks. g64_file_t builds files byte
 * by byte, so the reader is tested against a layout that does not come from disk_image_create, and
 * tests can spoil single fields. Sector access works straight on the file, or also on the tracks
 * in memory when the handle's gcr is set; several tests switch that pointer to compare the two.
 * Refused writes must leave the file as it was.
 */
#include "storage/diskimage/fsimage_gcr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "storage/diskimage/fsimage_create.hpp"
#include "storage/gcr.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::image_handle_t;

// Overwrites four bytes in place, low byte first; they must already exist.
void put32(bytes_t &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A G64 built by hand: N half-tracks; whole track t gets a record of `length` bytes with
// the sectors of the 1541 map (data byte i of sector s is s + i + t), or none.
struct g64_file_t {
  unsigned int half_tracks;
  bytes_t data;

  // A 12-byte header and two tables of n four-byte entries, 684 bytes for 84 half-tracks. All
  // entries start at 0, and an offset of 0 means that the track is not there.
  explicit g64_file_t(unsigned int n) : half_tracks(n), data(12 + 8 * n, 0) {
    std::memcpy(data.data(), "GCR-1541", 8);
    data[9] = static_cast<uint8_t>(n);
    data[10] = 7928 & 0xFF;
    data[11] = 7928 >> 8;
  }
  // Whole tracks use every second entry, hence steps of 8 bytes: track 5 is at 44.
  size_t offset_at(unsigned int track) const { return 12 + 8 * (track - 1); }
  // The speed table follows the offsets of all half-tracks, so it starts at 348 for 84 of them and
  // at 296 for 71.
  size_t speed_at(unsigned int track) const { return 12 + 4 * half_tracks + 8 * (track - 1); }
  // Appends the record at the end of the file and enters its position. The tests that patch the
  // last record's length rely on that order.
  void add_track(unsigned int track, unsigned int length, uint32_t speed) {
    size_t at = data.size();
    put32(data, offset_at(track), static_cast<uint32_t>(at));
    put32(data, speed_at(track), speed);
    // The record always takes the full 7928 bytes, whatever the length field says; space after the
    // last sector stays 0xFF.
    data.resize(at + 2 + 7928, 0xFF);
    data[at] = static_cast<uint8_t>(length);
    data[at + 1] = static_cast<uint8_t>(length >> 8);
    // 7 is the mark of a data block, followed by the 256 data bytes.
    uint8_t block[260] = {7};
    for (unsigned int s = 0; s < disk_image_track_sectors(1541, track); s++) {
      for (unsigned int i = 0; i < 256; i++) block[1 + i] = static_cast<uint8_t>(s + i + track);
      gcr_encode_sector(block, &data[at + 2 + s * 360], track, s, 'A', 'B', 0);
    }
  }
  // A speed map of four zones per byte at the end of the file; its offset becomes the
  // track's speed entry.
  void add_speed_map(unsigned int track, const bytes_t &map) {
    // A speed entry of 0 to 3 is a zone for the whole track, a larger one the file offset of a
    // map. The size has to be taken before the map is appended.
    put32(data, speed_at(track), static_cast<uint32_t>(data.size()));
    data.insert(data.end(), map.begin(), map.end());
  }
};

class G64 : public okra_test::DiskImageTest {
 protected:
  void TearDown() override { gcr_free_image(gcr); }
  void write(const g64_file_t &g, const char *name = "a.g64") { ASSERT_TRUE(okra_test::write_bytes(path(name), g.data)); }
  // The fixture owns these tracks and frees them in TearDown; tests only lend them to a handle.
  gcr_image_t *gcr = nullptr;
};

// Uses the same formula as add_track, so a sector from the wrong track or position fails.
bool sector_is(const uint8_t *buf, unsigned int track, unsigned int sector) {
  for (unsigned int i = 0; i < 256; i++)
    if (buf[i] != static_cast<uint8_t>(sector + i + track)) return false;
  return true;
}

TEST_F(G64, SectorsReadFromTheFile) {
  g64_file_t g(84);
  // The zone function counts tracks from 0, hence t - 1.
  for (unsigned int t = 1; t <= 42; t++) g.add_track(t, 7692, disk_image_zone_of_track_1541(t - 1));
  write(g);
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  for (unsigned int t = 1; t <= 42; t++)
    for (unsigned int s = 0; s < disk_image_track_sectors(1541, t); s++) {
      uint8_t buf[256];
      ASSERT_EQ(disk_image_get_sector(image.get(), buf, t, s), 0);
      ASSERT_TRUE(sector_is(buf, t, s)) << t << "/" << s;
    }
  uint8_t buf[256];
  // Outside the map of the zone, and beyond the tracks.
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, 21), 66);
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 31, 17), 66);
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 43, 0), 66);
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 0, 0), 66);
}

TEST_F(G64, WrittenSectorsLastAndLeaveTheOthers) {
  ASSERT_EQ(disk_image_create(path("a.g64").c_str(), 100), 0);
  uint8_t data[256];
  {
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64")), 0);
    // These tracks cover zones 3, 2 and 0, and with 42 also the range past track 35.
    for (unsigned int t : {1u, 18u, 35u, 42u}) {
      for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(i ^ t);
      ASSERT_EQ(disk_image_put_sector(image.get(), data, t, 3), 0);
    }
  }
  // Writing into existing tracks must replace them in place and not append records.
  EXPECT_EQ(okra_test::read_bytes(path("a.g64")).size(), 333744u);
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  uint8_t buf[256];
  for (unsigned int t : {1u, 18u, 35u, 42u}) {
    for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(i ^ t);
    ASSERT_EQ(disk_image_get_sector(image.get(), buf, t, 3), 0);
    EXPECT_EQ(std::memcmp(buf, data, 256), 0) << t;
    // Sector 2 lies right before the written one and must still be blank.
    ASSERT_EQ(disk_image_get_sector(image.get(), buf, t, 2), 0);
    EXPECT_TRUE(std::all_of(buf, buf + 256, [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(G64, LoadAllTracksWithZonesAndGaps) {
  g64_file_t g(84);
  g.add_track(1, 7692, 3);
  g.add_track(2, 6000, 7);  // a speed map, below
  g.add_track(31, 6250, 0);
  // Two bits for each track byte, rounded up: 1500 map bytes for 6000. 0x1B is 00 01 10 11 in
  // binary, read from the high bits down.
  bytes_t map((6000 + 3) / 4, 0x1B);  // zones 0, 1, 2, 3 over and over
  g.add_speed_map(2, map);
  write(g);
  gcr = gcr_alloc_image();
  // The pattern shows later which slots the load left alone.
  std::memset(gcr, 0x33, sizeof *gcr);
  disk_image_handle_t *h = disk_image_alloc();
  // The handle is put together by hand because gcr has to be set before the media is opened.
  disk_image_media_new(h);
  disk_image_media_set_name(h, mem_strdup(path("a.g64").c_str()));
  h->gcr = gcr;
  // The probe loads every track when the handle already has GCR tracks.
  ASSERT_EQ(disk_image_open_media(h), 0);
  EXPECT_EQ(gcr->track_size[0], 7692u);
  // The zone is filled in for the whole slot, past the track's 7692 bytes.
  EXPECT_EQ(gcr->speed_zone[0][7927], 3);
  EXPECT_EQ(gcr->track_size[1], 6000u);
  EXPECT_EQ(gcr->speed_zone[1][0], 0);
  EXPECT_EQ(gcr->speed_zone[1][1], 1);
  EXPECT_EQ(gcr->speed_zone[1][2], 2);
  // 5999 is 3 modulo 4, so the last byte takes the fourth zone of its map byte.
  EXPECT_EQ(gcr->speed_zone[1][5999], 3);
  EXPECT_EQ(gcr->track_size[30], 6250u);
  // A track the file does not hold: 7928 bytes of 0xFF, length 6250, zone 0.
  EXPECT_EQ(gcr->track_size[17], 6250u);
  EXPECT_TRUE(std::all_of(gcr->data[17], gcr->data[17] + 7928, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(gcr->speed_zone[17][100], 0);
  // Slots beyond the 42 tracks are not touched.
  EXPECT_EQ(gcr->data[42][0], 0x33);
  uint8_t buf[256];
  EXPECT_EQ(disk_image_get_sector(h, buf, 1, 20), 0);
  EXPECT_TRUE(sector_is(buf, 1, 20));
  // Track 18 is within the image but has no sector headers, so the result is -1 and not the 66 of
  // an address out of range.
  EXPECT_EQ(disk_image_get_sector(h, buf, 18, 0), -1);
  EXPECT_TRUE(logged("Filesystem Image GCR: Error - Cannot find track: 18 sector: 0 within GCR image."));
  disk_image_close_media(h);
  disk_image_media_delete(h);
  disk_image_free(h);
}

TEST_F(G64, OddHalfTrackCountKeepsTheSpeedTableAfterAllOffsets) {
  // With 71 half-tracks the speed table starts at 12 + 4 * 71 = 296. Working it out from 35 whole
  // tracks would give 292 and read every entry from the wrong place.
  g64_file_t g(71);
  // Neighbouring tracks get different zones, so a shifted table can't go unnoticed. At 6250 bytes
  // only 17 sectors of 360 fit the length, and the sector read below, 16, is the last of them.
  for (unsigned int t = 1; t <= 35; t++) g.add_track(t, 6250, t % 4);
  write(g);
  gcr = gcr_alloc_image();
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  EXPECT_EQ(image->tracks, 35u);
  image->gcr = gcr;
  ASSERT_EQ(disk_image_load_gcr(image.get()), 0);
  for (unsigned int t = 1; t <= 35; t++) EXPECT_EQ(gcr->speed_zone[t - 1][0], t % 4) << t;
  uint8_t buf[256];
  ASSERT_EQ(disk_image_get_sector(image.get(), buf, 35, 16), 0);
  EXPECT_TRUE(sector_is(buf, 35, 16));
}

TEST_F(G64, BadOffsetsLengthsAndSpeedMapsAreRefused) {
  struct row_t {
    const char *label;
    // Changes one field of a good file. Track 6 is added last, so its length field is 7930 bytes
    // before the end: 0x1387 is 4999 and 0x1EF9 is 7929, each just outside the accepted range. An
    // offset at the last byte leaves no room for the two length bytes.
    void (*spoil)(g64_file_t &);
    const char *message;
  } rows[] = {
      {"offset past the end", [](g64_file_t &g) { put32(g.data, g.offset_at(5), 0x7FFFFFF0); },
       "Could not read GCR disk image."},
      {"offset at the last byte", [](g64_file_t &g) { put32(g.data, g.offset_at(5), static_cast<uint32_t>(g.data.size() - 1)); },
       "Could not read GCR disk image."},
      {"length too short", [](g64_file_t &g) { g.data[g.data.size() - 7930] = 0x87, g.data[g.data.size() - 7929] = 0x13; },
       "Track field length 4999 is not supported."},
      {"length too long", [](g64_file_t &g) { g.data[g.data.size() - 7930] = 0xF9, g.data[g.data.size() - 7929] = 0x1E; },
       "Track field length 7929 is not supported."},
      {"track cut short", [](g64_file_t &g) { g.data.resize(g.data.size() - 2000); }, "Could not read GCR disk image."},
      {"speed map past the end", [](g64_file_t &g) { put32(g.data, g.speed_at(6), 0x00FFFFFF); },
       "Could not read GCR disk image."},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    g64_file_t g(84);
    for (unsigned int t = 1; t <= 6; t++) g.add_track(t, 7692, 3);
    r.spoil(g);
    write(g);
    // Cleared so that a message from the previous row can't satisfy the checks of this one.
    okra_test::console_lines().clear();
    // Without GCR tracks the header alone is checked at open; the track read refuses.
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64")), 0);
    uint8_t buf[256];
    // A spoiled speed entry leaves the track data whole, so only the full load below is expected
    // to refuse it.
    bool speed = std::string(r.label).find("speed") != std::string::npos;
    unsigned int track = std::string(r.label).find("offset") != std::string::npos ? 5 : 6;
    if (!speed) {
      EXPECT_EQ(disk_image_get_sector(image.get(), buf, track, 0), -1);
      EXPECT_TRUE(logged(std::string("Filesystem Image GCR: Error - ") + r.message)) << all_lines();
      EXPECT_TRUE(logged("Cannot read track " + std::to_string(track) + " from GCR image."));
    }
    // A true drive's load refuses the whole image.
    okra_test::console_lines().clear();
    // One set of tracks serves all rows.
    gcr = gcr ? gcr : gcr_alloc_image();
    image->gcr = gcr;
    EXPECT_EQ(disk_image_load_gcr(image.get()), -1);
    EXPECT_TRUE(logged(std::string("Filesystem Image GCR: Error - ") + r.message)) << all_lines();
    image->gcr = nullptr;
  }
  // A header cut off inside the tables.
  g64_file_t g(84);
  // 200 bytes end inside the offset table, which runs to 348; the entry of track 40, at 324, is
  // cut off.
  g.data.resize(200);
  write(g);
  image_handle_t image;
  // Opening still succeeds; the load and the track read have to notice the missing tables.
  ASSERT_EQ(image.open(path("a.g64")), 0);
  gcr = gcr ? gcr : gcr_alloc_image();
  image->gcr = gcr;
  EXPECT_EQ(disk_image_load_gcr(image.get()), -1);
  uint8_t buf[256];
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 40, 0), -1);
  image->gcr = nullptr;
}

TEST_F(G64, MissingTrackReadsAsSyncOnly) {
  g64_file_t g(84);
  g.add_track(1, 7692, 3);
  write(g);
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  uint8_t track[7928];
  unsigned int length = 0;
  // A track without a record is not an error at this level: it reads as 0xFF with the default
  // length 6250. The sector read below then fails, because it finds no header.
  ASSERT_EQ(disk_image_read_gcr_track(image.get(), 2, track, &length), 0);
  EXPECT_EQ(length, 6250u);
  EXPECT_TRUE(std::all_of(track, track + 7928, [](uint8_t b) { return b == 0xFF; }));
  uint8_t buf[256];
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 2, 0), -1);
  // Tracks outside 1 to 42 are refused, unlike a missing track within the range.
  EXPECT_EQ(disk_image_read_gcr_track(image.get(), 43, track, &length), -1);
  EXPECT_EQ(disk_image_read_gcr_track(image.get(), 0, track, &length), -1);
}

TEST_F(G64, StoredTrackAppendedToTheFileIsFoundAgain) {
  g64_file_t g(84);
  g.add_track(1, 7692, 3);
  write(g);
  g64_file_t source(84);
  source.add_track(20, 7142, 2);
  {
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64")), 0);
    uint8_t track[7928];
    // The source file only serves to encode track 20. Its single record starts at 684, and 2 skips
    // the length field.
    std::memcpy(track, &source.data[12 + 8 * 84 + 2], 7928);
    ASSERT_EQ(disk_image_store_gcr_track(image.get(), 20, 7142, nullptr, track), 0);
  }
  bytes_t d = okra_test::read_bytes(path("a.g64"));
  // Grows by one record, 2 length bytes and 7928 track bytes, since track 20 had none before.
  EXPECT_EQ(d.size(), g.data.size() + 7930);
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  uint8_t buf[256];
  ASSERT_EQ(disk_image_get_sector(image.get(), buf, 20, 18), 0);
  EXPECT_TRUE(sector_is(buf, 20, 18));
  gcr = gcr_alloc_image();
  image->gcr = gcr;
  ASSERT_EQ(disk_image_load_gcr(image.get()), 0);
  EXPECT_EQ(gcr->track_size[19], 7142u);
  // No zones were passed, yet the new track gets 2, the usual 1541 zone of track 20.
  EXPECT_EQ(gcr->speed_zone[19][0], 2);
}

TEST_F(G64, SectorWriteThroughTheDrivesTracks) {
  ASSERT_EQ(disk_image_create(path("a.g64").c_str(), 100), 0);
  gcr = gcr_alloc_image();
  disk_image_handle_t *h = disk_image_alloc();
  disk_image_media_new(h);
  disk_image_media_set_name(h, mem_strdup(path("a.g64").c_str()));
  h->gcr = gcr;
  ASSERT_EQ(disk_image_open_media(h), 0);
  uint8_t data[256], buf[256];
  for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(3 * i);
  ASSERT_EQ(disk_image_put_sector(h, data, 18, 1), 0);
  // The drive's own track changed ...
  ASSERT_EQ(gcr_fetch_sector(gcr->data[17], gcr->track_size[17], buf, 18, 1), 0);
  EXPECT_EQ(std::memcmp(buf, data, 256), 0);
  // ... and so did the file.
  h->gcr = nullptr;
  ASSERT_EQ(disk_image_get_sector(h, buf, 18, 1), 0);
  EXPECT_EQ(std::memcmp(buf, data, 256), 0);
  // Mixed speed zones are refused before anything is written.
  h->gcr = gcr;
  // Bytes 10 to 1009 of track 18 become zone 1 while the rest stays at 2, so no single zone
  // describes the track.
  std::memset(gcr->speed_zone[17] + 10, 1, 1000);
  bytes_t before = okra_test::read_bytes(path("a.g64"));
  EXPECT_EQ(disk_image_put_sector(h, buf, 18, 2), -1);
  EXPECT_TRUE(logged("Filesystem Image GCR: Error - Saving different speed zones is not supported yet."));
  EXPECT_TRUE(logged("Filesystem Image GCR: Error - Failed writing track 18 to disk image."));
  // The refusal has to come before the first write, or the file would hold half a change.
  EXPECT_EQ(okra_test::read_bytes(path("a.g64")), before);
  disk_image_close_media(h);
  disk_image_media_delete(h);
  disk_image_free(h);
}

TEST_F(G64, TrackWritesRefused) {
  g64_file_t g(84);
  g.add_track(1, 7692, 3);
  g.add_track(2, 7692, 3);
  // 7692 track bytes at four zones a byte make 1923 map bytes.
  g.add_speed_map(2, bytes_t(1923, 0xFF));
  write(g);
  uint8_t track[7928];
  std::memset(track, 0x55, sizeof track);
  uint8_t zones[7928];
  std::memset(zones, 3, sizeof zones);
  {
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64")), 0);
    // The zones passed are all 3, but the entry of track 2 points to a speed map, so the store is
    // refused.
    EXPECT_EQ(disk_image_store_gcr_track(image.get(), 2, 7692, zones, track), -1);
    EXPECT_TRUE(logged("Adding new speed zones is not supported yet."));
    // A track past the image, a length one above the maximum of 7928, and one far too short.
    EXPECT_EQ(disk_image_store_gcr_track(image.get(), 43, 7692, nullptr, track), -1);
    EXPECT_EQ(disk_image_store_gcr_track(image.get(), 1, 7929, nullptr, track), -1);
    EXPECT_EQ(disk_image_store_gcr_track(image.get(), 1, 100, nullptr, track), -1);
  }
  {
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64"), true), 0);
    EXPECT_EQ(disk_image_store_gcr_track(image.get(), 1, 7692, nullptr, track), -1);
    EXPECT_TRUE(logged("Filesystem Image GCR: Error - Attempt to write to read-only disk image."));
    uint8_t data[256] = {};
    EXPECT_EQ(disk_image_put_sector(image.get(), data, 1, 0), -1);
  }
  // Compared with the bytes built in memory, so it covers the refusals of both handles.
  EXPECT_EQ(okra_test::read_bytes(path("a.g64")), g.data);
}

}  // namespace
