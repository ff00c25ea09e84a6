// The monitor's console: the terminal the program was started from. While the monitor
// runs, the window (if any) shows its text screen, the monitor's output goes to the
// console's output stream and its command lines come from the input stream; when the
// monitor is left the console is closed and the picture comes back.
#pragma once

#include <cstdio>

struct text_console_t {
  int columns;
  int lines;
  int can_stay_open;    // 0: the monitor closes its console whenever it is left
  int buffered_output;  // 0: the monitor may print on the console directly
};

text_console_t *doscon_open(const char *title);
int doscon_close(text_console_t *console);
int doscon_printf(text_console_t *console, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the prompt and reads one line with every carriage return and line feed at its end
// removed: a new text (free with mem_free), or null at the end of input. A line longer
// than DOSCON_LINE_MAX characters is refused with a message and the next line is read.
char *doscon_read_line(text_console_t *console, const char *prompt);
constexpr int DOSCON_LINE_MAX = 1023;

// The streams the console uses: standard input and output unless a test puts its own
// in place (null restores the standard ones).
void doscon_set_streams(FILE *in, FILE *out);

// The one monitor console.
text_console_t *monitor_window_open(void);
text_console_t *monitor_window_resume(void);
void monitor_window_close(void);
void monitor_window_suspend(void);
// The console while open, else null.
text_console_t *monitor_window_console(void);
int monitor_window_print(const char *text);
char *monitor_window_read(const char *prompt);
void monitor_window_notify_change(void);
void monitor_window_attach_state(void *state, int count);
