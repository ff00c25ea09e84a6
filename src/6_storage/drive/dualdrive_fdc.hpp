// The disk controller of the dual drives (2040, 3040, 4040, 8050, 8250) and the 1001. On
// the real machines a second processor runs the mechanism and takes its work from a job
// queue in memory it shares with the DOS processor. That processor is not run here: a
// timed routine per unit answers the DOS's start-up handshake, watches the queue, carries
// each job out on the disk image sector by sector and writes the result code back where
// the DOS expects it. It also knows the DOS's own format and restart code in a buffer and
// performs their effect instead of running it.
//
// Shared memory, by offset in the 4 KB (drive RAM from $100):
//   0 handshake byte; 1, 2 $0E/$2D (8050 family); 3 + n job byte of slot n (0-14);
//   $21 + 8n header of slot n (ID 1, ID 2, track, sector); $99-$9C sectors per zone;
//   $A1, $A2 cleared by every poll; $A6, $A7 disk changed on drive 0/1; $AC sides;
//   $B0-$B7 zone track limits; $EA, $EE set at the 8050 family's start;
//   (n + 1) * $100 the data buffer of slot n.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"

struct alarm_t;
struct drive_unit_t;
struct disk_image_s;
typedef struct snapshot_file_s snapshot_file_t;

constexpr unsigned int FDC_SHARED_SIZE = 0x1000;
constexpr unsigned int FDC_JOB_SLOTS = 15;
constexpr unsigned int FDC_JOB_BYTE = 3;
constexpr unsigned int FDC_HEADER = 0x21;

// Handshake states.
enum : int { FDC_STATE_OFF = 0, FDC_STATE_START = 1, FDC_STATE_HANDSHAKE1 = 2, FDC_STATE_HANDSHAKE2 = 3,
             FDC_STATE_RUNNING = 4 };

// Polls, in drive cycles.
constexpr cpu_clock_t FDC_HANDSHAKE_PERIOD = 2000;
constexpr cpu_clock_t FDC_STARTED_PERIOD = 10000;
constexpr cpu_clock_t FDC_RUNNING_PERIOD = 30000;

// Result codes written back into the job byte.
enum : uint8_t { FDC_OK_RESTART = 0, FDC_DONE = 1, FDC_NO_DISK = 3, FDC_FORMAT_ERROR = 5, FDC_VERIFY_ERROR = 7,
                 FDC_WRITE_PROTECTED = 8, FDC_ID_MISMATCH = 11, FDC_FAILED = 15 };

struct fdc_record_t {
  int state;
  alarm_t *alarm;  // "fdc%i", on the unit's drive CPU alarm context
  cpu_clock_t alarm_clock;
  uint8_t *buffer;  // the 4 KB shared with the DOS
  uint8_t *rom;     // the unit's DOS ROM image at $C000
  int drive_type;   // 0 without this controller
  int last_track, last_sector;
  int disk_change_count;
  disk_image_s *image;
  // Kept so that a change of type can attach the image again.
  disk_image_s *remembered_image;
};

extern log_channel_t fdc_log;

// Life cycle: once per unit at chip initialisation; at every chip reset of the unit.
void fdc_init_unit(drive_unit_t *unit);
void fdc_reset_for_type(int unit_index, int type);
// At shutdown of the unit (its alarm goes with the drive CPU's alarm context).
void fdc_free_unit(drive_unit_t *unit);
// The records (unit index 0-3), for the drive family and tests.
fdc_record_t *fdc_record(int unit_index);

// Images of units 8 and 9: 0 or -1 (a unit or image type this controller cannot use).
int fdc_image_attach(disk_image_s *image, int unit_number);
int fdc_image_detach(disk_image_s *image, int unit_number);

// Module "FDC%d": nothing is written while the controller is off.
int fdc_module_write(snapshot_file_t *s, int unit_index);
int fdc_module_read(snapshot_file_t *s, int unit_index);

void fdc_clock_overflow(cpu_clock_t amount, void *data);
void fdc_alarm_handler(cpu_clock_t offset, void *data);
// One job on drive record r's image: the result code.
uint8_t fdc_run_job(int unit_index, int slot, int drive, uint8_t code, uint8_t *header);
