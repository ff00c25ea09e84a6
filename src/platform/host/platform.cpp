// Linux host platform layer: names and directories of the program, backup and temporary
// files, path expansion and external programs run without a shell.
#include "platform/host/platform.hpp"

#include <fcntl.h>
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

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "platform/host/console.hpp"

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

// Copies the child's output from the pipe into the file, at most `max_bytes`; false
// when the child wrote more (it is killed then) or the file could not take it.
bool copy_capped(int from, int to, uint64_t max_bytes, pid_t child, bool *too_long) {
  char buf[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (total + static_cast<uint64_t>(n) > max_bytes) {
      *too_long = true;
      kill(child, SIGKILL);
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        kill(child, SIGKILL);
        return false;
      }
      done += w;
    }
    total += static_cast<uint64_t>(n);
  }
}

int spawn(const char *program, char *const *argv, char **stdout_name, const char *stderr_name,
          uint64_t max_bytes) {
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
  // A capped output reaches the file through a pipe, so that it can be counted.
  int pipe_fd[2] = {-1, -1};
  if (max_bytes > 0 && out_fd >= 0 && pipe2(pipe_fd, O_CLOEXEC) != 0) {
    close(out_fd);
    if (err_fd >= 0) close(err_fd);
    return -1;
  }

  // The child gets the files as its descriptors 1 and 2; ours stay untouched.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_fd[1] >= 0)
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  else if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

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
  if (pipe_fd[1] >= 0) close(pipe_fd[1]);
  if (err_fd >= 0) close(err_fd);
  bool copied = true, too_long = false;
  if (rc == 0 && pipe_fd[0] >= 0) copied = copy_capped(pipe_fd[0], out_fd, max_bytes, pid, &too_long);
  if (pipe_fd[0] >= 0) close(pipe_fd[0]);
  if (out_fd >= 0 && close(out_fd) != 0) copied = false;
  if (rc != 0) return -1;

  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (too_long) return PLATFORM_SPAWN_TOO_LONG;
  if (!copied) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Temporary files to remove on the way out, however it comes: slots a signal handler can
// read without a lock.
constexpr int GUARD_SLOTS = 64;
std::atomic<char *> guarded[GUARD_SLOTS];

}  // namespace

int platform_spawn(const char *program, char *const *argv, char **stdout_name,
                   const char *stderr_name) {
  return spawn(program, argv, stdout_name, stderr_name, 0);
}

int platform_spawn_capped(const char *program, char *const *argv, char **stdout_name, uint64_t max_bytes) {
  return spawn(program, argv, stdout_name, nullptr, max_bytes > 0 ? max_bytes : 1);
}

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
