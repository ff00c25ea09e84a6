// The RAM cartridges that take the machine over through the Ultimax configuration: the
// Expert (8 KB of RAM and a three-position switch, `CartridgeMode` 0 off, 1 program, 2 on)
// and Magic Formel (64 KB of ROM at $E000, a RAM page in I/O1).
#pragma once

// The switch moved (the `CartridgeMode` setter).
void expert_mode_changed(int position);
// The Expert was attached: from a CRT image the switch goes to 2, else to 1.
void expert_attached(int from_crt);
// The memory map's table step for the Expert: its window in every configuration with ROML.
void expert_table_setup(void);
