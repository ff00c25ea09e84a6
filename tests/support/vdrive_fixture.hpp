// Virtual drive tests: a unit record on a fresh image in a scratch directory, driven
// through the serial-bus entry points as the Kernal would drive it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "support/disk_image_fixture.hpp"

namespace okra_test {

class VdriveTest : public DiskImageTest {
 protected:
  void SetUp() override {
    DiskImageTest::SetUp();
    static bool started = false;
    if (!started) vdrive_init();
    started = true;
    vd = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
    vdrive_setup_unit(vd, 8);
  }
  void TearDown() override {
    detach();
    vdrive_free_buffers(vd);
    mem_free(vd);
  }
  // A new blank image of the type attached to the unit, formatted when a name is given.
  void attach_new(disk_image_type type, const char *format_command = "N:TEST,AB", const std::string &file = "") {
    std::string p = path(file.empty() ? "disk" + std::to_string(type) : file);
    ASSERT_EQ(disk_image_create(p.c_str(), type), 0);
    attach_file(p);
    if (format_command) {
      ASSERT_EQ(command(format_command), "00, OK,00,00\r");
    }
  }
  void attach_file(const std::string &p, bool read_only = false) {
    ASSERT_EQ(image.open(p, read_only), 0);
    ASSERT_EQ(vdrive_attach_disk(image.get(), 8, vd), 0);
  }
  void detach() {
    if (vd->image) vdrive_detach_disk(vd->image, 8, vd);
    image.close();
  }
  // Sends a command on channel 15 and reads the answer.
  std::string command(const std::string &text) {
    send_command(text);
    return error_channel();
  }
  void send_command(const std::string &text) {
    for (char c : text) vdrive_iec_write_byte(vd, static_cast<uint8_t>(c), 15);
    vdrive_iec_flush_channel(vd, 15);
  }
  std::string error_channel() {
    std::string out;
    for (int i = 0; i < 300; i++) {
      uint8_t b;
      int st = vdrive_iec_read_byte(vd, &b, 15);
      out += static_cast<char>(b);
      if (st == 0x40) break;
    }
    return out;
  }
  int open(unsigned int sa, const std::string &name) {
    return vdrive_iec_open_channel(vd, reinterpret_cast<const uint8_t *>(name.data()),
                                   static_cast<unsigned int>(name.size()), sa, nullptr);
  }
  // Every byte up to the one with end of data (at most `limit`).
  bytes_t read_all(unsigned int sa, int *last_status = nullptr, size_t limit = 1 << 20) {
    bytes_t out;
    int st = 0;
    while (out.size() < limit) {
      uint8_t b;
      st = vdrive_iec_read_byte(vd, &b, sa);
      if (st == 2) break;
      out.push_back(b);
      if (st != 0) break;
    }
    if (last_status) *last_status = st;
    return out;
  }
  int write_all(unsigned int sa, const bytes_t &data) {
    for (uint8_t b : data) {
      int st = vdrive_iec_write_byte(vd, b, sa);
      if (st) return st;
    }
    return 0;
  }
  int close(unsigned int sa) { return vdrive_iec_close_channel(vd, sa); }
  // SAVE and LOAD as the Kernal does them.
  void save(const std::string &name, const bytes_t &data) {
    ASSERT_EQ(open(1, name), 0) << error_channel();
    ASSERT_EQ(write_all(1, data), 0);
    ASSERT_EQ(close(1), 0);
  }
  bytes_t load(const std::string &name, int *status = nullptr) {
    if (open(0, name) != 0) {
      if (status) *status = -1;
      return {};
    }
    bytes_t d = read_all(0, status);
    close(0);
    return d;
  }
  bytes_t sector(unsigned int t, unsigned int s) {
    bytes_t b(256);
    EXPECT_EQ(disk_image_get_sector(image.get(), b.data(), t, s), 0);
    return b;
  }
  void put_sector(unsigned int t, unsigned int s, const bytes_t &b) {
    ASSERT_EQ(disk_image_put_sector(image.get(), b.data(), t, s), 0);
  }
  static bytes_t pattern(size_t n, unsigned int seed = 1) {
    bytes_t d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xff);
    return d;
  }

  vdrive_unit_t *vd = nullptr;
  image_handle_t image;
};

}  // namespace okra_test
