// The attach layer: what answers on the serial bus for each of the disk units 8 to 11
// (a host directory through the file-system device, or the virtual drive) and the disk
// images put into them. Attaching an image always makes the unit a virtual drive and
// hands the same image to the true drive and the machine's other image users; detaching
// gives the unit back the device type its setting names.
#pragma once

#include <cstdint>

#include "storage/diskimage/diskimage.hpp"
#include "storage/vdrive/vdrive.hpp"

// Life cycle (settings, options, start-up, exit and release).
int attach_resources_register(void);
int attach_options_register(void);
void attach_init(void);
void attach_release(void);
// At exit: every unit's image is closed, which is how changed images reach their files.
void attach_detach_all(void);

// The unit's virtual-drive record (null outside 8-11, with "Wrong unit for vdrive", and
// before attach_init).
vdrive_unit_t *attach_vdrive_of_unit(unsigned int unit);
// The file name of the unit's image, or null.
const char *attach_image_name_of_unit(unsigned int unit);
int attach_get_disk_id(unsigned int unit, uint8_t *id);
int attach_set_disk_id(unsigned int unit, const uint8_t *id);

// The public attach and detach (playback refuses them, net play sends them to the peer),
// and what they do at once. A unit of -1 detaches all four.
int attach_disk(unsigned int unit, const char *name);
int attach_disk_immediate(unsigned int unit, const char *name);
void attach_detach_disk(int unit);
void attach_detach_immediate(int unit);
// Playback of a recorded attach (a name) or detach (none or empty): 0 or -1.
int attach_apply_event(int unit, const char *name);

int attach_set_read_only(int value, void *param);
int attach_set_device_type(int value, void *param);

// The image users besides the virtual drive: the true drive of the unit and the
// machine's controllers (1581, IEEE-488 drives). The absent form's users are not built:
// they say so once and refuse every image. Their results are combined so that the attach
// fails only when every user refuses.
typedef struct attach_image_users_s {
  int (*true_drive_attach)(disk_image_handle_t *image, unsigned int unit);
  void (*true_drive_detach)(disk_image_handle_t *image, unsigned int unit);
  int (*machine_attach)(disk_image_handle_t *image, unsigned int unit);
  void (*machine_detach)(disk_image_handle_t *image, unsigned int unit);
} attach_image_users_t;
extern attach_image_users_t attach_image_users;
extern const attach_image_users_t attach_image_users_absent;

// What the layer tells the layers above it: the UI about a changed image (unit index 0-3,
// the name or ""), the event recording about an attach with its image embedded, net play
// about an attach to send to the peer, and the user about a failure the user must see (an
// image that could not be written back; the printers' output to a file that could not be
// written). The application fills them; the absent form says once that they are not
// there (the report is logged anyway).
typedef struct attach_hooks_s {
  void (*image_changed)(unsigned int unit_index, const char *name);
  void (*capture_image)(unsigned int unit, const char *name, int read_only);
  void (*queue_image_attach)(unsigned int unit, const char *name);
  void (*report_error)(const char *text);
} attach_hooks_t;
extern attach_hooks_t attach_hooks;
extern const attach_hooks_t attach_hooks_absent;
