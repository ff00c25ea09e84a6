// The monitor's output buffer and console input. Output made while the console cannot
// take it (tracepoints while the emulation runs) waits in a buffer of 10,000 bytes and
// reaches the console before the next direct output or prompt, so that it keeps its order.
#include <cstdarg>
#include <cstring>

#include "base/lib.hpp"
#include "monitor/monitor.hpp"
#include "platform/mon_console.hpp"

namespace {

constexpr unsigned long kBufferSize = 10000;

char *buffer;
unsigned long fill;
char *pending_command;

bool console_takes_output() {
  text_console_t *c = monitor_window_console();
  return c && c->buffered_output == 0;
}

}  // namespace

void mon_util_reset(void) {
  fill = 0;
  if (buffer) buffer[0] = '\0';
  mem_free(pending_command);
  pending_command = nullptr;
}

void mon_buffer_flush(void) {
  if (!buffer || fill == 0) return;
  fill = 0;
  monitor_window_print(buffer);
  buffer[0] = '\0';
}

void mon_buffer_append(const char *text, unsigned long length) {
  if (!buffer) {
    buffer = static_cast<char *>(mem_alloc(kBufferSize + 1));
    buffer[0] = '\0';
  }
  // While no console is open the flush shows nothing: the oldest text is given up.
  if (fill + length > kBufferSize) mon_buffer_flush();
  if (fill + length > kBufferSize) return;
  std::memcpy(buffer + fill, text, length);
  fill += length;
  buffer[fill] = '\0';
}

void mon_out(const char *text) {
  if (!console_takes_output()) {
    mon_buffer_append(text, std::strlen(text));
    return;
  }
  mon_buffer_flush();
  monitor_window_print(text);
}

void mon_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  mon_out(text);
  mem_free(text);
}

char *mon_get_input(const char *prompt) {
  if (pending_command) {
    char *c = pending_command;
    pending_command = nullptr;
    return c;
  }
  mon_buffer_flush();
  char *line = monitor_window_read(prompt);
  if (pending_command) {
    mem_free(line);
    char *c = pending_command;
    pending_command = nullptr;
    return c;
  }
  return line;
}

void mon_set_command(const char *command) {
  mem_free(pending_command);
  pending_command = mem_strdup(command);
  if (monitor_window_console()) mon_printf("%s\n", command);
}
