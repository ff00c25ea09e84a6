// Autostart of disk and tape images, snapshots and program files.
#include "storage/autostart.hpp"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "base/util.hpp"
#include "drive/drive.hpp"
#include "drive/ieee488.hpp"
#include "host/platform.hpp"
#include "storage/attach.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/fileio.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/imgcontents.hpp"
#include "storage/serial_bus.hpp"
#include "storage/tape/tape_autostart.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// The serial traps and the IEEE-488 traps call the same hooks.
void set_bus_attention_hook(void (*func)(void)) {
  serial_set_atn_handler(func);
  ieee488_set_attention_hook(func);
}
void set_bus_eof_hook(void (*func)(void)) {
  serial_set_eoi_handler(func);
  ieee488_set_eof_hook(func);
}

log_channel_t autostart_log = LOG_CHANNEL_NONE;
int state = AUTOSTART_OFF;
cpu_clock_t min_cycles;
int handle_true_drive;
int blink_address, line_address, column_address, line_length_address;
char *program_name;
int load_only;
int saved_true_drive;
int reset_by_autostart;
int wait_for_reset;

// Settings a program-file start changes, put back when that autostart fails.
struct saved_settings_t {
  bool kept = false;
  int true_drive = 0, virtual_devices = 1, convert_p00 = 1;
  std::string fs_dir, image;
} saved;

// Each entry of the absent form says once that its own part is missing: the application
// fills some of them and leaves others.
bool snapshot_said = false, report_said = false, menus_said = false;
int no_snapshot_read(const char *) {
  log_component_absent(&snapshot_said, "Snapshots for autostart");
  return -1;
}
void no_report(const char *) { log_component_absent(&report_said, "Autostart's reports to the user"); }
void no_refresh() { log_component_absent(&menus_said, "Menus"); }

int true_drive_setting() {
  int value = 0;
  return resource_read_int("DriveTrueEmulation", &value) == 0 ? value : 0;
}

void set_true_drive(int value) {
  resource_assign_int("DriveTrueEmulation", value);
  autostart_hooks.refresh_menus();
}

void forget_name() {
  mem_free(program_name);
  program_name = nullptr;
}

void put_back_settings() {
  if (!saved.kept) return;
  saved.kept = false;
  resource_assign_int("VirtualDevices", saved.virtual_devices);
  resource_assign_int("FSDevice8ConvertP00", saved.convert_p00);
  resource_assign_string("FSDevice8Dir", saved.fs_dir.c_str());
  if (!saved.image.empty()) attach_disk(8, saved.image.c_str());
  resource_assign_int("DriveTrueEmulation", saved.true_drive);
  // What the poll puts back once the step has given up.
  saved_true_drive = saved.true_drive;
  log_message(autostart_log, "Settings changed for the autostart are put back.");
}

void give_up() {
  state = AUTOSTART_ERROR;
  forget_name();
  set_bus_attention_hook(nullptr);
  set_bus_eof_hook(nullptr);
  log_error(autostart_log, "Turned off.");
  put_back_settings();
}

void type(const char *text) {
  if (keybuf_feed(text) != 0) log_error(autostart_log, "Cannot type `%s': the keyboard buffer is full.", text);
}

void finish();

void run_after_load() {
  if (!load_only) type("RUN:\r");
  set_bus_attention_hook(nullptr);
  set_bus_eof_hook(finish);
}

// The true drive of unit 8 takes over as if it had done the load itself: its DOS knows
// the disk's ID and holds the last sector read, with the head on its track.
void hand_back_to_true_drive() {
  log_message(autostart_log, "Turning true drive emulation on.");
  uint8_t id[2] = {0, 0};
  const bool have_id = vdrive_bam_copy_disk_id(8, id) == 0;
  unsigned int track = 0, sector = 0;
  const uint8_t *data = nullptr;
  vdrive_get_last_sector(&track, &sector, &data);
  set_true_drive(saved_true_drive);
  if (!true_drive_setting()) return;
  if (have_id) drive_ram_put_disk_id(id[0], id[1], static_cast<int>(track), static_cast<int>(sector), 0);
  if (track > 0 && data) drive_ram_put_last_sector(static_cast<int>(track), static_cast<int>(sector), data, 0);
}

void finish() {
  if (handle_true_drive && saved_true_drive) hand_back_to_true_drive();
  if (state != AUTOSTART_OFF) log_message(autostart_log, load_only ? "Program loaded." : "Starting program.");
  state = AUTOSTART_DONE;
  saved.kept = false;
  set_bus_eof_hook(nullptr);
}

// The LOAD typed for the virtual drive ends in finish(), from the bus. BASIC waiting at
// READY. with nothing left to type while that has not happened means the load ended
// without it (the drive did not find the file, or something other than the traps served
// the unit): the autostart ends there, so that no hook stays armed for a later bus access
// of another program to type RUN.
void step_wait_bus() {
  if (keybuf_waiting() == 0 && autostart_match_screen("READY.", 0) == 0) {
    log_error(autostart_log, "The load ended without the program.");
    give_up();
  }
}

void step_disk_load() {
  switch (autostart_match_screen("READY.", 0)) {
    case 0: {
      log_message(autostart_log, "Loading program '%s'", program_name ? program_name : "*");
      saved_true_drive = true_drive_setting();
      bool true_drive_path = false;
      if (handle_true_drive) {
        int virtual_devices = 1;
        resource_read_int("VirtualDevices", &virtual_devices);
        if (virtual_devices == 0) {
          if (!saved_true_drive) log_message(autostart_log, "Turning true drive emulation on.");
          set_true_drive(1);
          true_drive_path = true;
        } else {
          if (saved_true_drive) log_message(autostart_log, "Turning true drive emulation off.");
          set_true_drive(0);
        }
      }
      char *text = mem_sprintf("LOAD\"%s\",8,1\r", program_name ? program_name : "*");
      type(text);
      mem_free(text);
      if (true_drive_path) {
        if (!load_only) type("RUN\r");
        state = AUTOSTART_DONE;
        saved.kept = false;
      } else {
        state = AUTOSTART_WAIT_BUS;
        set_bus_attention_hook(run_after_load);
      }
      forget_name();
      break;
    }
    case 1:
      saved_true_drive = true_drive_setting();
      give_up();
      break;
    default: break;
  }
}

// Tapes: LOAD once BASIC is ready; a TAP then waits for the Kernal's PLAY prompt, which
// autostart answers by starting the deck; RUN once BASIC is ready again.
void step_tape_load() {
  switch (autostart_match_screen("READY.", 0)) {
    case 0: {
      log_message(autostart_log, "Loading file.");
      char *text = tape_autostart_load_text(program_name);
      type(text);
      mem_free(text);
      state = tape_autostart_needs_play() ? AUTOSTART_PRESS_PLAY : AUTOSTART_WAIT_TAPE_RUN;
      forget_name();
      break;
    }
    case 1: give_up(); break;
    default: break;
  }
}

void step_press_play() {
  switch (autostart_match_screen("PRESS PLAY ON TAPE", 1)) {
    case 0:
      state = AUTOSTART_WAIT_TAPE_RUN;
      tape_autostart_press_play();
      break;
    case 1: give_up(); break;
    default: break;
  }
}

void step_tape_run() {
  switch (autostart_match_screen("READY.", 0)) {
    case 0:
      if (load_only) {
        log_message(autostart_log, "Program loaded.");
      } else {
        log_message(autostart_log, "Starting program.");
        type("RUN\r");
      }
      state = AUTOSTART_DONE;
      break;
    case 1: give_up(); break;
    default: break;
  }
}

void load_snapshot_trap(uint16_t, void *) {
  if (autostart_hooks.snapshot_read(program_name ? program_name : "") < 0)
    autostart_hooks.report_error("Cannot load snapshot file.");
  forget_name();
  autostart_hooks.refresh_menus();
}

void step_snapshot() {
  switch (autostart_match_screen("READY.", 0)) {
    case 0:
      log_message(autostart_log, "Restoring snapshot.");
      interrupt_request_trap(load_snapshot_trap, nullptr);
      state = AUTOSTART_DONE;
      break;
    case 1: give_up(); break;
    default: break;
  }
}

bool available() { return min_cycles != 0; }

void reset_into(const char *name, int new_state, int only_load) {
  if (!available()) return;
  log_message(autostart_log, "Resetting the machine to autostart '%s'", name && *name ? name : "*");
  c64mem_power_on_fill();
  reset_by_autostart = 1;
  forget_name();
  if (name && *name) program_name = mem_strdup(name);
  maincpu_machine_hooks.request_reset(0);
  wait_for_reset = 1;
  state = new_state;
  load_only = only_load;
}

// The name cut at its first shifted space.
char *trimmed(const uint8_t *name) {
  char *copy = mem_strdup(reinterpret_cast<const char *>(name));
  char *pad = std::strchr(copy, static_cast<char>(0xa0));
  if (pad) *pad = '\0';
  return copy;
}

// PETSCII letters in one case: the shifted forms (0x61-0x7A, 0xC1-0xDA) as the plain ones.
uint8_t unshifted(uint8_t c) {
  if (c >= 0xc1 && c <= 0xda) return static_cast<uint8_t>(c - 0x80);
  if (c >= 0x61 && c <= 0x7a) return static_cast<uint8_t>(c - 0x20);
  return c;
}

// A name padded to the directory's 16 bytes, letters unshifted when asked.
void padded_name(const uint8_t *name, bool fold, uint8_t *out) {
  for (unsigned int i = 0; i < CBMDISK_NAME_LENGTH; i++) out[i] = CBMDISK_NAME_PAD;
  for (unsigned int i = 0; i < CBMDISK_NAME_LENGTH && name[i]; i++) out[i] = fold ? unshifted(name[i]) : name[i];
}

// The name to type for a file of the image: the given one when a file answers to it as the
// DOS compares names; else, with the letters' case ignored, the listed name of the first
// file that answers (capitals typed on the command line are shifted PETSCII, while the
// listing shows plain letters as capitals); else the given one, for the DOS to refuse.
char *name_on_image(const char *image, const char *name) {
  imgcontents_t *c = imgcontents_read(IMGCONTENTS_DISK, image, 0);
  if (c == nullptr) return mem_strdup(name);
  auto first_match = [&](bool fold) -> const imgcontents_entry_t * {
    uint8_t pattern[CBMDISK_NAME_LENGTH], listed[CBMDISK_NAME_LENGTH];
    padded_name(reinterpret_cast<const uint8_t *>(name), fold, pattern);
    for (const imgcontents_entry_t *e = c->file_list; e; e = e->next) {
      padded_name(e->name, fold, listed);
      if (cbmdisk_match_wildcard(pattern, listed)) return e;
    }
    return nullptr;
  };
  const imgcontents_entry_t *found = first_match(false) ? nullptr : first_match(true);
  char *result = found ? trimmed(found->name) : mem_strdup(name);
  imgcontents_free(c);
  return result;
}

bool named_as_program(const char *file_name) {
  const size_t n = std::strlen(file_name);
  return n > 4 && strcasecmp(file_name + n - 4, ".prg") == 0;
}

}  // namespace

constexpr autostart_hooks_t autostart_hooks_absent = {
    .snapshot_read = no_snapshot_read,
    .report_error = no_report,
    .refresh_menus = no_refresh,
};
autostart_hooks_t autostart_hooks = autostart_hooks_absent;

int autostart_init(cpu_clock_t cycles, int handle, int blink, int line, int column, int length) {
  min_cycles = cycles;
  handle_true_drive = handle;
  blink_address = blink;
  line_address = line;
  column_address = column;
  line_length_address = length;
  if (autostart_log == LOG_CHANNEL_NONE) autostart_log = log_open("AUTOSTART");
  return autostart_log == LOG_CHANNEL_NONE ? -1 : 0;
}

int autostart_state(void) { return state; }

int autostart_match_screen(const char *text, int current_line) {
  unsigned int addr = c64mem_read_byte(static_cast<uint16_t>(line_address)) |
                      c64mem_read_byte(static_cast<uint16_t>(line_address + 1)) << 8;
  const unsigned int column = c64mem_read_byte(static_cast<uint16_t>(column_address));
  const unsigned int length = line_length_address < 0
                                  ? static_cast<unsigned int>(-line_length_address)
                                  : c64mem_read_byte(static_cast<uint16_t>(line_length_address)) + 1u;
  if (!keybuf_queue_is_empty()) return 2;
  if (!current_line) {
    if (column != 0) return 2;
    if (c64mem_read_byte(static_cast<uint16_t>(blink_address)) != 0) return 2;
    addr -= length;
  }
  for (unsigned int i = 0; text[i]; i++) {
    const uint8_t screen = c64mem_read_byte(static_cast<uint16_t>(addr + i));
    if (screen != static_cast<uint8_t>(text[i]) % 64) return screen == 0x20 ? 2 : 1;
  }
  return 0;
}

void autostart_poll(void) {
  if (!available()) return;
  if (maincpu_clock < min_cycles) {
    wait_for_reset = 0;
    return;
  }
  if (wait_for_reset) return;
  switch (state) {
    case AUTOSTART_LOADING_DISK: step_disk_load(); break;
    case AUTOSTART_WAIT_BUS: step_wait_bus(); break;
    case AUTOSTART_LOADING_SNAPSHOT: step_snapshot(); break;
    case AUTOSTART_LOADING_TAPE: step_tape_load(); break;
    case AUTOSTART_PRESS_PLAY: step_press_play(); break;
    case AUTOSTART_WAIT_TAPE_RUN: step_tape_run(); break;
    default: return;
  }
  if (state == AUTOSTART_ERROR && handle_true_drive) {
    log_message(autostart_log, "Now turning true drive emulation %s.", saved_true_drive ? "on" : "off");
    set_true_drive(saved_true_drive);
  }
}

void autostart_on_reset(void) {
  if (!reset_by_autostart && state != AUTOSTART_OFF && state != AUTOSTART_ERROR) {
    if (state != AUTOSTART_DONE) {
      state = AUTOSTART_OFF;  // finish without its log line
      finish();
    }
    state = AUTOSTART_OFF;
    forget_name();
    set_bus_attention_hook(nullptr);
    set_bus_eof_hook(nullptr);
    log_message(autostart_log, "Turned off.");
  }
  reset_by_autostart = 0;
}

void autostart_release(void) {
  forget_name();
  saved.kept = false;
}

int autostart_reset_by_autostart(void) { return reset_by_autostart; }

// Set when the last disk start failed on a file that is a disk image: nothing else is
// tried for it then.
bool disk_recognised;

int autostart_disk_image(const char *file_name, const char *name, unsigned int index, int only_load) {
  disk_recognised = false;
  if (event_sink.netplay_connected() || file_name == nullptr || !available()) return -1;
  char *chosen = nullptr;
  if (name && *name) {
    chosen = name_on_image(file_name, name);
  } else if (index > 0) {
    uint8_t *n = imgcontents_file_name_at(IMGCONTENTS_DISK, file_name, 0, index);
    if (n == nullptr) {
      imgcontents_t *c = imgcontents_read(IMGCONTENTS_DISK, file_name, 0);
      disk_recognised = c != nullptr;
      imgcontents_free(c);
      log_error(autostart_log, "Cannot find file %u of `%s'.", index, file_name);
      state = AUTOSTART_ERROR;
      return -1;
    }
    chosen = trimmed(n);
    mem_free(n);
  } else {
    chosen = mem_strdup("*");
    // "*" on a disk without a program would only end in a FILE NOT FOUND.
    imgcontents_t *c = imgcontents_read(IMGCONTENTS_DISK, file_name, 0);
    if (c != nullptr) {
      disk_recognised = true;
      bool program = false;
      for (const imgcontents_entry_t *e = c->file_list; e; e = e->next)
        program = program || std::strstr(e->type, "PRG") != nullptr;
      imgcontents_free(c);
      if (!program) {
        log_error(autostart_log, "No program on `%s'.", file_name);
        mem_free(chosen);
        state = AUTOSTART_ERROR;
        return -1;
      }
    }
  }
  if (attach_disk(8, file_name) < 0) {
    mem_free(chosen);
    state = AUTOSTART_ERROR;
    return -1;
  }
  log_message(autostart_log, "Attached file `%s' as a disk image.", file_name);
  reset_into(chosen, AUTOSTART_LOADING_DISK, only_load);
  mem_free(chosen);
  return 0;
}

int autostart_tape_image(const char *file_name, const char *name, unsigned int index, int only_load) {
  if (event_sink.netplay_connected() || file_name == nullptr || !available()) return -1;
  char *load_name = nullptr;
  if (tape_autostart_attach(file_name, name, index, &load_name) < 0) {
    state = AUTOSTART_ERROR;
    return -1;
  }
  log_message(autostart_log, "Attached file `%s' as a tape image.", file_name);
  reset_into(load_name, AUTOSTART_LOADING_TAPE, only_load);
  mem_free(load_name);
  return 0;
}

int autostart_snapshot_file(const char *file_name) {
  if (event_sink.netplay_connected() || file_name == nullptr || !available()) return -1;
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(file_name, &major, &minor, "C64");
  if (s == nullptr) {
    state = AUTOSTART_ERROR;
    return -1;
  }
  snapshot_file_close(s);
  log_message(autostart_log, "Loading snapshot file `%s'.", file_name);
  reset_into(file_name, AUTOSTART_LOADING_SNAPSHOT, 0);
  return 0;
}

int autostart_prg_file(const char *file_name, int only_load) {
  if (event_sink.netplay_connected() || file_name == nullptr) return -1;
  fileio_handle_t *f = fileio_open(file_name, nullptr, FILEIO_FORMAT_RAW | FILEIO_FORMAT_P00,
                                   HOSTFILE_READ | FILEIO_COMMAND_HOST_NAME, 2);
  if (f == nullptr) {
    log_error(autostart_log, "Cannot open `%s'.", file_name);
    return -1;
  }
  // Every file opens as a plain one: a program is a P00 container or a file named .prg,
  // and it holds at least one byte after its load address.
  if (f->format != FILEIO_FORMAT_P00 && !named_as_program(file_name)) {
    log_error(autostart_log, "`%s' is not a disk image, tape image, snapshot or program (.prg or P00) file.",
              file_name);
    fileio_close(f);
    return -1;
  }
  uint8_t start[3];
  const size_t length = fileio_read(f, start, sizeof start);
  if (length < sizeof start) {
    log_error(autostart_log, "`%s' holds no program: %s.", file_name,
              length == 0 ? "it is empty" : "it is shorter than a load address and one byte");
    fileio_close(f);
    return -1;
  }
  char *dir = nullptr;
  split_path(file_name, &dir, nullptr);
  char *absolute = nullptr;
  if (dir == nullptr) {
    absolute = mem_strdup(".");
  } else if (platform_expand_path(&absolute, dir) < 0) {
    absolute = mem_strdup(dir);
  }
  mem_free(dir);
  // What the start changes, kept to be put back if the autostart fails.
  saved = saved_settings_t{};
  saved.true_drive = true_drive_setting();
  resource_read_int("VirtualDevices", &saved.virtual_devices);
  resource_read_int("FSDevice8ConvertP00", &saved.convert_p00);
  const char *fs = nullptr;
  saved.fs_dir = resource_read_string("FSDevice8Dir", &fs) == 0 && fs ? fs : "";
  const char *image = attach_image_name_of_unit(8);
  saved.image = image ? image : "";
  saved.kept = true;
  fsdevice_use_directory(absolute, 8);
  mem_free(absolute);
  resource_assign_int("DriveTrueEmulation", 0);
  resource_assign_int("VirtualDevices", 1);
  resource_assign_int("FSDevice8ConvertP00", 1);
  attach_detach_disk(8);
  autostart_hooks.refresh_menus();
  reset_into(f->name, AUTOSTART_LOADING_DISK, only_load);
  fileio_close(f);
  log_message(autostart_log, "Preparing to load PRG file `%s'.", file_name);
  return 0;
}

int autostart_attached_device(unsigned int unit) {
  if (unit == 1) {
    reset_into(nullptr, AUTOSTART_LOADING_TAPE, 0);
    return 0;
  }
  if (unit == 8) {
    reset_into(nullptr, AUTOSTART_LOADING_DISK, 0);
    return 0;
  }
  return -1;
}

int autostart_detect_and_run(const char *file_name, const char *name, unsigned int index, int only_load) {
  if (event_sink.netplay_connected() || file_name == nullptr) return -1;
  if (!available()) {
    log_error(autostart_log, "Autostart is not available on this setup.");
    return -1;
  }
  log_message(autostart_log, "Autodetecting image type of `%s'.", file_name);
  if (autostart_disk_image(file_name, name, index, only_load) == 0) {
    log_message(autostart_log, "`%s' recognized as disk image.", file_name);
    return 0;
  }
  if (disk_recognised) return -1;
  if (autostart_tape_image(file_name, name, index, only_load) == 0) {
    log_message(autostart_log, "`%s' recognized as tape image.", file_name);
    return 0;
  }
  if (autostart_snapshot_file(file_name) == 0) {
    log_message(autostart_log, "`%s' recognized as snapshot image.", file_name);
    return 0;
  }
  if (autostart_prg_file(file_name, only_load) == 0) {
    log_message(autostart_log, "`%s' recognized as program/p00 file.", file_name);
    return 0;
  }
  log_error(autostart_log, "`%s' is not a valid file.", file_name);
  state = AUTOSTART_ERROR;
  return -1;
}
