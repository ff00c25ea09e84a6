// The IDE64 cartridge: 64 KB of ROM in four 16 KB banks, 32 KB of RAM, an ATA register
// file in I/O1 through which the C64 reads and writes 512-byte sectors of a host image
// file, and a serial clock chip whose 31 bytes of RAM hold the cartridge's configuration.
//
// $DE20-$DE2F ATA registers (values through the latches $DE30/$DE31)   $DE32 status
// $DE32-$DE35 bank   $DE5F clock data   $DE60-$DEFF ROM   $DEFB control   $DEFC-$DEFF mode
#pragma once

#include <cstdint>

int ide64_resources_register(void);
int ide64_options_register(void);
void ide64_resources_release(void);

// The identify block's words as the drive would send them (for tests and the monitor).
uint16_t ide64_identify_word(int index);
