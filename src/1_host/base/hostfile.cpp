// Host file-system wrappers and the open-file record of the storage devices.
#include "base/hostfile.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "host/platform.hpp"

// Wraps POSIX calls so that null paths and failures come back as -1, null or a status code, and
// builds the storage devices' file record on top. hostfile_open joins directory and name, opens
// the result through hostfs_fopen and keeps the stream with the two path parts until
// hostfile_close releases them. Causes of failure travel in errno, which several functions save
// before cleanup calls that could overwrite it.
struct hostfs_dir_s {
  DIR *dir;
};

namespace {

int host_access_mode(int mode) {
  int m = F_OK;
  if (mode & HOSTFS_ACCESS_READ) m |= R_OK;
  if (mode & HOSTFS_ACCESS_WRITE) m |= W_OK;
  if (mode & HOSTFS_ACCESS_EXECUTE) m |= X_OK;
  return m;
}

// dir "/" name, or a copy of name.
char *join_path(const char *dir, const char *name) {
  if (dir == nullptr) return mem_strdup(name);
  return concat_strings(dir, "/", name, nullptr);
}

}  // namespace

int hostfs_access(const char *path, int mode) {
  if (path == nullptr) return -1;
  return access(path, host_access_mode(mode)) == 0 ? 0 : -1;
}

int hostfs_chdir(const char *path) { return (path && chdir(path) == 0) ? 0 : -1; }

int hostfs_getcwd(char *buf, size_t size) { return getcwd(buf, size) ? 0 : -1; }

int hostfs_mkdir(const char *path, int mode) { return path ? platform_mkdir(path, mode) : -1; }

// unlink, not remove: removing a file never takes an empty directory with it.
int hostfs_remove(const char *path) { return (path && unlink(path) == 0) ? 0 : -1; }

int hostfs_rename(const char *old_path, const char *new_path) {
  return (old_path && new_path && std::rename(old_path, new_path) == 0) ? 0 : -1;
}

int hostfs_isatty(int fd) { return isatty(fd) ? 1 : 0; }

// Reads the live errno, so call it right after the failed function, before another call can change
// it.
int hostfs_errno_is(int kind) {
  switch (kind) {
    case HOSTFS_ERROR_NOT_PERMITTED: return errno == EPERM;
    case HOSTFS_ERROR_EXISTS: return errno == EEXIST;
    case HOSTFS_ERROR_ACCESS_DENIED: return errno == EACCES;
    case HOSTFS_ERROR_NO_SUCH_FILE: return errno == ENOENT;
    case HOSTFS_ERROR_RANGE: return errno == ERANGE;
    default: return 0;
  }
}

// Follows symbolic links, as stat does; on failure neither out value is written.
int hostfs_stat(const char *path, size_t *size, int *is_dir) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return -1;
  if (size) *size = static_cast<size_t>(st.st_size);
  if (is_dir) *is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
  return 0;
}

// Tries 128 bytes, then 256, 512 and so on while getcwd reports ERANGE; another error ends the
// loop. The caller owns the returned string.
char *hostfs_current_dir(void) {
  size_t size = 128;
  for (;;) {
    char *buf = static_cast<char *>(mem_alloc(size));
    if (getcwd(buf, size) != nullptr) return buf;
    int err = errno;
    mem_free(buf);
    if (err != ERANGE) return nullptr;
    size *= 2;
  }
}

hostfs_dir_t *hostfs_opendir(const char *path) {
  if (path == nullptr) return nullptr;
  DIR *d = opendir(path);
  if (d == nullptr) return nullptr;
  auto *h = static_cast<hostfs_dir_t *>(mem_alloc(sizeof(hostfs_dir_t)));
  h->dir = d;
  return h;
}

// Passes on whatever readdir finds, including the entries . and .., and returns null for a read
// error as well as at the end.
const char *hostfs_readdir(hostfs_dir_t *dir) {
  if (dir == nullptr) return nullptr;
  struct dirent *e = readdir(dir->dir);
  return e ? e->d_name : nullptr;
}

void hostfs_closedir(hostfs_dir_t *dir) {
  if (dir == nullptr) return;
  closedir(dir->dir);
  mem_free(dir);
}

// Opens the descriptor without blocking, checks what it refers to, makes it blocking again and
// only then wraps it in a stream. A refused file type leaves EISDIR or EINVAL in errno for the
// caller's message.
FILE *hostfs_fopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // Non-blocking only for the open itself: a pipe must not stall the emulator.
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A pipe without a reader refuses a non-blocking writer; it is refused as a pipe.
    struct stat pst;
    if (errno == ENXIO && stat(path, &pst) == 0 && S_ISFIFO(pst.st_mode)) errno = EINVAL;
    return nullptr;
  }
  // Examined through the descriptor, so the check covers the file actually opened even if the path
  // changes meanwhile.
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && mode[0] == 'r' && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ok = false;
  } else if (ok && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    // Reached for the w and a modes only; a character device is still accepted there.
    errno = EINVAL;
    ok = false;
  }
  // Clears just the one flag, so O_APPEND stays set for the a modes.
  if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  FILE *f = ok ? fdopen(fd, mode) : nullptr;
  // On success the stream owns fd; without a stream it must be closed here, with errno kept for
  // the caller.
  if (f == nullptr) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

const char *hostfs_error_text(int err) { return err == EINVAL ? "not a regular file" : std::strerror(err); }

// kind indexes modes, so the table must keep the order of the HOSTFILE_ open kinds, and the range
// test comes first.
hostfile_t *hostfile_open(const char *name, const char *dir, int kind) {
  static const char *const modes[] = {"rb", "wb", "ab", "a+b"};
  if (name == nullptr || kind < 0 || kind > 3) return nullptr;
  char *path = join_path(dir, name);
  FILE *f = hostfs_fopen(path, modes[kind]);
  if (f == nullptr) {
    mem_free(path);
    return nullptr;
  }
  auto *file = static_cast<hostfile_t *>(mem_alloc(sizeof(hostfile_t)));
  file->stream = f;
  // Both parts belong to the record from here on; hostfile_close frees them.
  split_path(path, &file->dir, &file->name);
  file->extra = nullptr;
  mem_free(path);
  return file;
}

void hostfile_close(hostfile_t *file) {
  if (file == nullptr) return;
  std::fclose(file->stream);
  mem_free(file->name);
  mem_free(file->dir);
  mem_free(file);
}

size_t hostfile_read(hostfile_t *file, void *buf, size_t size) {
  return file ? std::fread(buf, 1, size, file->stream) : 0;
}

size_t hostfile_write(hostfile_t *file, const void *buf, size_t size) {
  return file ? std::fwrite(buf, 1, size, file->stream) : 0;
}

int hostfile_seek(hostfile_t *file, long offset) {
  return (file && std::fseek(file->stream, offset, SEEK_SET) == 0) ? 0 : -1;
}

long hostfile_tell(hostfile_t *file) { return file ? std::ftell(file->stream) : -1; }

// An existing target file is replaced, as rename does. errno is saved before the frees so that the
// permission test sees the error of rename itself.
int hostfile_rename(const char *old_name, const char *new_name, const char *dir) {
  if (old_name == nullptr || new_name == nullptr) return HOSTFILE_STATUS_FAILED;
  char *from = join_path(dir, old_name);
  char *to = join_path(dir, new_name);
  int rc = std::rename(from, to);
  int err = errno;
  mem_free(from);
  mem_free(to);
  if (rc == 0) return HOSTFILE_STATUS_OK;
  // Linux says "access denied" where a write-protected directory refuses the change.
  return (err == EPERM || err == EACCES) ? HOSTFILE_STATUS_NO_PERMISSION : HOSTFILE_STATUS_FAILED;
}

// unlink refuses directories, so naming one gives HOSTFILE_STATUS_FAILED.
int hostfile_remove(const char *name, const char *dir) {
  if (name == nullptr) return HOSTFILE_STATUS_FAILED;
  char *path = join_path(dir, name);
  int rc = unlink(path);
  mem_free(path);
  return rc == 0 ? HOSTFILE_STATUS_REMOVED : HOSTFILE_STATUS_FAILED;
}
