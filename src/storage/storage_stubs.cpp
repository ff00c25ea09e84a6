// Stand-ins for the storage layer; see storage_stubs.hpp. Nothing is registered and
// nothing needs releasing.
#include "storage/storage_stubs.hpp"

// Satisfies the storage layer's calls during start-up, machine reset and shutdown with functions
// that have no effect. The registration functions return 0 and the others have empty bodies. No
// state is kept here, so these functions put no demand on the order in which they are called.
int fliplist_resources_register(void) { return 0; }
int fliplist_options_register(void) { return 0; }
int file_system_resources_register(void) { return 0; }
int file_system_options_register(void) { return 0; }
int fsdevice_resources_register(void) { return 0; }
int fsdevice_options_register(void) { return 0; }
int disk_image_resources_register(void) { return 0; }
int disk_image_options_register(void) { return 0; }

void fsdevice_init(void) {}
void file_system_init(void) {}
void disk_image_init(void) {}
void vdrive_init(void) {}
void autostart_on_reset(void) {}

void attach_detach_all(void) {}
void autostart_release(void) {}
void printer_release(void) {}
void fliplist_shutdown(void) {}
void attach_release(void) {}
void fsdevice_release(void) {}
void tape_release(void) {}
void fsdevice_resources_release(void) {}
void disk_image_release(void) {}
void fliplist_release(void) {}
