// Named log channels and the one log stream behind them.
#include "base/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "host/console.hpp"

namespace {

// Channel-name table: an own copy of the name per open handle, null for a free entry.
char **channel_names = nullptr;
int channel_count = 0;

// The log stream and where it came from.
FILE *log_stream = nullptr;
bool log_stream_is_stdout = false;

// LogFileName: "" the default log file, "-" standard output, else a file name.
char *log_file_name = nullptr;

const char *const level_text[] = {"", "Warning - ", "Error - "};

// A stream that stops taking lines (a full disk, /dev/full) is reported once, not per line.
bool write_failure_reported = false;

// Control characters from outside (a junk file's bytes quoted in a message) would reach a
// terminal or a log viewer as commands: they are written as \xNN. Tabs and line ends stay.
void escape_control_bytes(char **msg) {
  size_t extra = 0;
  for (const char *p = *msg; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) extra += 3;
  }
  if (extra == 0) return;
  const size_t len = std::strlen(*msg);
  char *out = static_cast<char *>(mem_alloc(len + extra + 1));
  char *o = out;
  static const char hex[] = "0123456789abcdef";
  for (const char *p = *msg; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      *o++ = '\\';
      *o++ = 'x';
      *o++ = hex[c >> 4];
      *o++ = hex[c & 15];
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  mem_free(*msg);
  *msg = out;
}

// Opens the stream the name asks for; null when it cannot be opened.
FILE *open_stream(const char *name, bool *is_stdout) {
  *is_stdout = false;
  if (name == nullptr || *name == '\0') return platform_open_default_log();
  if (std::strcmp(name, "-") == 0) {
    *is_stdout = true;
    return stdout;
  }
  // A pipe would block until someone reads it; it is refused like any other file that
  // cannot be opened.
  FILE *f = hostfs_fopen(name, "w");
  // Every line reaches a named file at once.
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void close_stream(FILE *f, bool is_stdout) {
  if (f == nullptr) return;
  if (is_stdout) std::fflush(f);
  else std::fclose(f);
}

// Setter of LogFileName: a running log moves to the new place. When the new place cannot
// be opened the old stream and name stay and the value is refused, so no line is lost
// to a stream that silently went away.
int set_log_file_name(const char *val, void *param) {
  (void)param;
  if (val == nullptr) val = "";
  if (log_stream != nullptr) {
    // Flush first: the new name may be the file the old stream still buffers for.
    std::fflush(log_stream);
    bool is_stdout;
    FILE *f = open_stream(val, &is_stdout);
    if (f == nullptr) {
      platform_printf("Cannot open log file `%s': %s.\n", val, hostfs_error_text(errno));
      return -1;
    }
    write_failure_reported = false;
    close_stream(log_stream, log_stream_is_stdout);
    log_stream = f;
    log_stream_is_stdout = is_stdout;
  }
  char *copy = mem_strdup(val);
  mem_free(log_file_name);
  log_file_name = copy;
  return 0;
}

// Whether open_stream would succeed for the name, found out without creating or
// emptying anything; false with errno set when not.
bool name_is_usable(const char *name) {
  if (name == nullptr || *name == '\0' || std::strcmp(name, "-") == 0) return true;
  struct stat st;
  if (stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      errno = EINVAL;
      return false;
    }
    return access(name, W_OK) == 0;
  }
  if (errno != ENOENT) return false;
  const char *slash = std::strrchr(name, '/');
  std::string dir = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

bool errors_to_console = false;

// Whether a line also goes to the console logger beside the stream.
enum class echo_t { usual, never, always };

// Lines written while no stream was open and holding was on; `shown` ones went to the
// console logger already.
struct held_line_t {
  std::string prefix;
  std::string msg;
  bool shown;
};
bool hold_until_open = false;
std::vector<held_line_t> held_lines;

bool handle_is_open(log_channel_t handle) {
  return handle >= 0 && handle < channel_count && channel_names[handle] != nullptr;
}

// Writes one whole line; false on a write error.
bool stream_line(const char *prefix, const char *msg) {
  if (std::fputs(prefix, log_stream) == EOF) return false;
  if (std::fputs(msg, log_stream) == EOF) return false;
  if (std::fputc('\n', log_stream) == EOF) return false;
  // Standard output is shared with the console printer: flush instead of unbuffering
  // it, which is only allowed before its first use.
  if (log_stream_is_stdout && std::fflush(log_stream) != 0) return false;
  return true;
}

// No stream yet: one console line per "\n"-separated piece; empty lines go bare.
int console_lines(const char *prefix, char *msg) {
  char *line = msg;
  for (;;) {
    char *nl = std::strchr(line, '\n');
    if (nl != nullptr) *nl = '\0';
    if (platform_log_to_console(*line ? prefix : "", line) < 0) return -1;
    if (nl == nullptr) return 0;
    line = nl + 1;
  }
}

// Hands the held lines over: into the new stream, or (without one) to the console
// logger, skipping those it showed already.
void release_held_lines(void) {
  for (held_line_t &h : held_lines) {
    if (log_stream != nullptr) {
      if (!stream_line(h.prefix.c_str(), h.msg.c_str())) break;
    } else if (!h.shown) {
      console_lines(h.prefix.c_str(), h.msg.data());
    }
  }
  held_lines.clear();
  held_lines.shrink_to_fit();
  hold_until_open = false;
}

int write_entry(log_channel_t handle, unsigned int level, echo_t echo, const char *fmt, va_list args) {
  if (handle == LOG_CHANNEL_NONE) return -1;
  if (handle != LOG_CHANNEL_DEFAULT && !handle_is_open(handle)) return -1;

  char *prefix;
  if (handle == LOG_CHANNEL_DEFAULT || *channel_names[handle] == '\0') {
    prefix = mem_strdup("");
  } else {
    prefix = mem_sprintf("%s: %s", channel_names[handle], level_text[level > 2 ? 0 : level]);
  }

  char *msg = mem_vsprintf(fmt, args);
  escape_control_bytes(&msg);
  int rc = 0;
  if (log_stream != nullptr) {
    rc = stream_line(prefix, msg) ? 0 : -1;
    if (rc < 0 && !write_failure_reported) {
      write_failure_reported = true;
      const int err = errno;
      platform_printf("Cannot write to log file `%s': %s.\n",
                      log_stream_is_stdout ? "-" : (log_file_name && *log_file_name ? log_file_name : "okra.log"),
                      std::strerror(err));
    }
    const bool echoed = echo == echo_t::always || (echo == echo_t::usual && errors_to_console);
    if (echoed && level == LOG_LEVEL_ERROR && !log_stream_is_stdout) console_lines(prefix, msg);
  } else if (hold_until_open) {
    const bool shown = echo != echo_t::never && (level == LOG_LEVEL_ERROR || level == LOG_LEVEL_WARNING);
    held_lines.push_back({prefix, msg, shown});
    if (shown) rc = console_lines(prefix, msg);
  } else {
    rc = console_lines(prefix, msg);
  }
  mem_free(msg);
  mem_free(prefix);
  return rc;
}

}  // namespace

char **log_file_name_slot(void) { return &log_file_name; }

int log_set_file_name(const char *val, void *param) { return set_log_file_name(val, param); }

int log_check_file_name(const char *name) {
  if (log_stream != nullptr || name_is_usable(name)) return 0;
  platform_printf("Cannot open log file `%s': %s.\n", name ? name : "", hostfs_error_text(errno));
  return -1;
}

void log_set_errors_to_console(int on) { errors_to_console = on != 0; }

void log_hold_until_open(int on) {
  if (on)
    hold_until_open = log_stream == nullptr;
  else if (hold_until_open)
    release_held_lines();
}

int log_is_open(void) { return log_stream != nullptr ? 1 : 0; }

void log_resources_release(void) {
  mem_free(log_file_name);
  log_file_name = nullptr;
}

int log_init(void) {
  for (int i = 0; i < channel_count; i++) {
    if (channel_names[i] != nullptr) return -1;
  }
  if (log_stream == nullptr) log_stream = open_stream(log_file_name, &log_stream_is_stdout);
  return log_stream != nullptr ? 0 : -1;
}

log_channel_t log_open(const char *name) {
  if (name == nullptr) name = "";
  int i = 0;
  while (i < channel_count && channel_names[i] != nullptr) i++;
  if (i == channel_count) {
    channel_names = static_cast<char **>(
        mem_realloc(channel_names, sizeof(char *) * static_cast<size_t>(channel_count + 1)));
    channel_count++;
  }
  channel_names[i] = mem_strdup(name);
  return i;
}

int log_close(log_channel_t handle) {
  if (!handle_is_open(handle)) return -1;
  mem_free(channel_names[handle]);
  channel_names[handle] = nullptr;
  return 0;
}

void log_close_all(void) {
  for (int i = 0; i < channel_count; i++) mem_free(channel_names[i]);
  mem_free(channel_names);
  channel_names = nullptr;
  channel_count = 0;
}

#define OKRA_LOG_BODY(handle, level, echo)              \
  va_list ap;                                           \
  va_start(ap, fmt);                                    \
  int rc = write_entry(handle, level, echo, fmt, ap);   \
  va_end(ap);                                           \
  return rc

int log_message(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_MESSAGE, echo_t::usual); }
int log_warning(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_WARNING, echo_t::usual); }
int log_error(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_ERROR, echo_t::usual); }
int log_error_quiet(log_channel_t handle, const char *fmt, ...) {
  OKRA_LOG_BODY(handle, LOG_LEVEL_ERROR, echo_t::never);
}
int log_error_terminal(log_channel_t handle, const char *fmt, ...) {
  OKRA_LOG_BODY(handle, LOG_LEVEL_ERROR, echo_t::always);
}
int log_debug(const char *fmt, ...) { OKRA_LOG_BODY(LOG_CHANNEL_DEFAULT, LOG_LEVEL_MESSAGE, echo_t::usual); }

void log_component_absent(bool *said, const char *component) {
  if (*said) return;
  *said = true;
  log_message(LOG_CHANNEL_DEFAULT, "%s: not available.", component);
}
