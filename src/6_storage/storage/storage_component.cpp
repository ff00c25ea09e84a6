// The record with every part of storage filled in; see storage_component.hpp.
#include "storage/storage_component.hpp"

#include "storage/attach.hpp"
#include "storage/autostart.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fliplist.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/printer/printer.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "storage/vdrive/vdrive.hpp"

// Binds each entry to the function of the part that does the work, so that callers reach storage
// through one record and need none of the headers above. The entries are plain function addresses,
// set before any code runs. They have to stay in the order of the struct's declaration, and one
// left out would be a null pointer without a compile error. Some names differ from their target:
// the file_system entries lead to the attach layer, and fliplist_shutdown only forgets the current
// entry, while fliplist_release is a separate, later step.
storage_component_t storage_component = {
    .fliplist_resources_register = fliplist_resources_register,
    .fliplist_options_register = fliplist_options_register,
    .file_system_resources_register = attach_resources_register,
    .file_system_options_register = attach_options_register,
    .fsdevice_resources_register = fsdevice_resources_register,
    .fsdevice_options_register = fsdevice_options_register,
    .disk_image_resources_register = disk_image_resources_register,
    .disk_image_options_register = disk_image_options_register,
    .fsdevice_init = fsdevice_init,
    .file_system_init = attach_init,
    .disk_image_init = disk_image_init,
    .vdrive_init = vdrive_init,
    .autostart_on_reset = autostart_on_reset,
    .attach_detach_all = attach_detach_all,
    .autostart_release = autostart_release,
    .printer_release = printer_release,
    .fliplist_shutdown = fliplist_forget_current,
    .attach_release = attach_release,
    .fsdevice_release = fsdevice_release,
    .tape_release = tape_release,
    .fsdevice_resources_release = fsdevice_resources_release,
    .disk_image_release = disk_image_release,
    .fliplist_release = fliplist_release,
    .fliplist_attach_step = fliplist_attach_step,
    .fliplist_append_current = fliplist_append_current,
    .fliplist_drop_entry = fliplist_drop_entry,
    .datasette_command = datasette_command,
    .datasette_replay_command = datasette_replay_command,
    .tape_apply_event = tape_apply_event,
    .attach_apply_event = attach_apply_event,
};
