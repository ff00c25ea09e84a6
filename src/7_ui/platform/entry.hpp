// The program's exit handler and signal handling.
#pragma once

// Exit handler registered by program_start: ignores SIGINT, logs "\nExiting...", runs
// platform_exit_shutdown (the application points it at the machine's shutdown order)
// and writes a newline to standard output.
extern void (*platform_exit_shutdown)(void);
void platform_exit_handler(void);

// SIGPIPE is always ignored (a closed pipe or socket shows up as EPIPE). SIGINT (Ctrl+C)
// and SIGTERM always request an orderly exit, which platform_check_signals carries out
// between frames, so settings and media are written back as at a normal quit. With
// do_core_dump 0 SIGHUP and SIGQUIT do the same, and the crash signals SIGSEGV and SIGILL
// end the program at once with "Received signal %d." on standard error and status 255
// (the state may be corrupt: nothing is written back). A request that no check takes
// within two seconds ends the program at once the same way. Further requests change
// nothing: once the exit has begun (also a quit or a failed start-up) they are ignored,
// so the write-back is never cut short; only an exit that runs for more than 30 seconds
// is ended, with status 255. Otherwise SIGHUP, SIGQUIT, SIGSEGV and SIGILL keep the
// system's handling. Every way out that passes here, and the exit handler, removes the
// guarded temporary files (platform_temp_file_guard).
void platform_setup_signals(int do_core_dump);

// Asks for a normal quit (status 0) at the next frame end; safe from any thread (the
// window's close button is reported on the window system's).
void platform_request_quit(void);

// Called from the main loop between frames: carries out a requested quit, or a pending
// exit signal by logging "Received signal %d." and exiting with status -1, in both cases
// through the exit handlers.
void platform_check_signals(void);

// While the monitor runs, Ctrl-C (SIGINT) stops its current listing instead of quitting;
// remove puts back the handler that install found (one saved slot).
void platform_monitor_break_install(void);
void platform_monitor_break_remove(void);
