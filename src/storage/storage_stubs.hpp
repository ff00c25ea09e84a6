// Stand-ins for the storage layer's hooks in the start-up and shutdown order (flip list,
// attach layer, file-system device, disk images, autostart, printers, tape), until
// those components are built. Each goes away with the real component.
#pragma once

int fliplist_resources_register(void);
int fliplist_options_register(void);
int file_system_resources_register(void);  // attach layer
int file_system_options_register(void);
int fsdevice_resources_register(void);
int fsdevice_options_register(void);
int disk_image_resources_register(void);
int disk_image_options_register(void);

// Initialisation: file-system device buffers, attach layer with the virtual drives of
// units 8 to 11, log channels of the disk-image layer and the virtual drive.
void fsdevice_init(void);
void file_system_init(void);
void disk_image_init(void);
void vdrive_init(void);

// Every machine reset: a reset that autostart did not cause ends a running autostart.
void autostart_on_reset(void);

// Shutdown steps, in the order they run.
void attach_detach_all(void);  // units 8 to 11, images written back
void autostart_release(void);
void printer_release(void);
void fliplist_shutdown(void);  // the remembered image
void attach_release(void);
void fsdevice_release(void);   // buffers
void tape_release(void);
void fsdevice_resources_release(void);
void disk_image_release(void);
void fliplist_release(void);
