// P00 containers: host names from CBM names, the header, finding, renaming and
// scratching containers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "storage/fileio.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::bytes_t;

std::string base_name(const char *cbm) {
  char *b = p00_name_from_cbm(cbm, static_cast<unsigned int>(std::strlen(cbm)));
  std::string s = b;
  mem_free(b);
  return s;
}

TEST(P00Names, BaseNamesFromCbmNames) {
  // Spaces turn into "_" and small letters into capitals; characters other than letters and
  // digits, "_" included, are dropped. A result over 8 characters loses its "_" first, then vowels
  // from the end, and is cut last: HELLO_WORLD becomes HELLOWORLD, HELLOWRLD, HELLWRLD. If nothing
  // is left, the name is "_".
  const struct {
    const char *cbm, *base;
  } cases[] = {
      {"MY GAME-2", "MY_GAME2"},     {"HELLO WORLD", "HELLWRLD"}, {"ABCDEFGHIJ", "ABCDFGHJ"},
      {"!?#%&", "_"},                {"A_B", "AB"},               {"lower", "LOWER"},
      {"GAME", "GAME"},              {"1234567890", "12345678"},  {"A B C D E F G H", "ABCDEFGH"},
      {"\xc1\xc2ZZ", "ZZ"},
  };
  for (const auto &c : cases) EXPECT_EQ(base_name(c.cbm), c.base) << c.cbm;
}

TEST(P00Names, TypeOfHostName) {
  // The letter after the last dot gives the type (D 0, S 1, P 2, U 3, R 4, capital or small), and
  // exactly two digits must follow; the other names give -1.
  const struct {
    const char *name;
    int type;
  } cases[] = {{"FILE.s07", 1}, {"FILE.P00", 2}, {"X.D12", 0}, {"X.u99", 3}, {"A.B.R01", 4},
               {"FILE.P1", -1}, {"FILE.PRG", -1}, {"FILE", -1}, {"FILE.X00", -1}, {"FILE.P0A", -1}};
  for (const auto &c : cases) EXPECT_EQ(p00_type_of_name(c.name), c.type) << c.name;
  char *n = p00_file_name("MY GAME-2", 2);
  EXPECT_STREQ(n, "MY_GAME2.P00");
  mem_free(n);
}

class P00 : public testing::Test {
 protected:
  void SetUp() override {
    root = okra_test::scratch_dir();
    dir = hostdir_open(root.c_str());
    ASSERT_NE(dir, nullptr);
  }
  void TearDown() override { hostdir_close(dir); }
  // Creates a container through the layer and writes the bytes.
  void create(const char *cbm, unsigned int type, const std::string &data) {
    // An ASSERT that fails here leaves only this helper: the calling test goes on with the failure
    // recorded. The type picks the letter in the new host name.
    fileio_handle_t *h = fileio_open(cbm, dir, FILEIO_FORMAT_P00, HOSTFILE_WRITE, type);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(fileio_write(h, reinterpret_cast<const uint8_t *>(data.data()), data.size()), data.size());
    fileio_close(h);
  }
  std::string read(const char *cbm) {
    fileio_handle_t *h = fileio_open(cbm, dir, FILEIO_FORMAT_P00, HOSTFILE_READ, 0);
    if (!h) return "<none>";
    std::string out;
    uint8_t b;
    while (fileio_read(h, &b, 1) == 1) out.push_back(static_cast<char>(b));
    fileio_close(h);
    return out;
  }
  std::string file(const std::string &host) { return okra_test::read_file(root + "/" + host); }
  std::string root;
  hostdir_t *dir = nullptr;
};

TEST_F(P00, WrittenWithTheExactHeader) {
  create("MY GAME-2", 2, "\x01\x08xyz");
  const std::string f = file("MY_GAME2.P00");
  ASSERT_EQ(f.size(), 26u + 5);
  // The header is 8 bytes of signature with its zero, then 18 bytes for the name and zeros, here 9
  // + 9. The length is passed because the literal's own zeros would otherwise end the string
  // early.
  EXPECT_EQ(f.substr(0, 26), std::string("C64File\0MY GAME-2\0\0\0\0\0\0\0\0\0", 26));
  EXPECT_EQ(f.substr(26), "\x01\x08xyz");
  EXPECT_EQ(read("MY GAME-2"), "\x01\x08xyz");
  EXPECT_EQ(read("MY*"), "\x01\x08xyz");
  // Another type has its own letter; a second file of the same name and type takes the
  // next number.
  create("MY GAME-2", 1, "seq");
  EXPECT_EQ(file("MY_GAME2.S00").substr(26), "seq");
  create("MY GAME-2", 2, "again");
  EXPECT_EQ(file("MY_GAME2.P01").substr(26), "again");
}

TEST_F(P00, NinetyNineNamesAndNoMore) {
  for (int i = 0; i <= 98; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "X.P%02d", i);
    ASSERT_TRUE(okra_test::write_file(root + "/" + name, ""));
  }
  // Numbers 00 to 98 are taken and 99 is not used, so the open fails. The files are empty: a host
  // name is taken by being there, whatever the file holds.
  EXPECT_EQ(fileio_open("X", dir, FILEIO_FORMAT_P00, HOSTFILE_WRITE, 2), nullptr);
  EXPECT_FALSE(okra_test::file_exists(root + "/X.P99"));
}

TEST_F(P00, FoundByTheHeaderNotTheHostName) {
  const std::string header = std::string("C64File\0GAME\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26);
  ASSERT_TRUE(okra_test::write_file(root + "/GAME.P01", header + "one"));
  ASSERT_TRUE(okra_test::write_file(root + "/GAME.PRG", "plain"));
  // Six bytes are too few even for the signature, so a fitting host name alone does not make this
  // a container.
  ASSERT_TRUE(okra_test::write_file(root + "/BAD.P00", "C64Fil"));
  EXPECT_EQ(read("GAME"), "one");
  EXPECT_EQ(read("BAD"), "<none>");
  // The front end finds the plain file when no container holds the name.
  fileio_handle_t *h = fileio_open("game.prg", dir, FILEIO_FORMAT_P00 | FILEIO_FORMAT_RAW,
                                   HOSTFILE_READ | FILEIO_COMMAND_HOST_NAME, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->format, static_cast<unsigned int>(FILEIO_FORMAT_RAW));
  fileio_close(h);
}

TEST_F(P00, AppendKeepsTheContents) {
  create("LOG", 1, "first");
  fileio_handle_t *h = fileio_open("LOG", dir, FILEIO_FORMAT_P00, HOSTFILE_APPEND, 1);
  ASSERT_NE(h, nullptr);
  // The write has to land after the old data; starting at the front of the file would overwrite
  // the header.
  ASSERT_EQ(fileio_write(h, reinterpret_cast<const uint8_t *>("+second"), 7), 7u);
  fileio_close(h);
  EXPECT_EQ(read("LOG"), "first+second");
  EXPECT_EQ(file("LOG.S00").substr(0, 8), std::string("C64File\0", 8));
}

TEST_F(P00, RenameKeepsTheDataAndChangesHeaderAndHostName) {
  create("OLD NAME", 2, "payload");
  EXPECT_EQ(fileio_rename("OLD NAME", "NEW", dir, FILEIO_FORMAT_P00), FILEIO_FILE_OK);
  EXPECT_FALSE(okra_test::file_exists(root + "/OLD_NAME.P00"));
  // The zero after NEW replaces the space of OLD NAME at that place, so the new name does not run
  // on into the old one.
  EXPECT_EQ(file("NEW.P00").substr(8, 4), std::string("NEW\0", 4));
  EXPECT_EQ(read("NEW"), "payload");
  // A name that exists already, and a name that is not there.
  create("OTHER", 2, "x");
  EXPECT_EQ(fileio_rename("OTHER", "NEW", dir, FILEIO_FORMAT_P00), FILEIO_FILE_EXISTS);
  EXPECT_EQ(fileio_rename("MISSING", "ANY", dir, FILEIO_FORMAT_P00), FILEIO_FILE_FAILED);
  EXPECT_EQ(read("OTHER"), "x");
  // When no host name is left for the new name, the container keeps its old one.
  for (int i = 0; i <= 98; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "FULL.P%02d", i);
    ASSERT_TRUE(okra_test::write_file(root + "/" + name, ""));
  }
  // The FULL files are empty, so no header holds that name and the answer is not
  // FILEIO_FILE_EXISTS. The rename fails because P00 to P98 are taken, and the header must still
  // say OTHER afterwards.
  EXPECT_EQ(fileio_rename("OTHER", "FULL", dir, FILEIO_FORMAT_P00), FILEIO_FILE_FAILED);
  EXPECT_EQ(file("OTHER.P00").substr(8, 6), std::string("OTHER\0", 6));
}

TEST_F(P00, ScratchRemovesTheFirstMatch) {
  create("ONE", 2, "1");
  EXPECT_EQ(fileio_scratch("ONE", dir, FILEIO_FORMAT_P00 | FILEIO_FORMAT_RAW), FILEIO_FILE_SCRATCHED);
  EXPECT_FALSE(okra_test::file_exists(root + "/ONE.P00"));
  EXPECT_EQ(fileio_scratch("ONE", dir, FILEIO_FORMAT_P00 | FILEIO_FORMAT_RAW), FILEIO_FILE_FAILED);
  // Plain files: the name is one entry of the directory, never a path.
  ASSERT_TRUE(okra_test::write_file(root + "/plain", "p"));
  EXPECT_EQ(fileio_scratch("../plain", dir, FILEIO_FORMAT_RAW), FILEIO_FILE_FAILED);
  // Capitals in a CBM name match small letters on the host, so PLAIN finds "plain". Success here
  // also shows that the call before removed nothing.
  EXPECT_EQ(fileio_scratch("PLAIN", dir, FILEIO_FORMAT_RAW), FILEIO_FILE_SCRATCHED);
}

}  // namespace
