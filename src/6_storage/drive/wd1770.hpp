// WD1770 floppy disk controller of the 1581 (and, unused by their DOS for GCR disks, of
// the 1570/1571 at $2000). It works at sector level on D81 images: a command is carried
// out against the image at once, the data passes through a per-unit buffer, and the
// status register follows from the command type, a few flags and short time-outs in
// drive cycles. Units are addressed by their index 0-3.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct disk_image_s;

constexpr int WD1770_BUFFER_SIZE = 6800;

// Status bits.
constexpr uint8_t WD1770_ST_BUSY = 0x01;
constexpr uint8_t WD1770_ST_INDEX_DRQ = 0x02;  // index (type I), data request (II, III)
constexpr uint8_t WD1770_ST_TRACK0 = 0x04;     // type I: set while the head is NOT on track 0
constexpr uint8_t WD1770_ST_RNF = 0x10;
constexpr uint8_t WD1770_ST_SPIN_UP = 0x20;
constexpr uint8_t WD1770_ST_WRITE_PROTECT = 0x40;
constexpr uint8_t WD1770_ST_MOTOR_ON = 0x80;

// Drive cycles a command keeps the controller busy, and a spin-up takes.
constexpr cpu_clock_t WD1770_BUSY_CYCLES = 100;
constexpr cpu_clock_t WD1770_SPIN_UP_CYCLES = 50;
// Drive cycles after an attach during which the disk counts as changed.
constexpr cpu_clock_t WD1770_DISK_CHANGE_CYCLES = 1800000;

struct wd1770_t {
  uint8_t status;  // register 0 as last read
  uint8_t track;   // register 1
  uint8_t sector;  // register 2
  uint8_t data;    // register 3
  int command_type;  // 1 type I, 2 type II, 3 type III
  cpu_clock_t busy_start;  // 0 = none
  int busy;
  cpu_clock_t spin_up_start;  // 0 = none
  int motor_on;
  int spin_up_complete;
  int record_not_found;
  int head_track;  // 0-79
  int side;        // from the 1581's CIA port A bit 0
  int count;       // bytes still to transfer minus 1; -1 = no transfer
  int position;
  int write_protect;
  int index_counter;  // 0-10, one step per frame
  int pending_write;  // the write command waiting for its data, 0 = none
  cpu_clock_t attach_clock;  // 0 once the disk-change window has passed
  disk_image_s *image;       // the attached D81, or null
  uint8_t buffer[WD1770_BUFFER_SIZE];
};

extern wd1770_t wd1770[4];

// Registers 0-3 (the page handlers pass the address AND 3).
void wd1770_store(unsigned int reg, uint8_t byte, int unit_index);
uint8_t wd1770_read(unsigned int reg, int unit_index);

void wd1770_init(int unit_index);
void wd1770_reset(int unit_index);
// 0 for a D81 (kept), -1 for any other image.
int wd1770_attach_image(disk_image_s *image, int unit_number);
int wd1770_detach_image(disk_image_s *image, int unit_number);
// 1 while no image is attached or the attach is recent.
int wd1770_disk_changed(int unit_index);
void wd1770_set_side(int side, int unit_index);
// Once per frame: the index counters of the 1581 units.
void wd1770_frame_tick(void);
void wd1770_clock_overflow(cpu_clock_t amount, void *data);
