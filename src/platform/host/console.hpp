// Console side of the host platform: plain output to standard output, the log's fallback
// when no log stream is open, and the default log file.
#pragma once

#include <cstdio>

// Formatted output to standard output with the program's own formatter (mem_vsprintf):
// start-up, registration and option-parser messages before or instead of the log.
// Result: the number of characters written, or -1 on a write error.
int platform_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The log's output while no log stream is open: one line with its prefix ("Name: Level - "
// or empty), written to standard error. Result 0.
int platform_log_to_console(const char *prefix, const char *line);

// "okra.log" in the program's directory, opened for writing in text mode (an existing
// file is overwritten); null when it cannot be opened.
FILE *platform_open_default_log(void);
