// Named log channels writing into one log stream.
#pragma once

#include <cstdarg>

// Signed, because valid handles count up from 0 and the negative values are left for the two
// special channels below.
typedef signed int log_channel_t;

// Writing to this one prints nothing and returns -1.
#define LOG_CHANNEL_NONE ((log_channel_t)-1)
#define LOG_CHANNEL_DEFAULT ((log_channel_t)-2)

// The levels index level_text in log.cpp, so the numbers and that array's order must change
// together.
#define LOG_LEVEL_MESSAGE 0
#define LOG_LEVEL_WARNING 1
#define LOG_LEVEL_ERROR 2

int log_resources_register(void);
int log_options_register(void);
void log_resources_release(void);

int log_init(void);
log_channel_t log_open(const char *name);
int log_close(log_channel_t handle);
void log_close_all(void);

int log_message(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int log_warning(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int log_error(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The caller keeps ownership of args and must call va_end itself.
int log_write(log_channel_t handle, unsigned int level, const char *fmt, va_list args);
