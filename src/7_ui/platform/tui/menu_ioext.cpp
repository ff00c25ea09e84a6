// "I/O extensions": the 1351 mouse, the emulator identification and the memory and sound
// expansions (REU, GEORAM, RAMCART, PLUS60K, PLUS256K, 256K, MMC64, Digimax).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/util.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/georam.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/expansions/plus60k.hpp"
#include "c64/expansions/ram_expansion.hpp"
#include "c64/expansions/ramcart.hpp"
#include "c64/expansions/reu.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"

namespace {

// Builds the I/O extension menus in two ways: the mouse, the identification, MMC64 and Digimax
// come from constant tables, and the RAM expansions are made from their descriptors. During static
// initialisation build_ram_menu runs once for each descriptor and fills a record in ram_menus with
// names, settings and menu rows that point at one another. The expansion table then refers to the
// rows in those records, which therefore must stay where they are. Resources are not read while
// building; the callbacks read them when the menu asks for a value.
const menu_setting_t &setting_of(void *param) { return *static_cast<const menu_setting_t *>(param); }

// Shared by digimax_base_value and amount_value: each formatted value overwrites the one before,
// so a caller must use or copy the text before it asks for another. Longer texts are cut at 31
// characters.
char value_text[32];

const char *digimax_base_value(int, void *param, int *, int *) {
  int value = 0;
  if (menu_read_int(setting_of(param).resource, &value) < 0) return "Unknown";
  // The userport is shown by name, as in the submenu; other bases are shown in hex, so 0xde20
  // gives "$DE20".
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
  // Tested before the prompt, so the user is not asked for a name that cannot be stored.
  if (resource_kind_of(s.resource) != 1) {
    if (been_activated) menu_report_not_available(s);
    return "Unknown";
  }
  if (been_activated) {
    // The prompt starts out empty, not with the name stored now.
    char buffer[256] = "";
    if (tui_prompt_string(s.text, "New image name:", buffer, 255) < 0) return nullptr;
    trim_spaces(buffer);
    // A name that is empty after trimming counts as a cancelled prompt, so this entry cannot be
    // used to clear the setting.
    if (!*buffer) return nullptr;
    // A setter that refuses the name (one that can be neither read nor created) keeps the
    // old one, which the entry then shows.
    resource_assign_string(s.resource, buffer);
  }
  const char *name = nullptr;
  if (resource_read_string(s.resource, &name) < 0) return "Unknown";
  return name ? name : "";
}

// The item keeps the address of `setting`, so it must be an object that lives as long as the menu,
// not a temporary.
#define TOGGLE(label, setting, help) \
  {label, help, menu_toggle_entry, menu_param(setting), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr}
#define RADIO(label, setting, help) \
  {label, help, menu_radio_entry, menu_param(setting), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
// The record's `text` must be set, since image_name_entry passes it on as the title of the prompt.
#define IMAGE(label, setting, help) \
  {label, help, image_name_entry, menu_param(setting), 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr}
#define END {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}

const menu_setting_t mouse = {"Mouse", 0, nullptr, "The 1351 mouse"};
const menu_setting_t emu_id = {"EmuID", 0, nullptr, "The emulator identification"};

// ---- The RAM expansions, each made from its descriptor

const ram_expansion_t *const ram_expansions[] = {
    &reu_expansion, &georam_expansion, &ramcart_expansion, &plus60k_expansion, &plus256k_expansion, &c64_256k_expansion,
};
// Also the length of ram_menus, so a descriptor added to the list gets its record by itself. The
// RAM_MENU rows at the end are written by hand and need one more as well.
constexpr int kRamExpansions = static_cast<int>(sizeof ram_expansions / sizeof ram_expansions[0]);

// What one expansion's menu is built of, once; the records outlive every menu made from
// them (the vectors are sized before they are filled and never grow after).
struct ram_menu_t {
  const ram_expansion_t *x;
  // These own the composed resource names. The settings below hold plain pointers into them, so a
  // string must not be changed once its setting has been made.
  std::string extra_name, amount_name, file_name;
  std::vector<std::string> choice_texts;
  // `extra` and `amount` stay zeroed when the descriptor has no suffix for them; no row refers to
  // them then.
  menu_setting_t enable, extra, amount, file;
  std::vector<menu_setting_t> choices;
  std::vector<tui_menu_item_def_t> choice_items;
  // Room for the fullest menu: enable, extra, amount, image file and the closing row. Another
  // optional row needs a larger array.
  tui_menu_item_def_t items[5];
};
// Must stay above ram_menus_built: objects of one source file are initialised in the order of
// their definitions, and the builder needs these strings and vectors to exist.
ram_menu_t ram_menus[kRamExpansions];

// The size or base as the descriptor's format shows it.
const char *amount_value(int, void *param, int *, int *) {
  // Unlike the other callbacks here, this one gets the whole record as its parameter, because it
  // needs the descriptor's format as well as the setting's name.
  const ram_menu_t &m = *static_cast<const ram_menu_t *>(param);
  int value = 0;
  if (menu_read_int(m.amount.resource, &value) < 0) return "Unknown";
  // Both ends of a range are passed, so 0xde00 with a span of 0xff gives 0xde00 and 0xdeff. A
  // format with a single conversion simply ignores the second number.
  std::snprintf(value_text, sizeof value_text, m.x->amount.value_format, value, value + m.x->amount.value_span);
  return value_text;
}

// Resource names are the descriptor's setting followed by a suffix: a stem "X" gives "Xfilename".
// The rows store the address of m and of its members, so m must already be in its final place.
void build_ram_menu(ram_menu_t &m, const ram_expansion_t *x) {
  m.x = x;
  const std::string stem = x->setting;
  m.enable = {x->setting, 0, nullptr, x->menu_device};
  m.file_name = stem + "filename";
  m.file = {m.file_name.c_str(), 0, x->image_prompt, x->menu_device};
  // Counts the rows used, so a missing optional row leaves no gap. With neither suffix the image
  // row is 1 and the closing row 2; with both they are 3 and 4, the last place in the array.
  int n = 0;
  m.items[n++] = TOGGLE(x->enable_label, m.enable, x->enable_menu_help);
  if (x->extra.suffix) {
    m.extra_name = stem + x->extra.suffix;
    m.extra = {m.extra_name.c_str(), 0, nullptr, x->menu_device};
    m.items[n++] = TOGGLE(x->extra.menu_label, m.extra, x->extra.menu_help);
  }
  const ram_expansion_amount_t &a = x->amount;
  if (a.suffix) {
    m.amount_name = stem + a.suffix;
    m.amount = {m.amount_name.c_str(), 0, nullptr, x->menu_device};
    const size_t count = static_cast<size_t>(a.choice_count);
    // The vectors get their full size before the loop, because it stores pointers into them: a
    // choice points at the characters of its text, and an item points at its choice. Growing them
    // in the loop could move the elements and leave those pointers stale.
    m.choice_texts.resize(count);
    m.choices.resize(count);
    m.choice_items.resize(count + 1);
    for (size_t i = 0; i < count; i++) {
      char text[64];
      std::snprintf(text, sizeof text, a.choice_text, a.choices[i].value);
      // Copied into the record because the local array ends with this pass of the loop, while the
      // choice keeps a pointer to the text.
      m.choice_texts[i] = text;
      m.choices[i] = {m.amount_name.c_str(), a.choices[i].value, nullptr, m.choice_texts[i].c_str()};
      m.choice_items[i] = RADIO(a.choices[i].label, m.choices[i], a.menu_help);
    }
    m.choice_items[count] = END;
    m.items[n++] = {a.menu_label, a.menu_help, amount_value, &m, a.value_width, TUI_MENU_BEH_CONTINUE,
                    m.choice_items.data(), a.menu_title};
  }
  m.items[n++] = IMAGE(x->image_label, m.file, x->image_menu_help);
  m.items[n] = END;
}

// Built before any menu is: the descriptors are constant, the menus read these at run time.
const bool ram_menus_built = [] {
  // The same index ties a descriptor to its record, and RAM_MENU relies on that when it takes the
  // title from one and the rows from the other.
  for (int i = 0; i < kRamExpansions; i++) build_ram_menu(ram_menus[i], ram_expansions[i]);
  return true;
}();

#define RAM_MENU(i)                                                                                                 \
  {ram_expansions[i]->menu_entry, ram_expansions[i]->menu_title, nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE,       \
   ram_menus[i].items, ram_expansions[i]->menu_title}

// ---- MMC64

const menu_setting_t mmc64 = {"MMC64", 0, nullptr, "The MMC64"};
// Serves the row that shows the revision; the numbers to assign are in mmc64_revisions.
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
// The submenu refers to these by index. 0 is the userport, and from 1 on the bases rise by 0x20:
// index i holds 0xde00 + (i - 1) * 0x20, so 9 is 0xdf00 and 16 is 0xdfe0.
const menu_setting_t digimax_bases[17] = {
    {"DIGIMAXbase", 0xdd00, nullptr, "The Digimax at the userport"},
    BASE(0xde00), BASE(0xde20), BASE(0xde40), BASE(0xde60), BASE(0xde80), BASE(0xdea0), BASE(0xdec0), BASE(0xdee0),
    BASE(0xdf00), BASE(0xdf20), BASE(0xdf40), BASE(0xdf60), BASE(0xdf80), BASE(0xdfa0), BASE(0xdfc0), BASE(0xdfe0),
};
#undef BASE
// The second argument is now an index into digimax_bases, not an address. Label and index are
// written separately and must be kept in step, as in "$DF00" with 9.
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

// The numbers are positions in ram_expansions, so reordering that list reorders these rows, and a
// number must stay below kRamExpansions.
const tui_menu_item_def_t menu_ioext_expansion_items[] = {
    RAM_MENU(0), RAM_MENU(1), RAM_MENU(2), RAM_MENU(3), RAM_MENU(4), RAM_MENU(5),
    {"_MMC64 settings...", "MMC64 settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, mmc64_items,
     "MMC64 settings"},
    {"_Digimax settings...", "Digimax settings", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, digimax_items,
     "Digimax settings"},
    END,
};
#undef RAM_MENU
#undef TOGGLE
#undef RADIO
#undef IMAGE
#undef END
