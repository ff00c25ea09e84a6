// Console side of the host platform.
#include "host/console.hpp"

#include <cstdarg>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/log.hpp"

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "host/platform.hpp"

// Sends the program's text to the terminal and opens the default log. Log lines without a stream
// go through a replaceable function pointer, initially the stderr writer. A begin/end pair points
// descriptor 2 at a temporary file while a library runs, then replays the text as log messages;
// the two share the capture file.
int platform_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  size_t n = std::strlen(text);
  size_t written = std::fwrite(text, 1, n, stdout);
  mem_free(text);
  if (written != n || std::fflush(stdout) != 0) return -1;
  return static_cast<int>(n);
}

namespace {

// Standard error, not standard output: these are the start-up's complaints (a misspelt
// setting, a file that is not there), and standard output may be a pipe the user reads.
int write_to_stderr(const char *prefix, const char *line) {
  std::fputs(prefix, stderr);
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  return 0;
}

platform_console_logger_t console_logger = write_to_stderr;

}  // namespace

void platform_set_console_logger(platform_console_logger_t logger) {
  console_logger = logger != nullptr ? logger : write_to_stderr;
}

int platform_log_to_console(const char *prefix, const char *line) { return console_logger(prefix, line); }

FILE *platform_open_default_log(void) {
  const char *dir = platform_program_dir();
  size_t n = std::strlen(dir);
  char *path = mem_sprintf("%s%sokra.log", dir, n && dir[n - 1] == '/' ? "" : "/");
  // Not a pipe: opening one would wait for a reader.
  FILE *f = hostfs_fopen(path, "w");
  mem_free(path);
  return f;
}

namespace {
FILE *stderr_capture = nullptr;
}

int platform_stderr_to_log_begin(void) {
  // A non-null capture marks one in progress, so a nested begin gets -1, which end ignores.
  if (stderr_capture != nullptr) return -1;
  // Text still buffered belongs to the old target, so it leaves before the descriptor changes.
  std::fflush(stderr);
  FILE *f = std::tmpfile();
  if (f == nullptr) return -1;
  const int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(fileno(f), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    std::fclose(f);
    return -1;
  }
  stderr_capture = f;
  return saved;
}

void platform_stderr_to_log_end(int token) {
  if (token < 0 || stderr_capture == nullptr) return;
  std::fflush(stderr);
  // The real standard error returns before any logging, because the log may itself print there.
  dup2(token, STDERR_FILENO);
  close(token);
  FILE *f = stderr_capture;
  stderr_capture = nullptr;
  // Writing through the duplicated descriptor moved the shared file offset to the end; reading
  // must start at 0.
  std::rewind(f);
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Empty lines are skipped: "a\n\nb" gives two messages. The "%s" keeps percent signs in the
    // text literal.
    if (end > start) log_message(LOG_CHANNEL_DEFAULT, "%s", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}
