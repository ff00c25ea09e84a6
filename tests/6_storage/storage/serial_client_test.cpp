// The bus client on a virtual drive: whole files, single sectors, and the channels it
// leaves behind.
#include "storage/serial_client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/test_support.hpp"

namespace {

// Each test starts with a newly created, empty 1541 image attached to unit 8, so files written by
// one test cannot reach another.
class SerialClient : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    // Resources are registered between begin and finish; the assignment below needs them to exist.
    ASSERT_EQ(okra_test::storage_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("FSDevice8Dir", (okra_test::scratch_dir() + "/").c_str()), 0);
    okra_test::storage_start();
    image = okra_test::scratch_path("c.d64");
    ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "CLIENT,CL", 1541), 0);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  }
  void TearDown() override {
    okra_test::storage_stop();
  }
  std::string image;
};

TEST_F(SerialClient, FilesAndSectors) {
  const uint8_t name[] = {'F', 'I', 'L', 'E'};
  serial_client_open(8, 1, name, 4);
  // The cast wraps at 256, so byte 256 is 0 again. At 254 data bytes per disk block, 600 bytes
  // fill three blocks (254 + 254 + 92), which makes the read follow the block chain.
  for (int i = 0; i < 600; i++) serial_client_write_byte(8, 1, static_cast<uint8_t>(i));
  serial_client_close(8, 1);
  uint8_t *data = nullptr;
  ASSERT_EQ(serial_client_read_file(8, "FILE", &data), 600);
  for (int i = 0; i < 600; i++) ASSERT_EQ(data[i], static_cast<uint8_t>(i));
  // The caller owns the returned buffer.
  mem_free(data);
  // The pointer still holds the freed address here, so the null check below shows that a failed
  // read clears it.
  EXPECT_EQ(serial_client_read_file(8, "NOTHERE", &data), -1);
  EXPECT_EQ(data, nullptr);
  // The header sector: the disk name at byte 0x90.
  uint8_t sector[256];
  ASSERT_EQ(serial_client_read_sector(8, 18, 0, sector), 0);
  EXPECT_EQ(std::memcmp(sector + 0x90, "CLIENT", 6), 0);
  const serial_slot_t *slot = serial_slot_of_unit(8);
  EXPECT_EQ(slot->isopen[2], 0);
  EXPECT_EQ(slot->isopen[15], 0);
  // Track 99 is beyond the image; channels 2 and 15 must end up closed on this error path too.
  EXPECT_EQ(serial_client_read_sector(8, 99, 0, sector), -1);
  EXPECT_EQ(slot->isopen[2], 0);
  EXPECT_EQ(slot->isopen[15], 0);
}

}  // namespace
