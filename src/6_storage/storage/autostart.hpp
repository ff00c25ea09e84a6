// Autostart: a disk or tape image, a snapshot or a program file run without the user typing: the
// medium is attached, the machine reset, the screen watched once per frame until BASIC
// shows "READY.", then LOAD and RUN are typed into the keyboard buffer.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// States.
#define AUTOSTART_OFF 0
#define AUTOSTART_ERROR 1
#define AUTOSTART_LOADING_TAPE 2
#define AUTOSTART_PRESS_PLAY 3
#define AUTOSTART_WAIT_TAPE_RUN 4
#define AUTOSTART_LOADING_DISK 5
#define AUTOSTART_WAIT_BUS 6
#define AUTOSTART_LOADING_SNAPSHOT 7
#define AUTOSTART_DONE 8

// The machine's parameters: cycles a reset takes to reach READY., whether the true drives
// are switched for the load, and the screen editor's zero-page addresses (cursor blink
// switch, current line pointer, cursor column, line length; a negative line-length
// address is a fixed length of its absolute value). 0 or -1.
int autostart_init(cpu_clock_t min_cycles, int handle_true_drive, int blink_address, int line_address,
                   int column_address, int line_length_address);
int autostart_detect_and_run(const char *file_name, const char *program_name, unsigned int index, int load_only);
int autostart_disk_image(const char *file_name, const char *program_name, unsigned int index, int load_only);
int autostart_tape_image(const char *file_name, const char *program_name, unsigned int index, int load_only);
int autostart_snapshot_file(const char *file_name);
int autostart_prg_file(const char *file_name, int load_only);
int autostart_attached_device(unsigned int unit);
void autostart_poll(void);
void autostart_on_reset(void);
void autostart_release(void);
int autostart_reset_by_autostart(void);
int autostart_state(void);

// The screen test: 0 the text is there, 1 something else is, 2 not yet.
int autostart_match_screen(const char *text, int current_line);

// What autostart reaches above the storage layer, filled by the application: restoring a
// snapshot (0 or -1), reporting to the user, refreshing the menus. The absent form says
// once that they are not there; its snapshot read fails.
typedef struct autostart_hooks_s {
  int (*snapshot_read)(const char *file_name);
  void (*report_error)(const char *text);
  void (*refresh_menus)(void);
} autostart_hooks_t;
extern autostart_hooks_t autostart_hooks;
extern const autostart_hooks_t autostart_hooks_absent;
