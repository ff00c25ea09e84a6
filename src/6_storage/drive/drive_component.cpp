// The drive core's entries for start-up, the machine and shutdown; see drive_component.hpp.
#include "drive/drive_component.hpp"

#include "drive/drive.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivesnapshot.hpp"

// Binds each entry of the record directly to a function of the drive core, its CPU code or its
// snapshot code. The designated initialisers must follow the declaration order in
// drive_component_t, and an entry left out would silently become a null pointer.
drive_component_t drive_component = {
    .alloc_units = drive_alloc_units,
    .cpu_init_units = drivecpu_init_units,
    .startup = drive_startup,
    .resources_register = drive_resources_register,
    .resources_release = drive_resources_release,
    .options_register = drive_options_register,
    .reset_all = drive_reset_all_units,
    .frame_hook = drive_frame_hook,
    .clock_shift_all = drivecpu_clock_shift_all,
    .run_all_until = drivecpu_run_all_until,
    .set_host_cycle_rate = drive_set_host_cycle_rate,
    .get_mon_iface = drive_get_mon_iface,
    .snapshot_write = drive_snapshot_write,
    .snapshot_read = drive_snapshot_read,
    .shutdown = drive_teardown,
};
