// Named log channels writing into one log stream: the default log file, a named file or
// standard output, chosen by the setting LogFileName (option "-logfile").
// Lines read "Name: Error - text", "Name: Warning - text", "Name: text"; the default
// channel and channels with an empty name write the bare text.
#pragma once

#include <cstdarg>

typedef signed int log_channel_t;

// Swallows everything (writes give -1): what a component holds before it opens its channel.
#define LOG_CHANNEL_NONE ((log_channel_t)-1)
// The unnamed channel: no name, no level text.
#define LOG_CHANNEL_DEFAULT ((log_channel_t)-2)

#define LOG_LEVEL_MESSAGE 0
#define LOG_LEVEL_WARNING 1
#define LOG_LEVEL_ERROR 2

// The LogFileName value and its setter, for the settings registry (core/log_settings.hpp):
// a running log moves to the new place; when that cannot be opened the old stream and
// name stay and the result is -1.
char **log_file_name_slot(void);
int log_set_file_name(const char *val, void *param);
// For "-logfile", before the stream is open: 0 when the name could take the log, else
// -1 with the reason printed. Nothing is created or emptied, so a name the command line
// replaces is never touched; once the stream is open the setter itself decides.
int log_check_file_name(const char *name);
// Frees the stored LogFileName.
void log_resources_release(void);

// Opens the log stream from LogFileName. 0, or -1 when a channel is open already or no
// stream could be opened. Before it, lines go to the platform's console logger.
int log_init(void);
// While on, errors also go to the platform's console logger when the log writes to a
// file, so that a start-up that fails says why where the user started the program.
void log_set_errors_to_console(int on);
// On: lines written while no log stream is open are kept (errors and warnings also go
// to the console logger at once); lines written once the stream is open go to it. Off
// again: the kept lines go into the stream, or, when none could be opened, to the
// console logger (those it showed already only once). Off is the factory state: lines
// without a stream go to the console logger alone. The program holds from its start to
// the banner, so that what a component reports while the command line is read (every
// entry of a flip list) follows the banner in the log instead of filling the terminal.
void log_hold_until_open(int on);
// 1 once a log stream is open.
int log_is_open(void);
// A new handle for the name (a free table entry, lowest first, is reused).
log_channel_t log_open(const char *name);
// 0, or -1 when the handle is not open.
int log_close(log_channel_t handle);
// Closes every handle and frees the table; the default channel keeps writing.
void log_close_all(void);

// 0, or -1 for a closed handle, LOG_CHANNEL_NONE or a write error.
int log_message(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int log_warning(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int log_error(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// An error that never goes to the console logger beside the log stream, not even during
// start-up: a failure the user did not ask to avoid (the ROM of a drive model no unit
// uses). With no stream it goes where every line goes then.
int log_error_quiet(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// An error that also goes to the console logger beside a log file while the machine
// runs: the reason the program stops.
int log_error_terminal(log_channel_t handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A message on the default channel.
int log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// What the absent form of a record of function pointers says at its first use, and only
// then (*said remembers): "<component>: not available." on the default channel.
void log_component_absent(bool *said, const char *component);
