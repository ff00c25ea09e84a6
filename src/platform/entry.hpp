// Program entry, the program's exit handler and signal handling.
#pragma once

// The platform's entry point: hands the command line to program_start and returns its
// result as the process exit status.
int platform_main(int argc, char **argv);

// Exit handler registered by program_start: ignores SIGINT, logs "\nExiting...", shuts
// the machine down and writes a newline to standard output.
void platform_exit_handler(void);

// SIGINT and SIGPIPE are always ignored (a closed pipe or socket shows up as EPIPE).
// With do_core_dump 0 the fatal signals SIGSEGV, SIGILL, SIGHUP and SIGQUIT are caught:
// SIGSEGV and SIGILL end the program at once with "Received signal %d." on standard
// error and status 255 (the state may be corrupt: nothing is written back); SIGHUP and
// SIGQUIT request an orderly exit that platform_check_signals carries out, so media
// are still written back; a second one before that, or no check within two seconds,
// ends the program at once as above.
// Otherwise the fatal signals keep the system's handling.
void platform_setup_signals(int do_core_dump);

// Called from the main loop between frames: carries out a pending SIGHUP or SIGQUIT by
// logging "Received signal %d." and exiting with status -1 through the exit handlers.
void platform_check_signals(void);

// While the monitor runs, Ctrl-C (SIGINT) stops its current listing instead of being
// ignored; remove puts back the handler that install found (one saved slot).
void platform_monitor_break_install(void);
void platform_monitor_break_remove(void);
