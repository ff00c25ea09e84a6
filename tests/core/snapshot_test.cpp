/*
 * Writes a snapshot with one small module and compares the whole file byte by byte.
 */
#include "core/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

TEST(SnapshotFile, HeaderIsByteExact) {
  std::string path = okra_test::scratch_dir() + "/h.osn";
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  snapshot_module_handle_t *m = snapshot_module_new(s, "JOYSTICK", 1, 0);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; i++) ASSERT_EQ(snapshot_module_put_byte(m, static_cast<uint8_t>(i)), 0);
  ASSERT_EQ(snapshot_module_finish(m), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  // The literal is split because "\x00C64" would read on as hex digits.
  std::string expect("OKRA Snapshot File\x1a\x01\x00" "C64", 24);
  expect += std::string(13, '\0');
  // The size 0x19 counts the module's header too: 16 + 2 + 4 + 3 data bytes = 25.
  expect += std::string("JOYSTICK", 8) + std::string(8, '\0') + std::string("\x01\x00\x19\x00\x00\x00", 6);
  expect += std::string("\x00\x01\x02", 3);
  EXPECT_EQ(okra_test::read_file(path), expect);
}
