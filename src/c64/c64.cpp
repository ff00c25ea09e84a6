/*
 * Binds the C64's chips, ROMs, settings and timing into one machine that the machine layer starts,
 * resets and shuts down. Settings and options are tables whose setters check a value and then act
 * on it: a new video standard picks a timing row, passes it to the clock guard, the VIC-II and the
 * speed control, and asks for a hard reset. c64_chips_setup creates the CIAs; c64_machine_init
 * loads the ROMs, connects the memory map to the chips and initialises them. Snapshots use
 * matching lists of module writers and readers, and a failed read falls back on a copy of the
 * running state.
 */
#include "c64/c64.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "c64/psid.hpp"
#include "c64/c64cia1.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/c64rom.hpp"
#include "c64/maincpu.hpp"
#include "chips/cia.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "app/event.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/keyboard.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "app/machine.hpp"
#include "c64/mouse.hpp"
#include "app/netplay.hpp"
#include "core/resources.hpp"
#include "core/romset.hpp"
#include "core/snapshot.hpp"
#include "core/traps.hpp"
#include "core/monitor_iface.hpp"
#include "platform/speed.hpp"
#include "sound/sid.hpp"
#include "video/render.hpp"
#include "video/screenshot.hpp"
#include "video/vicii.hpp"
#include "video/video_color.hpp"

c64_machine_context_t c64_machine_context = {};
// Starts with the PAL figures, so code that reads the timing before the setting is applied finds
// usable, nonzero divisors.
machine_timing_t c64_machine_timing = {63, 19656, 985248, 985248.0 / 19656.0, 312};

namespace {

// Stays LOG_CHANNEL_NONE until c64_machine_init opens the channel, although
// c64_apply_video_standard may log through it earlier.
log_channel_t c64_log = LOG_CHANNEL_NONE;

// ---------------------------------------------------------------------------------------
// Timing

struct standard_row_t {
  int standard;
  machine_timing_t timing;
};

// Columns are cycles per line, cycles per frame, clock rate, frames per second and lines per
// frame. The frame rate is derived, not rounded: 985248 / 19656 gives about 50.12 for PAL, 1022730
// / 17095 about 59.83 for NTSC.
constexpr standard_row_t standards[] = {
    {MACHINE_VIDEO_STANDARD_PAL, {63, 19656, 985248, 985248.0 / 19656.0, 312}},
    {MACHINE_VIDEO_STANDARD_NTSC, {65, 17095, 1022730, 1022730.0 / 17095.0, 263}},
    {MACHINE_VIDEO_STANDARD_NTSC_OLD, {64, 16768, 1022730, 1022730.0 / 16768.0, 262}},
};

// Cycles per frame must equal cycles per line times lines, or the line worked out by
// c64_raster_position would drift from frame to frame. Extend this check along with the table.
static_assert(63 * 312 == 19656 && 65 * 263 == 17095 && 64 * 262 == 16768);

// ---------------------------------------------------------------------------------------
// Settings

char *chargen_name = nullptr;
char *kernal_name = nullptr;
char *basic_name = nullptr;
char *kernal_rev = nullptr;
int video_standard = 0;  // 0 until the factory value applies the first timing
// These three are plain stored values: their setter checks nothing and loads no ROM.
int romset_chargen = 0, romset_kernal = 1, romset_basic = 0;
int emu_id = 0;
int sid_stereo_address = 0xde00;

void replace_string(char **var, const char *value) {
  // The copy is made before the old string is freed, so value may point into *var itself. A null
  // value is stored as an empty string, which keeps the variable non-null once set.
  char *copy = mem_strdup(value ? value : "");
  mem_free(*var);
  *var = copy;
}

// A ROM name is kept only when its image loaded: a failed setter leaves the old ROM and name.
int set_rom_name(char **var, const char *value, int (*load)(const char *)) {
  if (load(value ? value : "") < 0) return -1;
  replace_string(var, value);
  return 0;
}

int set_chargen_name(const char *value, void *) { return set_rom_name(&chargen_name, value, c64rom_read_chargen_file); }
int set_kernal_name(const char *value, void *) { return set_rom_name(&kernal_name, value, c64rom_read_kernal_file); }
int set_basic_name(const char *value, void *) { return set_rom_name(&basic_name, value, c64rom_read_basic_file); }

// Only texts that name a revision the patcher knows are taken; anything else would be
// ignored silently at the next Kernal load.
int set_kernal_rev(const char *value, void *) {
  int rev = 0;
  int parsed = c64rom_parse_revision(value, &rev);
  // A negative result refuses the text. A positive one has put a revision in rev, which must also
  // belong to a patch group; zero is accepted without looking at rev.
  if (parsed < 0 || (parsed > 0 && c64rom_patch_group(rev) < 0)) return -1;
  replace_string(&kernal_rev, value);
  return 0;
}

// The table passes the variable's own address as param, so one setter serves several settings. A
// row whose param and variable differ would change the wrong one.
int set_int_value(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}

int set_emu_id(int value, void *) {
  // Any nonzero value is stored as 1, so the setting, which net-play peers share, has just two
  // states.
  emu_id = value ? 1 : 0;
  return 0;
}

int set_sid_stereo_address(int value, void *) {
  if (c64_check_sid_stereo_address(value) < 0) return -1;
  sid_stereo_address = value;
  return 0;
}

// Rows marked RESOURCE_EVENT_SHARED are settings that net-play peers share; ROM and keymap names
// are not marked, as they name files on one host. For the keymap rows the last column is an index
// from 0 to 2 carried in a pointer, matching the keyboard_keymap_file element beside it. The null
// row ends the table.
const resource_string_row_t string_resources[] = {
    {"ChargenName", "chargen", RESOURCE_EVENT_NONE, nullptr, &chargen_name, set_chargen_name, nullptr},
    {"KernalName", "kernal", RESOURCE_EVENT_NONE, nullptr, &kernal_name, set_kernal_name, nullptr},
    {"BasicName", "basic", RESOURCE_EVENT_NONE, nullptr, &basic_name, set_basic_name, nullptr},
    {"KernalRev", "", RESOURCE_EVENT_SHARED, nullptr, &kernal_rev, set_kernal_rev, nullptr},
    {"KeymapSymFile", "dos_sym.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[0], keyboard_set_keymap_file,
     reinterpret_cast<void *>(0)},
    {"KeymapPosFile", "dos_pos.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[1], keyboard_set_keymap_file,
     reinterpret_cast<void *>(1)},
    {"KeymapSymDeFile", "dos_sym.okb", RESOURCE_EVENT_NONE, nullptr, &keyboard_keymap_file[2], keyboard_set_keymap_file,
     reinterpret_cast<void *>(2)},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// The factory video standard differs from the variable's initial 0, so setting it for the first
// time passes the "unchanged" test in c64_set_video_standard and applies the timing.
const resource_int_row_t int_resources[] = {
    {"MachineVideoStandard", MACHINE_VIDEO_STANDARD_PAL, RESOURCE_EVENT_SHARED, 0, &video_standard,
     c64_set_video_standard, nullptr},
    {"RomsetChargenName", 0, RESOURCE_EVENT_NONE, 0, &romset_chargen, set_int_value, &romset_chargen},
    {"RomsetKernalName", 1, RESOURCE_EVENT_NONE, 0, &romset_kernal, set_int_value, &romset_kernal},
    {"RomsetBasicName", 0, RESOURCE_EVENT_NONE, 0, &romset_basic, set_int_value, &romset_basic},
    {"EmuID", 0, RESOURCE_EVENT_SHARED, 0, &emu_id, set_emu_id, nullptr},
    {"KeymapIndex", 1, RESOURCE_EVENT_NONE, 0, &keyboard_keymap_index, keyboard_set_keymap_index, nullptr},
    {"SidStereoAddressStart", 0xde00, RESOURCE_EVENT_SHARED, 0, &sid_stereo_address, set_sid_stereo_address,
     nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

resource_value_t int_value(int v) { return static_cast<resource_value_t>(v); }

// Every row sets a resource, so an option passes through the same setter and checks as any other
// change to that setting. Rows without an argument carry their value in the table: -ntsc sets
// MachineVideoStandard to -2.
const cmdline_option_row_t options[] = {
    {"-pal", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", int_value(-1),
     nullptr, "Use PAL sync factor"},
    {"-ntsc", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", int_value(-2),
     nullptr, "Use NTSC sync factor"},
    {"-ntscold", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", int_value(-3),
     nullptr, "Use old NTSC sync factor"},
    {"-kernal", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KernalName", 0, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "BasicName", 0, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ChargenName", 0, "<name>",
     "Specify name of character generator ROM image"},
    {"-emuid", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "EmuID", int_value(1), nullptr,
     "Enable emulator identification"},
    {"+emuid", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "EmuID", int_value(0), nullptr,
     "Disable emulator identification"},
    {"-kernalrev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KernalRev", 0, "<revision>",
     "Patch the Kernal ROM to the specified <revision>"},
    // The index selects Sym (0), Pos (1) and SymDe (2), so the help says so.
    {"-keymap", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KeymapIndex", 0, "<number>",
     "Specify index of keymap file (0=sym, 1=pos, 2=symDE)"},
    {"-symkeymap", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KeymapSymFile", 0, "<name>",
     "Specify name of symbolic keymap file"},
    {"-symdekeymap", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KeymapSymDeFile", 0, "<name>",
     "Specify name of symbolic German keymap file"},
    {"-poskeymap", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KeymapPosFile", 0, "<name>",
     "Specify name of positional keymap file"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Registration

int c64_resources_register(void) {
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

int c64_options_register(void) { return cmdline_options_add(options); }

// The colour and PAL settings come before the chip's own video settings.
int c64_video_resources_register(void) { return video_color_resources_register(); }

// Registration ends at the first failure and undoes nothing here; strings already set are freed by
// c64_machine_resources_release.
int c64_machine_resources_register(void) {
  if (trap_resources_register() < 0) return -1;
  if (c64_video_resources_register() < 0) return -1;
  if (c64_resources_register() < 0) return -1;
  if (sid_resources_register() < 0) return -1;
  if (vicii_resources_register() < 0) return -1;
  if (mouse_resources_register() < 0) return -1;
  return 0;
}

int c64_machine_options_register(void) {
  // In SID player mode the machine's own options, such as -kernal or -ntsc, are not registered,
  // while the settings behind them still are.
  if (sid_player_mode) return psid_options_register();
  if (trap_options_register() < 0) return -1;
  if (c64_options_register() < 0) return -1;
  if (sid_options_register() < 0) return -1;
  if (vicii_options_register() < 0) return -1;
  if (mouse_options_register() < 0) return -1;
  return 0;
}

void c64_machine_resources_release(void) {
  mem_free(chargen_name);
  mem_free(kernal_name);
  mem_free(basic_name);
  mem_free(kernal_rev);
  // Cleared so that a second release, or a later replace_string, does not free the same strings
  // again.
  chargen_name = kernal_name = basic_name = kernal_rev = nullptr;
  keyboard_keymap_names_release();
}

void c64_chips_setup(void) {
  c64cia1_create(&c64_machine_context);
  c64cia2_create(&c64_machine_context);
}

// ---------------------------------------------------------------------------------------
// Timing

int c64_set_video_standard(int value, void *) {
  // Only the three plain standards are accepted as a setting. The encodings that also carry a
  // border mode are for direct callers of c64_apply_video_standard.
  if (value != MACHINE_VIDEO_STANDARD_PAL && value != MACHINE_VIDEO_STANDARD_NTSC &&
      value != MACHINE_VIDEO_STANDARD_NTSC_OLD)
    return -1;
  // Setting the current value again must do nothing, because applying a standard ends in a hard
  // reset of the running machine.
  if (value == video_standard) return 0;
  video_standard = value;
  c64_apply_video_standard(value);
  return 0;
}

void c64_apply_video_standard(int encoded) {
  int border_mode = 0;
  int standard = encoded;
  // A border mode is encoded by clearing bit 12 or bit 13 of the negative standard, and the
  // exclusive or sets the bit again. So -4097 ^ 4096 gives -1 with border mode 1, and -8194 ^ 8192
  // gives -2 with border mode 2.
  if (encoded <= -4097 && encoded >= -4099) {
    border_mode = 1;
    standard = encoded ^ 4096;
  } else if (encoded <= -8193 && encoded >= -8195) {
    border_mode = 2;
    standard = encoded ^ 8192;
  }
  const machine_timing_t *t = nullptr;
  for (const auto &row : standards)
    if (row.standard == standard) t = &row.timing;
  // An unknown standard leaves the previous timing in force, and the steps below run with that.
  if (t)
    c64_machine_timing = *t;
  else
    log_error(c64_log, "Unknown machine timing.");

  // The guard may not exist yet when settings are first applied. Its step is one frame of cycles:
  // c64_raster_position derives the line from the clock alone, so lowering the clock by anything
  // but whole frames would shift the raster position.
  if (maincpu_clock_guard) clock_guard_set_step(maincpu_clock_guard, c64_machine_timing.cycles_per_frame);
  vicii_change_timing(&c64_machine_timing, border_mode);
  speed_set_machine_timing(c64_machine_timing.frames_per_second, c64_machine_timing.cycles_per_second);
  // Going through the public request means the reset is ignored during event playback and queued
  // for both sides when a net-play peer is connected.
  machine_request_reset(MACHINE_RESET_MODE_HARD);
}

uint32_t c64_clock_rate(void) { return c64_machine_timing.cycles_per_second; }

void c64_raster_position(unsigned int *line, unsigned int *cycle, int *third) {
  const cpu_clock_t clk = maincpu_clock;
  if (line) *line = (clk / c64_machine_timing.cycles_per_line) % c64_machine_timing.lines_per_frame;
  if (cycle) *cycle = clk % c64_machine_timing.cycles_per_line;
  if (third) *third = -1;
}

void c64_frame_hook(void) {
  netplay_update();
  // Checked after net play has applied its events, so that the clock is not lowered in the middle
  // of that work. A lowered clock reaches stored clocks through the guard's callbacks.
  clock_guard_check_overflow(maincpu_clock_guard);
}

// The frame end of a run without the speed control: the machine's frame work, every frame drawn.
static int c64_frame_end(canvas_t *, int) {
  // c64_machine_init installs this handler first; machine_init then replaces it with
  // speed_end_of_frame, which reaches the same c64_frame_hook. The two are alternatives, so the
  // frame work is not done twice.
  c64_frame_hook();
  return 0;
}

int c64_screenshot(screenshot_t *screenshot, canvas_t *canvas) {
  // The VIC-II can fill in only its own picture, so a null canvas or one belonging to something
  // else is refused.
  if (canvas == nullptr || canvas != vicii_get_canvas()) return -1;
  vicii_fill_screenshot(screenshot);
  return 0;
}

void c64_handle_video_alarms(int cycles_ahead) {
  if (cycles_ahead > 0)
    vicii_catch_up_for_store();
  else
    vicii_catch_up_for_read();
}

// A SID occupies 32 bytes, so the upper limits are the last bases that still fit: 0xd7e0 + 0x1f =
// 0xd7ff and 0xdfe0 + 0x1f = 0xdfff. The lower range starts at 0xd420, just past the first SID at
// 0xd400 to 0xd41f.
int c64_check_sid_stereo_address(int address) {
  if (address >= 0xd420 && address <= 0xd7e0) return 0;
  if (address >= 0xde00 && address <= 0xdfe0) return 0;
  return -1;
}

// ---------------------------------------------------------------------------------------
// Life cycle

namespace {

// What the memory map reaches of the chips and the ROM module.
void install_memory_hooks() {
  c64mem_hooks.vicii_ram_store = vicii_ram_store;
  c64mem_hooks.vicii_ram_store_idle = vicii_ram_store_idle;
  c64mem_hooks.vicii_ram_store_idle_ecm = vicii_ram_store_idle_ecm;
  c64mem_hooks.vicii_phi1_value = vicii_phi1_value;
  c64mem_hooks.vicii_read_phi1 = vicii_read_phi1;
  c64mem_hooks.vicii_set_vbank = vicii_set_vbank;
  c64mem_hooks.vicii_set_chargen_mask = vicii_set_chargen_mask;
  c64mem_hooks.vicii_catch_up_for_store = vicii_catch_up_for_store;
  c64mem_hooks.vicii_catch_up_for_read = vicii_catch_up_for_read;
  c64mem_hooks.vicii_trigger_light_pen = vicii_trigger_light_pen;
  c64mem_hooks.c64_handle_video_alarms = c64_handle_video_alarms;
  // The three functions of a slot go in the order read, peek, store. The SID's slots are set by
  // sid_install_io instead.
  c64mem_set_io_slot(C64MEM_IO_VICII, vicii_read, vicii_peek, vicii_store);
  c64mem_set_io_slot(C64MEM_IO_CIA1, c64cia1_read, c64cia1_peek, c64cia1_store);
  c64mem_set_io_slot(C64MEM_IO_CIA2, c64cia2_read, c64cia2_peek, c64cia2_store);
  sid_install_io();
  c64mem_snapshot_hooks.rom_write = c64rom_snapshot_write;
  c64mem_snapshot_hooks.rom_read = c64rom_snapshot_read;
}

}  // namespace

int c64_machine_init(void) {
  if (c64_log == LOG_CHANNEL_NONE) c64_log = log_open("C64");
  // The ROMs come first, so a missing image fails the start before a hook or chip has been
  // touched.
  if (c64rom_read_all_files() < 0) return -1;
  if (!sid_player_mode) trap_setup();

  // The hooks are in place before the chips are initialised, so memory accesses made during that
  // work already have their targets.
  install_memory_hooks();
  vicii_set_ram_base(c64mem_ram);
  // The border mode may have been chosen (okrarc, -VICIIborders) before the chip existed.
  vicii_change_timing(&c64_machine_timing, vicii_border_mode());
  // A missing canvas is fatal only when a picture is expected; console mode and the SID player
  // carry on without one.
  if (vicii_init(0) == nullptr && !console_mode && !sid_player_mode) return -1;
  screenshot_set_fill_func(c64_screenshot);
  // The VIC-II keeps clocks of its own that must go down together with the main clock. The guard
  // has to exist already, which machine_maincpu_alarm_init sees to.
  clock_guard_add_callback(maincpu_clock_guard, vicii_clock_guard_adjust, nullptr);
  sid_set_clock_rate(static_cast<int>(c64_machine_timing.cycles_per_second));
  vicii_set_frame_hook(c64_frame_end);

  c64cia1_init();
  c64cia2_init();
  if (!sid_player_mode) c64_input_init();
  c64_monitor_setup();
  // The last argument is one second in cycles: cycles per frame times frames per second, for PAL
  // 19656 * 50.12..., or 985248. The product is floating point, hence the cast.
  keybuf_init(631, 198, 10,
              static_cast<cpu_clock_t>(c64_machine_timing.cycles_per_frame * c64_machine_timing.frames_per_second));
  if (!sid_player_mode) mouse_init();
  return 0;
}

void c64_machine_reset(void) {
  c64cia1_reset();
  c64cia2_reset();
  sid_reset();
  vicii_reset();
}

void c64_machine_shutdown(void) {
  c64cia1_shutdown();
  c64cia2_shutdown();
  vicii_shutdown();
}

// machine_do_reset calls this at once for a hard reset. vicii_reset follows for both kinds of
// reset when c64_machine_reset runs.
void c64_vicii_powerup(void) { vicii_reset_registers(); }

void c64_monitor_setup(void) {
  maincpu_machine_hooks.raster_position = c64_raster_position;
  mon_setup(maincpu_monitor_interface(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// RESTORE key

int c64_restore_key_present(void) { return 1; }

// Must agree with the three keymap file settings and with the KeymapIndex values 0 to 2.
int c64_keymap_count(void) { return 3; }

void c64_restore_key_changed(int pressed) {
  unsigned int source = 0;
  // Without an interrupt source for the key there is no line to drive, so the key press is
  // dropped.
  if (c64_restore_source(&source) < 0) return;
  // The line follows the key, raised on press and dropped on release. The CPU takes an NMI on the
  // edge, so without the drop a second press would have no effect.
  interrupt_set_nmi(maincpu_interrupts, source, pressed ? 1 : 0, maincpu_clock);
}

// ---------------------------------------------------------------------------------------
// ROM sets

const char *const c64_romset_list[] = {
    "ChargenName",  "KernalName",  "BasicName",   "DosName1541", "DosName1541ii",
    "DosName1570",  "DosName1571", "DosName1581", "DosName2031", "DosName2040",
    "DosName3040",  "DosName4040", "DosName1001", nullptr,
};

// Loading takes no list of names, while saving, listing and archiving are limited to the settings
// in c64_romset_list.
int c64_romset_load(const char *path) { return romset_read_file(path); }
int c64_romset_save(const char *path) { return romset_write_file(path, c64_romset_list); }
char *c64_romset_text(void) { return romset_list_text(c64_romset_list); }
int c64_romset_archive_store(const char *name) { return romset_archive_store(name, c64_romset_list); }

// ---------------------------------------------------------------------------------------
// Snapshots

namespace {

// Reading demands an exact match of both numbers, so raising either one makes previously written
// snapshots unreadable.
constexpr uint8_t snapshot_major = 1;
constexpr uint8_t snapshot_minor = 0;

// Keep the modules and their order in step with read_modules: one added here without its reader
// would be lost on loading, and a reader without its writer would make every load fail.
int write_modules(snapshot_file_t *s, int save_roms, int save_disks, int event_mode) {
  (void)save_disks;
  if (maincpu_snapshot_write(s) < 0) return -1;
  if (c64mem_snapshot_write(s, save_roms) < 0) return -1;
  if (cia_snapshot_write(c64_machine_context.cia1, s) < 0) return -1;
  if (cia_snapshot_write(c64_machine_context.cia2, s) < 0) return -1;
  if (sid_snapshot_write(s) < 0) return -1;
  if (vicii_snapshot_write(s) < 0) return -1;
  if (event_module_write(s, event_mode) < 0) return -1;
  if (keyboard_snapshot_write(s) < 0) return -1;
  if (joystick_snapshot_write(s) < 0) return -1;
  return 0;
}

// Returns at the first module that fails, with the earlier ones already loaded into the machine.
// Undoing that is left to c64_machine_snapshot_read.
int read_modules(snapshot_file_t *s, int event_mode) {
  vicii_snapshot_prepare();
  if (maincpu_snapshot_read(s) < 0) return -1;
  if (c64mem_snapshot_read(s) < 0) return -1;
  if (cia_snapshot_read(c64_machine_context.cia1, s) < 0) return -1;
  if (cia_snapshot_read(c64_machine_context.cia2, s) < 0) return -1;
  if (sid_snapshot_read(s) < 0) return -1;
  if (vicii_snapshot_read(s) < 0) return -1;
  if (event_module_read(s, event_mode) < 0) return -1;
  if (keyboard_snapshot_read(s) < 0) return -1;
  if (joystick_snapshot_read(s) < 0) return -1;
  return 0;
}

int write_file(const char *path, int save_roms, int save_disks, int event_mode) {
  snapshot_file_t *s = snapshot_file_create(path, snapshot_major, snapshot_minor, "C64");
  if (s == nullptr) return -1;
  if (write_modules(s, save_roms, save_disks, event_mode) < 0) {
    snapshot_file_discard(s);
    return -1;
  }
  // The result of closing is passed on, so a failure at that last step also counts as a failed
  // snapshot.
  return snapshot_file_close(s);
}

// A name for the copy of the running state taken before a snapshot is read.
char *backup_name(void) {
  const char *dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkstemp replaces the X characters and creates the
  // file, which reserves the name; the descriptor is closed because write_file opens by path. The
  // caller owns the returned string and has to unlink the file and free the name.
  char *name = mem_sprintf("%s/okra-snapshot-XXXXXX", (dir && *dir) ? dir : "/tmp");
  int fd = mkstemp(name);
  if (fd < 0) {
    mem_free(name);
    return nullptr;
  }
  close(fd);
  return name;
}

}  // namespace

int c64_machine_snapshot_write(const char *path, int save_roms, int save_disks, int event_mode) {
  return write_file(path, save_roms, save_disks, event_mode);
}

// Works in stages: check the version, save the running state to a temporary file, read the
// modules, and on failure read the temporary file back. event_mode is used for all three module
// passes.
int c64_machine_snapshot_read(const char *path, int event_mode) {
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path, &major, &minor, "C64");
  if (s == nullptr) return -1;
  // Nothing has been read yet, so the running machine stays as it is.
  if (major != snapshot_major || minor != snapshot_minor) {
    log_error(LOG_CHANNEL_DEFAULT, "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor,
              snapshot_major, snapshot_minor);
    snapshot_file_close(s);
    return -1;
  }
  // A module that fails halfway would leave a mix of the file and the running machine;
  // keep the running state (ROMs included) to fall back on.
  char *backup = backup_name();
  // Without a complete copy there would be no way back, so the snapshot is refused while the
  // machine is still untouched. The ROMs are saved too, since the file may replace them.
  if (backup == nullptr || write_file(backup, 1, 0, event_mode) < 0) {
    log_error(c64_log, "Cannot keep the machine state while reading a snapshot.");
    // backup is null when no temporary file could be created, in which case there is nothing to
    // remove.
    if (backup) {
      unlink(backup);
      mem_free(backup);
    }
    snapshot_file_close(s);
    return -1;
  }
  int rc = read_modules(s, event_mode);
  snapshot_file_close(s);
  if (rc < 0) {
    uint8_t bmaj = 0, bmin = 0;
    snapshot_file_t *b = snapshot_file_open(backup, &bmaj, &bmin, "C64");
    // The copy's version needs no test, as it was written moments ago with the current numbers. If
    // it cannot be read back either, the state may be a mixture, and a soft reset is requested to
    // restart from it.
    if (b == nullptr || read_modules(b, event_mode) < 0) machine_request_reset(MACHINE_RESET_MODE_SOFT);
    if (b) snapshot_file_close(b);
  }
  unlink(backup);
  mem_free(backup);
  // The result is that of the requested file, so a caller gets -1 even when the previous state was
  // restored successfully.
  return rc;
}

// machine_init calls this ahead of the chip set-up, so the render functions are installed before
// the VIC-II can draw.
void c64_video_render_init(void) {
  render_install_pal_dispatch();
  render_install_plain_dispatch();
}
