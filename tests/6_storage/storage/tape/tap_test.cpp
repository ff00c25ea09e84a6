#include "storage/tape/tap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tape_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::tap_builder_t;

std::string write_tap(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

tap_image_t *open_tap(const std::string &path, int read_only = 0) {
  int ro = read_only;
  return tap_open(path.c_str(), &ro);
}

std::string entry_name(const tape_file_entry_t *e) {
  std::string n(reinterpret_cast<const char *>(e->name), 16);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

std::vector<uint8_t> read_all(tap_image_t *tap) {
  std::vector<uint8_t> out;
  uint8_t buf[100];
  int n;
  while ((n = tap_read(tap, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  if (n < 0) out.clear();
  return out;
}

struct file_t {
  std::string name;
  uint16_t start;
  std::vector<uint8_t> bytes;
};

}  // namespace

// The smallest image holds 3 bytes of pulse data; either magic opens and keeps its header.
TEST(TapOpen, SizeMagicAndHeader) {
  tap_builder_t b;
  b.version = 2;
  b.system = 2;
  b.data = {0x30, 0x30};
  EXPECT_EQ(open_tap(write_tap("22.tap", b.file())), nullptr);
  b.data.push_back(0x30);
  tap_image_t *t = open_tap(write_tap("23.tap", b.file()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->data_size, 3);
  EXPECT_EQ(t->version, 2);
  EXPECT_EQ(t->system, 2);
  EXPECT_EQ(t->current_file, -1);
  EXPECT_EQ(t->data_offset, 20);
  EXPECT_EQ(tap_close(t), 0);
  b.c16 = true;
  t = open_tap(write_tap("c16.tap", b.file()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t->magic), 12), "C16-TAPE-RAW");
  tap_close(t);
  std::string bad = b.file();
  bad[0] = 'X';
  EXPECT_EQ(open_tap(write_tap("bad.tap", bad)), nullptr);
  EXPECT_EQ(open_tap(write_tap("short.tap", "C64-TAPE-RAW")), nullptr);
  EXPECT_EQ(open_tap(okra_test::scratch_path("missing.tap")), nullptr);
}

// A file that cannot be written opens read-only, and says so.
TEST(TapOpen, ReadOnlyWish) {
  tap_builder_t b;
  b.data = {0x30, 0x30, 0x30};
  const std::string path = write_tap("ro.tap", b.file());
  int ro = 1;
  tap_image_t *t = tap_open(path.c_str(), &ro);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ro, 1);
  EXPECT_EQ(t->read_only, 1);
  tap_close(t);
  ro = 0;
  t = tap_open(path.c_str(), &ro);
  EXPECT_EQ(ro, 0);
  tap_close(t);
}

// Programs in the CBM encoding and in the turbo encoding, in every version and with the
// long pulse form throughout: listed in order with their headers, read byte-exact, and
// with wrap the search returns to the first file.
TEST(TapDecode, ListsAndReadsEveryFile) {
  const std::vector<file_t> files = {
      {"FIRST", 0x0801, okra_test::pattern_bytes(300, 1)},
      {"SECOND PROGRAM", 0xc000, okra_test::pattern_bytes(1, 2)},
      {"TURBO", 0x2000, okra_test::pattern_bytes(700, 3)},
      {"LAST", 0x1000, okra_test::pattern_bytes(2000, 4)},
  };
  struct row_t {
    const char *label;
    uint8_t version;
    bool long_form;
    bool c16;
  };
  const row_t rows[] = {
      {"version 0", 0, false, false},
      {"version 1", 1, false, false},
      {"version 1, long records", 1, true, false},
      {"version 2", 2, false, false},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    tap_builder_t b;
    b.version = r.version;
    b.long_form = r.long_form;
    b.pulses(okra_test::tap_short, 200);
    for (const file_t &f : files) {
      if (f.name == "TURBO")
        b.turbo_program(f.name, f.start, f.bytes);
      else
        b.cbm_program(f.name, f.start, f.bytes);
    }
    tap_image_t *t = open_tap(write_tap("files.tap", b.file()));
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(files[i].name);
      ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
      EXPECT_EQ(t->current_file, static_cast<int>(i));
      const tape_file_entry_t *e = tap_current_entry(t);
      EXPECT_EQ(entry_name(e), files[i].name);
      EXPECT_EQ(e->start_addr, files[i].start);
      const bool turbo = files[i].name == "TURBO";
      EXPECT_EQ(e->encoding, turbo ? TAPE_ENCODING_TURBO : TAPE_ENCODING_CBM);
      EXPECT_EQ(e->end_addr, files[i].start + files[i].bytes.size() - (turbo ? 1 : 0));
      EXPECT_EQ(read_all(t), files[i].bytes);
    }
    EXPECT_EQ(tap_seek_to_next_file(t, 0), -1);
    ASSERT_EQ(tap_seek_to_next_file(t, 1), 0);
    EXPECT_EQ(entry_name(tap_current_entry(t)), "FIRST");
    EXPECT_EQ(tap_rewind(t), 0);
    EXPECT_EQ(t->tape_position, 0);
    EXPECT_EQ(read_all(t), files[0].bytes);  // no current file: the next one is sought
    tap_close(t);
  }
}

// A C16 image opens like a C64 one and its blocks end when their buffer is full.
TEST(TapDecode, C16ImageUsesTheCbmEncoding) {
  tap_builder_t b;
  b.c16 = true;
  b.system = 2;
  const std::vector<uint8_t> bytes = okra_test::pattern_bytes(64, 9);
  b.cbm_program("C16", 0x1001, bytes);
  tap_image_t *t = open_tap(write_tap("c16.tap", b.file()));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
  EXPECT_EQ(entry_name(tap_current_entry(t)), "C16");
  EXPECT_EQ(read_all(t), bytes);
  tap_close(t);
}

// The repeat mends what the first copy lost, unless both lost the same byte or the first
// copy lost more than 30; a clean first copy is taken on its own, checksum tested.
TEST(TapDecode, SecondCopyMendsTheFirst) {
  const std::vector<uint8_t> bytes = okra_test::pattern_bytes(100, 5);
  std::set<size_t> thirty, thirty_one;
  for (size_t i = 0; i < 30; i++) thirty.insert(i);
  for (size_t i = 0; i < 31; i++) thirty_one.insert(i);
  struct row_t {
    const char *label;
    std::set<size_t> first, repeat;
    bool bad_checksum;
    bool readable;
  };
  const row_t rows[] = {
      {"clean", {}, {}, false, true},
      {"error at byte 12 of the first copy", {12}, {}, false, true},
      {"errors in both copies at different bytes", {12}, {40}, false, true},
      {"errors in both copies at byte 12", {12}, {12}, false, false},
      {"30 errors in the first copy, one more in the repeat", thirty, {40}, false, true},
      {"31 errors in the first copy, one more in the repeat", thirty_one, {40}, false, false},
      {"clean copies with a wrong checksum", {}, {}, true, false},
      {"repeat only", {}, {}, false, true},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    tap_builder_t b;
    b.cbm_block(tap_builder_t::cbm_header_bytes(1, 0x0801, 0x0801 + 100, "MENDED"), 1500);
    if (std::string(r.label) == "repeat only") {
      b.pulses(okra_test::tap_short, 1500);
      b.cbm_copy(bytes, false);
      b.pulses(okra_test::tap_short, 79);
    } else {
      b.cbm_block(bytes, 1500, r.first, r.repeat, r.bad_checksum);
    }
    tap_image_t *t = open_tap(write_tap("mend.tap", b.file()));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
    if (r.readable) {
      EXPECT_EQ(read_all(t), bytes);
    } else {
      EXPECT_NE(tap_read_current_file(t), 0);
      uint8_t buf[10];
      EXPECT_EQ(tap_read(t, buf, sizeof buf), -1);  // undecodable until the next seek
      EXPECT_EQ(tap_read(t, buf, sizeof buf), -1);
    }
    tap_close(t);
  }
}

// Blocks of type 2 (data) and 5 (end of tape) are not headers; the search goes past them,
// and a data file collects its 191-byte blocks until the next header.
TEST(TapDecode, HeaderSearchAndDataFiles) {
  tap_builder_t b;
  std::vector<uint8_t> eot(192, 0x20);
  eot[0] = 5;
  std::vector<uint8_t> block(192, 0);
  block[0] = 2;
  b.cbm_block(eot, 1500);
  b.cbm_block(block, 1500);
  b.cbm_block(tap_builder_t::cbm_header_bytes(4, 0x033c, 0x03fc, "SEQ DATA"), 1500);
  std::vector<uint8_t> expect;
  for (int k = 0; k < 2; k++) {
    std::vector<uint8_t> d(192);
    d[0] = 2;
    for (int i = 1; i < 192; i++) d[i] = static_cast<uint8_t>(k * 7 + i);
    b.cbm_block(d, 500);
    expect.insert(expect.end(), d.begin() + 1, d.end());
  }
  b.cbm_program("AFTER", 0x0801, {1, 2, 3});
  tap_image_t *t = open_tap(write_tap("seq.tap", b.file()));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
  EXPECT_EQ(entry_name(tap_current_entry(t)), "SEQ DATA");
  EXPECT_EQ(tap_current_entry(t)->type, 4);
  EXPECT_EQ(read_all(t), expect);
  ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
  EXPECT_EQ(entry_name(tap_current_entry(t)), "AFTER");
  EXPECT_EQ(read_all(t), (std::vector<uint8_t>{1, 2, 3}));
  tap_close(t);
}

// Headers that describe no file: a program ending before its start, a turbo header whose
// end lies before its start. They are listed but cannot be read.
TEST(TapDecode, HeadersEndingBeforeTheirStartAreRefused) {
  tap_builder_t b;
  b.cbm_block(tap_builder_t::cbm_header_bytes(1, 0x2000, 0x1000, "BACKWARD"), 1500);
  b.cbm_block({1, 2, 3}, 1500);
  tap_image_t *t = open_tap(write_tap("back.tap", b.file()));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
  EXPECT_LT(tap_read_current_file(t), 0);
  tap_close(t);

  tap_builder_t tb;
  tb.turbo_program("T", 0x2000, okra_test::pattern_bytes(10, 1));
  std::string f = tb.file();
  tap_image_t *t2 = open_tap(write_tap("turbo.tap", f));
  ASSERT_NE(t2, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t2, 0), 0);
  tap_close(t2);
  // The same tape with the header's end byte high set below the start.
  tap_builder_t tb2;
  std::vector<uint8_t> h(193, 0x20);
  h[0] = 0x00;
  h[1] = 0x20;
  h[2] = 0x00;
  h[3] = 0x10;
  tb2.turbo_block(1, h, false);
  tb2.turbo_block(0, {1, 2, 3}, true);
  t2 = open_tap(write_tap("turbo2.tap", tb2.file()));
  ASSERT_NE(t2, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t2, 0), 0);
  EXPECT_LT(tap_read_current_file(t2), 0);
  tap_close(t2);
}

// Pulse data that ends inside a long record, zero-length records and noise: every search
// ends at the end of the data.
TEST(TapDecode, DamagedDataEndsTheSearch) {
  struct row_t {
    const char *label;
    uint8_t version;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> noise = okra_test::pattern_bytes(20000, 7);
  const row_t rows[] = {
      {"a long record cut short", 1, {0x30, 0x30, 0x30, 0x00, 0x40}},
      {"a version-2 pair cut short", 2, {0x30, 0x30, 0x30}},
      {"zero bytes only", 1, std::vector<uint8_t>(4000, 0)},
      {"zero bytes in version 0", 0, std::vector<uint8_t>(4000, 0)},
      {"version 7", 7, std::vector<uint8_t>(4000, 0)},
      {"noise", 1, noise},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    tap_builder_t b;
    b.version = r.version;
    b.data = r.data;
    tap_image_t *t = open_tap(write_tap("damaged.tap", b.file()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tap_seek_to_next_file(t, 0), -1);
    EXPECT_EQ(tap_seek_to_next_file(t, 1), -1);
    uint8_t buf[16];
    EXPECT_EQ(tap_read(t, buf, sizeof buf), -1);
    tap_close(t);
  }
}

// The recording rule: nothing below 8 cycles, one byte up to 2046, then a zero byte with
// (versions 1 and 2) the length in 24 bits, never more than the record holds.
TEST(TapWrite, GapRecords) {
  struct row_t {
    uint8_t version;
    uint32_t gap;
    std::vector<uint8_t> bytes;
  };
  const row_t rows[] = {
      {1, 7, {}},
      {1, 8, {0x01}},
      {1, 385, {0x30}},
      {1, 2046, {0xff}},
      {1, 2047, {0x00, 0xff, 0x07, 0x00}},
      {0, 2047, {0x00}},
      {2, 320, {0x28}},
      {2, 100000, {0x00, 0xa0, 0x86, 0x01}},
      {1, (1u << 24) + 10, {0x00, 0xff, 0xff, 0xff}},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(testing::Message() << "version " << int(r.version) << " gap " << r.gap);
    tap_builder_t b;
    b.version = r.version;
    b.data = {0x30, 0x30, 0x30, 0x30};
    const std::string path = write_tap("write.tap", b.file());
    tap_image_t *t = open_tap(path);
    ASSERT_NE(t, nullptr);
    t->tape_position = 2;
    EXPECT_EQ(tap_write_gap(t, r.gap), static_cast<int>(r.bytes.size()));
    EXPECT_EQ(t->tape_position, 2 + static_cast<int>(r.bytes.size()));
    EXPECT_EQ(t->data_size, std::max(4, 2 + static_cast<int>(r.bytes.size())));
    EXPECT_EQ(t->changed, r.bytes.empty() ? 0 : 1);
    const int32_t size = t->data_size;
    EXPECT_EQ(tap_close(t), 0);
    const std::string file = okra_test::read_file(path);
    std::vector<uint8_t> data(file.begin() + 20, file.end());
    std::vector<uint8_t> expect = {0x30, 0x30};
    expect.insert(expect.end(), r.bytes.begin(), r.bytes.end());
    while (expect.size() < 4) expect.push_back(0x30);
    EXPECT_EQ(data, expect);
    // The size field follows the data when the image was written to.
    const uint32_t field = static_cast<uint8_t>(file[16]) | static_cast<uint8_t>(file[17]) << 8;
    EXPECT_EQ(field, static_cast<uint32_t>(size));
  }
}

// A new image is 24 bytes and opens.
TEST(TapWrite, CreatedImageOpens) {
  const std::string path = okra_test::scratch_path("new.tap");
  ASSERT_EQ(tap_create(path.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(path), std::string("C64-TAPE-RAW\x01\0\0\0\x04\0\0\0\0\0\0\0", 24));
  tap_image_t *t = open_tap(path);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->data_size, 4);
  EXPECT_EQ(t->version, 1);
  tap_close(t);
  EXPECT_EQ(tap_create("/nonexistent-dir/x.tap"), -1);
}

// A header block longer than any header (300 bytes) is no header: the list passes it.
TEST(TapDecode, OverlongHeaderIsPassedOver) {
  tap_builder_t b;
  std::vector<uint8_t> big = tap_builder_t::cbm_header_bytes(1, 0x0801, 0x0900, "TOO LONG");
  big.resize(300, 0x20);
  b.cbm_block(big, 1500);
  b.cbm_program("REAL", 0x0801, {9, 8, 7});
  tap_image_t *t = open_tap(write_tap("overlong.tap", b.file()));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tap_seek_to_next_file(t, 0), 0);
  EXPECT_EQ(entry_name(tap_current_entry(t)), "REAL");
  EXPECT_EQ(read_all(t), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(tap_seek_to_next_file(t, 0), -1);
  tap_close(t);
}
