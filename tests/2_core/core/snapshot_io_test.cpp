#include "core/snapshot_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

namespace {

struct body_t {
  uint8_t mode;
  uint16_t counter;
  uint32_t clock;
  uint8_t row[3];
  uint16_t pair[2];
  uint32_t quad[2];
  int widened;  // a byte on disk
  uint8_t added;  // from 1.1 on
  uint8_t tail;
  bool has_tail;
};

template <class IO>
void body_fields(IO &io, body_t &b) {
  io.byte(b.mode);
  io.word(b.counter);
  io.dword(b.clock);
  io.bytes(b.row, 3);
  io.words(b.pair, 2);
  io.dwords(b.quad, 2);
  io.byte(b.widened);
  if (io.minor >= 1) io.byte(b.added);
  b.has_tail = io.trailing_byte(b.tail);
}

const body_t sample = {0x81, 0x1234, 0xdeadbeef, {1, 2, 3}, {0xaabb, 0xccdd}, {0x01020304, 0x0a0b0c0d},
                       0x1fe, 0x42, 0x99, true};

std::string write(const body_t &in, uint8_t minor) {
  const std::string path = okra_test::scratch_dir() + "/io.osn";
  body_t b = in;
  EXPECT_EQ(okra_test::snapshot_write(path,
                                      [&](snapshot_file_t *s) {
                                        return snapshot_write_module(
                                            s, "IO", 1, minor, [&](snapshot_writer_t &io) { body_fields(io, b); });
                                      }),
            0);
  return okra_test::read_file(path);
}

// Reads module "IO" of `file` into `b` (which keeps what the module lacks); ok() of the reader.
bool read(const std::string &file, body_t &b) {
  const std::string path = okra_test::scratch_dir() + "/in.osn";
  EXPECT_TRUE(okra_test::write_file(path, file));
  bool ok = false;
  EXPECT_EQ(okra_test::snapshot_read(path,
                                     [&](snapshot_file_t *s) {
                                       uint8_t major = 0, minor = 0;
                                       snapshot_module_handle_t *m = snapshot_module_find(s, "IO", &major, &minor);
                                       if (m == nullptr) return -1;
                                       snapshot_reader_t io(m, major, minor);
                                       body_fields(io, b);
                                       ok = io.ok();
                                       return snapshot_module_finish(m);
                                     }),
            0);
  return ok;
}

TEST(SnapshotIo, OneListWritesTheHelpersEncodingAndReadsItBack) {
  const std::string file = write(sample, 1);
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "IO")),
            okra_test::to_hex(okra_test::from_hex("81 34 12 ef be ad de 01 02 03 bb aa dd cc"
                                                  " 04 03 02 01 0d 0c 0b 0a fe 42 99")));
  body_t b = {};
  ASSERT_TRUE(read(file, b));
  EXPECT_EQ(b.mode, 0x81);
  EXPECT_EQ(b.counter, 0x1234);
  EXPECT_EQ(b.clock, 0xdeadbeefu);
  EXPECT_EQ(b.row[2], 3);
  EXPECT_EQ(b.pair[1], 0xccdd);
  EXPECT_EQ(b.quad[1], 0x0a0b0c0du);
  EXPECT_EQ(b.widened, 0xfe);  // cut to its byte on writing, widened without sign on reading
  EXPECT_EQ(b.added, 0x42);
  EXPECT_TRUE(b.has_tail);
  EXPECT_EQ(b.tail, 0x99);
}

TEST(SnapshotIo, VersionedAndTrailingFields) {
  // 1.0 has no `added`: the reader leaves the default alone.
  std::string file = write(sample, 0);
  EXPECT_EQ(okra_test::snapshot_module_data(file, "IO").size(), 24u);
  body_t b = {};
  b.added = 7;
  ASSERT_TRUE(read(file, b));
  EXPECT_EQ(b.added, 7);
  EXPECT_EQ(b.tail, 0x99);

  // Without its trailing byte the module is still whole.
  const size_t at = okra_test::snapshot_module_offset(file, "IO");
  file.resize(file.size() - 1);
  okra_test::snapshot_set_module_size(file, at, 23);
  b = {};
  b.tail = 5;
  ASSERT_TRUE(read(file, b));
  EXPECT_FALSE(b.has_tail);
  EXPECT_EQ(b.tail, 5);
  EXPECT_EQ(b.widened, 0xfe);
}

TEST(SnapshotIo, ShortModulesFailAtTheirFirstMissingField) {
  const std::string full = write(sample, 1);
  const size_t at = okra_test::snapshot_module_offset(full, "IO");
  // Cut before the trailing byte at every length: the reader fails and nothing after the
  // missing field is taken, even where a later, shorter field would still fit.
  for (size_t keep = 0; keep < 24; keep++) {
    SCOPED_TRACE(keep);
    std::string file = full.substr(0, at + 22 + keep);
    okra_test::snapshot_set_module_size(file, at, keep);
    // A module behind it that the reader must not run into.
    file += write(sample, 1).substr(okra_test::snapshot_first_module);
    body_t b = {};
    b.widened = -1;
    b.added = 7;
    EXPECT_FALSE(read(file, b));
    if (keep < 23) {
      EXPECT_EQ(b.widened, -1);
    }
    EXPECT_EQ(b.added, 7);
    EXPECT_FALSE(b.has_tail);
  }
}

}  // namespace
