// Host directories reached through their descriptors.
#include "storage/hostdir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/hostfile.hpp"
#include "base/lib.hpp"

// Works on single entries of a directory through its open descriptor with the *at system calls, so
// the directory stays reachable even if it is renamed while open. A hostdir_t from an open,
// sub-open or duplicate call owns its descriptor and its copy of the path until hostdir_close.
// Operations that act on a named entry check it with hostdir_name_ok first, while
// hostdir_find_nocase only compares its name with what a listing returns. A listing is a DIR
// stream with a descriptor of its own, closed separately from the directory it came from.
struct hostdir_list_s {
  DIR *dir;
};

namespace {

// Takes over both the descriptor and the allocated path; hostdir_close gives them back.
hostdir_t *wrap(int fd, char *path) {
  auto *d = static_cast<hostdir_t *>(mem_alloc(sizeof(hostdir_t)));
  d->fd = fd;
  d->path = path;
  return d;
}

}  // namespace

hostdir_t *hostdir_open(const char *path) {
  if (path == nullptr) return nullptr;
  // An empty path opens the current directory but is stored as "", so entries opened below it get
  // plain relative paths.
  const int fd = open(*path ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return wrap(fd, mem_strdup(path));
}

hostdir_t *hostdir_open_sub(const hostdir_t *dir, const char *name) {
  if (dir == nullptr || !hostdir_name_ok(name)) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = openat(dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const size_t n = std::strlen(dir->path);
  // Avoids a doubled or a leading slash: "a" and "a/" with the name "b" both give "a/b", and ""
  // gives "b".
  const bool slash = n > 0 && dir->path[n - 1] == '/';
  return wrap(fd, mem_sprintf("%s%s%s", dir->path, (n == 0 || slash) ? "" : "/", name));
}

hostdir_t *hostdir_dup(const hostdir_t *dir) {
  if (dir == nullptr) return nullptr;
  // The duplicate has its own descriptor number but shares the open directory, read position
  // included, with the original.
  const int fd = fcntl(dir->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return wrap(fd, mem_strdup(dir->path));
}

void hostdir_close(hostdir_t *dir) {
  if (dir == nullptr) return;
  close(dir->fd);
  mem_free(dir->path);
  mem_free(dir);
}

int hostdir_name_ok(const char *name) {
  if (name == nullptr || *name == '\0') return 0;
  if (std::strchr(name, '/') != nullptr) return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  return 1;
}

FILE *hostdir_fopen(const hostdir_t *dir, const char *name, int kind) {
  if (dir == nullptr || !hostdir_name_ok(name)) {
    errno = ENOENT;
    return nullptr;
  }
  // O_NONBLOCK keeps the open from hanging if the name has become a pipe since it was looked at;
  // it is cleared again once the file is known to be regular.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const char *mode = "rb";
  // The low byte picks the kind and HOSTDIR_CREATE_NEW lies above it, so 0x100 added to a kind
  // does not disturb the choice. The bit matters for HOSTFILE_WRITE only.
  switch (kind & 0xff) {
    case HOSTFILE_READ: flags |= O_RDONLY; break;
    case HOSTFILE_WRITE:
      flags |= O_WRONLY | O_CREAT | ((kind & HOSTDIR_CREATE_NEW) ? O_EXCL : O_TRUNC);
      mode = "wb";
      break;
    case HOSTFILE_APPEND:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      mode = "ab";
      break;
    case HOSTFILE_APPEND_READ:
      // Without O_CREAT a missing file makes this open fail.
      flags |= O_RDWR;
      mode = "r+b";
      break;
    default: errno = EINVAL; return nullptr;
  }
  // A write that would empty something other than a regular file (a pipe or device
  // reached by name) must not happen: look first, then open without truncating, check,
  // and only then empty it.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  struct stat before;
  // A failed look is not an error yet: the entry may be missing, and openat then creates it or
  // reports why it can't.
  if (fstatat(dir->fd, name, &before, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(before.st_mode)) {
    errno = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  const int fd = openat(dir->fd, name, flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  // The name may have been replaced between the look and the open, so the opened descriptor itself
  // is checked.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // fdopen with "wb" does not truncate, so the file has to be emptied here.
  if (truncate && ftruncate(fd, 0) != 0) {
    // close may change errno, and the caller needs the reason of the failed step.
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

// The out values are written only on success; on -1 they keep what the caller had in them.
int hostdir_stat(const hostdir_t *dir, const char *name, size_t *size, int *is_dir, int *is_regular) {
  if (dir == nullptr || !hostdir_name_ok(name)) return -1;
  struct stat st;
  if (fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (size) *size = static_cast<size_t>(st.st_size);
  if (is_dir) *is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
  if (is_regular) *is_regular = S_ISREG(st.st_mode) ? 1 : 0;
  return 0;
}

int hostdir_exists(const hostdir_t *dir, const char *name) { return hostdir_stat(dir, name, nullptr, nullptr, nullptr) == 0; }

// The kernel answers for the real user and group IDs. A missing entry gives 0 as well.
int hostdir_writable(const hostdir_t *dir, const char *name) {
  if (dir == nullptr || !hostdir_name_ok(name)) return 0;
  return faccessat(dir->fd, name, W_OK, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int hostdir_rename(const hostdir_t *dir, const char *old_name, const char *new_name) {
  if (dir == nullptr || !hostdir_name_ok(old_name) || !hostdir_name_ok(new_name)) return HOSTFILE_STATUS_FAILED;
  // linkat + unlinkat would not move directories; renameat2 refuses to replace.
  if (renameat2(dir->fd, old_name, dir->fd, new_name, RENAME_NOREPLACE) == 0) return HOSTFILE_STATUS_OK;
  // An existing new name comes back as HOSTFILE_STATUS_FAILED; errno is left for callers that need
  // to tell it apart.
  return (errno == EPERM || errno == EACCES) ? HOSTFILE_STATUS_NO_PERMISSION : HOSTFILE_STATUS_FAILED;
}

int hostdir_remove(const hostdir_t *dir, const char *name) {
  if (dir == nullptr || !hostdir_name_ok(name)) return HOSTFILE_STATUS_FAILED;
  return unlinkat(dir->fd, name, 0) == 0 ? HOSTFILE_STATUS_REMOVED : HOSTFILE_STATUS_FAILED;
}

int hostdir_mkdir(const hostdir_t *dir, const char *name, int mode) {
  if (dir == nullptr || !hostdir_name_ok(name)) {
    errno = ENOENT;
    return -1;
  }
  // The process umask still takes bits away from mode.
  return mkdirat(dir->fd, name, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int hostdir_rmdir(const hostdir_t *dir, const char *name) {
  if (dir == nullptr || !hostdir_name_ok(name)) {
    errno = ENOENT;
    return -1;
  }
  return unlinkat(dir->fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

hostdir_list_t *hostdir_list_open(const hostdir_t *dir) {
  if (dir == nullptr) return nullptr;
  // Opening "." anew gives this listing its own read position; a duplicated descriptor would share
  // one with other listings of the directory.
  const int fd = openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    // Only a failed fdopendir leaves the descriptor to us; after success closedir closes it.
    close(fd);
    return nullptr;
  }
  auto *l = static_cast<hostdir_list_t *>(mem_alloc(sizeof(hostdir_list_t)));
  l->dir = d;
  return l;
}

// The returned name lies in the stream's buffer and lasts only until the next call or the close.
// Null means the end or a read error.
const char *hostdir_list_next(hostdir_list_t *list) {
  if (list == nullptr) return nullptr;
  for (;;) {
    const struct dirent *e = readdir(list->dir);
    if (e == nullptr) return nullptr;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    return e->d_name;
  }
}

void hostdir_list_close(hostdir_list_t *list) {
  if (list == nullptr) return;
  closedir(list->dir);
  mem_free(list);
}

char *hostdir_find_nocase(const hostdir_t *dir, const char *name) {
  // A null list needs no check here: hostdir_list_next returns null for it and hostdir_list_close
  // ignores it.
  hostdir_list_t *l = hostdir_list_open(dir);
  char *found = nullptr;
  while (const char *entry = hostdir_list_next(l)) {
    if (strcasecmp(entry, name) == 0) {
      // Copied before the close below, which frees the stream's buffer.
      found = mem_strdup(entry);
      break;
    }
  }
  hostdir_list_close(l);
  return found;
}
