// Entry kinds of the device menus; see menu_entries.hpp.
#include "platform/tui/menu_entries.hpp"

#include <cstring>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/util.hpp"
#include "core/resources.hpp"

namespace {

// Gives the device menus their shared callbacks and the checked access to resources beneath them.
// A callback receives the address of a menu_setting_t as an untyped parameter, so an entry must be
// given nothing else. The toggle and the radio change the resource when activated and then read it
// again, so what they show is what is stored. The assigning helpers tell the user about a failure
// themselves, which lets callers ignore the result. The file chooser stands apart: it works from a
// path and touches no resource.
const menu_setting_t &setting_of(void *param) { return *static_cast<const menu_setting_t *>(param); }

}  // namespace

int menu_read_int(const char *resource, int *value) {
  // The kind is tested first, so a text setting gives -1 and does not reach the integer read. Here
  // 0 is the kind read as an integer; the text functions below ask for 1.
  if (resource_kind_of(resource) != 0) return -1;
  return resource_read_int(resource, value);
}

void menu_report_not_available(const menu_setting_t &setting) {
  tui_error_box("%s is not available.", setting.device ? setting.device : setting.resource);
}

int menu_assign_int(const menu_setting_t &setting, int value) {
  int now = 0;
  // The chain stops at the first failure, so a setting that cannot be read is not written. The
  // second read catches a setter that accepts the call but stores something else: asking for 1 and
  // reading back 0 gives the message and -1.
  if (menu_read_int(setting.resource, &now) < 0 || resource_assign_int(setting.resource, value) < 0 ||
      menu_read_int(setting.resource, &now) < 0 || now != value) {
    menu_report_not_available(setting);
    return -1;
  }
  return 0;
}

int menu_assign_text(const menu_setting_t &setting, const char *text) {
  if (resource_kind_of(setting.resource) != 1 || resource_assign_string(setting.resource, text) < 0) {
    menu_report_not_available(setting);
    return -1;
  }
  return 0;
}

const char *menu_toggle_entry(int been_activated, void *param, int *, int *) {
  const menu_setting_t &s = setting_of(param);
  int value = 0;
  if (menu_read_int(s.resource, &value) < 0) {
    if (been_activated) menu_report_not_available(s);
    return "Unknown";
  }
  if (been_activated) {
    // Any number but 0 counts as on, so a setting at 2 goes to 0 and the next activation makes it
    // 1.
    menu_assign_int(s, value ? 0 : 1);
    if (menu_read_int(s.resource, &value) < 0) return "Unknown";
  }
  return value ? "On" : "Off";
}

const char *menu_radio_entry(int been_activated, void *param, int *become_default, int *) {
  const menu_setting_t &s = setting_of(param);
  if (been_activated) menu_assign_int(s, s.value);
  int now = 0;
  // Without an activation, a setting that holds another value leaves *become_default as the caller
  // set it; it is cleared only when an activation did not take hold.
  if (menu_read_int(s.resource, &now) == 0 && now == s.value)
    *become_default = 1;
  else if (been_activated)
    *become_default = 0;
  return nullptr;
}

const char *menu_text_radio_entry(int been_activated, void *param, int *become_default, int *) {
  const menu_setting_t &s = setting_of(param);
  if (been_activated) menu_assign_text(s, s.text);
  *become_default = 0;
  return nullptr;
}

const char *menu_show_text_entry(int, void *param, int *, int *) {
  const char *text = nullptr;
  if (resource_kind_of(setting_of(param).resource) != 1 || resource_read_string(setting_of(param).resource, &text) < 0)
    return "Unknown";
  // A text setting can hold no string at all; the menu then gets an empty text instead of null.
  return text ? text : "";
}

const char *menu_name_or_none(const char *name) { return name && *name ? name : "(none)"; }

char *menu_choose_file(const char *title, const char *current, const char *patterns, int preview_kind,
                       tui_preview_func_t preview, char **program_name, int *file_index) {
  char *dir = nullptr, *file = nullptr;
  if (current && *current) {
    split_path(current, &dir, &file);
    // "/name" lies in the root, which split_path gives as "".
    if (dir && !*dir && current[0] == '/') replace_string(&dir, "/");
  }
  // A directory that has gone since the file was attached: the selector's own instead.
  int is_dir = 0;
  // For "/disks/a.d64" with /disks gone, dir becomes null while file stays "a.d64", so the name is
  // still offered as the default.
  if (dir && *dir && (hostfs_stat(dir, nullptr, &is_dir) < 0 || !is_dir)) {
    mem_free(dir);
    dir = nullptr;
  }
  char *chosen = tui_choose_file(title, dir, patterns, file, preview_kind, preview, 0, program_name, file_index);
  mem_free(dir);
  mem_free(file);
  return chosen;
}
