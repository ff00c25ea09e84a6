/*
 * Checks the checksum of memory against known CRC-32 values, then the checksum of files against
 * that of the same bytes in memory.
 */
#include "base/crc32.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace {

TEST(Crc32, Buffers) {
  EXPECT_EQ(crc32_buffer("abc", 3), 0x352441C2u);
  EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_buffer("", 0), 0u);
  EXPECT_EQ(crc32_buffer("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc32, Files) {
  const std::string dir = okra_test::scratch_dir();
  // Larger than one read block, so the running value carries over.
  std::string data;
  // The low byte of i * 31 runs through all 256 values before it repeats.
  for (int i = 0; i < 40000; i++) data += static_cast<char>(i * 31);
  ASSERT_TRUE(okra_test::write_file(dir + "/f.bin", data));
  EXPECT_EQ(crc32_file((dir + "/f.bin").c_str()), crc32_buffer(data.data(), data.size()));
  ASSERT_TRUE(okra_test::write_file(dir + "/abc", "abc"));
  EXPECT_EQ(crc32_file((dir + "/abc").c_str()), 0x352441C2u);

  // Failure gives 0, which is also the checksum of no bytes, so a caller cannot tell the two apart
  // by the result.
  EXPECT_EQ(crc32_file(""), 0u);
  EXPECT_EQ(crc32_file(nullptr), 0u);
  EXPECT_EQ(crc32_file((dir + "/absent").c_str()), 0u);
  EXPECT_EQ(crc32_file(dir.c_str()), 0u);
  // No writer ever opens this pipe, so a plain blocking open would hang the test.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(crc32_file((dir + "/pipe").c_str()), 0u);
}

}  // namespace
