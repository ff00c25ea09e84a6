// The cartridge rows of "Attach Images", "Detach Images" and "Reset?".
#include <strings.h>

#include "base/lib.hpp"
#include "c64/cart/cart.hpp"
#include "c64/keyboard.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"
#include "platform/ui.hpp"

namespace {

// Supplies the cartridge rows of three menus as tables whose callbacks ask the cartridge code for
// the current image or tell it to attach, save, detach or freeze. A callback runs both when the
// menu wants the text beside a row, with been_activated 0, and when the user picks the row; only
// the second case may change anything in the machine. The string returned is the row's value, and
// null means it has none. After an attach or detach the menu values are refreshed, because the
// image name appears in more than one table.
const char *cart_name_value() { return menu_name_or_none(cart_image_name()); }

const char *cart_value(int, void *, int *, int *) { return cart_name_value(); }

// The parameter is the cartridge type the image is attached as.
const char *attach_cart_entry(int been_activated, void *param, int *, int *) {
  if (!been_activated) return nullptr;
  // The type was packed into the pointer by the ATTACH macro. Only CART_CRT narrows the file list
  // to *.crt; the other types list every file.
  const int type = menu_param_int(param);
  char *path = menu_choose_file("Attach cartridge image", cart_image_name(), type == CART_CRT ? "*.crt" : "*", 0,
                                nullptr, nullptr, nullptr);
  if (path) {
    const char *now = cart_image_name();
    // Choosing the image that is already attached, compared without regard to case, skips the load
    // and shows no error. With no image attached the name is null, so it is tested before
    // strcasecmp sees it.
    if ((!now || strcasecmp(now, path) != 0) && cart_load_image(type, path) < 0)
      tui_error_box("Invalid cartridge image.");
    // The chosen path belongs to this function and is released whether or not the load succeeded;
    // null means nothing was chosen.
    mem_free(path);
  }
  ui_refresh_menu_values();
  return nullptr;
}

const char *cart_default_entry(int been_activated, void *, int *, int *) {
  if (been_activated) cart_make_default();
  return nullptr;
}

// The Expert's RAM is saved only when asked for here, into the file chosen.
const char *write_expert_entry(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Checked before the file dialog, so the user is not asked for a name that could not be used.
  if (cart_type != CART_EXPERT) {
    tui_error_box("No Expert cartridge is attached.");
    return nullptr;
  }
  char *path = menu_choose_file("Save Expert cartridge image", cart_image_name(), "*.crt", 0, nullptr, nullptr,
                                nullptr);
  if (path) {
    if (cart_write_image(path) < 0) tui_error_box("Cannot write cartridge image.");
    mem_free(path);
  }
  return nullptr;
}

const char *detach_cart_entry(int been_activated, void *, int *, int *) {
  if (been_activated) {
    cart_unload_image();
    ui_refresh_menu_values();
  }
  // The name is read after the unload, so the row shows the new state straight away.
  return cart_name_value();
}

// Clears become_default on every call, activated or not, so this row does not claim to be the
// menu's default.
const char *freeze_entry(int been_activated, void *, int *become_default, int *) {
  if (been_activated) {
    // Keys held when the menu opened would stay down in the frozen program.
    keyboard_clear_matrix();
    cart_press_freeze();
  }
  *become_default = 0;
  return nullptr;
}

#define ATTACH(label, type)                                                                                  \
  {label, "Attach a cartridge image", attach_cart_entry, menu_int_param(type), 0, TUI_MENU_BEH_CLOSE, nullptr, \
   nullptr}
// The row with the null label ends the table and has to stay last.
const tui_menu_item_def_t attach_cart_items[] = {
    ATTACH("Attach _CRT Image...", CART_CRT),
    ATTACH("Attach Generic _8KB Image...", CART_GENERIC_8KB),
    ATTACH("Attach Generic _16KB Image...", CART_GENERIC_16KB),
    ATTACH("Attach _Action Replay Image...", CART_ACTION_REPLAY),
    ATTACH("Attach Atomic _Power Image...", CART_ATOMIC_POWER),
    ATTACH("Attach _Epyx fastload Image...", CART_EPYX_FASTLOAD),
    ATTACH("Attach _IEEE488 Interface Image...", CART_IEEE488),
    ATTACH("Attach _Retro Replay Image...", CART_RETRO_REPLAY),
    ATTACH("Attach IDE_64 Interface Image...", CART_IDE64),
    ATTACH("Attach Super Snapshot _4 Image...", CART_SUPER_SNAPSHOT4),
    ATTACH("Attach Super Snapshot _5 Image...", CART_SUPER_SNAPSHOT5),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Set cartridge as _default", "Save the current cartridge to the settings", cart_default_entry, nullptr, 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Save E_xpert cartridge image...", "Save the Expert cartridge's RAM as a CRT image", write_expert_entry, nullptr,
     0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef ATTACH

}  // namespace

// Picking this row opens the table above as a submenu; cart_value only supplies the name shown
// beside it.
const tui_menu_item_def_t menu_attach_cart_items[] = {
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Cartridge:", "Attach a cartridge image", cart_value, nullptr, 30, TUI_MENU_BEH_CONTINUE, attach_cart_items,
     "Attach cartridge"},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// There is no submenu here: picking the row detaches at once.
const tui_menu_item_def_t menu_detach_cart_items[] = {
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Cartridge:", "Detach attached cartridge image", detach_cart_entry, nullptr, 30, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

const tui_menu_item_def_t menu_reset_cart_items[] = {
    {"Cartridge _Freeze", "Press the freeze button of the cartridge", freeze_entry, nullptr, 0, TUI_MENU_BEH_RESUME,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
