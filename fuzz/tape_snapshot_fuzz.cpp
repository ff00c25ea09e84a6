// Reads arbitrary tape snapshot modules ("TAPIMAGE", "TAPE", "DATASETTE"; the input is the
// module area of a snapshot file) into a machine with a TAP image playing in its deck. A
// refused input must leave the tape slot and the deck as they were (what they would write
// into a snapshot is compared byte for byte); the machine then runs on for a while, so a
// restored deck plays. The machine boots a Kernal that only loops, so no ROM images are
// needed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/machine.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_run.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "storage/tape/tape_snapshot.hpp"

namespace {

using okra_fuzz::read_bytes;
using okra_fuzz::run_for;
using okra_fuzz::stop_alarm_create;
using okra_fuzz::write_bytes;

std::string work_dir, tap_path, base_path, input_path, check_path;

int write_tape(const std::string &path) {
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!s) return -1;
  if (tape_snapshot_write(s, 1) < 0) {
    snapshot_file_discard(s);
    return -1;
  }
  return snapshot_file_close(s);
}

int read_tape(const std::string &path) {
  uint8_t major, minor;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (!s) return -2;
  const int rc = tape_snapshot_read(s);
  snapshot_file_close(s);
  return rc;
}

// A tape of short pulses with a few long ones.
std::string tape_file() {
  std::string f("C64-TAPE-RAW\x01\0\0\0\0\0\0\0", 20);
  for (int i = 0; i < 4000; i++) {
    if (i % 500 == 499)
      f.append(std::string("\0\x40\x0d\x03", 4), 0, 4);
    else
      f.push_back(0x30);
  }
  return f;
}

void boot() {
  work_dir = okra_fuzz::work_dir("tape-snapshot");
  tap_path = work_dir + "/tape.tap";
  base_path = work_dir + "/base.osn";
  input_path = work_dir + "/input.osn";
  check_path = work_dir + "/check.osn";
  const std::string tape = tape_file();
  write_bytes(tap_path, tape.data(), tape.size());

  okra_fuzz::boot_idle_machine(work_dir, work_dir + "/okra.log");
  stop_alarm_create();
  maincpu_start();
  run_for(20000);
  if (tape_attach_immediate(1, tap_path.c_str()) < 0) std::abort();
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_motor_line(1);
  run_for(100000);
  if (write_tape(base_path) < 0) std::abort();
  if (const char *seed = std::getenv("OKRA_TAPE_SNAPSHOT_FUZZ_SEED_OUT")) {
    const std::string body = read_bytes(base_path);
    if (body.size() > 37) write_bytes(seed, body.data() + 37, body.size() - 37);
  }
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An input may have left the deck's tuning at any 31-bit value, and the tape's length is
  // measured with the tuning in force when the tape is attached, before the base's own deck
  // module puts its tuning back: under a tuning of a billion cycles a pulse the base's tape
  // is rightly refused as longer than the counter can count. The base starts from the
  // factory tuning.
  if (resource_assign_int("DatasetteSpeedTuning", 1) < 0 || resource_assign_int("DatasetteZeroGapDelay", 20000) < 0)
    std::abort();
  if (read_tape(base_path) != 0) std::abort();
  if (write_tape(check_path) < 0) std::abort();
  const std::string before = read_bytes(check_path);

  std::string file("OKRA Snapshot File\x1a\x01\x00" "C64", 24);
  file.resize(37, '\0');
  file.append(reinterpret_cast<const char *>(data), size);
  if (!write_bytes(input_path, file.data(), file.size())) return 0;
  if (read_tape(input_path) < 0) {
    if (write_tape(check_path) < 0) std::abort();
    if (read_bytes(check_path) != before) std::abort();  // a refused input changed the tape
  }
  run_for(50000);
  unlink(input_path.c_str());
  return 0;
}
