// Linux host platform layer: names and directories of the program, backup and temporary
// files, path expansion and external programs run without a shell.
#include "host/platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "host/console.hpp"

extern char **environ;

namespace {

constexpr size_t START_DIR_SIZE = 512;

char *program_path;  // copy of word 0
char *program_name;
char *program_dir;
char *sysfile_pathlist;
char start_dir[START_DIR_SIZE];
bool start_dir_saved;

char *dup_string(const std::string &s) { return mem_strdup(s.c_str()); }

// The directory of the executable as the kernel sees it, so a program started through
// PATH or a relative name still finds its own files.
std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    char *slash = std::strrchr(buf, '/');
    if (slash != nullptr) {
      if (slash == buf) return "/";
      *slash = '\0';
      return buf;
    }
  }
  // No /proc: fall back to the directory part of word 0.
  if (program_path != nullptr) {
    const char *slash = std::strrchr(program_path, '/');
    if (slash != nullptr) return std::string(program_path, static_cast<size_t>(slash - program_path));
  }
  return ".";
}

std::string join_dir(const char *dir, const char *name) {
  std::string s(dir);
  if (s.empty() || s.back() != '/') s += '/';
  s += name;
  return s;
}

std::string temp_dir() {
  for (const char *var : {"temp", "tmp", "TMPDIR"}) {
    const char *v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "/tmp";
}

// mkstemp: the name is created with O_EXCL and mode 0600, so it can neither be claimed
// in advance by someone else nor point through a planted symlink.
int make_temp_file(std::string &name) {
  std::string tmpl = join_dir(temp_dir().c_str(), "okraXXXXXX");
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) name = tmpl;
  return fd;
}

// Opens a redirection target for the child; logs and gives -1 on failure.
int open_redirect(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) log_error(LOG_CHANNEL_DEFAULT, "open(\"%s\") failed: %s.", name, std::strerror(errno));
  return fd;
}

// Allegro's neutral system driver (no window, no keyboard) offers no sound drivers at
// all, although Unix's (ALSA and the other modules) need no window: console mode and
// hosts without a display use a copy of it that runs the background thread the sound
// drivers mix on, loads the modules and offers their drivers. The copy keeps the neutral
// driver's id, so everything else still sees a host without a window.
SYSTEM_DRIVER console_system;
void (*neutral_exit)(void);

_DRIVER_INFO *console_digi_drivers(void) { return _unix_digi_driver_list; }

void console_system_exit(void) {
  _unix_unload_modules();
  _unix_driver_lists_shutdown();
  _unix_bg_man->exit();
  _unix_bg_man = nullptr;
  if (neutral_exit) neutral_exit();
}

void install_console_system() {
  install_allegro(SYSTEM_NONE, &errno, atexit);
  if (system_driver == nullptr || system_driver->id != SYSTEM_NONE || _unix_bg_man != nullptr) return;
  _unix_bg_man = &_bg_man_pthreads;
  if (_unix_bg_man->init() != 0) {
    _unix_bg_man = nullptr;
    return;  // the neutral driver as it is: the sound device says it has no driver
  }
  _unix_driver_lists_init();
  _unix_load_modules(SYSTEM_NONE);
  console_system = *system_driver;
  neutral_exit = console_system.exit;
  console_system.exit = console_system_exit;
  console_system.digi_drivers = console_digi_drivers;
  // The mixer locks its voices against the background thread.
  console_system.create_mutex = _unix_create_mutex;
  console_system.destroy_mutex = _unix_destroy_mutex;
  console_system.lock_mutex = _unix_lock_mutex;
  console_system.unlock_mutex = _unix_unlock_mutex;
  console_system.yield_timeslice = _unix_yield_timeslice;
  system_driver = &console_system;
}

}  // namespace

int platform_init(int *argc, char **argv, int console) {
  (void)argc;
  // Output to a closed pipe (okra -help | head) must show up as EPIPE, not end the
  // program before its exit handlers run.
  signal(SIGPIPE, SIG_IGN);
  // Without a display there is nothing for a graphics driver to open: console mode and
  // hosts without X still get the library's configuration and its sound drivers.
  const char *display = std::getenv("DISPLAY");
  bool headless = console || display == nullptr || *display == '\0';
  if (headless || install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) install_console_system();

  mem_free(program_path);
  program_path = mem_strdup(argv != nullptr && argv[0] != nullptr ? argv[0] : "");

  start_dir_saved = getcwd(start_dir, sizeof start_dir) != nullptr;
  atexit(platform_restore_start_dir);
  return 0;
}

void platform_restore_start_dir(void) {
  if (start_dir_saved && chdir(start_dir) != 0) start_dir_saved = false;
}

const char *platform_program_name(void) {
  if (program_name == nullptr) {
    std::string path = program_path != nullptr ? program_path : "";
    if (path.empty()) {
      char buf[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
      if (n > 0) path.assign(buf, static_cast<size_t>(n));
    }
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    program_name = dup_string(base);
  }
  return program_name;
}

const char *platform_program_dir(void) {
  if (program_dir == nullptr) program_dir = dup_string(executable_dir());
  return program_dir;
}

const char *platform_default_sysfile_pathlist(const char *machine_name) {
  if (sysfile_pathlist == nullptr) {
    const char *dir = platform_program_dir();
    std::string s = join_dir(dir, machine_name != nullptr ? machine_name : "") + ";" +
                    join_dir(dir, "DRIVES") + ";" + join_dir(dir, "PRINTER");
    sysfile_pathlist = dup_string(s);
  }
  return sysfile_pathlist;
}

char *platform_default_settings_name(void) {
  return dup_string(join_dir(platform_program_dir(), "okrarc"));
}

char *platform_default_save_settings_name(void) { return platform_default_settings_name(); }

char *platform_default_fliplist_name(void) {
  return dup_string(join_dir(platform_program_dir(), "C64.ofz"));
}

char *platform_backup_file_name(const char *name) {
  std::string s = name != nullptr ? name : "";
  size_t slash = s.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = s.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot != std::string::npos && dot > base) s.resize(dot);
  s += ".BAK";
  return dup_string(s);
}

int platform_path_is_relative(const char *path) {
  if (path == nullptr) return 0;
  return path[0] != '/';
}

int platform_expand_path(char **result, const char *path) {
  const char *p = path != nullptr ? path : "";
  char buf[PATH_MAX];
  if (*p != '\0' && realpath(p, buf) != nullptr) {
    *result = mem_strdup(buf);
    return 0;
  }
  // A file that does not exist yet: expand its directory and keep the last element.
  std::string s = p;
  size_t slash = s.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : s.substr(0, slash));
  std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  if (!base.empty() && base != "." && base != ".." && realpath(dir.c_str(), buf) != nullptr) {
    *result = dup_string(join_dir(buf, base.c_str()));
    return 0;
  }
  log_error(LOG_CHANNEL_NONE, "zfile_list_add: warning, illegal file name `%s'.", p);
  *result = mem_strdup(p);
  return 0;
}

int platform_name_is_gzipped(const char *name) {
  if (name == nullptr) return 0;
  size_t l = std::strlen(name);
  if (l > 3 && strcasecmp(name + l - 3, ".gz") == 0) return 1;
  if (l > 2 && strcasecmp(name + l - 2, ".z") == 0) return 1;
  if (l > 3 && name[l - 4] == '.' && (name[l - 1] == 'z' || name[l - 1] == 'Z')) return 1;
  return 0;
}

char *platform_temp_file_name(void) {
  std::string name;
  int fd = make_temp_file(name);
  if (fd < 0) return nullptr;
  close(fd);
  return dup_string(name);
}

FILE *platform_temp_file_create(char **name, const char *mode) {
  std::string n;
  int fd = make_temp_file(n);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) {
    close(fd);
    unlink(n.c_str());
    return nullptr;
  }
  *name = dup_string(n);
  return f;
}

char *platform_arg_from_filename(const char *name) { return mem_strdup(name); }

char *platform_arg_from_string(const char *text) { return mem_strdup(text); }

namespace {

int tool_time_limit_ms = PLATFORM_TOOL_TIME_LIMIT_MS;

// What a tool's standard error is cut to in the log: a looping tool can print without end.
constexpr size_t kToolErrorKept = 512;

// How the child's output is taken while it runs.
struct child_io_t {
  int out = -1;       // capped standard output: the pipe, copied into out_file
  int out_file = -1;
  uint64_t max_bytes = 0;
  uint64_t total = 0;
  int err = -1;       // captured standard error: the pipe, its start kept in errors
  std::string errors;
  bool too_long = false;
  bool failed = false;  // the file could not take the output
};

// One read from each pipe that has something. False once the child must be killed (too
// much output, or the file refused it).
bool take_output(child_io_t &io, bool out_ready, bool err_ready) {
  char buf[65536];
  if (out_ready) {
    const ssize_t n = read(io.out, buf, sizeof buf);
    if (n == 0) {
      close(io.out);
      io.out = -1;
    } else if (n > 0) {
      if (io.total + static_cast<uint64_t>(n) > io.max_bytes) {
        io.too_long = true;
        return false;
      }
      if (!write_all(io.out_file, reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(n))) {
        io.failed = true;
        return false;
      }
      io.total += static_cast<uint64_t>(n);
    }
  }
  if (err_ready) {
    const ssize_t n = read(io.err, buf, sizeof buf);
    if (n == 0) {
      close(io.err);
      io.err = -1;
    } else if (n > 0) {
      io.errors.append(buf, std::min(static_cast<size_t>(n), kToolErrorKept - io.errors.size()));
    }
  }
  return true;
}

// Takes the child's output until both pipes are closed, then waits for it; with a limit
// above 0 it is killed once that has passed. The exit status, -1, or
// PLATFORM_SPAWN_TOO_LONG.
int wait_for(pid_t pid, const char *program, int limit_ms, child_io_t &io) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
  auto left_ms = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
  };
  bool kill_it = false, timed_out = false;
  while (!kill_it && (io.out >= 0 || io.err >= 0)) {
    pollfd p[2];
    nfds_t n = 0;
    const int out_at = io.out >= 0 ? static_cast<int>(n) : -1;
    if (io.out >= 0) p[n++] = {io.out, POLLIN, 0};
    const int err_at = io.err >= 0 ? static_cast<int>(n) : -1;
    if (io.err >= 0) p[n++] = {io.err, POLLIN, 0};
    const int wait_ms = limit_ms > 0 ? std::max(left_ms(), 0) : -1;
    const int r = poll(p, n, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      kill_it = timed_out = true;
      break;
    }
    if (!take_output(io, out_at >= 0 && p[out_at].revents != 0, err_at >= 0 && p[err_at].revents != 0))
      kill_it = true;
  }
  // The pipes are closed (or given up): what is left is the exit.
  int status;
  for (int wait_ms = 1; !kill_it && limit_ms > 0;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return io.failed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (left_ms() <= 0) {
      kill_it = timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, std::max(left_ms(), 1))));
    wait_ms = std::min(wait_ms * 2, 20);
  }
  if (kill_it) kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (timed_out) {
    log_error(LOG_CHANNEL_DEFAULT, "`%s' ran longer than %d ms and was stopped.", program, limit_ms);
    return -1;
  }
  if (io.too_long) return PLATFORM_SPAWN_TOO_LONG;
  if (io.failed) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// max_bytes above 0: standard output reaches the file through a pipe and is counted.
// capture_errors with no stderr_name: standard error goes through a pipe, and its start is
// logged once the program has ended.
int spawn(const char *program, char *const *argv, char **stdout_name, const char *stderr_name,
          uint64_t max_bytes, int limit_ms, bool capture_errors) {
  if (stdout_name != nullptr && *stdout_name == nullptr) *stdout_name = platform_temp_file_name();
  if (stdout_name != nullptr && *stdout_name == nullptr) {
    log_error(LOG_CHANNEL_DEFAULT, "open(\"%s\") failed: %s.", temp_dir().c_str(), std::strerror(errno));
    return -1;
  }

  int out_fd = -1;
  int err_fd = -1;
  if (stdout_name != nullptr && (out_fd = open_redirect(*stdout_name)) < 0) return -1;
  if (stderr_name != nullptr && (err_fd = open_redirect(stderr_name)) < 0) {
    close(out_fd);
    return -1;
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  const bool pipes_ok = (max_bytes == 0 || out_fd < 0 || pipe2(out_pipe, O_CLOEXEC) == 0) &&
                        (!capture_errors || err_fd >= 0 || pipe2(err_pipe, O_CLOEXEC) == 0);
  if (!pipes_ok) {
    for (int fd : {out_fd, err_fd, out_pipe[0], out_pipe[1]})
      if (fd >= 0) close(fd);
    return -1;
  }

  // The child gets the files as its descriptors 1 and 2; ours stay untouched.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_pipe[1] >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  else if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_pipe[1] >= 0)
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  else if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

  // Signals we ignore (SIGINT, SIGPIPE) would stay ignored across exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid;
  int rc = posix_spawnp(&pid, program, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out_pipe[1], err_pipe[1], err_fd})
    if (fd >= 0) close(fd);
  child_io_t io;
  io.out = out_pipe[0];
  io.out_file = out_fd;
  io.max_bytes = max_bytes;
  io.err = err_pipe[0];
  int status = -1;
  if (rc == 0) status = wait_for(pid, program, limit_ms, io);
  for (int fd : {io.out, io.err})
    if (fd >= 0) close(fd);
  if (out_fd >= 0 && close(out_fd) != 0 && status >= 0) status = -1;
  while (!io.errors.empty() && (io.errors.back() == '\n' || io.errors.back() == '\r')) io.errors.pop_back();
  if (!io.errors.empty()) log_message(LOG_CHANNEL_DEFAULT, "`%s': %s", program, io.errors.c_str());
  return status;
}

// Temporary files to remove on the way out, however it comes: slots a signal handler can
// read without a lock.
constexpr int GUARD_SLOTS = 64;
std::atomic<char *> guarded[GUARD_SLOTS];

}  // namespace

int platform_spawn(const char *program, char *const *argv, char **stdout_name,
                   const char *stderr_name) {
  return spawn(program, argv, stdout_name, stderr_name, 0, 0, false);
}

int platform_spawn_tool(const char *program, char *const *argv, char **stdout_name, const char *stderr_name) {
  return spawn(program, argv, stdout_name, stderr_name, 0, tool_time_limit_ms, true);
}

int platform_spawn_capped(const char *program, char *const *argv, char **stdout_name, uint64_t max_bytes) {
  return spawn(program, argv, stdout_name, nullptr, max_bytes > 0 ? max_bytes : 1, tool_time_limit_ms, true);
}

void platform_set_tool_time_limit(int ms) { tool_time_limit_ms = ms > 0 ? ms : PLATFORM_TOOL_TIME_LIMIT_MS; }

int platform_temp_file_guard(const char *name) {
  char *copy = mem_strdup(name);
  for (std::atomic<char *> &slot : guarded) {
    char *none = nullptr;
    if (slot.compare_exchange_strong(none, copy)) return 0;
  }
  mem_free(copy);
  return -1;
}

void platform_temp_file_unguard(const char *name) {
  for (std::atomic<char *> &slot : guarded) {
    char *p = slot.load();
    if (p != nullptr && std::strcmp(p, name) == 0 && slot.compare_exchange_strong(p, nullptr)) {
      mem_free(p);
      return;
    }
  }
}

void platform_temp_files_remove(void) {
  for (std::atomic<char *> &slot : guarded) {
    char *p = slot.load();
    if (p != nullptr) unlink(p);
  }
}

int platform_compressed_file_written(const char *name) {
  (void)name;
  return 0;
}

int platform_mkdir(const char *path, int mode) {
  return mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

void platform_shutdown(void) {}
