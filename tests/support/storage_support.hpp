// The storage layer as start-up brings it up, for tests that attach images and talk to
// the units without the rest of the program: its settings, its start in start-up's
// order, and its stop.
#pragma once

#include "core/serial.hpp"
#include "core/zfile.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/vdrive/vdrive.hpp"

namespace okra_test {

// The attach layer's and the file-system device's settings (the registry is open).
inline int storage_resources_register() {
  if (attach_resources_register() < 0) return -1;
  return fsdevice_resources_register();
}

// Compressed files, serial slots, disk images, virtual drives, the file-system drive and
// device, the attach layer.
inline void storage_start() {
  zfile_setup();
  serial_devices_init();
  disk_image_init();
  vdrive_init();
  fsdrive_init();
  fsdevice_init();
  attach_init();
}

// Every image detached, the attach layer and the file-system device released.
inline void storage_stop() {
  attach_detach_all();
  attach_release();
  fsdevice_release();
}

}  // namespace okra_test
