#include "storage/tape/tapeimage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "support/settings_support.hpp"
#include "support/tape_support.hpp"
#include "support/test_support.hpp"

namespace {

std::string scratch_file(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

}  // namespace

// One handle over either kind: the type follows the file, the listing, seeking by number
// and reading go to the format's own reader.
TEST(TapeImage, OpensEitherKindAndListsIt) {
  const std::string t64 = scratch_file(
      "a.t64", okra_test::t64_archive({{"ONE", 0x0801, {1, 2, 3}}, {"TWO", 0x2000, {4, 5}}}, "MY TAPE"));
  okra_test::tap_builder_t b;
  b.cbm_program("ONE", 0x0801, {1, 2, 3}).cbm_program("TWO", 0x2000, {4, 5});
  const std::string tap = scratch_file("a.tap", b.file());
  for (const std::string &path : {t64, tap}) {
    SCOPED_TRACE(path);
    tape_image_handle_t *h = tape_image_new(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    const bool is_t64 = path == t64;
    EXPECT_EQ(h->type, is_t64 ? TAPE_TYPE_T64 : TAPE_TYPE_TAP);
    EXPECT_EQ(h->read_only, is_t64 ? 1 : 0);
    uint8_t name[16];
    tape_image_get_tape_name(h, name);
    EXPECT_EQ(std::memcmp(name, is_t64 ? "MY TAPE " : "C64-TAPE-RAW", is_t64 ? 8 : 12), 0);
    EXPECT_EQ(tape_image_current_file(h)->start_addr, 0);  // nothing current yet
    ASSERT_EQ(tape_image_seek_file(h, 1), 0);
    const tape_file_entry_t *e = tape_image_current_file(h);
    EXPECT_EQ(std::memcmp(e->name, "TWO ", 4), 0);
    EXPECT_EQ(e->name[16], 0);
    EXPECT_EQ(e->start_addr, 0x2000);
    EXPECT_EQ(e->end_addr, 0x2002);
    EXPECT_EQ(e->type, is_t64 ? 1 : 3);
    EXPECT_EQ(e->encoding, is_t64 ? TAPE_ENCODING_T64 : TAPE_ENCODING_CBM);
    uint8_t buf[10];
    EXPECT_EQ(tape_image_read(h, buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(tape_image_seek_next(h, 0), -1);
    EXPECT_EQ(tape_image_seek_next(h, 1), 0);
    EXPECT_EQ(tape_image_current_file(h)->start_addr, 0x0801);
    ASSERT_EQ(tape_image_rewind(h), 0);
    EXPECT_EQ(tape_image_seek_file(h, 5), -1);
    EXPECT_EQ(tape_image_destroy(h), 0);
  }
}

// The T64 attempt marks every file read-only; the TAP attempt after it starts from what
// the caller asked for. Neither kind: no handle, and it is said.
TEST(TapeImage, ReadOnlyWishAndRefusal) {
  okra_test::settings_begin();
  okra_test::tap_builder_t b;
  b.pulses(okra_test::tap_short, 10);
  const std::string tap = scratch_file("w.tap", b.file());
  tape_image_handle_t h = {};
  h.name = const_cast<char *>(tap.c_str());
  h.read_only = 0;
  ASSERT_EQ(tape_image_open(&h), 0);
  EXPECT_EQ(h.read_only, 0);
  tap_close(h.tap);
  const std::string junk = scratch_file("junk.bin", std::string(100, 'x'));
  EXPECT_EQ(tape_image_new(junk.c_str(), 0), nullptr);
  EXPECT_EQ(tape_image_new(okra_test::scratch_path("missing").c_str(), 0), nullptr);
}
