/*
 * Checks that packed disk and tape images open as ordinary streams: zfile_open unpacks into a copy
 * in the temporary directory, and zfile_close packs a changed copy back and removes it. After a
 * close or a refused open the tests count the entries of that directory and often compare the
 * named file with its bytes from before. Small writers build gzip, zip and lha data in memory,
 * which lets the tests choose member names and damage bytes. Where an outside tool is not on PATH,
 * the tests that need it are skipped or leave those rows out.
 */
#include "core/zfile.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/lib.hpp"
#include "host/platform.hpp"
#include "support/cbmconvert.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Tries name in each element of PATH. With /bin:/usr/bin the elements start at 0 and 5; the last
// one has no ':' after it, so end becomes the length 13 and start 14, which ends the loop. An
// unset PATH counts as empty.
bool have_tool(const char *name) {
  const char *path = getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string f = p.substr(start, end - start) + "/" + name;
    if (access(f.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// not in a helper. The do-while makes it a single statement that takes a semicolon.
#define REQUIRE_TOOL(name) \
  do {                     \
    if (!have_tool(name)) GTEST_SKIP() << "missing " << (name); \
  } while (0)

// The order is whatever readdir gives, so callers count the entries or expect just one. A
// directory that cannot be opened looks like an empty one.
std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Every test gets its own directory for temporary files, so leftovers show.
class ZfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = okra_test::scratch_dir();
    tmp = dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    // temp and tmp are cleared so that a value from the surrounding environment cannot name
    // another place than TMPDIR.
    unsetenv("temp");
    unsetenv("tmp");
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override { zfile_release(); }
  std::string path(const char *name) const { return dir + "/" + name; }
  std::vector<std::string> temp_files() const { return dir_entries(tmp); }
  std::string dir, tmp;
};

// 7 is odd, so each run of 256 bytes holds all 256 values once; seed 1 gives 1, 8, 15. The pattern
// repeats every 256 bytes, so all sectors of one image are equal.
std::string image(size_t size, uint8_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

// One deflate call with Z_FINISH is enough because the output is large enough from the start:
// compressBound counts the zlib wrapper, and 64 more bytes cover the larger gzip one. 15 + 16 asks
// for the gzip wrapper with the full window. total_out cuts off the unused rest.
std::string gzip_of(const std::string &data) {
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// gzread passes data without a gzip header through unchanged, so a test that must know the file is
// packed looks at its first two bytes as well. A file that cannot be opened gives an empty string.
std::string gunzip(const std::string &file) {
  gzFile g = gzopen(file.c_str(), "rb");
  if (!g) return "";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(g);
  return out;
}

// Appends the low bytes of v, lowest first: 0x04034b50 with 4 bytes becomes 50 4b 03 04. bytes is
// at most 4, the width of v.
void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) s += static_cast<char>(v >> (8 * i));
}

// A zip archive with stored (uncompressed) members.
std::string zip_of(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string out, central;
  for (const auto &[name, data] : members) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()),
                                               static_cast<uInt>(data.size())));
    // Where this member's local header starts; taken before anything of it is appended, since the
    // directory entry points there.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // The 26 bytes that local header and directory entry have in common: version, flags, method,
    // time, date, checksum, both sizes, and the lengths of name and extra field. Method 0 means
    // stored, so both sizes are the same.
    std::string common;
    le(common, 20, 2);
    le(common, 0, 2);
    le(common, 0, 2);
    le(common, 0, 2);
    le(common, (46 << 9) | (12 << 5) | 21, 2);
    le(common, crc, 4);
    le(common, static_cast<uint32_t>(data.size()), 4);
    le(common, static_cast<uint32_t>(data.size()), 4);
    le(common, static_cast<uint32_t>(name.size()), 2);
    le(common, 0, 2);
    le(out, 0x04034b50, 4);
    out += common + name + data;
    le(central, 0x02014b50, 4);
    le(central, 20, 2);
    central += common;
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 4);
    le(central, offset, 4);
    central += name;
  }
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, static_cast<uint32_t>(members.size()), 2);
  le(out, static_cast<uint32_t>(members.size()), 2);
  le(out, static_cast<uint32_t>(central.size()), 4);
  le(out, cd_offset, 4);
  le(out, 0, 2);
  return out;
}

// CRC-16 with the reversed polynomial 0xa001 and start value 0, lowest bit first, as lha headers
// carry it. The single byte 01 gives 0xc0c1.
uint16_t crc16(const std::string &data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

// An lha archive (level-0 headers, stored "-lh0-" members).
std::string lzh_of(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string out;
  for (const auto &[name, data] : members) {
    // body is what header size and checksum cover: from the method name to the CRC, 22 bytes and
    // the name, so 30 for GAME.D64. The size has to fit one byte.
    std::string body = "-lh0-";
    le(body, static_cast<uint32_t>(data.size()), 4);
    le(body, static_cast<uint32_t>(data.size()), 4);
    le(body, 0x5a2e8c00, 4);
    body += '\x20';
    body += '\0';
    body += static_cast<char>(name.size());
    body += name;
    le(body, crc16(data), 2);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    out += static_cast<char>(body.size());
    out += static_cast<char>(sum & 0xff);
    out += body + data;
  }
  out += '\0';
  return out;
}

// Reads from the present position and leaves the stream at its end, so a test that writes
// afterwards seeks first.
std::string read_stream(FILE *f) {
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace

TEST_F(ZfileTest, PlainFilesAndForeignStreams) {
  std::string p = path("plain.d64");
  okra_test::write_file(p, "plain data");
  FILE *f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "plain data");
  EXPECT_EQ(zfile_close(f), 0);
  // A stream opened with plain stdio is only closed.
  FILE *g = fopen(p.c_str(), "rb");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(zfile_close(g), 0);
  EXPECT_EQ(zfile_open(nullptr, "rb"), nullptr);
  EXPECT_EQ(zfile_open("", "rb"), nullptr);
  // Writing needs a file that exists already.
  EXPECT_EQ(zfile_open(path("new.d64").c_str(), "wb"), nullptr);
  EXPECT_FALSE(okra_test::file_exists(path("new.d64")));
  // Directories and pipes are no files to read (a pipe would block the open).
  errno = 0;
  EXPECT_EQ(zfile_open(dir.c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  std::string fifo = path("fifo.d64");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(zfile_open(fifo.c_str(), "rb"), nullptr);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, GzipImageIsPackedAgainOnClose) {
  std::string p = path("t.d64.gz");
  std::string disk = image(174848, 1);
  okra_test::write_file(p, gzip_of(disk));
  FILE *f = zfile_open(p.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(temp_files().size(), 1u);
  // Sector 357 counted from 0, at byte 91392. The other 682 sectors must survive the packing:
  // 174848 / 256 = 683.
  ASSERT_EQ(fseek(f, 256 * 357, SEEK_SET), 0);
  std::string sector(256, 'S');
  ASSERT_EQ(fwrite(sector.data(), 1, 256, f), 256u);
  EXPECT_EQ(zfile_close(f), 0);
  disk.replace(256 * 357, 256, sector);
  std::string packed = okra_test::read_file(p);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<uint8_t>(packed[1]), 0x8b);
  EXPECT_EQ(gunzip(p), disk);
  // The backup ("t.d64.BAK") lived only while packing; the unpacked copy is gone.
  EXPECT_FALSE(okra_test::file_exists(path("t.d64.BAK")));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, GzipNamesAreRecognised) {
  for (const char *name : {"x.krz", "y.D64.GZ", "w.z"}) {
    SCOPED_TRACE(name);
    std::string p = path(name);
    okra_test::write_file(p, gzip_of("unpacked"));
    FILE *f = zfile_open(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "unpacked");
    EXPECT_EQ(zfile_close(f), 0);
  }
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, DamagedGzipIsRefused) {
  std::string full = gzip_of(image(20000, 3));
  struct row {
    const char *name;
    std::string data;
  };
  std::string corrupt = full;
  corrupt[full.size() / 2] ^= 0x55;
  // The gzip trailer is 4 bytes of CRC and 4 of length, so the second row holds all data and the
  // CRC and lacks only the length. Even that must be refused, in both modes, with the file
  // unchanged.
  const row rows[] = {
      {"ends early", full.substr(0, full.size() / 2)},
      {"ends before its trailer", full.substr(0, full.size() - 4)},
      {"corrupt data", corrupt},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string p = path("bad.d64.gz");
    okra_test::write_file(p, r.data);
    EXPECT_EQ(zfile_open(p.c_str(), "rb"), nullptr);
    EXPECT_EQ(zfile_open(p.c_str(), "r+b"), nullptr);
    EXPECT_EQ(okra_test::read_file(p), r.data);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(ZfileTest, ImageIsTakenFromZipArchive) {
  REQUIRE_TOOL("unzip");
  std::string disk = image(174848, 9);
  // A directory whose name holds the column title must not confuse the listing.
  std::string sub = path("username");
  mkdir(sub.c_str(), 0700);
  std::string p = sub + "/g.zip";
  // The image is the second member, so it must be picked by its name and not by its place.
  okra_test::write_file(p, zip_of({{"README.TXT", "read me"}, {"GAME.D64", disk}}));
  FILE *f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), disk);
  EXPECT_EQ(zfile_close(f), 0);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, ZipcodePartsInAnArchiveComeOutTogether) {
  REQUIRE_TOOL("unzip");
  std::string p = path("z.zip");
  okra_test::write_file(p, zip_of({{"README.TXT", "x"}, {"3!GAME", "three"}, {"1!GAME", "one"},
                                   {"2!GAME", "two"}, {"4!GAME", "four"}, {"5!GAME", "five"}}));
  FILE *f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The listing finds part 3 first; the four parts 1 to 4 come out in one run, in the
  // archive's order, and part 5 is no part of the set.
  EXPECT_EQ(read_stream(f), "threeonetwofour");
  EXPECT_EQ(zfile_close(f), 0);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, ArchiveMemberNamesAreTakenLiterally) {
  REQUIRE_TOOL("unzip");
  struct row {
    const char *member;
    const char *decoy;  // what a pattern or an option would pick up instead
  };
  // Passed to a tool as they are, the names would be read otherwise: -x.d64 as an option, a[1].d64
  // and q?.t64 as patterns that match a1.d64 and qq.t64.
  const row rows[] = {{"-x.d64", "b.d64"},
                      {"a[1].d64", "a1.d64"},
                      {"q?.t64", "qq.t64"},
                      {"sp ace.prg", "sp"},
                      {"back\\slash.tap", "backslash.tap"},
                      {"*.d64", "c.d64"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.member);
    // The second character differs in each row and serves as seed, so data kept from an earlier
    // row would not pass.
    std::string data = image(1000, static_cast<uint8_t>(r.member[1]));
    std::string p = path("m.zip");
    okra_test::write_file(p, zip_of({{"README.TXT", "x"}, {r.member, data}, {r.decoy, "decoy"}}));
    FILE *f = zfile_open(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), data);
    EXPECT_EQ(zfile_close(f), 0);
  }
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, ImageIsTakenFromLhaArchive) {
  REQUIRE_TOOL("lha");
  std::string disk = image(174848, 4);
  std::string p = path("g.lzh");
  okra_test::write_file(p, lzh_of({{"README.TXT", "read me"}, {"GAME.D64", disk}}));
  FILE *f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), disk);
  EXPECT_EQ(zfile_close(f), 0);
  // lha reads the words after the archive as names, so a leading '-' is no option.
  okra_test::write_file(p, lzh_of({{"-x.d64", disk}, {"b.d64", "decoy"}}));
  f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), disk);
  EXPECT_EQ(zfile_close(f), 0);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, ArchivesAreNotWritable) {
  REQUIRE_TOOL("unzip");
  std::string p = path("w.zip");
  std::string zip = zip_of({{"GAME.D64", image(1000, 2)}});
  okra_test::write_file(p, zip);
  // Calls that succeed do not reset errno, so it is cleared to make sure that EACCES comes from
  // this open.
  errno = 0;
  EXPECT_EQ(zfile_open(p.c_str(), "r+b"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(okra_test::read_file(p), zip);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, ArchivesWithoutImagesOrRefusedByTheToolFail) {
  REQUIRE_TOOL("unzip");
  struct row {
    const char *name;
    std::string data;
  };
  // By its name r.zip is an archive, so content that gives no image makes the open fail; the file
  // is not handed out as it is.
  const row rows[] = {
      {"no image inside", zip_of({{"README.TXT", "x"}, {"NOTES.DOC", "y"}})},
      {"not a zip at all", "garbage that is not an archive"},
      {"empty file", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string p = path("r.zip");
    okra_test::write_file(p, r.data);
    EXPECT_EQ(zfile_open(p.c_str(), "rb"), nullptr);
    EXPECT_EQ(zfile_open(p.c_str(), "r+b"), nullptr);
    EXPECT_EQ(okra_test::read_file(p), r.data);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(ZfileTest, Bzip2RoundTrip) {
  REQUIRE_TOOL("bzip2");
  std::string src = path("src.d64");
  std::string p = path("b.d64.bz2");
  std::string disk = image(50000, 5);
  okra_test::write_file(src, disk);
  okra_test::write_file(p, "");
  ASSERT_EQ(compress(src.c_str(), p.c_str(), ZFILE_TYPE_BZIP2), 0);
  EXPECT_EQ(okra_test::read_file(p).substr(0, 3), "BZh");
  FILE *f = zfile_open(p.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), disk);
  // Between reading and writing on one stream C wants a seek; this one also goes back to the
  // start, so NEW replaces the first three bytes.
  ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
  ASSERT_EQ(fwrite("NEW", 1, 3, f), 3u);
  EXPECT_EQ(zfile_close(f), 0);
  f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "NEW" + disk.substr(3));
  EXPECT_EQ(zfile_close(f), 0);
  // A damaged stream is refused and left alone.
  okra_test::write_file(p, "BZh9 damaged");
  EXPECT_EQ(zfile_open(p.c_str(), "rb"), nullptr);
  EXPECT_EQ(okra_test::read_file(p), "BZh9 damaged");
  EXPECT_TRUE(temp_files().empty());
  EXPECT_FALSE(okra_test::file_exists(path("b.d64.BAK")));
}

// An image opened for writing is packed back only when its copy changed: a .d64.gz
// attached read-write was packed again at every close, so the file changed though the
// disk never did (another compressor level, another time stamp in the header).
TEST_F(ZfileTest, PackedImagesArePackedBackOnlyWhenTheirCopyChanged) {
  struct row_t {
    const char *name, *ext;
    int type;
    // What is done to the open copy: nothing, its own bytes again, or one byte changed.
    int writes;
  } rows[] = {
      {"gzip, nothing written", ".d64.gz", ZFILE_TYPE_GZIP, 0},
      {"gzip, a sector written with its own bytes", ".d64.gz", ZFILE_TYPE_GZIP, 1},
      {"gzip, one byte changed", ".d64.gz", ZFILE_TYPE_GZIP, 2},
      {"bzip2, nothing written", ".d64.bz2", ZFILE_TYPE_BZIP2, 0},
      {"bzip2, one byte changed", ".d64.bz2", ZFILE_TYPE_BZIP2, 2},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.type == ZFILE_TYPE_BZIP2 && !have_tool("bzip2")) continue;
    const std::string disk = image(174848, 3), plain = path("plain.d64"), p = path((std::string("t") + r.ext).c_str());
    okra_test::write_file(plain, disk);
    okra_test::write_file(p, "");
    ASSERT_EQ(compress(plain.c_str(), p.c_str(), r.type), 0);
    const std::string original = okra_test::read_file(p);
    FILE *f = zfile_open(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::string expect = disk;
    // Value 1 writes the sector's own bytes: the stream has been written to, but the copy is the
    // same, and only the content may decide.
    if (r.writes > 0) {
      std::string sector = disk.substr(256 * 100, 256);
      if (r.writes == 2) sector[7] ^= 1;
      ASSERT_EQ(fseek(f, 256 * 100, SEEK_SET), 0);
      ASSERT_EQ(fwrite(sector.data(), 1, 256, f), 256u);
      expect.replace(256 * 100, 256, sector);
    }
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    EXPECT_EQ(zfile_close(f), 0);
    struct stat after;
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    if (r.writes < 2) {
      EXPECT_EQ(okra_test::read_file(p), original);
      EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced by the same bytes
    } else {
      FILE *g = zfile_open(p.c_str(), "rb");
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(read_stream(g), expect);
      EXPECT_EQ(zfile_close(g), 0);
    }
    EXPECT_TRUE(temp_files().empty());
  }
}

// Unpacking stops at ZFILE_UNPACKED_MAX, more than any image, tape, tune or snapshot can
// hold: a 64 KB gzip file once became 64 MB and more of zeros in the temporary
// directory, without end. The file is refused, and what was unpacked so far is removed.
TEST_F(ZfileTest, UnpackingStopsAtTheLargestFileThatCanBeOpened) {
  // The messages are counted at the end, so lines of earlier tests must go.
  okra_test::console_lines().clear();
  struct row_t {
    const char *name;
    int type;
    uint64_t size;
    bool opens;
  } rows[] = {
      {"gzip up to the limit", ZFILE_TYPE_GZIP, ZFILE_UNPACKED_MAX, true},
      {"gzip one byte beyond", ZFILE_TYPE_GZIP, ZFILE_UNPACKED_MAX + 1, false},
      {"bzip2 one byte beyond", ZFILE_TYPE_BZIP2, ZFILE_UNPACKED_MAX + 1, false},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.type == ZFILE_TYPE_BZIP2 && !have_tool("bzip2")) continue;
    const std::string zeros = path("zeros");
    {
      FILE *z = fopen(zeros.c_str(), "wb");
      ASSERT_NE(z, nullptr);
      // ftruncate extends the empty file to r.size, and the new part reads as zeros, so nothing
      // has to be written.
      ASSERT_EQ(ftruncate(fileno(z), static_cast<off_t>(r.size)), 0);
      fclose(z);
    }
    const std::string p = path(r.type == ZFILE_TYPE_GZIP ? "bomb.d64.gz" : "bomb.d64.bz2");
    okra_test::write_file(p, "");
    ASSERT_EQ(compress(zeros.c_str(), p.c_str(), r.type), 0);
    // Gone before the open, so that the zeros and their unpacked copy do not take up space
    // together.
    unlink(zeros.c_str());
    FILE *f = zfile_open(p.c_str(), "rb");
    EXPECT_EQ(f != nullptr, r.opens);
    if (f) {
      ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
      EXPECT_EQ(static_cast<uint64_t>(ftell(f)), r.size);
      EXPECT_EQ(zfile_close(f), 0);
    }
    EXPECT_TRUE(temp_files().empty());
    unlink(p.c_str());
  }
  int told = 0;
  for (const std::string &l : okra_test::console_lines())
    told += l.find("unpacks to more than 65536 KB") != std::string::npos;
  // One message for each refused row: gzip, and bzip2 where the tool is there to run that row.
  EXPECT_EQ(told, have_tool("bzip2") ? 2 : 1);
}

// At shutdown the copies of images still open are removed; a copy whose changes could
// not be packed back stays, since it is all that holds them.
TEST_F(ZfileTest, ReleaseRemovesOpenCopiesButKeepsUnsavedChanges) {
  const std::string open_one = path("open.d64.gz");
  okra_test::write_file(open_one, gzip_of(image(1000, 1)));
  ASSERT_NE(zfile_open(open_one.c_str(), "r+b"), nullptr);
  const std::string sub = dir + "/gone";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string lost = sub + "/lost.d64.gz";
  okra_test::write_file(lost, gzip_of(image(1000, 2)));
  FILE *f = zfile_open(lost.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite("CHANGED", 1, 7, f), 7u);
  // The named file's directory went away: the changes cannot be packed back.
  unlink(lost.c_str());
  rmdir(sub.c_str());
  // The close fails but the copy stays; with that of open.d64.gz, which is still open, there are
  // two.
  EXPECT_EQ(zfile_close(f), -1);
  ASSERT_EQ(temp_files().size(), 2u);
  zfile_release();
  const std::vector<std::string> left = temp_files();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(okra_test::read_file(tmp + "/" + left[0]).substr(0, 7), "CHANGED");
  // Nothing is left for an exit by a signal to remove but files of others.
  platform_temp_files_remove();
  EXPECT_EQ(temp_files().size(), 1u);
}

TEST_F(ZfileTest, CompressRefusesArchiveTypes) {
  std::string src = path("s");
  std::string dest = path("d");
  okra_test::write_file(src, "x");
  okra_test::write_file(dest, "old");
  for (int type : {ZFILE_TYPE_ARCHIVE, ZFILE_TYPE_ZIPCODE, ZFILE_TYPE_LYNX, ZFILE_TYPE_TZX, 0, 99}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(compress(src.c_str(), dest.c_str(), type), -1);
    EXPECT_EQ(okra_test::read_file(dest), "old");
  }
}

TEST_F(ZfileTest, CloseActionRemovesTheNamedFile) {
  std::string p = path("extracted.d64");
  okra_test::write_file(p, "image");
  FILE *f = zfile_open(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zfile_request_on_close(path("other.d64").c_str(), ZFILE_CLOSE_REMOVE, nullptr), -1);
  // The entry is found by its full path, whatever spelling the caller uses.
  std::string other_spelling = dir + "/./extracted.d64";
  EXPECT_EQ(zfile_request_on_close(other_spelling.c_str(), ZFILE_CLOSE_REMOVE, "text"), 0);
  // The request only marks the entry; the file goes at the close.
  EXPECT_TRUE(okra_test::file_exists(p));
  EXPECT_EQ(zfile_close(f), 0);
  EXPECT_FALSE(okra_test::file_exists(p));
}

namespace {

// A record of 258 bytes: track, sector, then the sector's data as it is. The sector number is the
// seed, so the first data byte equals it.
std::string zipcode_plain(int track, int sector) {
  std::string s;
  s += static_cast<char>(track);
  s += static_cast<char>(sector);
  return s + image(256, static_cast<uint8_t>(sector));
}

}  // namespace

TEST_F(ZfileTest, ZipcodeSectorRecords) {
  struct row {
    const char *name;
    std::string record;
    int result;
    uint8_t first, last;
  };
  // a, b, escape with 253 times 'z', c: exactly 256 bytes.
  std::string rle_ok = std::string("\x81\x05\x06\xfe", 4) + "ab" + std::string("\xfe\xfd\x7a", 3) + "c";
  // 255 + 255 bytes from two runs: does not fit.
  std::string rle_two = std::string("\x81\x05\x06\xfe", 4) + std::string("\xfe\xff\x01\xfe\xff\x02", 6);
  // The first byte holds the track, with 0x40 added for a sector filled with one value and 0x80
  // for a run-length one; the latter goes on with sector, length, escape byte and data. An escape
  // is followed by count and value: fe fd 7a is 253 times z. In the row that ends in fe fe 10 the
  // length is 2, so the value after count 0x10 is missing. For the plain row the last byte is
  // (1785 + 5) & 0xff = 254.
  const row rows[] = {
      {"plain", zipcode_plain(1, 5), 0, 5, static_cast<uint8_t>((255 * 7 + 5) & 0xff)},
      {"filled", std::string("\x41\x07\x99", 3), 0, 0x99, 0x99},
      {"run-length", rle_ok, 0, 'a', 'c'},
      {"other track", zipcode_plain(2, 5), -1, 0, 0},
      {"no header", std::string("\x01", 1), -1, 0, 0},
      {"short length", std::string("\x81\x05", 2), -2, 0, 0},
      {"short escape", std::string("\x81\x05\x03", 3), -3, 0, 0},
      {"short run data", std::string("\x81\x05\x03\xfe", 4) + "a", 1, 0, 0},
      {"runs beyond 256 bytes", rle_two, -6, 0, 0},
      {"escape without its pair", std::string("\x81\x05\x02\xfe\xfe\x10", 6), -6, 0, 0},
      {"short fill", std::string("\x41\x07", 2), -4, 0, 0},
      {"short plain", zipcode_plain(1, 5).substr(0, 100), -5, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string p = path("rec");
    okra_test::write_file(p, r.record);
    FILE *f = fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buf[256] = {};
    int sector = -1;
    // The record is asked for as track 1, which is why a complete record of track 2 gives -1.
    EXPECT_EQ(zfile_zipcode_read_sector(f, 1, &sector, buf), r.result);
    if (r.result == 0) {
      // buf starts as zeros, so the right last byte shows that the output reached the end of the
      // buffer.
      EXPECT_EQ(buf[0], r.first);
      EXPECT_EQ(buf[255], r.last);
    }
    fclose(f);
  }
}

// Zipcode sets (named by their first part, the one detection reads) and Lynx archives
// open read-only as the D64 the host's disk tool makes: the set byte for byte as the D64
// it was packed from, the archive as cbmconvert writes it.
TEST_F(ZfileTest, ZipcodeSetsAndLynxArchivesOpenAsTheirImages) {
  REQUIRE_TOOL("cbmconvert");
  REQUIRE_TOOL("disk2zip");
  REQUIRE_TOOL("zip2disk");
  // The first two bytes are the load address, low byte first: $C000 and $0801. The length argument
  // is needed because the first text begins with a zero byte.
  okra_test::write_file(path("a.prg"), std::string("\x00\xc0", 2) + image(3000, 9));
  okra_test::write_file(path("b.prg"), std::string("\x01\x08", 2) + image(20, 1));
  // The tools give both the input and the expected images. disk2zip splits disk.d64 into the set
  // that starts with 1!game; the Lynx archive is turned back into a D64 by cbmconvert, since its
  // layout need not equal disk.d64.
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-D4", "disk.d64", "a.prg", "b.prg"}), 0);
  ASSERT_EQ(okra_test::run_cbm_tool(dir, "disk2zip", {"disk.d64", "game"}), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-L", "arc.lnx", "a.prg", "b.prg"}), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-l", "-D4", "fromlynx.d64", "arc.lnx"}), 0);
  struct row {
    const char *name;
    const char *expected;
  } rows[] = {{"1!game", "disk.d64"}, {"arc.lnx", "fromlynx.d64"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = path(r.name);
    const std::string before = okra_test::read_file(p);
    FILE *f = zfile_open(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), okra_test::read_file(path(r.expected)));
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_TRUE(temp_files().empty());
    errno = 0;
    EXPECT_EQ(zfile_open(p.c_str(), "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(okra_test::read_file(p), before);
  }
}

// A set or archive the tool cannot unpack (here: made up), a missing tool and TZX tapes,
// which no tool here converts, fail to open and leave nothing behind.
TEST_F(ZfileTest, WhatCannotBeUnpackedFailsCleanly) {
  // Four bytes, then track 1's sectors 0 to 19, each once: enough to be taken for a set, as the
  // EACCES below shows, though not one that unpacks.
  std::string zipcode = std::string(4, '\0');
  for (int s = 0; s < 20; s++) zipcode += zipcode_plain(1, s);
  std::string lynx = std::string("\x01\x08\x5b\x08\x0a\x00\x97\x00\x00\x00\x0d", 11) + " 1  *LYNX XV\x0d";
  struct row {
    const char *name;
    std::string data;
    bool writable_refused;  // opening for writing gives EACCES
  };
  const row rows[] = {
      {"1!game", zipcode, true},
      {"game.lnx", lynx, true},
      {"tape.tzx", "ZXTape!\x1a", false},
  };
  // An empty directory as PATH hides the tools, so the second round covers the case that they are
  // missing.
  const std::string empty = dir + "/nobin";
  mkdir(empty.c_str(), 0700);
  // A copy, since setenv may free or change the text getenv points to.
  const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
  for (const char *search : {saved_path.c_str(), empty.c_str()}) {
    setenv("PATH", search, 1);
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + " with PATH=" + search);
      std::string p = path(r.name);
      okra_test::write_file(p, r.data);
      EXPECT_EQ(zfile_open(p.c_str(), "rb"), nullptr);
      errno = 0;
      EXPECT_EQ(zfile_open(p.c_str(), "r+b"), nullptr);
      if (r.writable_refused) {
        EXPECT_EQ(errno, EACCES);
      }
      EXPECT_EQ(okra_test::read_file(p), r.data);
    }
    EXPECT_TRUE(temp_files().empty());
  }
  // The environment belongs to the whole process; later tests look for their tools there.
  setenv("PATH", saved_path.c_str(), 1);
}

// A Lynx archive on which cbmconvert never ends (the fuzzer's find, cut down: a
// signature line with a long number and no file list): the open fails once the tool time
// limit has passed, and nothing is left behind.
TEST_F(ZfileTest, ToolThatNeverEndsOnADamagedArchiveIsStopped) {
  REQUIRE_TOOL("cbmconvert");
  static const char loops[] = "\x01\x08\0\0\0\r 1  *LYNX  CBM22222222222222222222 1\r0 1";
  // The text holds zero bytes, so its length comes from the array, less the closing zero; made
  // from the pointer alone the string would end after two bytes.
  const std::string lynx(loops, sizeof loops - 1);
  const std::string p = path("loops.lnx");
  okra_test::write_file(p, lynx);
  platform_set_tool_time_limit(500);
  EXPECT_EQ(zfile_open(p.c_str(), "rb"), nullptr);
  // Set back before the checks, so that the short limit does not stay for other tests.
  platform_set_tool_time_limit(0);
  EXPECT_EQ(okra_test::read_file(p), lynx);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ZfileTest, LookalikesOpenAsPlainFiles) {
  std::string zipcode_dup = std::string(4, '\0');
  // The last of the 20 records names sector 3 again, so 19 is missing; otherwise the data is that
  // of the set in WhatCannotBeUnpackedFailsCleanly.
  for (int s = 0; s < 20; s++) zipcode_dup += zipcode_plain(1, s == 19 ? 3 : s);
  struct row {
    const char *name;
    std::string data;
  };
  // A name like 1!dup is not enough to make a set, nor the first bytes of a BASIC program to make
  // a Lynx archive. longline.prg has 300 digits and no line end where the directory size would
  // stand.
  const row rows[] = {
      {"1!dup", zipcode_dup},                                                   // sector 3 twice
      {"2!short", std::string(4, '\0') + zipcode_plain(1, 0)},                  // too few records
      {"basic.prg", std::string("\x01\x08\x0b\x08\x0a\x00\x99\x00\x00\x00", 10)},  // no CR after the stub
      {"zero.prg", std::string("\x01\x08\x00\x00\x00\x0d", 6) + "0\x0d"},          // directory size 0
      {"longline.prg", std::string("\x01\x08\x00\x00\x00\x0d", 6) + std::string(300, '7')},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string p = path(r.name);
    okra_test::write_file(p, r.data);
    FILE *f = zfile_open(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Detection has to look into the file, so this also shows that the stream is handed out from
    // its first byte.
    EXPECT_EQ(read_stream(f), r.data);
    EXPECT_EQ(zfile_close(f), 0);
  }
}
