// "Audio Settings": sound output and the SID's options.
#include "platform/tui/menus.hpp"

#include <cstdio>

#include "core/resources.hpp"

namespace {

// The null label marks the end of a table. Keeping the row as a constant lets every table below
// finish with the same entry.
constexpr tui_menu_item_def_t end_of_table = {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
constexpr tui_menu_item_def_t separator = {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};

// Here the parameter is the resource name itself, so one callback serves both the "Sound" and the
// "SidFilters" row.
const char *toggle_callback(int been_activated, void *param, int *, int *) {
  return menus_toggle_value(static_cast<const char *>(param), been_activated);
}

// A radio row's parameter is already taken by the value to store, which leaves no room for the
// resource name. The macro therefore makes one callback per resource with the name built in.
#define RADIO_CALLBACK(name, resource)                                                   \
  const char *name(int been_activated, void *param, int *become_default, int *) {        \
    return menus_radio_value(resource, menus_param_int(param), been_activated, become_default); \
  }

// A row such as 22050 Hz calls rate_radio with 22050 as its parameter, and menus_radio_value
// receives that number together with "SoundSampleRate". The other five differ in the resource
// alone.
RADIO_CALLBACK(rate_radio, "SoundSampleRate")
RADIO_CALLBACK(buffer_radio, "SoundBufferSize")
RADIO_CALLBACK(oversample_radio, "SoundOversample")
RADIO_CALLBACK(sync_radio, "SoundSpeedAdjustment")
RADIO_CALLBACK(model_radio, "SidModel")
RADIO_CALLBACK(engine_radio, "SidEngine")

const char *rate_value(int, void *, int *, int *) {
  // The buffer is static because the pointer is used after the function returns. Each value
  // function has its own, so the rate and the buffer size can be shown at the same time without
  // overwriting each other.
  static char text[24];
  int rate = 0;
  if (resource_read_int("SoundSampleRate", &rate) < 0) return "Unknown";
  std::snprintf(text, sizeof text, "%d Hz", rate);
  return text;
}

const char *buffer_value(int, void *, int *, int *) {
  static char text[24];
  int size = 0;
  if (resource_read_int("SoundBufferSize", &size) < 0) return "Unknown";
  std::snprintf(text, sizeof text, "%d msec", size);
  return text;
}

const char *oversample_value(int, void *, int *, int *) {
  static char text[16];
  int factor = 0;
  if (resource_read_int("SoundOversample", &factor) < 0) return "Unknown";
  // Catches negative values as well as 0, so the shift below never gets a negative count, which
  // C++ leaves undefined.
  if (factor <= 0) return "None";
  // The setting is a power of two and not the factor: 1 shows as 2x, 2 as 4x and 3 as 8x. Larger
  // values are capped, so a stored 5 also shows as 8x.
  std::snprintf(text, sizeof text, "%dx", 1 << (factor > 3 ? 3 : factor));
  return text;
}

const char *sync_value(int, void *, int *, int *) {
  int method = 0;
  if (resource_read_int("SoundSpeedAdjustment", &method) < 0) return "Unknown";
  // The numbers have to agree with the values in sync_items, since nothing else ties the shown
  // name to the chosen row. The same holds for the model and engine switches with their lists.
  switch (method) {
    case 0: return "Flexible";
    case 1: return "Adjusting";
    case 2: return "Exact";
    default: return "Unknown";
  }
}

const char *model_value(int, void *, int *, int *) {
  int model = 0;
  if (resource_read_int("SidModel", &model) < 0) return "Unknown";
  switch (model) {
    case 0: return "6581";
    case 1: return "8580";
    case 2: return "8580 + digi boost";
    case 3: return "6581R4 (not yet implemented)";
    case 4: return "DTVSID";
    default: return "Unknown";
  }
}

const char *engine_value(int, void *, int *, int *) {
  int engine = 0;
  if (resource_read_int("SidEngine", &engine) < 0) return "Unknown";
  switch (engine) {
    case 0: return "FastSID";
    case 1: return "ExactSID";
    default: return "Unknown";
  }
}

// The one value callback here that also changes its setting: its row has no submenu, so each
// activation steps to the next method. The modulo wraps the sequence 0, 1, 2, 3 back to 0.
const char *sampling_callback(int been_activated, void *, int *, int *) {
  int method = 0;
  if (resource_read_int("SidExactSampling", &method) < 0) return "Unknown";
  if (been_activated) {
    resource_assign_int("SidExactSampling", (method + 1) % 4);
    // Reads the setting back so that the text reflects what is stored after the assignment, even
    // if the new value was not taken over.
    resource_read_int("SidExactSampling", &method);
  }
  switch (method) {
    case 0: return "fast";
    case 1: return "interpolate";
    // Two stored values share one text, so the step from 2 to 3 changes the setting while the row
    // looks the same.
    case 2:
    case 3: return "resample";
    default: return "Unknown";
  }
}

// The parameter is the plain number to store, which the callbacks made by RADIO_CALLBACK unpack
// with menus_param_int.
#define RADIO(label, help, callback, value) \
  {label, help, callback, menus_int_param(value), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}

const tui_menu_item_def_t rate_items[] = {
    RADIO("_0: 8000 Hz", "Set sampling rate to 8000 Hz", rate_radio, 8000),
    RADIO("_1: 11025 Hz", "Set sampling rate to 11025 Hz", rate_radio, 11025),
    RADIO("_2: 22050 Hz", "Set sampling rate to 22050 Hz", rate_radio, 22050),
    RADIO("_3: 44100 Hz", "Set sampling rate to 44100 Hz", rate_radio, 44100),
    end_of_table,
};

// The sound core takes buffers of 100 ms and more; a 50 ms entry would show a size that
// is not used, so the list starts at 100.
const tui_menu_item_def_t buffer_items[] = {
    RADIO("_2: 100 msec", "Set sound buffer size to 100 msec", buffer_radio, 100),
    RADIO("_3: 150 msec", "Set sound buffer size to 150 msec", buffer_radio, 150),
    RADIO("_4: 200 msec", "Set sound buffer size to 200 msec", buffer_radio, 200),
    RADIO("_5: 250 msec", "Set sound buffer size to 250 msec", buffer_radio, 250),
    RADIO("_6: 300 msec", "Set sound buffer size to 300 msec", buffer_radio, 300),
    RADIO("_7: 350 msec", "Set sound buffer size to 350 msec", buffer_radio, 350),
    end_of_table,
};

// The last argument is the exponent that oversample_value expects, not the factor in the label:
// the 8x row stores 3, and 1 << 3 is 8.
const tui_menu_item_def_t oversample_items[] = {
    RADIO("_None", "Do not oversample", oversample_radio, 0),
    RADIO("_2x", "Oversample by a factor of 2", oversample_radio, 1),
    RADIO("_4x", "Oversample by a factor of 4", oversample_radio, 2),
    RADIO("_8x", "Oversample by a factor of 8", oversample_radio, 3),
    end_of_table,
};

const tui_menu_item_def_t sync_items[] = {
    RADIO("_Flexible", "Slightly adapt sound playback speed to the speed of the emulator", sync_radio, 0),
    RADIO("_Adjusting", "Fully adapt the playback speed to the emulator, avoiding clicks when it's slower",
          sync_radio, 1),
    RADIO("_Exact", "Don't adapt sound playback: make the emulator finetune its speed to the playback", sync_radio,
          2),
    end_of_table,
};

const tui_menu_item_def_t model_items[] = {
    RADIO("_6581", "Emulate a 6581 SID", model_radio, 0),
    RADIO("_8580", "Emulate an 8580 SID", model_radio, 1),
    RADIO("8580 + _digi boost", "Emulate an 8580 SID with digi boost", model_radio, 2),
    RADIO("6581_R4 (not yet implemented)", "Emulate a 6581R4 SID (not yet implemented)", model_radio, 3),
    RADIO("DTVSID", "DTVSID", model_radio, 4),
    end_of_table,
};

const tui_menu_item_def_t engine_items[] = {
    RADIO("_FastSID", "Fast SID emulation", engine_radio, 0),
    RADIO("_ExactSID", "Cycle accurate SID emulation", engine_radio, 1),
    end_of_table,
};

// Value rows pass no parameter because their callbacks name the resource themselves. The toggle
// rows do pass a name; const_cast is needed as the field is a plain void pointer, and
// toggle_callback turns it back into const char * without writing to it.
const tui_menu_item_def_t sound_items[] = {
    {"Sound _Playback:", "Enable sound output", toggle_callback, const_cast<char *>("Sound"), 3,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"_Sample Frequency:", "Choose the sound sampling rate", rate_value, nullptr, 10, TUI_MENU_BEH_CONTINUE,
     rate_items, "Sample rate"},
    {"Sound _Buffer Size:", "Choose the size of the sound buffer", buffer_value, nullptr, 10, TUI_MENU_BEH_CONTINUE,
     buffer_items, "Latency"},
    {"_Oversampling Factor:", "Choose the oversampling factor", oversample_value, nullptr, 4, TUI_MENU_BEH_CONTINUE,
     oversample_items, "Oversample"},
    {"S_ynchronization Method:", "How the sound playback keeps pace with the emulator", sync_value, nullptr, 9,
     TUI_MENU_BEH_CONTINUE, sync_items, "Synchronization"},
    separator,
    {"SID _Model:", "Choose the SID model", model_value, nullptr, 16, TUI_MENU_BEH_CONTINUE, model_items,
     "SID model"},
    {"SID _Filters:", "Enable/disable emulation of the SID built-in programmable filters", toggle_callback,
     const_cast<char *>("SidFilters"), 4, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"SID _Engine:", "Choose the SID engine", engine_value, nullptr, 20, TUI_MENU_BEH_CONTINUE, engine_items,
     "SID engine"},
    separator,
    {"ExactSID s_ampling method:", "How the ExactSID engine generates the samples", sampling_callback, nullptr, 12,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    end_of_table,
};

}  // namespace

// The sole entry point of this menu. No row count is passed, so the table depends on its
// end_of_table row. The tables have static storage and stay valid after the call returns.
void menus_fill_sound(tui_menu_t *menu) { tui_menu_append_defs(menu, sound_items); }
