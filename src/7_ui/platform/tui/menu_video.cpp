// "Video Settings": display mode, refresh, palettes, the VIC-II's options and screenshots.
#include "platform/tui/menus.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "platform/tui/tui_filesel.hpp"
#include "platform/vga.hpp"
#include "video/screenshot.hpp"

namespace {

// Builds the video menu and carries out its entries. menus_fill_video adds submenus filled in
// loops, then the static tables, whose length is marked by this all-null row because
// tui_menu_append_defs gets no count. A callback with been_activated zero just reports the entry's
// text or default mark; otherwise it acts first. Settings are read from and written to named
// resources on each call, so no copy of them is kept here. The one lasting value is
// screenshot_name, which the entries of all the screenshot formats share.
constexpr tui_menu_item_def_t end_of_table = {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
constexpr tui_menu_item_def_t separator = {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};

// menus_main gives null until the tree is complete, so a call made during building does nothing.
void refresh_all(void) {
  if (menus_main()) tui_menu_refresh(menus_main());
}

// The entry's parameter is the resource's name, not a number, so a table row using this callback
// must carry a string.
const char *toggle_callback(int been_activated, void *param, int *, int *) {
  return menus_toggle_value(static_cast<const char *>(param), been_activated);
}

// ---- Display mode and refresh

const char *vga_mode_value_callback(int, void *, int *, int *) {
  int mode = 0;
  // The range check guards the index into vga_modes below: a negative stored value, or one equal
  // to VGA_NUM_MODES, shows as "Unknown" instead of reading outside the array.
  if (resource_read_int("VGAMode", &mode) < 0 || mode < 0 || mode >= VGA_NUM_MODES) return "Unknown";
  return vga_modes[mode].name;
}

// The parameter is the mode's index in vga_modes. No value text comes back; the current mode is
// shown through become_default alone.
const char *vga_mode_radio_callback(int been_activated, void *param, int *become_default, int *) {
  return menus_radio_value("VGAMode", menus_param_int(param), been_activated, become_default);
}

void fill_vga_modes(tui_menu_t *menu) {
  for (int mode = 0; mode < VGA_NUM_MODES; mode++) {
    // One-digit modes get an extra blank and an underscore, so the numbers line up: mode 3 starts
    // "Mode  _3:" and mode 12 starts "Mode 12:", without an underscore.
    char *label = mem_sprintf("Mode %s%d: %s", mode < 10 ? " _" : "", mode, vga_modes[mode].name);
    char *help = mem_sprintf("Set VGA resolution to %s", vga_modes[mode].name);
    tui_menu_append_item(menu, label, help, vga_mode_radio_callback, menus_int_param(mode), 0, TUI_MENU_BEH_CLOSE);
    // Both strings are made anew for each mode and released here, so these pointers must not be
    // used after the append.
    mem_free(label);
    mem_free(help);
  }
}

const char *refresh_value_callback(int, void *, int *, int *) {
  // Static because the pointer is returned; the next call overwrites the text. Sixteen bytes hold
  // any int: "1/" and at most 11 characters, plus the terminator, make 14.
  static char text[16];
  int rate = 0;
  if (resource_read_int("RefreshRate", &rate) < 0) return "Unknown";
  // Zero is the value that the "_Automatic" entry of fill_refresh assigns, so it must be caught
  // before the fraction is printed.
  if (rate == 0) return "Auto";
  std::snprintf(text, sizeof text, "1/%d", rate);
  return text;
}

// The parameter is the divisor itself: 4 stands for "1/4", and 0 for automatic.
const char *refresh_radio_callback(int been_activated, void *param, int *become_default, int *) {
  return menus_radio_value("RefreshRate", menus_param_int(param), been_activated, become_default);
}

void fill_refresh(tui_menu_t *menu) {
  for (int rate = 1; rate <= 10; rate++) {
    // Rates 1 to 9 have the underscore before their digit, as in "1/_3". For 10 it stands before
    // the 0, since "_1" would repeat the mark of rate 1. The fixed text is duplicated so that both
    // branches give a string that mem_free can release.
    char *label = rate < 10 ? mem_sprintf("1/_%d", rate) : mem_strdup("1/1_0");
    char *help = rate == 1 ? mem_sprintf("Set refresh rate to 1/%d (update every frame)", rate)
                           : mem_sprintf("Set refresh rate to 1/%d (update once every %d frames)", rate, rate);
    tui_menu_append_item(menu, label, help, refresh_radio_callback, menus_int_param(rate), 0, TUI_MENU_BEH_CLOSE);
    mem_free(label);
    mem_free(help);
  }
  tui_menu_append_separator(menu);
  // Kept outside the loop because its parameter 0 is no divisor; refresh_value_callback shows it
  // as "Auto".
  tui_menu_append_item(menu, "_Automatic", "Let the emulator select an appropriate refresh rate automagically",
                       refresh_radio_callback, menus_int_param(0), 0, TUI_MENU_BEH_CLOSE);
}

// ---- Screenshots

struct screenshot_format_t {
  // Passed to screenshot_save to choose the format, and also printed in titles and messages.
  const char *driver;
  // Filter for the file selector, used when the name prompt is answered with nothing.
  const char *pattern;
  // Written without a dot, because menus_prompt_file_name puts one in front.
  const char *extension;
};

// The row number is the parameter of both screenshot callbacks, and it also picks the label in
// format_labels. A new format needs a row here and a label at the same position there.
constexpr screenshot_format_t formats[] = {
    {"BMP", "*.bmp", "bmp"},  {"GIF", "*.gif", "gif"}, {"IFF", "*.iff", "iff"}, {"JPEG", "*.jpg", "jpg"},
    {"PCX", "*.pcx", "pcx"},  {"PNG", "*.png", "png"}, {"PPM", "*.ppm", "ppm"},
};
// Indexed up to format_count, which is counted from formats alone; with fewer labels than rows,
// fill_screenshots would read past the end.
constexpr const char *format_labels[] = {
    "_Write BMP Screenshot", "W_rite GIF Screenshot", "_Write IFF Screenshot", "Wr_ite JPEG Screenshot",
    "_Write PCX Screenshot", "Wri_te PNG Screenshot", "Wri_te PPM Screenshot",
};
constexpr int format_count = static_cast<int>(sizeof formats / sizeof formats[0]);

// One name for every format.
char *screenshot_name = nullptr;

// Serves as both action and value text. The prompt's result needs no check: after Esc the old name
// is still in place, and that is what the last line returns.
const char *screenshot_name_callback(int been_activated, void *param, int *, int *) {
  if (been_activated) {
    const screenshot_format_t &f = formats[menus_param_int(param)];
    char *title = mem_sprintf("Save %s screenshot", f.driver);
    char *selector_title = mem_sprintf("Save %s screenshot file", f.driver);
    // The address is passed because the prompt frees the old string and stores a new one. A name
    // typed without an extension gets this format's: "shot" under PNG becomes "shot.png".
    menus_prompt_file_name(&screenshot_name, title, selector_title, f.pattern, f.extension);
    mem_free(title);
    mem_free(selector_title);
    // The other formats' entries show the same name.
    refresh_all();
  }
  return screenshot_name ? screenshot_name : "";
}

const char *screenshot_save_callback(int been_activated, void *param, int *, int *) {
  if (!been_activated) return nullptr;
  // The format comes from the entry's own row, not from the extension in the shared name.
  const screenshot_format_t &f = formats[menus_param_int(param)];
  // The name starts as null and is set by the "_File name:" entry of any format, so naming the
  // file once serves them all.
  if (!screenshot_name || !*screenshot_name) {
    tui_error_box("Specify a file name first.");
    return nullptr;
  }
  // A file that does not exist passes without a question; a refusal ends here with nothing written
  // and no message.
  if (!menus_may_write_file(screenshot_name)) return nullptr;
  // The canvas is looked up at the moment of saving, so no canvas pointer is held between
  // activations.
  if (screenshot_save(f.driver, screenshot_name, vga_active_canvas()) < 0)
    tui_error_box("Cannot save %s screenshot.", f.driver);
  else
    tui_message_box("%s screenshot save successfully.", f.driver);
  return nullptr;
}

// Gives each format a submenu with a name entry and a save entry, both carrying the row number i.
// The variable help is reused for three texts and must be freed before each new one.
void fill_screenshots(tui_menu_t *menu) {
  for (int i = 0; i < format_count; i++) {
    const char *driver = formats[i].driver;
    tui_menu_t *sub = tui_menu_new("", 1);
    char *help = mem_sprintf("Specify %s screenshot file name", driver);
    tui_menu_append_item(sub, "_File name:", help, screenshot_name_callback, menus_int_param(i), 30,
                         TUI_MENU_BEH_CONTINUE);
    mem_free(help);
    help = mem_sprintf("Save %s screenshot with the specified name", driver);
    tui_menu_append_item(sub, "_Do it!", help, screenshot_save_callback, menus_int_param(i), 0,
                         TUI_MENU_BEH_CONTINUE);
    mem_free(help);
    help = mem_sprintf("Write a %s screenshot file", driver);
    tui_menu_append_submenu(menu, format_labels[i], help, sub, nullptr, nullptr, 0);
    mem_free(help);
  }
}

// ---- Palettes

struct palette_row_t {
  // The value stored in VICIIPaletteFile, compared exactly and with regard to case.
  const char *file;
  const char *display;
};

// palette_items refers to these rows by number, so their order is fixed: parameter 3 there must
// stay "frodo" here. A row inserted in the middle would shift the later entries to the wrong
// palettes.
constexpr palette_row_t palettes[] = {
    {"default", "Default"}, {"c64s", "C64S"}, {"ccs64", "CCS64"}, {"frodo", "Frodo"}, {"godot", "GoDot"}, {"pc64", "PC64"},
};

// Used for the built-in names and for a chosen file alike. The menu is refreshed after a failure
// too, so it shows what the resource really holds.
void assign_palette(const char *name) {
  if (resource_assign_string("VICIIPaletteFile", name) < 0) tui_error_box("Invalid palette file");
  refresh_all();
}

// Translates the stored name back to its display form. A name found in no row, such as the path of
// a loaded file, reads "Custom", as does a missing or null one. The string belongs to the resource
// and is not freed here.
const char *palette_value_callback(int, void *, int *, int *) {
  const char *name = nullptr;
  if (resource_read_string("VICIIPaletteFile", &name) < 0 || !name) return "Custom";
  for (const palette_row_t &row : palettes)
    if (std::strcmp(row.file, name) == 0) return row.display;
  return "Custom";
}

const char *palette_callback(int been_activated, void *param, int *, int *) {
  if (been_activated) assign_palette(palettes[menus_param_int(param)].file);
  return nullptr;
}

const char *palette_custom_callback(int been_activated, void *, int *, int *behaviour) {
  if (!been_activated) return nullptr;
  char *name = tui_choose_file("Load custom palette", nullptr, "*.opa", nullptr, 0, nullptr, 0, nullptr, nullptr);
  // A cancelled selector replaces the table's TUI_MENU_BEH_RESUME for this one activation and
  // leaves the palette as it was.
  if (!name) {
    *behaviour = TUI_MENU_BEH_CONTINUE;
    return nullptr;
  }
  assign_palette(name);
  // The selector's string is owned by this function once returned, so it is released whether or
  // not the assignment succeeded.
  mem_free(name);
  return nullptr;
}

// Const and not constexpr, because menus_int_param uses reinterpret_cast, which a constant
// expression may not contain.
const tui_menu_item_def_t palette_items[] = {
    {"_Default", "Default OKRA C64 palette", palette_callback, menus_int_param(0), 0, TUI_MENU_BEH_RESUME, nullptr,
     nullptr},
    {"C64_S", "Palette of the C64S emulator", palette_callback, menus_int_param(1), 0, TUI_MENU_BEH_RESUME, nullptr,
     nullptr},
    {"_CCS64", "Palette of the CCS64 emulator", palette_callback, menus_int_param(2), 0, TUI_MENU_BEH_RESUME,
     nullptr, nullptr},
    {"_Frodo", "Palette of the Frodo emulator", palette_callback, menus_int_param(3), 0, TUI_MENU_BEH_RESUME,
     nullptr, nullptr},
    {"_GoDot", "Palette of the GoDot graphics package", palette_callback, menus_int_param(4), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"_PC64", "Palette of the PC64 emulator", palette_callback, menus_int_param(5), 0, TUI_MENU_BEH_RESUME, nullptr,
     nullptr},
    {"C_ustom", "Load a custom palette", palette_custom_callback, nullptr, 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    end_of_table,
};

// ---- The VIC-II's entries

const char *pal_mode_callback(int been_activated, void *, int *, int *) {
  int mode = 0;
  if (resource_read_int("PALMode", &mode) < 0) return "unknown";
  if (been_activated) {
    // Steps through 0, 1 and 2 and wraps: from 2, (2 + 1) % 3 gives 0. The value is read back
    // afterwards, so the text follows the resource even if it refused the change.
    resource_assign_int("PALMode", (mode + 1) % 3);
    resource_read_int("PALMode", &mode);
  }
  switch (mode) {
    case 0: return "Fast PAL";
    case 1: return "Y/C cable (sharp)";
    case 2: return "Composite (blurry)";
    default: return "unknown";
  }
}

const char *video_standard_callback(int been_activated, void *, int *, int *) {
  int standard = 0;
  // A setting that cannot be read gives the same text as an unlisted value, and nothing is
  // assigned even on activation.
  if (resource_read_int("MachineVideoStandard", &standard) < 0) return "(Custom)";
  if (been_activated) {
    // PAL, NTSC, old NTSC and round again; anything else starts at PAL.
    const int next = standard == -1 ? -2 : standard == -2 ? -3 : -1;
    resource_assign_int("MachineVideoStandard", next);
    // Read back because the assignment's result is ignored; if it failed, the text still names the
    // standard in force.
    resource_read_int("MachineVideoStandard", &standard);
  }
  switch (standard) {
    case -1: return "PAL-G";
    case -2: return "NTSC-M";
    case -3: return "old NTSC-M";
    default: return "(Custom)";
  }
}

// Starts with a separator because it is appended below entries already in the menu. The
// const_casts merely fit names into the void pointer parameter; toggle_callback turns them back to
// const, and they must not be written through.
const tui_menu_item_def_t video_chip_items[] = {
    separator,
    {"Use external Palette", "Use the palette file below", toggle_callback,
     const_cast<char *>("VICIIExternalPalette"), 3, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Color _Palette:", "Choose the color palette", palette_value_callback, nullptr, 10, TUI_MENU_BEH_CONTINUE,
     palette_items, "Color Set"},
    {"Video _Cache:", "Enable screen cache (disabled when using triple buffering)", toggle_callback,
     const_cast<char *>("VICIIVideoCache"), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"_PAL Emulation:", "Emulate the picture of a PAL television", toggle_callback,
     const_cast<char *>("PALEmulation"), 3, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"PAL _Mode:", "Change PAL Mode", pal_mode_callback, nullptr, 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    {"Sprite-_Background Collisions:", "Emulate sprite-background collision register", toggle_callback,
     const_cast<char *>("VICIICheckSbColl"), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Sprite-_Sprite Collisions:", "Emulate sprite-sprite collision register", toggle_callback,
     const_cast<char *>("VICIICheckSsColl"), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"V_ideo Standard:", "Select machine clock ratio", video_standard_callback, nullptr, 11, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    end_of_table,
};

tui_menu_t *add_submenu(tui_menu_t *parent, const char *label, const char *help, const char *title,
                        void (*fill)(tui_menu_t *), tui_menu_callback_t value, int value_width) {
  // The submenu is filled completely before it is attached to its parent. The value callback
  // supplies the text beside the parent's entry and may be null, as for the screenshot commands.
  tui_menu_t *menu = tui_menu_new(title, 1);
  fill(menu);
  tui_menu_append_submenu(parent, label, help, menu, value, nullptr, value_width);
  return menu;
}

}  // namespace

// The order of the calls is the order on screen. Each call adds entries, so a second run on the
// same menu would double them.
void menus_fill_video(tui_menu_t *menu) {
  add_submenu(menu, "_VGA Resolution:", "Choose the screen resolution", "VGA Resolution", fill_vga_modes,
              vga_mode_value_callback, 15);
  add_submenu(menu, "_Refresh Rate:", "Draw every frame or skip some", "Refresh", fill_refresh,
              refresh_value_callback, 4);
  tui_menu_append_item(menu, "_Triple Buffering:", "Enable triple buffering for smoother animations (when available)",
                       toggle_callback, const_cast<char *>("TripleBuffering"), 3, TUI_MENU_BEH_CONTINUE);
  tui_menu_append_separator(menu);
  add_submenu(menu, "_Screenshot Commands...", "Write a screenshot of the emulated screen", "Screenshot Commands",
              fill_screenshots, nullptr, 0);
  tui_menu_append_defs(menu, video_chip_items);
}
