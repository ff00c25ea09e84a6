// The tape rows of "Attach Images" and "Detach Images" and "Datasette Settings".
#include <cstdio>
#include <strings.h>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"
#include "platform/ui.hpp"
#include "storage/autostart.hpp"
#include "storage/imgcontents.hpp"
#include "storage/tape/tape.hpp"

namespace {

constexpr const char *tape_patterns = "*.t64;*.tap;*.t6z;*.taz;*.zip;*.gz;*.lzh";

// Adapts imgcontents_read to the form the file chooser takes: the third argument is ignored and 0
// is passed in its place.
imgcontents_t *tape_preview(int kind, const char *name, unsigned int) { return imgcontents_read(kind, name, 0); }

// A file chosen together with a program is autostarted; a file alone is just attached; without a
// path nothing changes. Only a successful autostart sets the behaviour to resume, so after an
// error or a plain attach the row's own setting, continue, applies.
const char *attach_tape_entry(int been_activated, void *, int *, int *behaviour) {
  if (been_activated) {
    char *program = nullptr;
    int index = 0;
    char *path = menu_choose_file("Attach a tape image", tape_attached_file_name(), tape_patterns, IMGCONTENTS_TAPE,
                                  tape_preview, &program, &index);
    if (path && program) {
      if (autostart_tape_image(path, program, 0, 0) < 0)
        tui_error_box("Cannot autostart tape image.");
      else
        *behaviour = TUI_MENU_BEH_RESUME;
    } else if (path) {
      // The null test must come first, as strcasecmp needs two valid strings. If the chosen name
      // equals the attached one apart from case, the attach is skipped and no error appears.
      const char *now = tape_attached_file_name();
      if ((!now || strcasecmp(now, path) != 0) && tape_attach_by_name(1, path) < 0) tui_error_box("Invalid tape image.");
    }
    // This function owns both strings from the chooser. They are released after the branches
    // because autostart and attach still read them.
    mem_free(program);
    mem_free(path);
    ui_refresh_menu_values();
  }
  // Asks for the name again after any change, so the row shows the tape attached now and not the
  // one from before the dialog.
  return menu_name_or_none(tape_attached_file_name());
}

const char *detach_tape_entry(int been_activated, void *, int *, int *) {
  if (been_activated) {
    tape_detach_unit(1);
    ui_refresh_menu_values();
  }
  return menu_name_or_none(tape_attached_file_name());
}

// The table sets this row to resume, so success needs no action here. On failure the behaviour is
// switched to continue. This is the reverse of attach_tape_entry, where continue is the default.
const char *autostart_tape_entry(int been_activated, void *, int *, int *behaviour) {
  if (been_activated && autostart_attached_device(1) < 0) {
    tui_error_box("Cannot autostart device #%d", 1);
    *behaviour = TUI_MENU_BEH_CONTINUE;
  }
  return nullptr;
}

// ---- Datasette settings

const menu_setting_t reset_with_cpu = {"DatasetteResetWithCPU", 0, nullptr, "The datasette"};
#define SPEED(n) {"DatasetteSpeedTuning", n, nullptr, "The datasette"}
// Index and stored value are equal here, so speed_tuning[3] stores 3. In zero_gap they differ:
// index 3 stores 10000.
const menu_setting_t speed_tuning[8] = {SPEED(0), SPEED(1), SPEED(2), SPEED(3), SPEED(4), SPEED(5), SPEED(6), SPEED(7)};
#undef SPEED
#define GAP(n) {"DatasetteZeroGapDelay", n, nullptr, "The datasette"}
const menu_setting_t zero_gap[7] = {GAP(1000), GAP(2000), GAP(5000), GAP(10000), GAP(20000), GAP(50000), GAP(100000)};
#undef GAP

// Shared by both number rows; each int_value call that succeeds replaces the previous text.
char number_text[16];

// The format must take exactly one int. A result longer than 15 characters would be cut off, which
// leaves ample room for both formats used below.
const char *int_value(const char *resource, const char *format) {
  int value = 0;
  if (menu_read_int(resource, &value) < 0) return "Unknown";
  std::snprintf(number_text, sizeof number_text, format, value);
  return number_text;
}

const char *speed_tuning_value(int, void *, int *, int *) { return int_value("DatasetteSpeedTuning", "%d"); }
// The width of 8 pads on the left, so 1000 becomes four spaces and the number, and values of
// different length line up on the right.
const char *zero_gap_value(int, void *, int *, int *) { return int_value("DatasetteZeroGapDelay", "%8d"); }

#define RADIO(label, setting) \
  {label, "Finetuning for the speed of datasette", menu_radio_entry, menu_param(setting), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
const tui_menu_item_def_t speed_tuning_items[] = {
    RADIO("_0 cycles", speed_tuning[0]), RADIO("_1 cycle", speed_tuning[1]),  RADIO("_2 cycles", speed_tuning[2]),
    RADIO("_3 cycles", speed_tuning[3]), RADIO("_4 cycles", speed_tuning[4]), RADIO("_5 cycles", speed_tuning[5]),
    RADIO("_6 cycles", speed_tuning[6]), RADIO("_7 cycles", speed_tuning[7]),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef RADIO

// Defined anew because these rows need another help text; the earlier RADIO has to be undefined
// first.
#define RADIO(label, setting)                                                                                 \
  {label, "How many cyles delay are represented by a zero in the tap?", menu_radio_entry, menu_param(setting), \
   0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
const tui_menu_item_def_t zero_gap_items[] = {
    RADIO("_1:   1000 cycles", zero_gap[0]), RADIO("_2:   2000 cycles", zero_gap[1]),
    RADIO("_3:   5000 cycles", zero_gap[2]), RADIO("_4:  10000 cycles", zero_gap[3]),
    RADIO("_5:  20000 cycles", zero_gap[4]), RADIO("_6:  50000 cycles", zero_gap[5]),
    RADIO("_7: 100000 cycles", zero_gap[6]), {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef RADIO

}  // namespace

// Starts with a separator, which sets the tape rows off from whatever precedes them in the menu.
const tui_menu_item_def_t menu_attach_tape_items[] = {
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Tape:", "Attach tape image for cassette player (device #1)", attach_tape_entry, nullptr, 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Autostart Ta_pe", "Reset the emulator and run the first program on the tape image", autostart_tape_entry,
     nullptr, 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

const tui_menu_item_def_t menu_detach_tape_items[] = {
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Tape:", "Remove tape from cassette player (device #1)", detach_tape_entry, nullptr, 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// The toggle gets a settings record because menu_toggle_entry is generic. The two number rows pass
// nullptr, since their callbacks contain the resource name, and leave changes to the radio rows of
// their submenus.
const tui_menu_item_def_t menu_datasette_settings_items[] = {
    {"_Reset Datasette with CPU:", "Reset the datasette when main CPU resets", menu_toggle_entry,
     menu_param(reset_with_cpu), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Cycles _delay each trigger:", "Finetuning for the speed of datasette", speed_tuning_value, nullptr, 2,
     TUI_MENU_BEH_CONTINUE, speed_tuning_items, "Delay each trigger:"},
    {"A _zero in the tap is:", "How many cyles delay are represented by a zero in the tap?", zero_gap_value, nullptr,
     8, TUI_MENU_BEH_CONTINUE, zero_gap_items, "A zero in tap is..."},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
