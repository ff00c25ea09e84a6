// The storage layer wired into the machine: the C64's Kernal serial traps and the bus
// set-up, and what the attach layer and the command line reach above the storage layer
// (UI reports, event recording, net play).
#pragma once

// Machine initialisation (outside SID player mode): the serial bus with its traps and the
// dispatch, and the hooks.
void storage_glue_init(void);
