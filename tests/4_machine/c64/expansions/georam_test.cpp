// The GEORAM: the window and its two registers, the image file and the snapshot module.
#include "c64/expansions/georam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

void start_machine() { ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "georam_test_idle.prg"), 0); }

void on(int size_kb, const std::string &image = "") {
  ASSERT_EQ(resource_assign_string("GEORAMfilename", image.c_str()), 0);
  ASSERT_EQ(resource_assign_int("GEORAMsize", size_kb), 0);
  ASSERT_EQ(resource_assign_int("GEORAM", 1), 0);
  ASSERT_EQ(georam_enabled(), 1);
}

}  // namespace

// With 64 KB: 5 to the block register selects block 1, 200 to the page register page 8;
// the registers read back reduced; a window store lands at (1 * 64 + 8) * 256 + $10 and
// the image written at switch-off holds it there.
TEST(Georam, WindowRegistersAndImage) {
  start_machine();
  const std::string img = okra_test::scratch_path("geo.img");
  on(64, img);
  georam_io2_store(1, 5);
  georam_io2_store(0, 200);
  EXPECT_EQ(georam_io2_read(0), 8);
  EXPECT_EQ(georam_io2_read(1), 1);
  georam_io1_store(0x10, 0xaa);
  EXPECT_EQ(georam_io1_read(0x10), 0xaa);
  EXPECT_EQ(georam_ram()[0x4810], 0xaa);
  ASSERT_EQ(resource_assign_int("GEORAM", 0), 0);
  std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 65536u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x4810]), 0xaa);
  // Bigger sizes reduce the block by their own count; the image of 64 KB stays as it is.
  on(512, img);
  georam_io2_store(1, 40);
  EXPECT_EQ(georam_io2_read(1), 8);
  georam_shutdown();
  EXPECT_EQ(okra_test::read_file(img), bytes);
  EXPECT_EQ(resource_assign_int("GEORAMsize", 100), -1);
  EXPECT_NE(h::log_text().find("Unknown GEORAM size 100."), std::string::npos);
}

// The module round trips byte for byte; a block beyond the size, a bad size, a short
// module or another major version are refused with the GEORAM unchanged.
TEST(Georam, SnapshotRoundTripAndDamagedModules) {
  start_machine();
  on(64);
  georam_io2_store(1, 3);
  georam_io2_store(0, 7);
  georam_io1_store(0x20, 0x99);
  const std::string path = okra_test::scratch_path("geo.snap");
  ASSERT_EQ(okra_test::snapshot_write(path, georam_snapshot_write), 0);
  const std::string file = okra_test::read_file(path);
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(file, "GEORAM");
  okra_test::module_bytes_t expect;
  expect.dword(64).byte(7).byte(3).raw(georam_ram(), 65536);
  EXPECT_EQ(data, expect.bytes);
  ASSERT_EQ(resource_assign_int("GEORAM", 0), 0);
  ASSERT_EQ(resource_assign_int("GEORAMsize", 1024), 0);
  ASSERT_EQ(okra_test::snapshot_read(path, georam_snapshot_read), 0);
  const std::string again = okra_test::scratch_path("geo2.snap");
  ASSERT_EQ(okra_test::snapshot_write(again, georam_snapshot_write), 0);
  EXPECT_EQ(okra_test::read_file(again), file);

  std::vector<uint8_t> block200 = data;
  block200[5] = 200;
  std::vector<uint8_t> page64 = data;
  page64[4] = 64;
  std::vector<uint8_t> odd = data;
  odd[0] = 65;
  std::vector<uint8_t> short_ram(data.begin(), data.end() - 1);
  struct bad_t { const char *name; uint8_t major; std::vector<uint8_t> data; };
  for (const bad_t &b : {bad_t{"block", 0, block200}, bad_t{"page", 0, page64}, bad_t{"size", 0, odd},
                         bad_t{"short", 0, short_ram}, bad_t{"major", 1, data}}) {
    SCOPED_TRACE(b.name);
    const std::string p = okra_test::scratch_path(std::string("bad_") + b.name);
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, "GEORAM", b.major, 0, b.data));
    EXPECT_EQ(okra_test::snapshot_read(p, georam_snapshot_read), -1);
    EXPECT_EQ(georam_io2_read(0), 7);
    EXPECT_EQ(georam_io2_read(1), 3);
    EXPECT_EQ(georam_io1_read(0x20), 0x99);
    EXPECT_EQ(georam_ram_size(), 65536u);
  }
}
