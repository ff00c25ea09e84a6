// Disk image tests: image files in a scratch directory, handles opened as the attach layer
// opens them, and the log lines the layer wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace okra_test {

typedef std::vector<uint8_t> bytes_t;

inline bytes_t read_bytes(const std::string &path) {
  std::string s = read_file(path);
  return bytes_t(s.begin(), s.end());
}

inline bool write_bytes(const std::string &path, const bytes_t &data) {
  return write_file(path, std::string(data.begin(), data.end()));
}

// A disk image handle that closes and frees itself.
class image_handle_t {
 public:
  image_handle_t() = default;
  image_handle_t(const image_handle_t &) = delete;
  image_handle_t &operator=(const image_handle_t &) = delete;
  ~image_handle_t() { close(); }

  // Opens `path` as disk_image_open_media does for the attach layer; its result.
  int open(const std::string &path, bool read_only = false) {
    close();
    image_ = disk_image_alloc();
    image_->read_only = read_only ? 1 : 0;
    disk_image_media_new(image_);
    disk_image_media_set_name(image_, mem_strdup(path.c_str()));
    return disk_image_open_media(image_);
  }
  void close() {
    if (!image_) return;
    if (disk_image_media_get_file(image_)) disk_image_close_media(image_);
    disk_image_media_delete(image_);
    disk_image_free(image_);
    image_ = nullptr;
  }
  disk_image_handle_t *get() const { return image_; }
  disk_image_handle_t *operator->() const { return image_; }

 private:
  disk_image_handle_t *image_ = nullptr;
};

// Test base: the layer's log channels open, lines recorded from here on.
class DiskImageTest : public testing::Test {
 protected:
  void SetUp() override {
    disk_image_init();
    console_lines().clear();
    dir = scratch_dir();
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  // True when a recorded log line contains `text`.
  static bool logged(const std::string &text) {
    const auto &l = console_lines();
    return std::any_of(l.begin(), l.end(), [&](const std::string &s) { return s.find(text) != std::string::npos; });
  }
  static std::string all_lines() {
    std::string out;
    for (const auto &s : console_lines()) out += s + "\n";
    return out;
  }
  std::string dir;
};

}  // namespace okra_test
