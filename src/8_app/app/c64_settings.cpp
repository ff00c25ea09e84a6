/*
 * Holds the variables behind the C64's resources and command-line options, with the setters that
 * check or forward them. The tables tie a name to a variable, a factory value and a setter;
 * options only name resources, so command-line values end in the same setters. The video standard
 * reaches furthest: c64_set_video_standard folds the border mode into it, then
 * c64_apply_video_standard unpacks both, fills the shared c64_machine_timing, hands it to the
 * timed parts and requests a hard reset. The ROM names and the revision text are heap strings
 * owned here until c64_settings_release.
 */
#include "app/c64_settings.hpp"

#include "drive/drive_component.hpp"

#include "app/machine.hpp"
#include "base/lib.hpp"
#include "c64/ioarea.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64rom.hpp"
#include "c64/keyboard.hpp"
#include "c64/machine_hooks.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "platform/speed.hpp"
#include "sound/sid.hpp"
#include "sound/sound.hpp"
#include "storage/iecdevice.hpp"
#include "video/vicii.hpp"
#include "video/video_color.hpp"

namespace {

// ---------------------------------------------------------------------------------------
// Settings

char *chargen_name = nullptr;
char *kernal_name = nullptr;
char *basic_name = nullptr;
char *kernal_rev = nullptr;
int video_standard = 0;  // 0 until the factory value applies the first timing
int romset_chargen = 0, romset_kernal = 1, romset_basic = 0;
int emu_id = 0;
int sid_stereo_address = 0xde00;

void replace_string(char **var, const char *value) {
  // The copy is made before the old text is freed, so value may point into the string that *var
  // holds now. Null is stored as an empty text.
  char *copy = mem_strdup(value ? value : "");
  mem_free(*var);
  *var = copy;
}

// A ROM name is kept only when its image loaded: a failed setter leaves the old ROM and name.
int set_rom_name(char **var, const char *value, int (*load)(const char *)) {
  // The load has to come first because replace_string frees the old name and cannot be undone.
  if (load(value ? value : "") < 0) return -1;
  replace_string(var, value);
  return 0;
}

// These setters differ only in the variable and the loader they pass on. Setting a name reads the
// image at once, even when the name is unchanged.
int set_chargen_name(const char *value, void *) { return set_rom_name(&chargen_name, value, c64rom_read_chargen_file); }
int set_kernal_name(const char *value, void *) { return set_rom_name(&kernal_name, value, c64rom_read_kernal_file); }
int set_basic_name(const char *value, void *) { return set_rom_name(&basic_name, value, c64rom_read_basic_file); }

// Only texts that name a revision the patcher knows are taken; anything else would be
// ignored silently at the next Kernal load.
int set_kernal_rev(const char *value, void *) {
  int rev = 0;
  // Below 0 the text is refused, 0 takes it without looking at rev, and above 0 rev must belong to
  // a patch group. Only the text is stored here.
  int parsed = c64rom_parse_revision(value, &rev);
  if (parsed < 0 || (parsed > 0 && c64rom_patch_group(rev) < 0)) return -1;
  replace_string(&kernal_rev, value);
  return 0;
}

// param is the address of the variable to write, which is why the rows with this setter name their
// variable twice. No range is checked.
int set_int_value(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}

int set_emu_id(int value, void *) {
  emu_id = value ? 1 : 0;
  ioarea_devices.emu_id_enabled = emu_id;
  return 0;
}

int set_sid_stereo_address(int value, void *) {
  if (c64_check_sid_stereo_address(value) < 0) return -1;
  sid_stereo_address = value;
  return 0;
}

// The keymap rows share one setter and tell it by the index in the last column which entry of
// keyboard_keymap_file is meant, so that number must match the array index in the same row. The
// row of nulls ends the table.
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


// An option without an argument carries its value in the row, as -ntsc stores -2; one with an
// argument passes on the user's text, which the setter can still refuse.
const cmdline_option_row_t options[] = {
    {"-pal", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-1),
     nullptr, "Use PAL sync factor"},
    {"-ntsc", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-2),
     nullptr, "Use NTSC sync factor"},
    {"-ntscold", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-3),
     nullptr, "Use old NTSC sync factor"},
    {"-kernal", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "KernalName", 0, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "BasicName", 0, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ChargenName", 0, "<name>",
     "Specify name of character generator ROM image"},
    {"-emuid", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "EmuID", resource_value_from_int(1), nullptr,
     "Enable emulator identification"},
    {"+emuid", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "EmuID", resource_value_from_int(0), nullptr,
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

int c64_resources_register(void) {
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

int c64_options_register(void) { return cmdline_options_add(options); }

int c64_video_resources_register(void) { return video_color_resources_register(); }

void c64_settings_release(void) {
  mem_free(chargen_name);
  mem_free(kernal_name);
  mem_free(basic_name);
  mem_free(kernal_rev);
  // Cleared pointers keep a later setter call from freeing the same text again through
  // replace_string.
  chargen_name = kernal_name = basic_name = kernal_rev = nullptr;
  keyboard_keymap_names_release();
}

int c64_set_video_standard(int value, void *) {
  if (value != MACHINE_VIDEO_STANDARD_PAL && value != MACHINE_VIDEO_STANDARD_NTSC &&
      value != MACHINE_VIDEO_STANDARD_NTSC_OLD)
    return -1;
  // Setting the current standard again stops here, since going on would request a hard reset for
  // no change.
  if (value == video_standard) return 0;
  video_standard = value;
  // The chosen border mode travels with the standard, or the new timing would drop it.
  c64_apply_video_standard(value ^ (vicii_border_mode() * 4096));
  return 0;
}

// Undoes the folding of the border mode. The standards are -1 to -3, so flipping bit 4096 moves
// them to -4097 to -4099, and flipping bit 8192 to -8193 to -8195; the ranges do not overlap. For
// example, -2 with mode 1 arrives as -4098, and -4098 ^ 4096 gives -2 again. A number outside both
// ranges is taken as a plain standard with border mode 0.
void c64_apply_video_standard(int encoded) {
  int border_mode = 0;
  int standard = encoded;
  if (encoded <= -4097 && encoded >= -4099) {
    border_mode = 1;
    standard = encoded ^ 4096;
  } else if (encoded <= -8193 && encoded >= -8195) {
    border_mode = 2;
    standard = encoded ^ 8192;
  }
  // Without a timing for the standard, the old contents of c64_machine_timing stay and are handed
  // out again below. The copy must precede those calls, as they read the shared record.
  if (const machine_timing_t *t = c64_timing_of_standard(standard))
    c64_machine_timing = *t;
  else
    log_error(c64_machine_log, "Unknown machine timing.");

  speed_set_machine_timing(c64_machine_timing.frames_per_second, c64_machine_timing.cycles_per_second);
  // The engines and the sample clock are derived again from the new clock at the next flush.
  sound_set_clock_params(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
  sid_set_clock_rate(static_cast<int>(c64_machine_timing.cycles_per_second));
  // The guard can be absent when a standard is applied; its step is the number of cycles in one
  // frame.
  if (maincpu_clock_guard) clock_guard_set_step(maincpu_clock_guard, c64_machine_timing.cycles_per_frame);
  vicii_change_timing(&c64_machine_timing, border_mode);
  drive_component.set_host_cycle_rate(c64_machine_timing.cycles_per_second);
  iecdevice_set_clock_rate(c64_machine_timing.cycles_per_second);
  machine_request_reset(MACHINE_RESET_MODE_HARD);
}
