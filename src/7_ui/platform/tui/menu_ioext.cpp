// "I/O extensions": the 1351 mouse, the emulator identification and the memory and sound
// expansions (REU, GEORAM, RAMCART, PLUS60K, PLUS256K, 256K, MMC64, Digimax).
#include <cstdio>
#include <cstring>

#include "base/util.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"

namespace {

const menu_setting_t &setting_of(void *param) { return *static_cast<const menu_setting_t *>(param); }

char value_text[32];

// The value in the setting record's `text` as a format ("%dKB", "$%X").
const char *formatted_value(int, void *param, int *, int *) {
  const menu_setting_t &s = setting_of(param);
  int value = 0;
  if (menu_read_int(s.resource, &value) < 0) return "Unknown";
  std::snprintf(value_text, sizeof value_text, s.text, value);
  return value_text;
}

const char *base_256k_value(int, void *param, int *, int *) {
  int value = 0;
  if (menu_read_int(setting_of(param).resource, &value) < 0) return "Unknown";
  std::snprintf(value_text, sizeof value_text, "%X-%X", value, value + 127);
  return value_text;
}

const char *digimax_base_value(int, void *param, int *, int *) {
  int value = 0;
  if (menu_read_int(setting_of(param).resource, &value) < 0) return "Unknown";
  if (value == 0xdd00) return "Userport";
  std::snprintf(value_text, sizeof value_text, "$%X", value);
  return value_text;
}

const char *mmc64_revision_value(int, void *param, int *, int *) {
  int value = 0;
  if (menu_read_int(setting_of(param).resource, &value) < 0) return "Unknown";
  return value == 0 ? "Rev A" : "Rev B";
}

// The record's `text` is the prompt's title.
const char *image_name_entry(int been_activated, void *param, int *, int *) {
  const menu_setting_t &s = setting_of(param);
  if (resource_kind_of(s.resource) != 1) {
    if (been_activated) menu_report_not_available(s);
    return "Unknown";
  }
  if (been_activated) {
    char buffer[256] = "";
    if (tui_prompt_string(s.text, "New image name:", buffer, 255) < 0) return nullptr;
    trim_spaces(buffer);
    if (!*buffer) return nullptr;
    // A setter that refuses the name (one that can be neither read nor created) keeps the
    // old one, which the entry then shows.
    resource_assign_string(s.resource, buffer);
  }
  const char *name = nullptr;
  if (resource_read_string(s.resource, &name) < 0) return "Unknown";
  return name ? name : "";
}

#define TOGGLE(label, setting, help) \
  {label, help, menu_toggle_entry, menu_param(setting), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr}
#define RADIO(label, setting, help) \
  {label, help, menu_radio_entry, menu_param(setting), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
#define IMAGE(label, setting, help) \
  {label, help, image_name_entry, menu_param(setting), 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr}
#define END {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}

const menu_setting_t mouse = {"Mouse", 0, nullptr, "The 1351 mouse"};
const menu_setting_t emu_id = {"EmuID", 0, nullptr, "The emulator identification"};

// ---- REU

const menu_setting_t reu = {"REU", 0, nullptr, "The REU"};
const menu_setting_t reu_size_value = {"REUsize", 0, "%dKB", "The REU"};
#define SIZE(n) {"REUsize", n, nullptr, "A REU of " #n "KB"}
const menu_setting_t reu_sizes[8] = {SIZE(128),  SIZE(256),  SIZE(512),  SIZE(1024),
                                     SIZE(2048), SIZE(4096), SIZE(8192), SIZE(16384)};
#undef SIZE
const menu_setting_t reu_file = {"REUfilename", 0, "Change REU image name", "The REU"};
const tui_menu_item_def_t reu_size_items[] = {
    RADIO("_128KB", reu_sizes[0], "Select the size of the REU"),
    RADIO("_256KB", reu_sizes[1], "Select the size of the REU"),
    RADIO("_512KB", reu_sizes[2], "Select the size of the REU"),
    RADIO("102_4KB", reu_sizes[3], "Select the size of the REU"),
    RADIO("2_048KB", reu_sizes[4], "Select the size of the REU"),
    RADIO("40_96KB", reu_sizes[5], "Select the size of the REU"),
    RADIO("_8192KB", reu_sizes[6], "Select the size of the REU"),
    RADIO("1_6384KB", reu_sizes[7], "Select the size of the REU"),
    END,
};
const tui_menu_item_def_t reu_items[] = {
    TOGGLE("_Enable REU:", reu, "Emulate RAM Expansion Unit"),
    {"REU _size:", "Select the size of the REU", formatted_value, menu_param(reu_size_value), 7,
     TUI_MENU_BEH_CONTINUE, reu_size_items, "REU size"},
    IMAGE("REU _image file:", reu_file, "Select the REU image file"),
    END,
};

// ---- GEORAM

const menu_setting_t georam = {"GEORAM", 0, nullptr, "The GEORAM"};
const menu_setting_t georam_size_value = {"GEORAMsize", 0, "%dKB", "The GEORAM"};
#define SIZE(n) {"GEORAMsize", n, nullptr, "A GEORAM of " #n "KB"}
const menu_setting_t georam_sizes[7] = {SIZE(64), SIZE(128), SIZE(256), SIZE(512), SIZE(1024), SIZE(2048), SIZE(4096)};
#undef SIZE
const menu_setting_t georam_file = {"GEORAMfilename", 0, "Change GEORAM image name", "The GEORAM"};
const tui_menu_item_def_t georam_size_items[] = {
    RADIO("_64KB", georam_sizes[0], "Select the size of the GEORAM"),
    RADIO("_128KB", georam_sizes[1], "Select the size of the GEORAM"),
    RADIO("_256KB", georam_sizes[2], "Select the size of the GEORAM"),
    RADIO("_512KB", georam_sizes[3], "Select the size of the GEORAM"),
    RADIO("102_4KB", georam_sizes[4], "Select the size of the GEORAM"),
    RADIO("2_048KB", georam_sizes[5], "Select the size of the GEORAM"),
    RADIO("40_96KB", georam_sizes[6], "Select the size of the GEORAM"),
    END,
};
const tui_menu_item_def_t georam_items[] = {
    TOGGLE("_Enable GEORAM:", georam, "Emulate GEORAM Expansion Unit"),
    {"GEORAM _size:", "Select the size of the GEORAM", formatted_value, menu_param(georam_size_value), 7,
     TUI_MENU_BEH_CONTINUE, georam_size_items, "GEORAM size"},
    IMAGE("GEORAM _image file:", georam_file, "Select the GEORAM image file"),
    END,
};

// ---- RAMCART

const menu_setting_t ramcart = {"RAMCART", 0, nullptr, "The RAMCART"};
const menu_setting_t ramcart_ro = {"RAMCART_RO", 0, nullptr, "The RAMCART"};
const menu_setting_t ramcart_size_value = {"RAMCARTsize", 0, "%dKB", "The RAMCART"};
const menu_setting_t ramcart_sizes[2] = {{"RAMCARTsize", 64, nullptr, "A RAMCART of 64KB"},
                                         {"RAMCARTsize", 128, nullptr, "A RAMCART of 128KB"}};
const menu_setting_t ramcart_file = {"RAMCARTfilename", 0, "Change RAMCART image name", "The RAMCART"};
const tui_menu_item_def_t ramcart_size_items[] = {
    RADIO("_64KB", ramcart_sizes[0], "Select the size of the RAMCART"),
    RADIO("_128KB", ramcart_sizes[1], "Select the size of the RAMCART"),
    END,
};
const tui_menu_item_def_t ramcart_items[] = {
    TOGGLE("_Enable RAMCART:", ramcart, "Emulate RAMCART Expansion"),
    TOGGLE("_Readonly:", ramcart_ro, "RAMCART Readonly"),
    {"RAMCART _size:", "Select the size of the RAMCART", formatted_value, menu_param(ramcart_size_value), 7,
     TUI_MENU_BEH_CONTINUE, ramcart_size_items, "RAMCART size"},
    IMAGE("RAMCART _image file:", ramcart_file, "Select the RAMCART image file"),
    END,
};

// ---- PLUS60K

const menu_setting_t plus60k = {"PLUS60K", 0, nullptr, "The PLUS60K"};
const menu_setting_t plus60k_base_value = {"PLUS60Kbase", 0, "$%X", "The PLUS60K"};
const menu_setting_t plus60k_bases[2] = {{"PLUS60Kbase", 0xd040, nullptr, "The PLUS60K at $D040"},
                                         {"PLUS60Kbase", 0xd100, nullptr, "The PLUS60K at $D100"}};
const menu_setting_t plus60k_file = {"PLUS60Kfilename", 0, "Change PLUS60K image name", "The PLUS60K"};
const tui_menu_item_def_t plus60k_base_items[] = {
    RADIO("$_D040", plus60k_bases[0], "Select the base address of the PLUS60K RAM Expansion"),
    RADIO("$D_100", plus60k_bases[1], "Select the base address of the PLUS60K RAM Expansion"),
    END,
};
const tui_menu_item_def_t plus60k_items[] = {
    TOGGLE("_Enable PLUS60K:", plus60k, "Emulate PLUS60K RAM Expansion"),
    {"PLUS60K _base:", "Select the base address of the PLUS60K RAM Expansion", formatted_value,
     menu_param(plus60k_base_value), 7, TUI_MENU_BEH_CONTINUE, plus60k_base_items, "PLUS60K base"},
    IMAGE("PLUS60K _image file:", plus60k_file, "Select the PLUS60K image file"),
    END,
};

// ---- PLUS256K

const menu_setting_t plus256k = {"PLUS256K", 0, nullptr, "The PLUS256K"};
const menu_setting_t plus256k_file = {"PLUS256Kfilename", 0, "Change PLUS256K image name", "The PLUS256K"};
const tui_menu_item_def_t plus256k_items[] = {
    TOGGLE("_Enable PLUS256K:", plus256k, "Emulate PLUS256K RAM Expansion"),
    IMAGE("PLUS256K _image file:", plus256k_file, "Select the PLUS256K image file"),
    END,
};

// ---- 256K

const menu_setting_t c64_256k = {"C64_256K", 0, nullptr, "The 256K expansion"};
const menu_setting_t c64_256k_base_value = {"C64_256Kbase", 0, nullptr, "The 256K expansion"};
const menu_setting_t c64_256k_bases[4] = {{"C64_256Kbase", 0xde00, nullptr, "The 256K expansion at $DE00"},
                                          {"C64_256Kbase", 0xde80, nullptr, "The 256K expansion at $DE80"},
                                          {"C64_256Kbase", 0xdf00, nullptr, "The 256K expansion at $DF00"},
                                          {"C64_256Kbase", 0xdf80, nullptr, "The 256K expansion at $DF80"}};
const menu_setting_t c64_256k_file = {"C64_256Kfilename", 0, "Change 256K image name", "The 256K expansion"};
const tui_menu_item_def_t c64_256k_base_items[] = {
    RADIO("$_DE00-$DE7F", c64_256k_bases[0], "Select the base of the 256K RAM Expansion"),
    RADIO("$D_E80-$DEFF", c64_256k_bases[1], "Select the base of the 256K RAM Expansion"),
    RADIO("$DF_00-$DF7F", c64_256k_bases[2], "Select the base of the 256K RAM Expansion"),
    RADIO("$D_F80-$DFFF", c64_256k_bases[3], "Select the base of the 256K RAM Expansion"),
    END,
};
const tui_menu_item_def_t c64_256k_items[] = {
    TOGGLE("_Enable 256K:", c64_256k, "Emulate 256K RAM Expansion"),
    {"256K _base:", "Select the base of the 256K RAM Expansion", base_256k_value, menu_param(c64_256k_base_value), 11,
     TUI_MENU_BEH_CONTINUE, c64_256k_base_items, "256K base"},
    IMAGE("256K _image file:", c64_256k_file, "Select the 256K image file"),
    END,
};

// ---- MMC64

const menu_setting_t mmc64 = {"MMC64", 0, nullptr, "The MMC64"};
const menu_setting_t mmc64_revision_setting = {"MMC64_revision", 0, nullptr, "The MMC64"};
const menu_setting_t mmc64_revisions[2] = {{"MMC64_revision", 0, nullptr, "The MMC64"},
                                           {"MMC64_revision", 1, nullptr, "The MMC64"}};
const menu_setting_t mmc64_flashjumper = {"MMC64_flashjumper", 0, nullptr, "The MMC64"};
const menu_setting_t mmc64_bios_write = {"MMC64_bios_write", 0, nullptr, "The MMC64"};
const menu_setting_t mmc64_bios_file = {"MMC64BIOSfilename", 0, "Change MMC64 BIOS image name", "The MMC64"};
const menu_setting_t mmc64_ro = {"MMC64_RO", 0, nullptr, "The MMC64"};
const menu_setting_t mmc64_card_file = {"MMC64imagefilename", 0, "Change MMC64 MMC/SD image name", "The MMC64"};
const tui_menu_item_def_t mmc64_revision_items[] = {
    RADIO("Rev _A", mmc64_revisions[0], "Select the MMC64 Revision"),
    RADIO("Rev _B", mmc64_revisions[1], "Select the MMC64 Revision"),
    END,
};
const tui_menu_item_def_t mmc64_items[] = {
    TOGGLE("_Enable MMC64:", mmc64, "Emulate MMC64"),
    {"_MMC64 Revision:", "Select the MMC64 Revision", mmc64_revision_value, menu_param(mmc64_revision_setting), 7,
     TUI_MENU_BEH_CONTINUE, mmc64_revision_items, "MMC64 Revision"},
    TOGGLE("Enable MMC64 _flashjumper:", mmc64_flashjumper, "Enable MMC64 flashjumper"),
    TOGGLE("Save MMC64 _BIOS when changed:", mmc64_bios_write, "Enable MMC64 BIOS save when changed"),
    IMAGE("MMC64 B_IOS file:", mmc64_bios_file, "Select the MMC64 BIOS file"),
    TOGGLE("MMC64 image _read-only:", mmc64_ro, "Enable MMC64 MMC/SD image read-only"),
    IMAGE("MMC64 i_mage file:", mmc64_card_file, "Select the MMC64 MMC/SD image file"),
    END,
};

// ---- Digimax

const menu_setting_t digimax = {"DIGIMAX", 0, nullptr, "The Digimax"};
const menu_setting_t digimax_base_setting = {"DIGIMAXbase", 0, nullptr, "The Digimax"};
#define BASE(n) {"DIGIMAXbase", n, nullptr, "The Digimax at $" #n}
const menu_setting_t digimax_bases[17] = {
    {"DIGIMAXbase", 0xdd00, nullptr, "The Digimax at the userport"},
    BASE(0xde00), BASE(0xde20), BASE(0xde40), BASE(0xde60), BASE(0xde80), BASE(0xdea0), BASE(0xdec0), BASE(0xdee0),
    BASE(0xdf00), BASE(0xdf20), BASE(0xdf40), BASE(0xdf60), BASE(0xdf80), BASE(0xdfa0), BASE(0xdfc0), BASE(0xdfe0),
};
#undef BASE
#define BASE(label, i) RADIO(label, digimax_bases[i], "Select the base of the Digimax Cartridge")
const tui_menu_item_def_t digimax_base_items[] = {
    BASE("Userport", 0), BASE("$DE00", 1),  BASE("$DE20", 2),  BASE("$DE40", 3),  BASE("$DE60", 4),  BASE("$DE80", 5),
    BASE("$DEA0", 6),    BASE("$DEC0", 7),  BASE("$DEE0", 8),  BASE("$DF00", 9),  BASE("$DF20", 10), BASE("$DF40", 11),
    BASE("$DF60", 12),   BASE("$DF80", 13), BASE("$DFA0", 14), BASE("$DFC0", 15), BASE("$DFE0", 16), END,
};
#undef BASE
const tui_menu_item_def_t digimax_items[] = {
    TOGGLE("_Enable Digimax:", digimax, "Emulate Digimax Cartridge"),
    {"Digimax _base:", "Select the base of the Digimax Cartridge", digimax_base_value, menu_param(digimax_base_setting),
     11, TUI_MENU_BEH_CONTINUE, digimax_base_items, "Digimax base"},
    END,
};

}  // namespace

const tui_menu_item_def_t menu_ioext_items[] = {
    TOGGLE("1351 _Mouse Emulation:", mouse, "Emulate a C1351 proportional mouse connected to joystick port #1"),
    TOGGLE("_Emulator Identification:", emu_id, "Allow programs to identify the emulator they are running on"),
    END,
};

const tui_menu_item_def_t menu_ioext_expansion_items[] = {
    {"_REU settings...", "REU settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, reu_items, "REU settings"},
    {"_GEORAM settings...", "GEORAM settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, georam_items,
     "GEORAM settings"},
    {"_RAMCART settings...", "RAMCART settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, ramcart_items,
     "RAMCART settings"},
    {"PLUS_60K settings...", "PLUS60K settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, plus60k_items,
     "PLUS60K settings"},
    {"PLUS_256K settings...", "PLUS256K settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, plus256k_items,
     "PLUS256K settings"},
    {"_256K settings...", "256K settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, c64_256k_items,
     "256K settings"},
    {"_MMC64 settings...", "MMC64 settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, mmc64_items,
     "MMC64 settings"},
    {"_Digimax settings...", "Digimax settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, digimax_items,
     "Digimax settings"},
    END,
};
#undef TOGGLE
#undef RADIO
#undef IMAGE
#undef END
