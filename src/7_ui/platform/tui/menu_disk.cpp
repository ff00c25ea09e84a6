// The disk rows of "Attach Images" and "Detach Images", the blank disk and flip-list
// submenus, and host directories as units 8 to 11 ("Peripherial settings").
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"
#include "platform/ui.hpp"
#include "storage/attach.hpp"
#include "storage/autostart.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fliplist.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/imgcontents.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// Wildcards for the attach chooser, separated by semicolons. Besides the disk image types the list
// admits zip, gz and lzh archives. The chooser in the blank disk submenu has its own shorter
// pattern.
constexpr const char *disk_patterns =
    "*.d64;*.d71;*.d81;*.g64;*.g41;*.krd;*.d80;*.d82;*.d6z;*.d7z;*.d8z;*.g6z;*.g4z;*.krz;*.zip;*.gz;*.lzh";

// Rows carry their unit number in the parameter pointer, packed by menu_int_param in the tables
// below. The value goes through unchecked, so 0 can stand for "no unit" in the blank disk rows.
unsigned int unit_of(void *param) { return static_cast<unsigned int>(menu_param_int(param)); }

// Fits imgcontents_read to the preview callback that menu_choose_file takes. The callback's third
// argument is dropped and 0 is passed in its place.
imgcontents_t *disk_preview(int kind, const char *name, unsigned int) { return imgcontents_read(kind, name, 0); }

// Serves both for showing the row and for choosing it. With been_activated zero it just returns
// the name of the image in the drive; otherwise it runs the chooser first and then returns the
// name as it stands afterwards.
const char *attach_disk_entry(int been_activated, void *param, int *, int *behaviour) {
  const unsigned int unit = unit_of(param);
  if (been_activated) {
    char *program = nullptr;
    int index = 0;
    // The chooser reports through three values. A null path means nothing was chosen, and both
    // branches below are skipped. A path together with a program means a file inside the image was
    // picked, which leads to an autostart by index; a path alone leads to a plain attach.
    char *path = menu_choose_file("Attach a disk image", attach_image_name_of_unit(unit), disk_patterns,
                                  IMGCONTENTS_DISK, disk_preview, &program, &index);
    if (path && program) {
      if (autostart_disk_image(path, nullptr, static_cast<unsigned int>(index), 0) < 0)
        tui_error_box("Cannot autostart disk image.");
      else
        *behaviour = TUI_MENU_BEH_RESUME;
    } else if (path) {
      // The image in the drive already: left as it is (a re-attach would drop what the
      // drive holds of it).
      const char *now = attach_image_name_of_unit(unit);
      // The null test must come first, because strcasecmp may not be given a null pointer. An
      // empty drive thus goes straight to the attach. The comparison ignores case, so a path that
      // differs from the current one just in capitals leaves the drive untouched.
      if ((!now || strcasecmp(now, path) != 0) && attach_disk(unit, path) < 0) tui_error_box("Invalid disk image.");
    }
    // Both strings belong to this function once the chooser has returned, and every outcome passes
    // through here. They start out as null, so neither is ever an unset pointer.
    mem_free(program);
    mem_free(path);
    ui_refresh_menu_values();
  }
  // The name is asked for again, since the attach or autostart above may have changed what the
  // drive holds.
  return menu_name_or_none(attach_image_name_of_unit(unit));
}

const char *detach_disk_entry(int been_activated, void *param, int *, int *) {
  const unsigned int unit = unit_of(param);
  if (been_activated) {
    // The detach call's result is not looked at; the value returned below shows the state of the
    // drive.
    attach_detach_disk(static_cast<int>(unit));
    ui_refresh_menu_values();
  }
  return menu_name_or_none(attach_image_name_of_unit(unit));
}

// The table gives this row TUI_MENU_BEH_RESUME, which stands when the autostart works. A failure
// replaces it with TUI_MENU_BEH_CONTINUE after the error box. The null result means the row shows
// no value.
const char *autostart_drive_entry(int been_activated, void *param, int *, int *behaviour) {
  if (been_activated && autostart_attached_device(unit_of(param)) < 0) {
    tui_error_box("Cannot autostart device #%d", static_cast<int>(unit_of(param)));
    *behaviour = TUI_MENU_BEH_CONTINUE;
  }
  return nullptr;
}

// ---- Blank disks

struct blank_type_t {
  // Shown as the value of the "Disk Image Type" row.
  const char *name;
  // Includes the dot, because it is appended to the typed name as it is.
  const char *extension;
  // The DISK_IMAGE_TYPE_ constant handed to vdrive_internal_new_image.
  unsigned int type;
};
// The position in this table is the parameter of the matching row in blank_type_items, for
// instance 2 for D80 and 5 for G64. A type added or moved here needs the same change there, since
// the index is used without a range check.
const blank_type_t blank_types[] = {
    {"D64", ".d64", DISK_IMAGE_TYPE_D64}, {"D71", ".d71", DISK_IMAGE_TYPE_D71}, {"D80", ".d80", DISK_IMAGE_TYPE_D80},
    {"D81", ".d81", DISK_IMAGE_TYPE_D81}, {"D82", ".d82", DISK_IMAGE_TYPE_D82}, {"G64", ".g64", DISK_IMAGE_TYPE_G64},
    {"KRD", ".krd", DISK_IMAGE_TYPE_KRD},
};

// What the blank disk submenu holds between visits.
int blank_type = 0;
// Room for 512 characters and the terminator. It starts out empty, which create_blank_disk takes
// as "no name given yet".
char blank_name[513];
// Room for 19 characters and the terminator, matching the limit passed to the prompt in
// blank_format_entry.
char blank_format[20];

// Makes the type rows act as a one-of-many choice. Each row compares its own index with blank_type
// and marks itself as the default when they match, so with blank_type at 3 the D81 row is marked.
// The store comes before the comparison, so a newly chosen row is marked in the same call.
const char *blank_type_entry(int been_activated, void *param, int *become_default, int *) {
  const int index = menu_param_int(param);
  if (been_activated) blank_type = index;
  if (blank_type == index) *become_default = 1;
  return nullptr;
}

const char *blank_type_value(int, void *, int *, int *) { return blank_types[blank_type].name; }

// True when the name has no extension: no "." after its last "/" or "\".
bool lacks_extension(const char *name) {
  // Separators are skipped first so that a dot in a directory name does not count: "/a.b/disk"
  // leaves "disk" and gives true, while "/a.b/disk.d64" gives false.
  const char *base = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return std::strchr(base, '.') == nullptr;
}

const char *blank_name_entry(int been_activated, void *, int *, int *) {
  if (!been_activated) return blank_name;
  // Editing happens on a copy. Backing out of the prompt or the chooser returns with blank_name as
  // it was.
  char buffer[sizeof blank_name];
  std::strcpy(buffer, blank_name);
  // A name that is not empty after trimming ends the loop. An empty one opens the file chooser
  // instead, and the path picked there comes back into the prompt, where it can still be edited
  // before it is accepted.
  for (;;) {
    if (tui_prompt_string("Create disk image", "Enter file name:", buffer, 512) < 0) return blank_name;
    trim_spaces(buffer);
    if (*buffer) break;
    char *chosen = menu_choose_file("Create disk image", nullptr, "*.d64", 0, nullptr, nullptr, nullptr);
    if (!chosen) return blank_name;
    std::strncpy(buffer, chosen, 512);
    // strncpy writes no terminator when the chosen path has 512 characters or more, so the last
    // byte is set by hand and a longer path is cut.
    buffer[512] = '\0';
    mem_free(chosen);
  }
  const char *extension = blank_types[blank_type].extension;
  // The extension is added just when the result still fits. With ".d64", a name of 508 characters
  // grows to 512 and fills the buffer with its terminator; one of 509 stays without an extension.
  if (lacks_extension(buffer) && std::strlen(buffer) + std::strlen(extension) <= 512) std::strcat(buffer, extension);
  std::strcpy(blank_name, buffer);
  return blank_name;
}

const char *blank_format_entry(int been_activated, void *, int *, int *) {
  if (been_activated) {
    char buffer[sizeof blank_format];
    std::strcpy(buffer, blank_format);
    // The stored text is replaced only when the prompt returns 0. An empty text is accepted.
    if (tui_prompt_string("Format disk image", "Name and ID:", buffer, 19) == 0) std::strcpy(blank_format, buffer);
  }
  return blank_format;
}

// The unit 8-11 whose image is the file, or 0.
unsigned int unit_holding(const char *name) {
  struct stat wanted;
  // A name that cannot be looked up, such as that of a file yet to be created, counts as held by
  // no drive.
  if (stat(name, &wanted) != 0) return 0;
  for (unsigned int unit = 8; unit <= 11; unit++) {
    const char *attached = attach_image_name_of_unit(unit);
    struct stat st;
    // Device and inode identify the file itself, so another spelling of the path, a symbolic link
    // or a hard link to the attached image is recognised too. Both are needed, as inode numbers
    // are unique only within one file system.
    if (attached && stat(attached, &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) return unit;
  }
  return 0;
}

// Creates and formats the image; an existing file is replaced only when the user says so,
// and never while a drive holds it. 0, or -1 (reported, or declined).
int create_blank_disk() {
  if (!*blank_name) {
    tui_error_box("Specify a disk image name.");
    return -1;
  }
  // Checked ahead of the replace question, so the user is not asked about a file that would be
  // refused anyway.
  if (const unsigned int unit = unit_holding(blank_name)) {
    tui_error_box("The disk image is attached to drive #%u.", unit);
    return -1;
  }
  // The question appears only for an existing file. Declining it gives -1 without an error box.
  if (file_is_present(blank_name) && !tui_ask_yes_no("The specified file already exists.  Replace?  (Y/N)"))
    return -1;
  // Letters come out as the C64 shows typed ones: PETSCII capitals, whatever their case here.
  char format[sizeof blank_format];
  // The capitals go into a copy, so the menu row keeps showing the text as typed: "games,a1" stays
  // in blank_format while "GAMES,A1" is written to the disk.
  std::strcpy(format, blank_format);
  for (char *p = format; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (vdrive_internal_new_image(blank_name, format, blank_types[blank_type].type) < 0) {
    tui_error_box("Could not create disk image!");
    return -1;
  }
  return 0;
}

// Parameter 0: create only; 8-11: create and attach to that unit.
const char *blank_create_entry(int been_activated, void *param, int *, int *behaviour) {
  if (!been_activated) return nullptr;
  const unsigned int unit = unit_of(param);
  // create_blank_disk has already told the user what went wrong. TUI_MENU_BEH_CONTINUE replaces
  // the row's TUI_MENU_BEH_CLOSE here.
  if (create_blank_disk() < 0) {
    *behaviour = TUI_MENU_BEH_CONTINUE;
    return nullptr;
  }
  // Unit 0 skips the attach. When the attach fails, the new image file stays on the host, and the
  // values are still refreshed below.
  if (unit && attach_disk(unit, blank_name) < 0) {
    tui_error_box("Could not attach disk image!");
    *behaviour = TUI_MENU_BEH_CONTINUE;
  }
  ui_refresh_menu_values();
  return nullptr;
}

// The parameters are indexes into blank_types and must follow its order. The underscore sits
// before the last digit in D80 and D82 so that no two rows mark the same character.
const tui_menu_item_def_t blank_type_items[] = {
    {"D_64", "Create D64 disk image", blank_type_entry, menu_int_param(0), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"D_71", "Create D71 disk image", blank_type_entry, menu_int_param(1), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"D8_0", "Create D80 disk image", blank_type_entry, menu_int_param(2), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"D_81", "Create D81 disk image", blank_type_entry, menu_int_param(3), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"D8_2", "Create D82 disk image", blank_type_entry, menu_int_param(4), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_G64", "Create GCR disk image", blank_type_entry, menu_int_param(5), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_KRD", "Create KRD disk image", blank_type_entry, menu_int_param(6), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// The first three rows fill blank_type, blank_name and blank_format; the create rows below use
// them. The type row has both a handler, which supplies its value, and a submenu, where the choice
// is made.
const tui_menu_item_def_t blank_items[] = {
    {"Disk Image _Type", "Select the type of the disk image", blank_type_value, nullptr, 26, TUI_MENU_BEH_CONTINUE,
     blank_type_items, "Disk image type"},
    {"Disk Image _Name:", "Specify the name of the disk image", blank_name_entry, nullptr, 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"_Format name", "Specify the name and ID of the disk", blank_format_entry, nullptr, 30, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Create disk!", "Create the disk image", blank_create_entry, menu_int_param(0), 0, TUI_MENU_BEH_CLOSE, nullptr,
     nullptr},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Create disk and attach to drive #_8", "Create the disk image and attach it to drive #8", blank_create_entry,
     menu_int_param(8), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Create disk and attach to drive #_9", "Create the disk image and attach it to drive #9", blank_create_entry,
     menu_int_param(9), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Create disk and attach to drive #1_0", "Create the disk image and attach it to drive #10", blank_create_entry,
     menu_int_param(10), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Create disk and attach to drive #1_1", "Create the disk image and attach it to drive #11", blank_create_entry,
     menu_int_param(11), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// ---- Flip list of unit 8

const char *flip_add_entry(int been_activated, void *, int *, int *) {
  if (been_activated) fliplist_append_current(8);
  return nullptr;
}
const char *flip_remove_entry(int been_activated, void *, int *, int *) {
  // Null is passed in place of an image name; the row offers this as removing the current image.
  if (been_activated) fliplist_drop_entry(8, nullptr);
  return nullptr;
}
const char *flip_step_entry(int been_activated, void *param, int *, int *) {
  if (been_activated) {
    // The parameter gives the direction: 1 for the next image, 0 for the previous one. Unlike
    // adding and removing, a step can change the disk in the drive, hence the refresh.
    fliplist_attach_step(8, menu_param_int(param));
    ui_refresh_menu_values();
  }
  return nullptr;
}

const tui_menu_item_def_t fliplist_items[] = {
    {"_Add current image", "Add current disk image to flip list (ALT-F3)", flip_add_entry, nullptr, 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_Remove current image", "Remove current disk image from flip list (ALT-F4)", flip_remove_entry, nullptr, 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Attach _next image", "Attach next disk image from flip list (ALT-F1)", flip_step_entry, menu_int_param(1), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Attach _previous image", "Attach previous disk image from flip list (ALT-F2)", flip_step_entry,
     menu_int_param(0), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// ---- Host directories as units 8 to 11

const char *fs_directory_entry(int been_activated, void *param, int *, int *) {
  const unsigned int unit = unit_of(param);
  const char *now = nullptr;
  // When the directory cannot be read, the row shows "Unknown" and choosing it opens no prompt.
  if (resource_read_string_fmt("FSDevice%uDir", &now, unit) < 0 || !now) return "Unknown";
  if (been_activated) {
    // Room for 255 characters, or twice the current path when that is longer.
    const size_t length = std::strlen(now);
    // A path of 100 characters gets room for 255, one of 200 gets room for 400. The allocation
    // adds one byte for the terminator.
    const size_t room = length * 2 > 255 ? length * 2 : 255;
    char *buffer = static_cast<char *>(mem_calloc(room + 1, 1));
    std::strcpy(buffer, now);
    if (tui_prompt_string("Insert path", "Path:", buffer, static_cast<int>(room)) == 0) {
      trim_spaces(buffer);
      fsdevice_use_directory(buffer, unit);
    }
    mem_free(buffer);
    // The setting is read again because the change may have replaced the string that the earlier
    // pointer referred to.
    if (resource_read_string_fmt("FSDevice%uDir", &now, unit) < 0 || !now) return "Unknown";
  }
  return now;
}

// The settings of one unit's directory access.
#define FS_UNIT_SETTINGS(n)                                                                          \
  {{"FileSystemDevice" #n, 0, nullptr, "The file system device of drive #" #n},                   \
   {"FSDevice" #n "ConvertP00", 0, nullptr, "P00 name conversion of drive #" #n},                  \
   {"FSDevice" #n "SaveP00", 0, nullptr, "P00 saving of drive #" #n},                              \
   {"FSDevice" #n "HideCBMFiles", 0, nullptr, "Hiding non-P00 files of drive #" #n}}
// Indexed by unit minus 8, then by setting: access, P00 conversion, P00 saving, hiding.
// FS_UNIT_ITEMS picks the settings by these positions, so the order must stay the same in both
// macros.
const menu_setting_t fs_settings[4][4] = {FS_UNIT_SETTINGS(8), FS_UNIT_SETTINGS(9), FS_UNIT_SETTINGS(10),
                                          FS_UNIT_SETTINGS(11)};
#undef FS_UNIT_SETTINGS

// The argument must be a plain number, since it is also turned into text for the help lines.
#define FS_UNIT_ITEMS(n)                                                                                            \
  {{"_Directory:", "Specify access directory for device" #n, fs_directory_entry, menu_int_param(n), 40,            \
    TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                                                                       \
   {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                                       \
   {"_Allow access:", "Allow device" #n " to access the MS-DOS file system", menu_toggle_entry,                     \
    menu_param(fs_settings[n - 8][0]), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                                 \
   {"_Convert P00 names:", "Handle P00 names on device " #n, menu_toggle_entry, menu_param(fs_settings[n - 8][1]), \
    3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                                                                    \
   {"_Save P00 files:", "Create P00 files on device " #n, menu_toggle_entry, menu_param(fs_settings[n - 8][2]), 3, \
    TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                                                                       \
   {"_Hide non-P00 files: ", "Display only P00 files on device " #n, menu_toggle_entry,                             \
    menu_param(fs_settings[n - 8][3]), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                                 \
   {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}}
// Seven entries per unit: six rows, counting the separator, and the null entry that ends the
// table.
const tui_menu_item_def_t fs_items[4][7] = {FS_UNIT_ITEMS(8), FS_UNIT_ITEMS(9), FS_UNIT_ITEMS(10), FS_UNIT_ITEMS(11)};
#undef FS_UNIT_ITEMS

}  // namespace

// A const table at namespace scope would be local to this source file in C++; the extern
// declarations in menu_devices.hpp make it and the two tables below visible to the main menu.
const tui_menu_item_def_t menu_attach_disk_items[] = {
    {"Drive #_8:", "Attach disk image for disk drive #8", attach_disk_entry, menu_int_param(8), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Drive #_9:", "Attach disk image for disk drive #9", attach_disk_entry, menu_int_param(9), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Drive #1_0:", "Attach disk image for disk drive #10", attach_disk_entry, menu_int_param(10), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Drive #1_1:", "Attach disk image for disk drive #11", attach_disk_entry, menu_int_param(11), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Autostart _Drive #8", "Reset the emulator and run the first program in the disk in drive 8",
     autostart_drive_entry, menu_int_param(8), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Create _blank disk & attach", "Create a blank disk image and attach it to drive #8", nullptr, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, blank_items, nullptr},
    {"_Fliplist for Drive #8...", "Select, add or remove disk images from the flip list", nullptr, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, fliplist_items, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

const tui_menu_item_def_t menu_detach_disk_items[] = {
    {"Drive #_8:", "Remove disk from disk drive #8", detach_disk_entry, menu_int_param(8), 30, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"Drive #_9:", "Remove disk from disk drive #9", detach_disk_entry, menu_int_param(9), 30, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"Drive #1_0:", "Remove disk from disk drive #10", detach_disk_entry, menu_int_param(10), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Drive #1_1:", "Remove disk from disk drive #11", detach_disk_entry, menu_int_param(11), 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// The rows have no handler and just open a submenu. The index into fs_items is the unit minus 8,
// so drive 10 uses fs_items[2].
const tui_menu_item_def_t menu_peripheral_items[] = {
    {"Drive _8...", "Settings for drive #8", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, fs_items[0],
     "Drive 8 directory access"},
    {"Drive _9...", "Settings for drive #9", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, fs_items[1],
     "Drive 9 directory access"},
    {"Drive 1_0...", "Settings for drive #10", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, fs_items[2],
     "Drive 10 directory access"},
    {"Drive 1_1...", "Settings for drive #11", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, fs_items[3],
     "Drive 11 directory access"},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
