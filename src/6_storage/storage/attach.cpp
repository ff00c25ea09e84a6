// Attach layer for disk units 8 to 11.
#include "storage/attach.hpp"

#include <cstdint>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "storage/fliplist.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/serial_bus.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// Holds a virtual drive record, a read-only setting and a device type for each of four disk units,
// and owns the images attached to them. An attach passes the replay and net play checks, opens the
// image, drops the old one and offers the new one to the true drive, the virtual drive and the
// machine; it stays if at least one accepts. A detach closes the image and lets the unit answer
// again as its device type says. attach_init has to run before any attach, since it creates the
// records, and attach_detach_all belongs before attach_release, which frees the records but closes
// no image.
constexpr unsigned int FIRST_UNIT = 8, UNITS = 4;

log_channel_t attach_log = LOG_CHANNEL_DEFAULT;

// Null until attach_init and again after attach_release. An image in a record belongs to this
// layer, which closes and frees it.
vdrive_unit_t *records[UNITS];
int read_only_setting[UNITS];
// The type a unit has without an image. It is kept while an image is attached, so that a detach
// can return to it.
int device_type_setting[UNITS] = {1, 1, 1, 1};

bool unit_ok(unsigned int unit) { return unit >= FIRST_UNIT && unit < FIRST_UNIT + UNITS; }

// The setters get the unit number itself packed into the pointer; it must not be dereferenced.
void *unit_param(unsigned int unit) { return reinterpret_cast<void *>(static_cast<uintptr_t>(unit)); }
unsigned int param_unit(void *param) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(param)); }

// Two resources per unit: n - 8 selects the array element, while the setter receives n, so one
// setter serves all four units.
#define ATTACH_RESOURCES(n)                                                                                    \
  {"AttachDevice" #n "Readonly", 0, RESOURCE_EVENT_SHARED, 0, &read_only_setting[n - 8], attach_set_read_only, \
   unit_param(n)},                                                                                             \
  {"FileSystemDevice" #n, 1, RESOURCE_EVENT_STRICT, 1, &device_type_setting[n - 8], attach_set_device_type,    \
   unit_param(n)}

const resource_int_row_t int_resources[] = {
    ATTACH_RESOURCES(8),
    ATTACH_RESOURCES(9),
    ATTACH_RESOURCES(10),
    ATTACH_RESOURCES(11),
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// The ro and rw options set the same resource, to 1 and to 0, and take no argument.
#define ATTACH_OPTIONS(n)                                                                                        \
  {"-device" #n, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "FileSystemDevice" #n, 0, "<type>", \
   "Set device type for device #" #n " (0: NONE, 1: FS, 2: REAL, 3: RAW)"},                                    \
  {"-attach" #n "ro", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "AttachDevice" #n "Readonly", 1, \
   nullptr, "Attach disk image for drive #" #n " read only"},                                                 \
  {"-attach" #n "rw", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "AttachDevice" #n "Readonly", 0, \
   nullptr, "Attach disk image for drive #" #n " read write (if possible)"}

const cmdline_option_row_t cmdline_options[] = {
    ATTACH_OPTIONS(8),
    ATTACH_OPTIONS(9),
    ATTACH_OPTIONS(10),
    ATTACH_OPTIONS(11),
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// Each entry of the absent form says once that its own part is missing: the application
// fills some of them and leaves others.
bool indicator_said = false, recording_said = false, netplay_said = false, report_said = false;
void no_image_changed(unsigned int, const char *) { log_component_absent(&indicator_said, "Image indicators"); }
void no_capture_image(unsigned int, const char *, int) { log_component_absent(&recording_said, "Event recording"); }
void no_queue_image_attach(unsigned int, const char *) { log_component_absent(&netplay_said, "Net play"); }
void no_report_error(const char *) { log_component_absent(&report_said, "Error reports to the user"); }

bool users_absent_said = false;

// The users that are not built refuse the image; that is said once.
int absent_user_attach(disk_image_handle_t *, unsigned int) {
  if (!users_absent_said)
    log_message(attach_log, "True drive emulation is not available: images go to the virtual drive only.");
  users_absent_said = true;
  return -1;
}
void absent_user_detach(disk_image_handle_t *, unsigned int) {}

// The unit is stored as one byte, so -1, which stands for all units, goes in as 255.
void record_detach_event(int unit) {
  const uint8_t data[2] = {static_cast<uint8_t>(unit), 0};
  event_sink.capture(EVT_DISK_DETACH, data, sizeof data);
}

// Decides who answers for the unit on the bus: the file system device for a nonzero file_system,
// the virtual drive for 0. A failure is logged here, and the callers in this layer go on
// regardless.
int connect_unit(unsigned int unit, int file_system) {
  if (file_system) {
    if (fsdevice_register_unit(unit, "FS Drive") != 0) {
      log_error(attach_log, "Could not initialize FS drive for device #%i.", static_cast<int>(unit));
      return -1;
    }
  } else if (vdrive_iec_register_unit(unit, "CBM Disk Drive") != 0) {
    log_error(attach_log, "Could not initialize vdrive emulation for device #%i.", static_cast<int>(unit));
    return -1;
  }
  return 0;
}

// Closes the image for every user; a failed close means changes may not have reached the
// file, which the user must hear about.
void close_image(disk_image_handle_t *image, vdrive_unit_t *record, unsigned int unit) {
  // The users let go first, while the file is still open, so that what they finish on detaching
  // can still reach it.
  if (unit_ok(unit)) {
    attach_image_users.machine_detach(image, unit);
    attach_image_users.true_drive_detach(image, unit);
    vdrive_detach_disk(image, unit, record);
  }
  if (disk_image_media_get_file(image) != nullptr && disk_image_close_media(image) != 0) {
    // The name belongs to the media, so it is used before the media is deleted below.
    const char *name = disk_image_media_get_name(image);
    log_error(attach_log, "Cannot write back disk image `%s' of unit %u: changes may be lost.", name ? name : "",
              unit);
    char *text = mem_sprintf("Cannot write back disk image `%s' of unit %u: changes may be lost.", name ? name : "",
                             unit);
    // The text is freed right after this call; a hook that shows it later has to keep a copy.
    attach_hooks.report_error(text);
    mem_free(text);
  }
  disk_image_media_delete(image);
}

// Does nothing for a missing record or an empty one, so callers need not check. The record stays
// usable and only its image goes.
void drop_image(vdrive_unit_t *record, unsigned int unit) {
  if (record == nullptr || record->image == nullptr) return;
  disk_image_handle_t *image = record->image;
  close_image(image, record, unit);
  // Cleared before the handle is freed, so that the record does not point to freed memory.
  record->image = nullptr;
  disk_image_free(image);
}

// The new image, opened and probed; null (with the reason logged) when it does not open.
disk_image_handle_t *open_image(const char *name, unsigned int unit) {
  if (name == nullptr || *name == '\0') {
    log_error(attach_log, "No name, cannot attach floppy image.");
    return nullptr;
  }
  disk_image_handle_t *image = disk_image_alloc();
  // The setting takes effect only when an image is opened, which is why attach_set_read_only has
  // to reopen an attached one.
  image->read_only = read_only_setting[unit - FIRST_UNIT];
  image->gcr = nullptr;
  image->device = DISK_IMAGE_DEVICE_FS;
  disk_image_media_new(image);
  // The image needs its own copy of the name: attach_set_read_only, for one, frees its string as
  // soon as the attach returns.
  disk_image_media_set_name(image, mem_strdup(name));
  if (disk_image_open_media(image) < 0) {
    // The open failed, so there is no file to close, only the media and the handle to release.
    disk_image_media_delete(image);
    disk_image_free(image);
    return nullptr;
  }
  return image;
}

void detach_unit_immediate(unsigned int unit) {
  vdrive_unit_t *record = records[unit - FIRST_UNIT];
  drop_image(record, unit);
  // Setting the type to its present value is not idle: with the image gone it sets up the record
  // again and reconnects the unit to the bus.
  attach_set_device_type(device_type_setting[unit - FIRST_UNIT], unit_param(unit));
  // The hook counts units from 0, so unit 8 is reported as 0; an empty name means that no image is
  // left.
  attach_hooks.image_changed(unit - FIRST_UNIT, "");
}

// Tries the image on a throwaway record, so the real unit is not touched. The image stays open for
// the caller, whatever the answer.
bool virtual_drive_takes(disk_image_handle_t *image) {
  auto *probe = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
  vdrive_setup_unit(probe, VDRIVE_TEMPORARY_UNIT);
  const bool taken = vdrive_attach_disk(image, VDRIVE_TEMPORARY_UNIT, probe) == 0;
  // The image must not stay tied to the record that is about to be freed.
  if (probe->image != nullptr) vdrive_detach_disk(image, VDRIVE_TEMPORARY_UNIT, probe);
  vdrive_free_buffers(probe);
  mem_free(probe);
  return taken;
}

// Answers null for a wrong unit without logging, unlike attach_vdrive_of_unit.
vdrive_unit_t *units_lookup(unsigned int unit) { return unit_ok(unit) ? records[unit - FIRST_UNIT] : nullptr; }

const vdrive_units_t vdrive_units = {.vdrive_of_unit = units_lookup};

}  // namespace

// Besides refusing images, these entries serve as a mark: attach_disk_immediate compares against
// them to learn whether the virtual drive is the only user.
constexpr attach_image_users_t attach_image_users_absent = {
    .true_drive_attach = absent_user_attach,
    .true_drive_detach = absent_user_detach,
    .machine_attach = absent_user_attach,
    .machine_detach = absent_user_detach,
};
attach_image_users_t attach_image_users = attach_image_users_absent;

constexpr attach_hooks_t attach_hooks_absent = {
    .image_changed = no_image_changed,
    .capture_image = no_capture_image,
    .queue_image_attach = no_queue_image_attach,
    .report_error = no_report_error,
};
// Starts with callable entries, so the hooks are called without a null check; whoever replaces one
// must not put null there.
attach_hooks_t attach_hooks = attach_hooks_absent;

int attach_resources_register(void) { return resource_add_int_table(int_resources); }

int attach_options_register(void) { return cmdline_options_add(cmdline_options); }

// Applies device types that were set earlier: without a record attach_set_device_type can only
// store the value. Existing records are reused, so a second call does not leak them.
void attach_init(void) {
  attach_log = log_open("Attach");
  for (unsigned int i = 0; i < UNITS; i++) {
    const unsigned int unit = FIRST_UNIT + i;
    if (records[i] == nullptr) records[i] = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
    vdrive_setup_unit(records[i], unit);
    serial_slot_set_device_type(device_type_setting[i], unit);
    connect_unit(unit, device_type_setting[i]);
  }
  vdrive_set_units(&vdrive_units);
}

void attach_release(void) {
  // The lookup is withdrawn first, so that nobody can fetch a record while it is being freed.
  vdrive_set_units(nullptr);
  for (vdrive_unit_t *&record : records) {
    if (record == nullptr) continue;
    vdrive_free_buffers(record);
    mem_free(record);
    record = nullptr;
  }
}

// Only closes images: unlike a detach it neither reconnects the units nor calls the image hook nor
// records an event.
void attach_detach_all(void) {
  for (unsigned int unit = FIRST_UNIT; unit < FIRST_UNIT + UNITS; unit++) {
    if (device_type_setting[unit - FIRST_UNIT] == 2)
      serial_real_unit_disable();
    else
      drop_image(records[unit - FIRST_UNIT], unit);
  }
}

vdrive_unit_t *attach_vdrive_of_unit(unsigned int unit) {
  if (!unit_ok(unit)) {
    log_error(attach_log, "Wrong unit for vdrive");
    return nullptr;
  }
  return records[unit - FIRST_UNIT];
}

const char *attach_image_name_of_unit(unsigned int unit) {
  if (!unit_ok(unit)) return nullptr;
  const vdrive_unit_t *record = records[unit - FIRST_UNIT];
  if (record == nullptr || record->image == nullptr) return nullptr;
  return disk_image_media_get_name(record->image);
}

int attach_get_disk_id(unsigned int unit, uint8_t *id) {
  if (!unit_ok(unit) || records[unit - FIRST_UNIT] == nullptr) return -1;
  return vdrive_bam_copy_disk_id(unit, id);
}

// Changes the two ID bytes in the record's BAM in memory and writes nothing to the image here.
int attach_set_disk_id(unsigned int unit, const uint8_t *id) {
  if (!unit_ok(unit)) return -1;
  vdrive_unit_t *record = records[unit - FIRST_UNIT];
  if (record == nullptr || record->image == nullptr) return -1;
  std::memcpy(record->bam + record->bam_id_offset, id, 2);
  return 0;
}

// During net play the request is only queued, so 0 does not mean that the image is attached or
// could even be opened.
int attach_disk(unsigned int unit, const char *name) {
  if (event_sink.replay_on()) return -1;
  if (event_sink.netplay_connected()) {
    attach_hooks.queue_image_attach(unit, name);
    return 0;
  }
  return attach_disk_immediate(unit, name);
}

int attach_disk_immediate(unsigned int unit, const char *name) {
  if (!unit_ok(unit) || records[unit - FIRST_UNIT] == nullptr) {
    log_error(attach_log, "Cannot attach to unit %u.", unit);
    return -1;
  }
  // The new image is opened first: one that does not open leaves the unit as it was.
  disk_image_handle_t *image = open_image(name, unit);
  if (image == nullptr) return -1;
  // While the virtual drive is the only user, it is asked first on a record of its own:
  // an image it refuses then leaves the unit with its old one.
  if (attach_image_users.true_drive_attach == attach_image_users_absent.true_drive_attach &&
      attach_image_users.machine_attach == attach_image_users_absent.machine_attach &&
      !virtual_drive_takes(image)) {
    log_error(attach_log, "Cannot attach `%s' to unit %u: no drive can use the image.", name, unit);
    // This image was opened but never entered the record, so it is released here and not through
    // drop_image.
    disk_image_close_media(image);
    disk_image_media_delete(image);
    disk_image_free(image);
    return -1;
  }
  vdrive_unit_t *record = records[unit - FIRST_UNIT];
  // The old image's channels are closed (a file being written is finished) before the
  // record is set up for the new one.
  drop_image(record, unit);
  vdrive_setup_unit(record, unit);
  serial_slot_set_device_type(0, unit);
  // From here on the record holds the image, so a refusal below has to clear this pointer again.
  record->image = image;
  const int drive = attach_image_users.true_drive_attach(image, unit);
  const int vdrive = vdrive_attach_disk(image, unit, record);
  const int machine = attach_image_users.machine_attach(image, unit);
  // A user returns 0 when it accepts and -1 when it refuses. The bitwise AND is 0 as soon as one
  // accepts: -1 & 0 & -1 is 0, and only three refusals give -1.
  const int result = drive & vdrive & machine;
  if (result != 0) {
    log_error(attach_log, "Cannot attach `%s' to unit %u: no drive can use the image.", name, unit);
    if (disk_image_media_get_file(image) != nullptr) disk_image_close_media(image);
    disk_image_media_delete(image);
    disk_image_free(image);
    // Has to be null before the type is set again, since attach_set_device_type reconnects only a
    // unit without an image.
    record->image = nullptr;
    // The unit answers as its device type says, as after a detach.
    attach_set_device_type(device_type_setting[unit - FIRST_UNIT], unit_param(unit));
    attach_hooks.image_changed(unit - FIRST_UNIT, "");
    return result;
  }
  // With an image the unit answers through the virtual drive even if its type is 1; the stored
  // type is not changed.
  connect_unit(unit, 0);
  fliplist_note_current(unit, name);
  attach_hooks.image_changed(unit - FIRST_UNIT, name);
  attach_hooks.capture_image(unit, name, image->read_only);
  return 0;
}

// A negative unit means all units. During net play the detach is queued as an event, and during a
// replay it is ignored.
void attach_detach_disk(int unit) {
  if (event_sink.replay_on()) return;
  if (event_sink.netplay_connected()) {
    const uint8_t data[2] = {static_cast<uint8_t>(unit), 0};
    event_sink.netplay_queue(EVT_DISK_DETACH, data, sizeof data);
    return;
  }
  attach_detach_immediate(unit);
}

void attach_detach_immediate(int unit) {
  if (unit < 0) {
    for (unsigned int u = FIRST_UNIT; u < FIRST_UNIT + UNITS; u++) detach_unit_immediate(u);
  } else if (unit_ok(static_cast<unsigned int>(unit))) {
    detach_unit_immediate(static_cast<unsigned int>(unit));
  } else {
    log_error(attach_log, "Cannot detach unit %i.", unit);
  }
  // One event covers the whole call, so detaching all units does not record four.
  record_detach_event(unit);
}

// Goes straight to the immediate functions, because attach_disk and attach_detach_disk would
// refuse or queue the request during a replay or net play. A null or empty name means detach.
int attach_apply_event(int unit, const char *name) {
  if (name != nullptr && *name != '\0') return attach_disk_immediate(static_cast<unsigned int>(unit), name);
  attach_detach_immediate(unit);
  return 0;
}

int attach_set_device_type(int value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit) || (value != 0 && value != 1)) return -1;
  int &setting = device_type_setting[unit - FIRST_UNIT];
  vdrive_unit_t *record = records[unit - FIRST_UNIT];
  if (setting == 2) serial_real_unit_disable();
  if (setting == 3) drop_image(record, unit);
  // While an image is attached the unit keeps answering for it; the new type is only stored and
  // takes effect at the detach.
  if (record != nullptr && record->image == nullptr) {
    vdrive_setup_unit(record, unit);
    serial_slot_set_device_type(value, unit);
    connect_unit(unit, value);
  }
  setting = value;
  return 0;
}

int attach_set_read_only(int value, void *param) {
  const unsigned int unit = param_unit(param);
  if (!unit_ok(unit)) return -1;
  int &setting = read_only_setting[unit - FIRST_UNIT];
  // An unchanged value must not close and reopen the image.
  if (setting == value) return 0;
  const char *attached = attach_image_name_of_unit(unit);
  if (attached == nullptr) {
    setting = value;
    return 0;
  }
  // The detach frees the image together with its name, so the name is copied first.
  char *name = mem_strdup(attached);
  attach_detach_disk(static_cast<int>(unit));
  // Set between the two steps because open_image reads it. If the image does not open again, the
  // unit stays empty and the new setting remains.
  setting = value;
  const int result = attach_disk(unit, name);
  mem_free(name);
  return result;
}
