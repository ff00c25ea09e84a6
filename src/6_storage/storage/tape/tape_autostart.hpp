// The tape's part of autostart: attaching the image and placing the tape, the LOAD line to
// type, and whether the LOAD then waits for PLAY (a TAP the Kernal reads from the deck) or
// is served by the traps (a T64). Autostart runs the screen watching and the typing.
#pragma once

// Attaches `file` to the tape slot for autostart. The program to load is `program`, or
// (index above 0) the index-th file of the tape, 1 the first; a TAP is rewound for index 0
// and otherwise placed at that file, so that a plain LOAD finds it. *load_name receives
// the name for the LOAD line (mem_alloc'd) or null for a plain LOAD. 0, or -1 when the
// image does not attach or has no such file.
int tape_autostart_attach(const char *file, const char *program, unsigned int index, char **load_name);
// The line autostart types: "LOAD\r", or LOAD"name" and a return (mem_alloc'd).
char *tape_autostart_load_text(const char *load_name);
// 1 when the LOAD waits for "PRESS PLAY ON TAPE", 0 when the traps serve it.
int tape_autostart_needs_play(void);
// Presses PLAY, as at that prompt.
void tape_autostart_press_play(void);
