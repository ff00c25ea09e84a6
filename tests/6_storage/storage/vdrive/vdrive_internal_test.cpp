// Temporary drives on image files, new formatted images, the snapshot modules of the
// drives, and the cross-check with cbmconvert both ways.
#include "storage/vdrive/vdrive_internal.hpp"

#include <sys/stat.h>

#include "core/snapshot.hpp"
#include "support/cbmconvert.hpp"
#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class VdriveInternal : public okra_test::VdriveTest {
 protected:
  void TearDown() override {
    // The table is withdrawn before the base fixture takes the drive down, because its entries
    // still point to vd and to a local of a finished test.
    vdrive_set_units(nullptr);
    VdriveTest::TearDown();
  }
};

// Indexed directly by unit number, so slots 0 to 7 stay null. It is at file scope because the
// lookup is a plain function pointer without a context argument.
vdrive_unit_t *units_table[12];

vdrive_unit_t *unit_lookup(unsigned int unit) {
  return unit < 12 ? units_table[unit] : nullptr;
}

const vdrive_units_t test_units = {.vdrive_of_unit = unit_lookup};

TEST_F(VdriveInternal, NewImageIsFormattedWithSpaceId) {
  std::string p = path("n.d64");
  ASSERT_EQ(vdrive_internal_new_image(p.c_str(), "TEST", DISK_IMAGE_TYPE_D64), 0);
  // 683 sectors of 256 bytes make 174848, an image without an error table.
  EXPECT_EQ(okra_test::read_bytes(p).size(), 174848u);
  vdrive_unit_t *t = vdrive_internal_open_unit(p.c_str(), VDRIVE_TEMPORARY_UNIT, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(vdrive_bam_free_blocks(t), 664);
  // The name was given without a comma and ID, so the two ID bytes in the BAM are blanks; the disk
  // name itself starts at offset 144.
  EXPECT_EQ(t->bam[162], ' ');
  EXPECT_EQ(t->bam[163], ' ');
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t->bam + 144), 4), "TEST");
  EXPECT_EQ(vdrive_internal_close_unit(t), 0);
  EXPECT_EQ(vdrive_internal_open_unit(path("missing.d64").c_str(), VDRIVE_TEMPORARY_UNIT, 1), nullptr);
}

TEST_F(VdriveInternal, AttachedUnitIsReturnedAndSnapshotMarksUnitsWithImages) {
  attach_new(DISK_IMAGE_TYPE_D64);
  vdrive_unit_t other{};
  // Unit 9 has a disk, unit 10 exists without one, and unit 11 shares the record of unit 9. Unit 8
  // stays null. This covers the cases the calls below tell apart.
  units_table[9] = vd;
  units_table[10] = &other;
  units_table[11] = vd;
  vdrive_set_units(&test_units);
  // For an attached unit the file name is ignored: no such file exists, and the drive from the
  // table comes back. Closing it must leave it attached, since the disk ID is read from it
  // afterwards.
  EXPECT_EQ(vdrive_internal_open_unit("whatever.d64", 9, 0), vd);
  EXPECT_EQ(vdrive_internal_close_unit(vd), 0);
  uint8_t id[2];
  ASSERT_EQ(vdrive_bam_copy_disk_id(9, id), 0);
  EXPECT_EQ(id[0], 'A');
  EXPECT_EQ(vdrive_bam_copy_disk_id(8, id), -1);

  std::string p = path("s.vsf");
  snapshot_file_t *f = snapshot_file_create(p.c_str(), 1, 0, "C64");
  ASSERT_NE(f, nullptr);
  // Writing starts at unit 10 and goes on upwards. Unit 10 has no image and gets no module, while
  // unit 11 gets one named after its number.
  ASSERT_EQ(vdrive_snapshot_write(f, 10), 0);
  ASSERT_EQ(snapshot_file_close(f), 0);
  uint8_t major, minor;
  f = snapshot_file_open(p.c_str(), &major, &minor, "C64");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(snapshot_module_find(f, "VDRIVEIMAGE10", &major, &minor), nullptr);
  snapshot_module_handle_t *m = snapshot_module_find(f, "VDRIVEIMAGE11", &major, &minor);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  snapshot_module_finish(m);
  vdrive_unit_t before = *vd;
  EXPECT_EQ(vdrive_snapshot_read(f, 8), 0);
  EXPECT_EQ(vdrive_snapshot_read(f, 11), 0);
  // A shallow comparison: it shows that reading the snapshot left the record's fields and pointers
  // alone, not what the pointers lead to.
  EXPECT_EQ(std::memcmp(&before, vd, sizeof before), 0);
  snapshot_file_close(f);
}

class VdriveCbmconvert : public okra_test::VdriveTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the base set-up has run and the test body is left out,
    // but GoogleTest still calls TearDown.
    if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed (tools/install-deps.sh)";
    VdriveTest::SetUp();
  }
};

TEST_F(VdriveCbmconvert, OurFilesExtractByteExact) {
  struct format_t {
    disk_image_type type;
    const char *ext;
  } formats[] = {{DISK_IMAGE_TYPE_D64, "d64"}, {DISK_IMAGE_TYPE_D71, "d71"}, {DISK_IMAGE_TYPE_D81, "d81"}};
  // The files cover replacement, a single data byte, an append and a deletion. DATA has exactly
  // 254 bytes first, so its append finds a full last block and has to link a new one.
  for (const auto &f : formats) {
    SCOPED_TRACE(f.ext);
    std::string image_name = path(std::string("ours.") + f.ext);
    attach_new(f.type, "N:CROSS,CK", std::string("ours.") + f.ext);
    save("PROGRAM", pattern(3000));
    save("@0:PROGRAM", pattern(5000, 2));
    save("ONE", pattern(1));
    ASSERT_EQ(open(2, "DATA,S,W"), 0);
    write_all(2, pattern(254, 3));
    close(2);
    ASSERT_EQ(open(2, "DATA,S,A"), 0);
    write_all(2, pattern(700, 4));
    close(2);
    save("GONE", pattern(900));
    EXPECT_EQ(command("S:GONE"), "01,FILES SCRATCHED,01,00\r");
    // The image is detached before the external program opens the same file.
    detach();
    std::string out = path(std::string("out_") + f.ext);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(okra_test::run_cbmconvert(out, {"-v0", "-N", "-d", image_name}), 0);
    bytes_t data = pattern(254, 3), more = pattern(700, 4);
    data.insert(data.end(), more.begin(), more.end());
    // Extracted names are lower case with the file type as extension. PROGRAM must hold the second
    // version only.
    EXPECT_TRUE(okra_test::read_bytes(out + "/program.prg") == pattern(5000, 2));
    EXPECT_TRUE(okra_test::read_bytes(out + "/one.prg") == pattern(1));
    EXPECT_TRUE(okra_test::read_bytes(out + "/data.seq") == data);
    EXPECT_FALSE(okra_test::file_exists(out + "/gone.prg"));
  }
}

TEST_F(VdriveCbmconvert, ItsFilesReadBackByteExact) {
  // The sizes exercise different chains: 40000 bytes take 158 blocks and so span several tracks,
  // 254 fill one block exactly, and 7 leave a block mostly unused.
  bytes_t a = pattern(40000), b = pattern(254, 5), c = pattern(7, 6);
  ASSERT_TRUE(okra_test::write_bytes(path("alpha.prg"), a));
  ASSERT_TRUE(okra_test::write_bytes(path("beta.seq"), b));
  ASSERT_TRUE(okra_test::write_bytes(path("gamma.prg"), c));
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-D4", "theirs.d64", "-n", "alpha.prg", "beta.seq", "gamma.prg"}), 0);
  attach_file(path("theirs.d64"));
  EXPECT_TRUE(load("ALPHA") == a);
  EXPECT_TRUE(load("BETA,S") == b);
  EXPECT_TRUE(load("GAMMA") == c);
  // Validate agrees with cbmconvert's BAM.
  bytes_t bam = sector(18, 0);
  // V rebuilds the block map from the file chains, which is why the sector was copied beforehand.
  EXPECT_EQ(command("V"), "00, OK,00,00\r");
  EXPECT_TRUE(sector(18, 0) == bam);
}

}  // namespace
