// Console side of the host platform: plain output to standard output, the log's fallback
// when no log stream is open, and the default log file.
#pragma once

#include <cstdio>

// Formatted output to standard output with the program's own formatter (mem_vsprintf):
// start-up, registration and option-parser messages before or instead of the log.
// Result: the number of characters written, or -1 on a write error.
int platform_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The log's output while no log stream is open: one line with its prefix ("Name: Level - "
// or empty), handed to the console logger: this platform's own writes it to standard
// error (result 0); a test program puts a recorder in place, null puts the platform's back.
typedef int (*platform_console_logger_t)(const char *prefix, const char *line);
void platform_set_console_logger(platform_console_logger_t logger);
int platform_log_to_console(const char *prefix, const char *line);

// "okra.log" in the program's directory, opened for writing in text mode (an existing
// file is overwritten); null when it cannot be opened.
FILE *platform_open_default_log(void);

// Standard error taken aside while a library that prints its own diagnostics runs (ALSA
// lists on it every step of looking for a sound card that is not there): begin sends it
// into a temporary file and returns a token (-1 when that cannot be done; end then does
// nothing); end puts it back and writes what arrived meanwhile into the log, one message
// per line. Not nested.
int platform_stderr_to_log_begin(void);
void platform_stderr_to_log_end(int token);
