// The attach layer: units 8 to 11 as host directories or virtual drives, images put in
// and taken out, its settings and options, the event and net-play rules, and images that
// cannot be opened or written back.
#include "storage/attach.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "core/cmdline.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/zfile.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/test_support.hpp"

namespace {

// Shared record of what the hooks below saw, at namespace scope because the hooks are plain
// functions that cannot carry test state. SetUp empties events and reports, so each test compares
// against its own entries alone.
std::vector<std::string> events, reports, images;
int replaying = 0;

// Stores an event as "type:first byte". The first byte of a detach event is the unit, so detaching
// unit 8 reads "6:8". An event with size 0 stores -1, because there is no byte to read.
void capture(unsigned int type, const void *data, size_t size) {
  const uint8_t *d = static_cast<const uint8_t *>(data);
  events.push_back(std::to_string(type) + ":" + std::to_string(size ? d[0] : -1));
}
int replay_on() { return replaying; }
void capture_image(unsigned int unit, const char *, int read_only) {
  events.push_back("image:" + std::to_string(unit) + (read_only ? " ro" : " rw"));
}
void report(const char *text) { reports.push_back(text); }

class Attach : public testing::Test {
 protected:
  // Registration has to fall between settings_begin and settings_finish_with_log, and the
  // directory of unit 8 can be assigned only once its resource exists. The sink is copied before
  // its two hooks are replaced, so that TearDown can put the earlier one back.
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(true), 0);
    ASSERT_EQ(attach_resources_register(), 0);
    ASSERT_EQ(attach_options_register(), 0);
    ASSERT_EQ(fsdevice_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("FSDevice8Dir", (okra_test::scratch_dir() + "/").c_str()), 0);
    okra_test::storage_start();
    saved_sink = event_sink;
    event_sink.capture = capture;
    event_sink.replay_on = replay_on;
    attach_hooks.capture_image = capture_image;
    attach_hooks.report_error = report;
    events.clear();
    reports.clear();
    replaying = 0;
  }
  // Storage stops while the recording hooks are still in place, so an event raised during the stop
  // lands in the vectors and not in the restored sink.
  void TearDown() override {
    okra_test::storage_stop();
    event_sink = saved_sink;
  }
  // The two letters after the comma in "ATTACH,AT" become the disk ID that a test reads back
  // later. The check is EXPECT because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  std::string image(const std::string &name, unsigned int type = 1541) {
    const std::string p = okra_test::scratch_path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "ATTACH,AT", type), 0);
    return p;
  }
  // A slot that is not in use or has no name gives an empty string, since a std::string must not
  // be built from a null pointer.
  static std::string slot_name(unsigned int unit) {
    const serial_slot_t *s = serial_slot_of_unit(unit);
    return s->inuse && s->name ? s->name : "";
  }
  // Reads the status message from channel 15. The byte is stored before the status is tested
  // because the last byte, the carriage return, comes together with the non-zero status. The limit
  // of 80 ends the loop if no such status arrives.
  static std::string error_channel(unsigned int unit) {
    std::string out;
    for (int i = 0; i < 80; i++) {
      uint8_t b;
      const int st = serial_client_read_byte(unit, 15, &b);
      out.push_back(static_cast<char>(b));
      if (st != 0) break;
    }
    serial_client_close(unit, 15);
    return out;
  }
  event_sink_t saved_sink{};
};

TEST_F(Attach, UnitsAreHostDirectoriesUntilAnImageIsAttached) {
  for (unsigned int unit = 8; unit <= 11; unit++) EXPECT_EQ(slot_name(unit), "FS Drive");
  EXPECT_EQ(attach_vdrive_of_unit(7), nullptr);
  const std::string d64 = image("a.d64");
  ASSERT_EQ(attach_disk(8, d64.c_str()), 0);
  EXPECT_EQ(slot_name(8), "CBM Disk Drive");
  EXPECT_STREQ(attach_image_name_of_unit(8), d64.c_str());
  EXPECT_EQ(error_channel(8), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
  uint8_t id[2];
  // The ID is two bare bytes with no terminator, so the comparison below passes the length 2
  // explicitly.
  ASSERT_EQ(attach_get_disk_id(8, id), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 2), "AT");
  // The whole list is compared: an attach gives one entry through the image hook and none through
  // capture.
  EXPECT_EQ(events, (std::vector<std::string>{"image:8 rw"}));
  attach_detach_disk(8);
  EXPECT_EQ(attach_image_name_of_unit(8), nullptr);
  EXPECT_EQ(slot_name(8), "FS Drive");
  EXPECT_EQ(events.back(), "6:8");
  // As a virtual drive without a disk.
  ASSERT_EQ(resource_assign_int("FileSystemDevice9", 0), 0);
  EXPECT_EQ(slot_name(9), "CBM Disk Drive");
  ASSERT_EQ(resource_assign_int("FileSystemDevice9", 1), 0);
  EXPECT_EQ(slot_name(9), "FS Drive");
}

TEST_F(Attach, AnImageThatDoesNotOpenLeavesTheUnitAsItWas) {
  const std::string d64 = image("good.d64");
  ASSERT_EQ(attach_disk(8, d64.c_str()), 0);
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("bad.d64"), "not a disk image"));
  EXPECT_EQ(attach_disk(8, okra_test::scratch_path("bad.d64").c_str()), -1);
  EXPECT_EQ(attach_disk(8, okra_test::scratch_path("missing.d64").c_str()), -1);
  EXPECT_EQ(attach_disk(8, ""), -1);
  EXPECT_NE(okra_test::log_text().find("No name, cannot attach floppy image."), std::string::npos);
  // A D64 that opens but whose BAM block carries a read error: no drive can use it.
  std::string bad = okra_test::read_file(d64);
  // One status byte per sector is appended to the image: 174848 bytes are 683 sectors of 256. The
  // value 1 marks a sector as good.
  bad.resize(174848 + 683, '\x01');
  // Tracks 1 to 17 have 21 sectors each, so 17 * 21 = 357 is the index of track 18, sector 0.
  bad[174848 + 357] = '\x02';  // 18/0
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("unreadable.d64"), bad));
  EXPECT_EQ(attach_disk(8, okra_test::scratch_path("unreadable.d64").c_str()), -1);
  EXPECT_NE(okra_test::log_text().find("no drive can use the image"), std::string::npos) << okra_test::log_text();
  // After four failed attaches the first image must still be in place, and reading the directory
  // shows that its drive still answers, not just that the name was kept.
  EXPECT_STREQ(attach_image_name_of_unit(8), d64.c_str());
  EXPECT_EQ(slot_name(8), "CBM Disk Drive");
  uint8_t *listing = nullptr;
  EXPECT_GT(serial_client_read_file(8, "$", &listing), 0);
  mem_free(listing);
}

TEST_F(Attach, SettingsOptionsAndTheEventRules) {
  // Only 0 and 1 are device types; the option parser reports the argument.
  const char *words[] = {"okra", "-device8", "2"};
  char *argv[3];
  for (int i = 0; i < 3; i++) argv[i] = const_cast<char *>(words[i]);
  int argc = 3;
  EXPECT_LT(cmdline_process_args(&argc, argv), 0);
  // Starts at a value that is no device type, so the 1 found below must come from the resource.
  int type = -1;
  ASSERT_EQ(resource_read_int("FileSystemDevice8", &type), 0);
  EXPECT_EQ(type, 1);
  // Detaching a unit that is not a disk unit is logged, and the event still recorded.
  attach_detach_immediate(7);
  EXPECT_NE(okra_test::log_text().find("Cannot detach unit 7."), std::string::npos);
  EXPECT_EQ(events, (std::vector<std::string>{"6:7"}));
  // Changing read-only while attached detaches and attaches again.
  const std::string d64 = image("ro.d64");
  ASSERT_EQ(attach_disk(10, d64.c_str()), 0);
  // Drops the "image:10 rw" entry of the first attach, leaving just what the change of setting
  // causes.
  events.clear();
  ASSERT_EQ(resource_assign_int("AttachDevice10Readonly", 1), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"6:10", "image:10 ro"}));
  EXPECT_TRUE(attach_vdrive_of_unit(10)->image->read_only);
  // During playback, attach and detach are refused.
  replaying = 1;
  EXPECT_EQ(attach_disk(11, d64.c_str()), -1);
  // Detach returns nothing, so its refusal shows only in the image name that is still there.
  attach_detach_disk(10);
  EXPECT_STREQ(attach_image_name_of_unit(10), d64.c_str());
  // Playback of a recorded attach and detach goes straight through.
  EXPECT_EQ(attach_apply_event(11, d64.c_str()), 0);
  EXPECT_STREQ(attach_image_name_of_unit(11), d64.c_str());
  // An empty name stands for a detach.
  EXPECT_EQ(attach_apply_event(11, ""), 0);
  EXPECT_EQ(attach_image_name_of_unit(11), nullptr);
}

TEST_F(Attach, AFailedWriteBackIsReported) {
  // The image gets a directory of its own, so that renaming it later takes the path away while the
  // image is attached.
  const std::string dir = okra_test::scratch_path("disks");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string plain = dir + "/w.d64";
  ASSERT_EQ(vdrive_internal_new_image(plain.c_str(), "WB,01", 1541), 0);
  const std::string data = okra_test::read_file(plain);
  const std::string gz = dir + "/w.d64.gz";
  // A compressed image is attached through an unpacked copy, so changes reach the .gz file only
  // when they are written back.
  gzFile g = gzopen(gz.c_str(), "wb9");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gzwrite(g, data.data(), static_cast<unsigned int>(data.size())), static_cast<int>(data.size()));
  gzclose(g);
  std::remove(plain.c_str());
  ASSERT_EQ(attach_disk(8, gz.c_str()), 0);
  // A program saved changes the unpacked copy; its directory then goes away.
  const uint8_t name[] = {'P'};
  serial_client_open(8, 1, name, 1);
  // The two bytes are a load address, low byte first: 1 + 8 * 256 = 2049, or $0801. They are the
  // whole content of the file, enough to make the image differ from the .gz.
  serial_client_write_byte(8, 1, 1);
  serial_client_write_byte(8, 1, 8);
  serial_client_close(8, 1);
  const std::string moved = okra_test::scratch_path("moved");
  // The .gz path recorded at the attach no longer exists after this, so the write-back has nowhere
  // to go.
  ASSERT_EQ(std::rename(dir.c_str(), moved.c_str()), 0);
  // The write-back happens in the detach, and its failure must reach the user through the error
  // hook exactly once, as well as the log.
  attach_detach_disk(8);
  ASSERT_EQ(reports.size(), 1u) << okra_test::log_text();
  EXPECT_NE(reports[0].find("Cannot write back disk image"), std::string::npos) << reports[0];
  EXPECT_NE(okra_test::log_text().find("Cannot write back disk image"), std::string::npos);
}

}  // namespace
