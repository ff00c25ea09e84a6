// Host platform layer: program name and directory, default file names, backup and
// temporary files, path expansion, compressed-name test and running external programs.
// Every returned `char *` is a new heap string (mem_free it) unless noted "cached".
#pragma once

#include <cstdint>
#include <cstdio>

// Start-up: installs the graphics library (no display driver in console mode, console
// non-zero, or when the host has no display), keeps a copy of word 0, saves the current directory and
// registers platform_restore_start_dir as an exit handler. Result 0.
int platform_init(int *argc, char **argv, int console);

// Exit handler: changes back to the directory that was current at start-up.
void platform_restore_start_dir(void);

// Base name of word 0 without directory and extension (cached).
const char *platform_program_name(void);

// Directory of the running executable, without a trailing separator (cached).
const char *platform_program_dir(void);

// "<dir>/<machine>;<dir>/DRIVES;<dir>/PRINTER" below the program directory (cached on
// the first call; later arguments are ignored).
const char *platform_default_sysfile_pathlist(const char *machine_name);

// "<program dir>/okrarc": the configuration file read at start-up and written on request.
char *platform_default_settings_name(void);
char *platform_default_save_settings_name(void);

// "<program dir>/C64.ofz": the default flip-list file.
char *platform_default_fliplist_name(void);

// The same directory and base name with the extension "BAK" (replacing an existing one).
char *platform_backup_file_name(const char *name);

// 1 when the path does not begin with "/"; 0 for an absolute path or none.
int platform_path_is_relative(const char *path);

// *result = full path of `path` (a new string; a copy of `path` when it cannot be
// expanded). Result 0.
int platform_expand_path(char **result, const char *path);

// 1 for names ending in ".gz" or ".z" (any case) or with a three-letter extension
// ending in 'z'/'Z' ("krz"); else 0.
int platform_name_is_gzipped(const char *name);

// A new temporary file name that is not taken: the file is created empty with mode 0600
// in the directory named by "temp", "tmp" or TMPDIR (else /tmp), so nobody else can
// claim the name. Null when no file can be created there. The caller removes the file.
char *platform_temp_file_name(void);

// Creates a new temporary file (same directory rule) and opens it with `mode`; *name
// receives its name (caller frees). Null on failure, *name untouched then.
FILE *platform_temp_file_create(char **name, const char *mode);

// How a host file name or a plain text becomes an argument word of an external program:
// a copy (arguments are passed as a vector, never through a shell).
char *platform_arg_from_filename(const char *name);
char *platform_arg_from_string(const char *text);

// Runs `program` (searched along PATH) with the null-terminated argument vector `argv`
// (program name first) and waits. Standard output goes to *stdout_name (a new temporary
// name is made and stored there when *stdout_name is null; stdout_name itself null
// leaves standard output alone), standard error to stderr_name when not null. The
// caller's own descriptors are never changed. Result: the program's exit status, or -1
// when it could not run, was killed, or a redirection file could not be opened
// ("open(\"%s\") failed: %s." on the default log channel).
int platform_spawn(const char *program, char *const *argv, char **stdout_name,
                   const char *stderr_name);

// As platform_spawn, for the tools that work on files from outside (archivers, the disk
// tools), which a damaged archive can make loop for ever, printing all the while: one
// that is still running after the tool time limit is killed, and the result is -1 with
// "`%s' ran longer than %d ms and was stopped." on the default log channel. With
// stderr_name null its standard error is read through a pipe and only its first 512
// bytes reach the log ("`%s': ...") once it has ended.
#define PLATFORM_TOOL_TIME_LIMIT_MS 20000
int platform_spawn_tool(const char *program, char *const *argv, char **stdout_name, const char *stderr_name);
// The tool time limit in milliseconds (tests and fuzzers shorten it); 0 or below puts
// PLATFORM_TOOL_TIME_LIMIT_MS back.
void platform_set_tool_time_limit(int ms);

// Like platform_spawn_tool (standard error to the log), but standard output reaches
// *stdout_name through a pipe and may be at most `max_bytes` long: a program that writes
// more is killed, and the result is PLATFORM_SPAWN_TOO_LONG (what came before the limit
// stays in the file). -1 also when the file cannot take the output.
#define PLATFORM_SPAWN_TOO_LONG (-2)
int platform_spawn_capped(const char *program, char *const *argv, char **stdout_name, uint64_t max_bytes);

// Temporary files that must not outlive the program on any way out: an orderly exit, a
// signal that ends it at once, a crash. guard keeps a copy of the name (0, or -1 when 64
// are guarded already); unguard drops it when the file was removed or is to stay. remove
// unlinks every guarded file and may be called from a signal handler.
int platform_temp_file_guard(const char *name);
void platform_temp_file_unguard(const char *name);
void platform_temp_files_remove(void);

// Hook after a compressed file was written back; nothing to do here. Result 0.
int platform_compressed_file_written(const char *name);

// Directory creation for the host file wrappers: 0 or -1.
int platform_mkdir(const char *path, int mode);

// Last step of the machine shutdown; nothing to do here.
void platform_shutdown(void);
