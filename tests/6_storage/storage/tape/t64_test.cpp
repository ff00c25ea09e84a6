#include "storage/tape/t64.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/tape_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::t64_file_t;

std::string write_t64(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

t64_image_t *open_t64(const std::string &path) {
  int ro = 0;
  t64_image_t *t = t64_open(path.c_str(), &ro);
  if (t) {
    EXPECT_EQ(ro, 1);
  }
  return t;
}

std::vector<uint8_t> read_file_of(t64_image_t *t) {
  std::vector<uint8_t> out;
  uint8_t buf[64];
  int n;
  while ((n = t64_read(t, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

void set_le16(std::string &s, size_t at, unsigned int v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

// An archive of several files lists them in order and reads each byte-exact; Debian's
// cbmconvert, extracting the same archive, finds the same files with the same bytes.
TEST(T64, ListsAndReadsEveryFileAsCbmconvertDoes) {
  const std::vector<t64_file_t> files = {
      {"HELLO", 0x0801, okra_test::pattern_bytes(514, 1)},
      {"WORLD", 0xc000, okra_test::pattern_bytes(300, 2)},
      {"THIRD", 0x1000, okra_test::pattern_bytes(4096, 3)},
  };
  const std::string path = write_t64("three.t64", okra_test::t64_archive(files));
  t64_image_t *t = open_t64(path);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->header.num_entries, 3);
  for (const t64_file_t &f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(t64_seek_to_next_file(t, 0), 0);
    const t64_record_t *r = t64_current_record(t);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start_addr, f.start);
    EXPECT_EQ(t64_file_length(r), f.bytes.size());
    EXPECT_EQ(read_file_of(t), f.bytes);
  }
  EXPECT_EQ(t64_seek_to_next_file(t, 0), -1);
  EXPECT_EQ(t64_close(t), 0);

  if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) GTEST_SKIP() << "cbmconvert not installed";
  const std::string dir = okra_test::scratch_dir();
  const std::string cmd = "cd '" + dir + "' && cbmconvert -v0 -N -t '" + path + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const t64_file_t &f : files) {
    std::string lower = f.name;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string prg = okra_test::read_file(dir + "/" + lower + ".prg");
    ASSERT_EQ(prg.size(), f.bytes.size() + 2) << f.name;
    EXPECT_EQ(static_cast<uint8_t>(prg[0]) | static_cast<uint8_t>(prg[1]) << 8, f.start);
    EXPECT_EQ(std::vector<uint8_t>(prg.begin() + 2, prg.end()), f.bytes);
  }
}

// Records not in use are passed over; with wrap the list goes round once.
TEST(T64, ListingSkipsUnusedRecordsAndWraps) {
  std::vector<t64_file_t> files = {
      {"A", 0x0801, {1}, 0}, {"B", 0x0801, {2}, 1}, {"C", 0x0801, {3}, 0}, {"D", 0x0801, {4}, 1}};
  t64_image_t *t = open_t64(write_t64("types.t64", okra_test::t64_archive(files)));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t64_seek_to_next_file(t, 1), 0);
  EXPECT_EQ(t->current_file, 1);
  ASSERT_EQ(t64_seek_to_next_file(t, 1), 0);
  EXPECT_EQ(t->current_file, 3);
  ASSERT_EQ(t64_seek_to_next_file(t, 1), 0);
  EXPECT_EQ(t->current_file, 1);
  EXPECT_EQ(t64_read_byte(t), 2);
  EXPECT_EQ(t64_read_byte(t), -1);
  ASSERT_EQ(t64_seek_to_next_file(t, 0), 0);
  EXPECT_EQ(t64_seek_to_next_file(t, 0), -1);
  t64_close(t);
  // Nothing in use: even with wrap there is no file.
  for (auto &f : files) f.entry_type = 0;
  t = open_t64(write_t64("none.t64", okra_test::t64_archive(files)));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t64_seek_to_next_file(t, 1), -1);
  EXPECT_EQ(t64_current_record(t), nullptr);
  t64_close(t);
}

// A file of $0801-$0A01 is 512 bytes; once read, further reads fail. A file whose data
// lies beyond the archive's end gives what is there.
TEST(T64, ReadsEndAtTheFileLength) {
  std::string a = okra_test::t64_archive({{"LONG", 0x0801, okra_test::pattern_bytes(512, 4)}});
  t64_image_t *t = open_t64(write_t64("long.t64", a));
  ASSERT_NE(t, nullptr);
  uint8_t buf[1000];
  EXPECT_EQ(t64_read(t, buf, sizeof buf), -1);  // no current file
  ASSERT_EQ(t64_seek_to_file(t, 0), 0);
  EXPECT_EQ(t64_read(t, buf, 1000), 512);
  EXPECT_EQ(t64_read(t, buf, 1000), -1);
  EXPECT_EQ(t64_seek_to_file(t, 1), -1);
  EXPECT_EQ(t64_seek_to_file(t, -1), -1);
  t64_close(t);
  a.resize(a.size() - 100);
  t = open_t64(write_t64("cut.t64", a));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t64_seek_to_file(t, 0), 0);
  EXPECT_EQ(t64_read(t, buf, 1000), 412);
  t64_close(t);
}

// The header checks: the three magics (each over its own length), a directory of 0 records
// read as one, more used entries than records, a directory cut short.
TEST(T64, HeaderChecks) {
  const std::string good = okra_test::t64_archive({{"X", 0x0801, {1, 2}}});
  struct row_t {
    const char *label;
    std::string bytes;
    bool opens;
  };
  std::string magic1 = good, magic2 = good, wrong = good, zero_dir = good, used = good;
  std::memcpy(magic1.data(), "C64 tape image file\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
  std::memcpy(magic2.data(), "C64S tape file      \0\0\0\0\0\0\0\0\0\0\0\0", 32);
  wrong[3] = 'X';
  set_le16(zero_dir, 34, 0);
  set_le16(used, 36, 2);
  const row_t rows[] = {
      {"C64S tape image file", good, true},
      {"C64 tape image file", magic1, true},
      {"C64S tape file", magic2, true},
      {"wrong magic", wrong, false},
      {"0 records", zero_dir, true},
      {"used entries above the directory size", used, false},
      {"header only", good.substr(0, 64), false},
      {"directory cut short", good.substr(0, 80), false},
      {"short header", good.substr(0, 40), false},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    t64_image_t *t = open_t64(write_t64("h.t64", r.bytes));
    EXPECT_EQ(t != nullptr, r.opens);
    if (t) {
      EXPECT_EQ(t->header.num_entries, 1);
      t64_close(t);
    }
  }
  // A directory of 65535 records that the file does not hold is refused.
  std::string huge = good;
  set_le16(huge, 34, 0xffff);
  EXPECT_EQ(open_t64(write_t64("huge.t64", huge)), nullptr);
}
