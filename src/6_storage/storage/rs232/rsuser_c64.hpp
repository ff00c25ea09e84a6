// The userport RS232 and the host serial ports wired into the C64.
#pragma once

int c64_rsuser_resources_register(void);
int c64_rsuser_options_register(void);
void c64_rsuser_init(long cycles_per_second);
void c64_rsuser_reset(void);
void c64_rsuser_shutdown(void);
void c64_rsuser_resources_release(void);
