// What the main CPU loop, the CIAs and the keyboard commands ask of the whole machine, which
// the application layer assembles above them: resets, the JAM question and the main clock
// guard. The application fills the record when it creates the main CPU's timing objects
// (machine_maincpu_alarm_init); before that the record holds its absent form, which says
// once that no machine is assembled, and the JAM question answers -1 (go on).
#pragma once

struct clock_guard_t;

#define MACHINE_RESET_MODE_SOFT 0
#define MACHINE_RESET_MODE_HARD 1

// Answers of the JAM question.
#define MACHINE_JAM_ACTION_CONTINUE 0
#define MACHINE_JAM_ACTION_RESET 1
#define MACHINE_JAM_ACTION_HARD_RESET 2
#define MACHINE_JAM_ACTION_MONITOR 3

// Tests and tools put their own entries in (a JAM answer that never blocks, for one).
struct maincpu_machine_hooks_t {
  void (*request_reset)(int mode);                  // MACHINE_RESET_MODE_*
  void (*reset_all)(void);                          // the reset the loop runs on its flag
  int (*ask_jam_action)(const char *format, unsigned int pc);  // MACHINE_JAM_ACTION_*
  void (*raster_position)(unsigned int *line, unsigned int *cycle, int *third);
};
extern maincpu_machine_hooks_t maincpu_machine_hooks;
extern const maincpu_machine_hooks_t maincpu_machine_hooks_absent;

// Main CPU clock guard (limit 0xFFF00000); the alarm context `MainCPU` is maincpu_alarms.
extern clock_guard_t *maincpu_clock_guard;
