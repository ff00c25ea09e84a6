// VIC-II settings and options: border display mode, the two collision switches, the
// luminance table, the chip's description for the per-chip video settings, and the
// colour options that belong with the chip.
#include "video/vicii.hpp"

#include <cstring>

#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "video/video_display.hpp"
#include "video/raster.hpp"
#include "video/video_chip.hpp"
#include "video/vicii_types.hpp"

namespace {

// Static because vicii.chip_info and the raster registration are handed its address.
video_chip_info_t chip_info;
// The resource table points at this variable, and both the setter and the command-line option
// write it.
int border_mode_setting = 0;
vicii_retime_hook_t retime_hook = nullptr;

// The argument carries two values: the video standard in the low bits and the border mode from bit
// 12 up. Standard 1 with mode 2 arrives as 1 ^ 8192 = 8193, so a hook has to split them again.
// Without a hook the request is dropped, and only the first such call is logged.
void retime_machine(int encoded_standard) {
  if (retime_hook) {
    retime_hook(encoded_standard);
    return;
  }
  static bool said = false;
  if (!said) log_error(LOG_CHANNEL_DEFAULT, "VIC-II: no machine installed to re-time.");
  said = true;
}

// A border mode outside 0-2 would leave the machine on its old timing while the value
// says otherwise: refused.
int set_border_mode(int value, void *) {
  if (value < 0 || value > 2) return -1;
  // Setting the current mode again succeeds without re-timing the machine.
  if (value == border_mode_setting) return 0;
  // Stored before the hook runs, so a hook that asks vicii_border_mode() gets the new mode.
  border_mode_setting = value;
  int standard = -1;
  resource_read_int("MachineVideoStandard", &standard);
  retime_machine(standard ^ (value * 4096));
  return 0;
}

// Any nonzero value is stored as 1. collision_read tests the switch on each real read, so a change
// holds from the next read of $D01E.
int set_ss_coll(int value, void *) {
  vicii.check_ss_collisions = value ? 1 : 0;
  return 0;
}

// Works like the sprite-sprite switch, for $D01F.
int set_sb_coll(int value, void *) {
  vicii.check_sb_collisions = value ? 1 : 0;
  return 0;
}

// The flag is stored before the palette is rebuilt, and the rebuild's result becomes the setter's
// result. If it fails, the caller sees the error although the flag has already changed.
int set_new_luminances(int value, void *) {
  vicii.new_luminances = value ? 1 : 0;
  if (!vicii.initialized) return 0;  // the chip's start-up builds the palette
  return vicii_update_palette(vicii.raster.canvas);
}

// Any other word than the three modes' is refused, so the parser names the bad argument
// instead of the machine quietly running with normal borders.
int border_mode_option(const char *arg, void *) {
  // Only exact words match: "full" and "1" both give mode 1, while "01", "Full" or a null argument
  // end in -1 with nothing changed.
  int mode;
  if (arg && (std::strcmp(arg, "0") == 0 || std::strcmp(arg, "normal") == 0))
    mode = 0;
  else if (arg && (std::strcmp(arg, "1") == 0 || std::strcmp(arg, "full") == 0))
    mode = 1;
  else if (arg && (std::strcmp(arg, "2") == 0 || std::strcmp(arg, "debug") == 0))
    mode = 2;
  else
    return -1;
  int standard = -1;
  resource_read_int("MachineVideoStandard", &standard);
  // Stored directly, not through the registry: the option always re-times the machine.
  border_mode_setting = mode;
  retime_machine(standard ^ (mode * 4096));
  return 0;
}

// Each row ties a name and its default to the variable the chip code reads directly, so a setter's
// work is visible without a registry lookup. The null name closes the table.
const resource_int_row_t int_rows[] = {
    {"VICIIBorderMode", 0, RESOURCE_EVENT_SHARED, 0, &border_mode_setting, set_border_mode, nullptr},
    {"VICIICheckSsColl", 1, RESOURCE_EVENT_SHARED, 0, &vicii.check_ss_collisions, set_ss_coll, nullptr},
    {"VICIICheckSbColl", 1, RESOURCE_EVENT_SHARED, 0, &vicii.check_sb_collisions, set_sb_coll, nullptr},
    {"VICIINewLuminances", 1, RESOURCE_EVENT_NONE, 0, &vicii.new_luminances, set_new_luminances, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// For the switches, "-" stores 1 and "+" stores 0 through the resource, so the setters above still
// run. The four colour options take their value from the argument. Only the border option calls a
// function, because it accepts words as well as numbers.
const cmdline_option_row_t option_rows[] = {
    {"-VICIIborders", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, border_mode_option, nullptr, nullptr, 0, "<mode>",
     "Set VIC-II border display mode (0: normal, 1: full, 2: debug)"},
    {"-VICIIchecksb", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 1, nullptr,
     "Enable sprite-background collision registers"},
    {"+VICIIchecksb", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 0, nullptr,
     "Disable sprite-background collision registers"},
    {"-VICIIcheckss", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 1, nullptr,
     "Enable sprite-sprite collision registers"},
    {"+VICIIcheckss", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 0, nullptr,
     "Disable sprite-sprite collision registers"},
    {"-newluminance", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIINewLuminances", 1, nullptr,
     "Use new luminances"},
    {"+newluminance", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "VICIINewLuminances", 0, nullptr,
     "Use old luminances"},
    {"-saturation", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ColorSaturation", 0, "<0-2000>",
     "Set saturation of internal calculated palette [1000]"},
    {"-contrast", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ColorContrast", 0, "<0-2000>",
     "Set contrast of internal calculated palette [1100]"},
    {"-brightness", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ColorBrightness", 0, "<0-2000>",
     "Set brightness of internal calculated palette [1100]"},
    {"-gamma", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "ColorGamma", 0, "<0-2000>",
     "Set gamma of internal calculated palette [900]"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// Must run before vicii_options_register, which passes on the same chip_info and relies on it
// being filled.
int vicii_resources_register(void) {
  // Fields not assigned below stay zero.
  std::memset(&chip_info, 0, sizeof chip_info);
  chip_info.ext_palette = 1;
  chip_info.pal_emulation = 1;
  chip_info.palette_file_default = "default";
  chip_info.single_size_x = chip_info.single_size_y = 1;
  chip_info.single_size_render_mode = 1;
  chip_info.double_size_x = chip_info.double_size_y = 2;
  chip_info.double_size_render_mode = 2;
  // Called once the description is filled in and before the raster code registers settings from
  // it.
  video_display.chip_info_init(&chip_info);
  vicii.chip_info = &chip_info;
  vicii.settings_registered = 1;
  // On failure the chip's own settings are not registered either.
  if (raster_resources_register("VICII", &vicii.raster, &chip_info) < 0) return -1;
  return resource_add_int_table(int_rows);
}

// The raster options come first, and if they fail none of the rows above are added.
int vicii_options_register(void) {
  if (raster_options_register("VICII", &chip_info) < 0) return -1;
  return cmdline_options_add(option_rows);
}

int vicii_border_mode(void) { return border_mode_setting; }

// Replaces the previous hook. A null pointer brings back the log message in retime_machine.
void vicii_set_retime_hook(vicii_retime_hook_t hook) { retime_hook = hook; }
