// The storage layer (flip list, attach layer, file-system device, disk and tape images,
// datasette, virtual drive, autostart, printers) as start-up, shutdown, the keyboard
// commands and event playback reach it: one record of entries, each the part's own
// function.
#pragma once

#include "core/cpu_clock.hpp"

typedef struct storage_component_s {
  // Settings and options of the flip list, the attach layer, the file-system device and the disk images.
  int (*fliplist_resources_register)(void);
  int (*fliplist_options_register)(void);
  int (*file_system_resources_register)(void);
  int (*file_system_options_register)(void);
  int (*fsdevice_resources_register)(void);
  int (*fsdevice_options_register)(void);
  int (*disk_image_resources_register)(void);
  int (*disk_image_options_register)(void);
  // Initialisation: file-system device buffers, attach layer with the virtual drives of units 8 to 11, log channels of the disk-image layer and the virtual drive.
  void (*fsdevice_init)(void);
  void (*file_system_init)(void);
  void (*disk_image_init)(void);
  void (*vdrive_init)(void);
  // Every machine reset: a reset that autostart did not cause ends a running autostart.
  void (*autostart_on_reset)(void);
  // Shutdown steps, in the order they run: units 8 to 11 detached (images written back), then the releases.
  void (*attach_detach_all)(void);
  void (*autostart_release)(void);
  void (*printer_release)(void);
  void (*fliplist_shutdown)(void);
  void (*attach_release)(void);
  void (*fsdevice_release)(void);
  void (*tape_release)(void);
  void (*fsdevice_resources_release)(void);
  void (*disk_image_release)(void);
  void (*fliplist_release)(void);
  // Keyboard commands: the flip list of a unit, the datasette keys (0 stop, 1 play, 2 forward, 3 rewind, 4 record).
  void (*fliplist_attach_step)(unsigned int unit, int forward);
  void (*fliplist_append_current)(unsigned int unit);
  void (*fliplist_drop_entry)(unsigned int unit, const char *name);
  void (*datasette_command)(int command);
  // Event playback: a datasette command (4 bytes), a tape or disk attach (a name) or detach (none or an empty name): 0, or -1.
  void (*datasette_replay_command)(cpu_clock_t lateness, const void *data);
  int (*tape_apply_event)(int unit, const char *name);
  int (*attach_apply_event)(int unit, const char *name);
} storage_component_t;

// The record in use, every entry filled where it is defined: storage is built and always
// there (tests put their own entries in and the saved ones back).
extern storage_component_t storage_component;
