// The memory and I/O expansions as the machine sees them: one call per step of the
// machine's life (registration, initialisation, reset, shutdown, release); each reaches
// every expansion in the fixed order REU, GEORAM, then the others.
#pragma once

int expansions_resources_register(void);
int expansions_options_register(void);
// Log channels, the REU's interrupt source and the memory map's hooks ($FF00 store and
// the snapshot modules).
void expansions_init(void);
void expansions_reset(void);
// Switches every expansion off, writing its image.
void expansions_shutdown(void);
void expansions_resources_release(void);
