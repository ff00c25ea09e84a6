// Feeds arbitrary "DRIVE" and "DRIVECPU0" modules, and on request a "GCRIMAGE0" with
// arbitrary track lengths and zones, to the drive snapshot reader of a running 1541 (a
// small DOS of our own that turns the disk and reads it), followed by the unit's VIA
// modules as the drive wrote them. A refused snapshot must leave the drive exactly as it
// was; either way the drive runs on.
//
// Input: byte 0 flags (bit 0: a GCR module), bytes 1-2 the length of the DRIVE data
// (little-endian), the DRIVE data, then the DRIVECPU0 data; with bit 0 the last 350 bytes
// are the 70 track lengths (dwords) and the 70 tracks' zones (bytes) instead.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/lib.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/via.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivesnapshot.hpp"
#include "drive/rotation.hpp"
#include "fuzz_snapshot.hpp"
#include "storage/gcr.hpp"

namespace {

constexpr cpu_clock_t frame_cycles = 19656;

void frames(int n) {
  for (int i = 0; i < n; i++) {
    maincpu_clock += frame_cycles;
    drive_frame_hook();
  }
}

struct chip_module_t {
  std::string name;
  std::string data;
};
std::vector<chip_module_t> chip_modules;

// The module data of `name` in a snapshot file's bytes.
std::string module_data(const std::string &file, const char *name) {
  size_t at = 37;
  while (at + 22 <= file.size()) {
    const uint32_t size = static_cast<uint8_t>(file[at + 18]) | static_cast<uint8_t>(file[at + 19]) << 8 |
                          static_cast<uint8_t>(file[at + 20]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[at + 21])) << 24;
    if (size < 22 || at + size > file.size()) break;
    if (std::strncmp(file.c_str() + at, name, 16) == 0) return file.substr(at + 22, size - 22);
    at += size;
  }
  return std::string();
}

bool started() {
  static int state = 0;
  if (state) return state > 0;
  state = -1;
  char dir[] = "/tmp/okra_drive_snapshot_fuzz_XXXXXX";
  if (!mkdtemp(dir)) return false;
  // $C000: sei; lda #$6f; sta $1c02; lda #$ee; sta $1c0c; lda #$6c; sta $1c00;
  // loop: bvc loop; clv; lda $1c01; sta $0300,x; dex; jmp loop
  static const uint8_t dos[] = {0x78, 0xa9, 0x6f, 0x8d, 0x02, 0x1c, 0xa9, 0xee, 0x8d, 0x0c, 0x1c, 0xa9, 0x6c, 0x8d,
                                0x00, 0x1c, 0x50, 0xfe, 0xb8, 0xad, 0x01, 0x1c, 0x9d, 0x00, 0x03, 0xca, 0x4c, 0x10, 0xc0};
  std::vector<uint8_t> rom(0x4000, 0xea);
  std::memcpy(rom.data(), dos, sizeof dos);
  for (unsigned int v = 0x3ffa; v < 0x4000; v += 2) {
    rom[v] = 0x00;
    rom[v + 1] = 0xc0;
  }
  const std::string rom_path = std::string(dir) + "/dos1541";
  if (!okra_fuzz::write_bytes(rom_path, rom.data(), rom.size())) return false;
  resource_registry_create("C64");
  cmdline_options_create();
  drive_alloc_units();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || drive_resources_register() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  resource_assign_string("Directory", dir);
  drivecpu_init_units();
  drive_set_host_cycle_rate(985248);
  if (drive_startup() < 0) return false;
  unlink(rom_path.c_str());
  rmdir(dir);
  drive_units[0]->drive->gcr_loaded = 1;
  for (unsigned int t = 0; t < GCR_MAX_TRACKS; t++) std::memset(drive_units[0]->drive->gcr->data[t], 0x55 + t, 100);
  frames(20);
  const std::string path = okra_fuzz::snapshot_scratch_path("drive_template");
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!f || drive_snapshot_write(f, 0, 0) < 0 || snapshot_file_close(f) < 0) return false;
  const std::string file = okra_fuzz::read_bytes(path);
  unlink(path.c_str());
  for (const via_context_t *via : {drive_units[0]->via1, drive_units[0]->via2})
    chip_modules.push_back({via->module_name, module_data(file, via->module_name)});
  state = 1;
  return true;
}

// What a refused snapshot must not touch.
std::string digest() {
  drive_unit_t *u = drive_units[0];
  drive_state_t *d = u->drive;
  std::string s(reinterpret_cast<const char *>(u->memory->ram), 0x800);
  auto add = [&s](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
  add(&u->cpu->ctx.clk, sizeof u->cpu->ctx.clk);
  add(&u->cpu->ctx.regs, sizeof u->cpu->ctx.regs);
  add(&u->cpu->last_main_clock, sizeof u->cpu->last_main_clock);
  add(&d->half_track, sizeof d->half_track);
  add(&d->head_offset, sizeof d->head_offset);
  add(&d->track_size, sizeof d->track_size);
  add(&d->rotation_flags, sizeof d->rotation_flags);
  add(&d->type, sizeof d->type);
  add(&d->enabled, sizeof d->enabled);
  add(&drive_rotation[0], sizeof drive_rotation[0]);
  add(d->gcr->track_size, sizeof d->gcr->track_size);
  add(u->via1->regs, sizeof u->via1->regs);
  add(u->via2->regs, sizeof u->via2->regs);
  return s;
}

bool put(snapshot_file_t *f, const char *name, uint8_t major, uint8_t minor, const uint8_t *data, size_t size) {
  snapshot_module_handle_t *m = snapshot_module_new(f, name, major, minor);
  if (!m) return false;
  const bool ok = size == 0 || snapshot_module_put_bytes(m, data, static_cast<unsigned int>(size)) == 0;
  return snapshot_module_finish(m) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || !started()) return 0;
  const bool with_gcr = data[0] & 1;
  size_t drive_len = data[1] | static_cast<size_t>(data[2]) << 8;
  size_t rest = size - 3;
  if (drive_len > rest) drive_len = rest;
  const uint8_t *drive_data = data + 3;
  const uint8_t *cpu_data = drive_data + drive_len;
  size_t cpu_len = rest - drive_len;
  const uint8_t *gcr_tail = nullptr;
  if (with_gcr) {
    if (cpu_len < 350) return 0;
    cpu_len -= 350;
    gcr_tail = cpu_data + cpu_len;
  }
  static const std::string path = okra_fuzz::snapshot_scratch_path("drive");
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!f) return 0;
  bool ok = put(f, "DRIVE", 1, 0, drive_data, drive_len) && put(f, "DRIVECPU0", 1, 1, cpu_data, cpu_len);
  for (const chip_module_t &c : chip_modules)
    ok = ok && put(f, c.name.c_str(), VIA_SNAPSHOT_MAJOR, VIA_SNAPSHOT_MINOR,
                   reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size());
  if (ok && with_gcr) {
    static gcr_image_t *g = gcr_alloc_image();
    for (unsigned int t = 0; t < GCR_MAX_TRACKS; t++) {
      std::memcpy(&g->track_size[t], gcr_tail + 4 * t, 4);
      std::memset(g->speed_zone[t], gcr_tail[280 + t], GCR_MAX_TRACK_SIZE);
      std::memset(g->data[t], 0xff - t, GCR_MAX_TRACK_SIZE);
    }
    snapshot_module_handle_t *m = snapshot_module_new(f, "GCRIMAGE0", 1, 0);
    ok = m && snapshot_module_put_bytes(m, &g->data[0][0], sizeof g->data) == 0 &&
         snapshot_module_put_bytes(m, &g->speed_zone[0][0], sizeof g->speed_zone) == 0 &&
         snapshot_module_put_dwords(m, g->track_size, GCR_MAX_TRACKS) == 0;
    if (m) snapshot_module_finish(m);
  }
  if (!ok || snapshot_file_close(f) < 0) {
    unlink(path.c_str());
    return 0;
  }
  const std::string before = digest();
  uint8_t major, minor;
  snapshot_file_t *r = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (r) {
    result = drive_snapshot_read(r);
    snapshot_file_close(r);
  }
  unlink(path.c_str());
  if (result < 0 && digest() != before) std::abort();
  // Whatever was taken in, the drive runs on (for a short while: the main clock of the
  // input may lie far behind).
  for (drive_unit_t *u : drive_units) drivecpu_resync(u);
  maincpu_clock += 3000;
  drive_frame_hook();
  return 0;
}
