// Cross-check with Debian's cbmconvert, both ways: D64, D71 and D81 images made and filled
// sector by sector through this layer are listed and extracted by cbmconvert with the same
// file bytes, and images cbmconvert made from host files are read back through this layer.
// The CBM DOS layout (BAM, directory, file chains) is written here by hand: the layer
// itself knows only sectors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "storage/diskimage/fsimage_create.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::have_cbmconvert;
using okra_test::image_handle_t;
using okra_test::run_cbmconvert;

// One row per format: how to make the image, how cbmconvert is asked for it, and where the
// directory starts.
struct format_t {
  const char *label;
  disk_image_type type;
  const char *ext;
  const char *cbmconvert_flag;
  unsigned int tracks;
  unsigned int dir_track, dir_sector;
  std::set<unsigned int> reserved;  // tracks no file uses
};

// The D81 directory starts at sector 3 because sectors 0 to 2 of track 40 hold the header and the
// two BAM halves. Track 53 of a D71 is kept free of files because it stores the bitmaps of the
// second side.
const format_t formats[] = {
    {"D64", 1541, "d64", "-D4", 35, 18, 1, {18}},
    {"D71", 1571, "d71", "-D7", 70, 18, 1, {18, 53}},
    {"D81", 1581, "d81", "-D8", 80, 40, 3, {40}},
};

struct file_t {
  std::string name;  // PETSCII upper case, as cbmconvert stores lower-case host names
  unsigned int type;  // 1 SEQ, 2 PRG
  bytes_t data;
};

// disk_image_track_sectors answers 0 for type 1581, so the constant 40 has to be supplied here.
unsigned int sectors_of(const format_t &f, unsigned int track) {
  return f.type == 1581 ? 40 : disk_image_track_sectors(f.type, track);
}

// Writes a CBM DOS file system with the files into an open image.
class dos_writer_t {
 public:
  dos_writer_t(const format_t &f, disk_image_handle_t *image) : f_(f), image_(image) {}

  // The order matters: chains first, since the directory needs their start sectors and lengths,
  // then the directory, and the BAM last, because its bitmaps are built from the sectors recorded
  // in used_.
  void write(const std::vector<file_t> &files) {
    ASSERT_LE(files.size(), 8u);  // one directory sector
    // Link track 0 ends the directory after this one sector.
    uint8_t dir[256] = {0, 0xFF};
    for (size_t i = 0; i < files.size(); i++) {
      unsigned int first_t = 0, first_s = 0, blocks = 0;
      write_chain(files[i].data, &first_t, &first_s, &blocks);
      // Entries are 32 bytes apart and their fields start at byte 2, so the link in bytes 0 and 1
      // of the sector survives the first entry.
      uint8_t *e = dir + 32 * i;
      // Bit 7 marks a properly closed file: a PRG becomes 0x82. read_dos masks it off again.
      e[2] = static_cast<uint8_t>(0x80 | files[i].type);
      e[3] = static_cast<uint8_t>(first_t);
      e[4] = static_cast<uint8_t>(first_s);
      // The name field is 16 bytes padded with 0xA0; a longer name would run into the bytes behind
      // it.
      std::memset(e + 5, 0xA0, 16);
      std::memcpy(e + 5, files[i].name.data(), files[i].name.size());
      // Block count, low byte first: 190000 bytes take 749 blocks, stored as 237 and 2.
      e[30] = static_cast<uint8_t>(blocks);
      e[31] = static_cast<uint8_t>(blocks >> 8);
    }
    put(f_.dir_track, f_.dir_sector, dir);
    write_bam();
  }

 private:
  void put(unsigned int t, unsigned int s, const uint8_t *buf) {
    ASSERT_EQ(disk_image_put_sector(image_, buf, t, s), 0) << t << "/" << s;
    used_.insert({t, s});
  }
  // Takes the lowest free sector from track 1 upwards, without interleave, and returns false when
  // the disk is full.
  bool next_free(unsigned int *t, unsigned int *s) {
    for (unsigned int track = 1; track <= f_.tracks; track++) {
      if (f_.reserved.count(track)) continue;
      for (unsigned int sector = 0; sector < sectors_of(f_, track); sector++)
        if (!used_.count({track, sector}) && !pending_.count({track, sector})) {
          *t = track;
          *s = sector;
          // A sector is handed out before it is written. Without this mark, the call for the link
          // of block 1/0 would return 1/0 again instead of 1/1.
          pending_.insert({track, sector});
          return true;
        }
    }
    return false;
  }
  // Writes the data as a linked chain and reports its first sector and length. Each block needs
  // its successor's address in bytes 0 and 1, so the next sector is reserved before the current
  // one is written. Empty data still takes one block.
  void write_chain(const bytes_t &data, unsigned int *first_t, unsigned int *first_s, unsigned int *blocks) {
    unsigned int t, s;
    ASSERT_TRUE(next_free(&t, &s));
    *first_t = t;
    *first_s = s;
    size_t at = 0;
    *blocks = 0;
    for (;;) {
      uint8_t buf[256] = {};
      size_t n = std::min<size_t>(254, data.size() - at);
      std::memcpy(buf + 2, data.data() + at, n);
      at += n;
      unsigned int nt = 0, ns = 0;
      // Strictly less, so 508 bytes give exactly two full blocks and no empty third one.
      if (at < data.size()) {
        ASSERT_TRUE(next_free(&nt, &ns));
        buf[0] = static_cast<uint8_t>(nt);
        buf[1] = static_cast<uint8_t>(ns);
      } else {
        buf[0] = 0;
        // In the last block, byte 1 is the index of the last data byte: 1 byte gives 2, a full 254
        // give 255.
        buf[1] = static_cast<uint8_t>(n + 1);
      }
      put(t, s, buf);
      ++*blocks;
      if (at >= data.size()) return;
      t = nt;
      s = ns;
    }
  }
  // Free count and bitmap (bit set = free) of one track, `bytes` bitmap bytes.
  void bam_entry(uint8_t *p, unsigned int track, unsigned int bytes) {
    unsigned int free = 0;
    std::memset(p + 1, 0, bytes);
    uint8_t *map = p + 1;
    // Only 53/0 is really written, but the whole track is reported as occupied.
    bool all_used = f_.type == 1571 && track == 53;
    for (unsigned int s = 0; s < sectors_of(f_, track); s++)
      if (!all_used && !used_.count({track, s})) {
        // Sector 10 is bit 2 of bitmap byte 1.
        map[s / 8] |= static_cast<uint8_t>(1 << (s % 8));
        free++;
      }
    p[0] = static_cast<uint8_t>(free);
  }
  void write_bam() {
    uint8_t name[16];
    std::memset(name, 0xA0, 16);
    std::memcpy(name, "OKRA TEST", 9);
    if (f_.type == 1581) {
      // put records a sector only after writing it, too late for bitmaps stored in these very
      // sectors, so they are marked beforehand.
      used_.insert({40, 0});
      used_.insert({40, 1});
      used_.insert({40, 2});
      uint8_t header[256] = {40, 3, 'D', 0};
      std::memcpy(header + 4, name, 16);
      header[20] = header[21] = 0xA0;
      header[22] = 'O';
      header[23] = 'K';
      header[24] = 0xA0;
      header[25] = '3';
      header[26] = 'D';
      header[27] = header[28] = 0xA0;
      put(40, 0, header);
      for (unsigned int half = 0; half < 2; half++) {
        uint8_t bam[256] = {static_cast<uint8_t>(half ? 0 : 40), static_cast<uint8_t>(half ? 0xFF : 2), 'D', 0xBB,
                            'O', 'K', 0xC0, 0};
        // Each entry is a count and five bitmap bytes for 40 sectors. The second half starts with
        // track 41, and its last entry, at 16 + 6 * 39 = 250, ends exactly at byte 255.
        for (unsigned int i = 0; i < 40; i++) bam_entry(bam + 16 + 6 * i, half * 40 + i + 1, 5);
        put(40, 1 + half, bam);
      }
      return;
    }
    used_.insert({18, 0});
    uint8_t bam[256] = {18, 1, 'A', static_cast<uint8_t>(f_.type == 1571 ? 0x80 : 0)};
    // Track 35 fills bytes 140 to 143, right before the disk name at 0x90.
    for (unsigned int t = 1; t <= 35; t++) bam_entry(bam + 4 * t, t, 3);
    std::memcpy(bam + 0x90, name, 16);
    bam[0xA0] = bam[0xA1] = 0xA0;
    bam[0xA2] = 'O';
    bam[0xA3] = 'K';
    bam[0xA4] = 0xA0;
    bam[0xA5] = '2';
    bam[0xA6] = 'A';
    bam[0xA7] = bam[0xA8] = bam[0xA9] = bam[0xAA] = 0xA0;
    if (f_.type == 1571) {
      uint8_t side2[256] = {};
      for (unsigned int t = 36; t <= 70; t++) {
        // On the second side count and bitmap live apart: counts at the end of 18/0, with track 70
        // in byte 255, and bitmaps in 53/0. The entry is therefore built here and split.
        uint8_t tmp[4];
        bam_entry(tmp, t, 3);
        bam[0xDD + t - 36] = tmp[0];
        std::memcpy(side2 + 3 * (t - 36), tmp + 1, 3);
      }
      put(53, 0, side2);
    }
    // The BAM sector itself counts as used.
    for (unsigned int t = 1; t <= 35; t++) bam_entry(bam + 4 * t, t, 3);
    put(18, 0, bam);
  }

  const format_t &f_;
  disk_image_handle_t *image_;
  // used_ holds written sectors and feeds the bitmaps; pending_ holds those handed out by
  // next_free. The allocator avoids both.
  std::set<std::pair<unsigned int, unsigned int>> used_, pending_;
};

// Reads every file of the directory through the layer.
std::vector<file_t> read_dos(const format_t &f, disk_image_handle_t *image) {
  std::vector<file_t> files;
  unsigned int t = f.dir_track, s = f.dir_sector;
  // The limit ends the walk if the directory links form a loop.
  for (int guard = 0; t != 0 && guard < 40; guard++) {
    uint8_t dir[256];
    EXPECT_EQ(disk_image_get_sector(image, dir, t, s), 0);
    for (int i = 0; i < 8; i++) {
      const uint8_t *e = dir + 32 * i;
      // Type 0 is an empty or deleted entry.
      if ((e[2] & 7) == 0) continue;
      file_t file;
      file.type = e[2] & 7;
      for (int k = 0; k < 16 && e[5 + k] != 0xA0; k++) file.name += static_cast<char>(e[5 + k]);
      unsigned int ft = e[3], fs = e[4];
      // 4000 is more than the 3200 sectors of a D81, so the limit can stop a looping chain but not
      // cut a proper file.
      for (int blocks = 0; ft != 0 && blocks < 4000; blocks++) {
        uint8_t buf[256];
        EXPECT_EQ(disk_image_get_sector(image, buf, ft, fs), 0) << ft << "/" << fs;
        if (buf[0] == 0) {
          // Byte 1 is an inclusive index, hence the + 1; the maximum keeps the end from falling
          // before the start when that byte is 0.
          file.data.insert(file.data.end(), buf + 2, buf + std::max<int>(2, buf[1] + 1));
          break;
        }
        file.data.insert(file.data.end(), buf + 2, buf + 256);
        ft = buf[0];
        fs = buf[1];
      }
      files.push_back(file);
    }
    t = dir[0];
    s = dir[1];
  }
  return files;
}

std::vector<file_t> test_files(const format_t &f) {
  // Seeding with the type gives the same bytes on every run and different ones for each format.
  std::mt19937 rng(f.type);
  auto random_bytes = [&](size_t n) {
    bytes_t d(n);
    for (auto &b : d) b = static_cast<uint8_t>(rng());
    return d;
  };
  // A large file reaches the second side of a D71 and the upper half of a D81.
  size_t big = f.type == 1541 ? 100000 : 190000;
  // The sizes sit on block edges: 1 byte, exactly one block, exactly two. The 749 blocks of the
  // big D71 file exceed the 664 sectors that tracks 1 to 35 offer without track 18.
  return {
      {"HELLO", 2, random_bytes(3000)},
      {"DATA", 1, random_bytes(300)},
      {"ONE", 2, random_bytes(1)},
      {"BLOCK", 2, random_bytes(254)},
      {"TWO BLOCKS", 1, random_bytes(508)},
      {"BIG", 2, random_bytes(big)},
  };
}

// Gives the name a file has on the host side: "TWO BLOCKS" of type 1 becomes "two blocks.seq".
std::string host_name(const file_t &file) {
  std::string n;
  for (char c : file.name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return n + (file.type == 1 ? ".seq" : ".prg");
}

class Cbmconvert : public okra_test::DiskImageTest {
 protected:
  void SetUp() override {
    if (!have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed (tools/install-deps.sh)";
    DiskImageTest::SetUp();
  }
};

TEST_F(Cbmconvert, ExtractsTheFilesOfOurImages) {
  for (const auto &f : formats) {
    SCOPED_TRACE(f.label);
    std::string image_name = path(std::string("ours.") + f.ext);
    ASSERT_EQ(disk_image_create(image_name.c_str(), f.type), 0);
    auto files = test_files(f);
    {
      // The inner scope closes the image before cbmconvert opens the file.
      image_handle_t image;
      ASSERT_EQ(image.open(image_name), 0);
      ASSERT_EQ(image->type, f.type);
      dos_writer_t(f, image.get()).write(files);
    }
    std::string out = path(std::string("out_") + f.ext);
    // Each format gets its own output directory, since the file names repeat.
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(run_cbmconvert(out, {"-v0", "-N", "-d", image_name}), 0);
    for (const auto &file : files) {
      SCOPED_TRACE(file.name);
      std::string extracted = out + "/" + host_name(file);
      ASSERT_TRUE(okra_test::file_exists(extracted));
      EXPECT_TRUE(okra_test::read_bytes(extracted) == file.data);
    }
  }
}

TEST_F(Cbmconvert, ItsImagesReadThroughTheLayer) {
  for (const auto &f : formats) {
    SCOPED_TRACE(f.label);
    auto files = test_files(f);
    std::vector<std::string> args = {"-v0", f.cbmconvert_flag, std::string("theirs.") + f.ext, "-n"};
    for (const auto &file : files) {
      ASSERT_TRUE(okra_test::write_bytes(path(host_name(file)), file.data));
      args.push_back(host_name(file));
    }
    ASSERT_EQ(run_cbmconvert(dir, args), 0);
    image_handle_t image;
    ASSERT_EQ(image.open(path(std::string("theirs.") + f.ext)), 0);
    EXPECT_EQ(image->type, f.type);
    auto read = read_dos(f, image.get());
    // Stops here on a wrong count, because the loop below indexes both lists. Files are matched by
    // position, so the directory must keep the order of the arguments.
    ASSERT_EQ(read.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(files[i].name);
      EXPECT_EQ(read[i].name, files[i].name);
      EXPECT_EQ(read[i].type, files[i].type);
      EXPECT_TRUE(read[i].data == files[i].data) << read[i].data.size() << " bytes read";
    }
  }
}

}  // namespace
