// The monitor's console on the terminal; see mon_console.hpp.
#include "platform/mon_console.hpp"

#include <cstdarg>
#include <cstring>

#include "base/lib.hpp"
#include "platform/vga.hpp"

namespace {

// Null means the standard stream; input() and output() test this on each call, so
// doscon_set_streams also takes effect while a console is open.
FILE *in_stream;
FILE *out_stream;
text_console_t *monitor_console;

FILE *input() { return in_stream ? in_stream : stdin; }
FILE *output() { return out_stream ? out_stream : stdout; }

// Reads up to the end of the line into a growing text; null at the end of input with
// nothing read. *too_long tells that the line held more than DOSCON_LINE_MAX characters
// (the rest is read and dropped, so it never reaches the monitor as a second command).
char *read_whole_line(FILE *f, bool *too_long) {
  // Holds one character beyond the limit plus the terminator, so a 1023-character line ending in
  // CR LF still fits: 1024 are stored, then the carriage return is stripped.
  char buf[DOSCON_LINE_MAX + 2];
  size_t n = 0;
  int c = 0;
  bool any = false;
  *too_long = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < DOSCON_LINE_MAX + 1) buf[n++] = static_cast<char>(c);
    else *too_long = true;
  }
  // An empty line has set any through its newline and comes back as an empty text; a last line
  // without a newline is returned too.
  if (!any) return nullptr;
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) n--;
  // Exactly 1024 characters without a carriage return drop nothing in the loop, so this check is
  // what catches them.
  if (n > DOSCON_LINE_MAX) *too_long = true;
  buf[n] = '\0';
  return mem_strdup(buf);
}

}  // namespace

void doscon_set_streams(FILE *in, FILE *out) {
  in_stream = in;
  out_stream = out;
}

text_console_t *doscon_open(const char *title) {
  (void)title;
  vga_enter_text_mode();
  text_console_t *c = static_cast<text_console_t *>(mem_alloc(sizeof(text_console_t)));
  *c = {.columns = 80, .lines = 25, .can_stay_open = 0, .buffered_output = 0};
  return c;
}

int doscon_close(text_console_t *console) {
  // Pending output is written out before the picture comes back.
  std::fflush(output());
  vga_leave_text_mode();
  mem_free(console);
  return 0;
}

int doscon_printf(text_console_t *console, const char *fmt, ...) {
  (void)console;
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  std::fputs(text, output());
  std::fflush(output());
  mem_free(text);
  return 0;
}

char *doscon_read_line(text_console_t *console, const char *prompt) {
  for (;;) {
    // The prompt goes through "%s", so a percent sign in it prints as it stands.
    doscon_printf(console, "%s", prompt);
    bool too_long = false;
    char *line = read_whole_line(input(), &too_long);
    // End of input leaves the loop as null; a refused line is freed and the prompt is shown again.
    if (!line || !too_long) return line;
    mem_free(line);
    doscon_printf(console, "\nLine longer than %d characters refused.\n", DOSCON_LINE_MAX);
  }
}

text_console_t *monitor_window_open(void) {
  // A second open returns the existing console without entering text mode again.
  if (!monitor_console) monitor_console = doscon_open("Monitor");
  return monitor_console;
}

text_console_t *monitor_window_resume(void) { return monitor_window_open(); }

void monitor_window_close(void) {
  if (!monitor_console) return;
  doscon_close(monitor_console);
  monitor_console = nullptr;
}

// Suspending frees the console, so a pointer obtained earlier is invalid and the caller must use
// the one monitor_window_resume returns.
void monitor_window_suspend(void) { monitor_window_close(); }

text_console_t *monitor_window_console(void) { return monitor_console; }

int monitor_window_print(const char *text) {
  if (monitor_console) doscon_printf(monitor_console, "%s", text);
  return 0;
}

char *monitor_window_read(const char *prompt) {
  // A closed console looks like end of input to the caller.
  if (!monitor_console) return nullptr;
  return doscon_read_line(monitor_console, prompt);
}

void monitor_window_notify_change(void) {}
void monitor_window_attach_state(void *state, int count) {
  (void)state;
  (void)count;
}
