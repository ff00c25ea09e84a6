// Stand-ins for the C64 machine glue that the core calls before the machine itself is
// built. Each goes away when the machine provides the real operation.
#pragma once

// Tells the serial bus whether virtual devices (the Kernal traps) are on.
void c64_bus_set_virtual_devices(int flag);

// The machine's settings and options (it registers all its own components).
int c64_machine_resources_register(void);
int c64_machine_options_register(void);
void c64_machine_resources_release(void);
// CIA1, CIA2 and TPI contexts (start-up, before any settings exist).
void c64_chips_setup(void);
// The C64's own initialisation, reset and shutdown.
int c64_machine_init(void);
void c64_machine_reset(void);
void c64_machine_shutdown(void);
// Hard reset: the VIC-II's registers power up.
void c64_vicii_powerup(void);

// Memory map: RAM power-up pattern, and the page tables every reset rebuilds.
void c64mem_power_on_fill(void);
void c64mem_build_tables(void);
// The machine's render dispatchers.
void c64_video_render_init(void);
