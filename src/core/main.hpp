// Program start-up and the process-wide mode flags.
#pragma once

// Console mode: no text UI, no video output, no status bar, no menus ("-console").
extern int console_mode;
// SID player mode: the machine only plays PSID/RSID tunes ("-sidtune").
extern int sid_player_mode;

// The whole start-up; returns -1 when it fails, else does not return while the machine
// runs.
int program_start(int argc, char **argv);
