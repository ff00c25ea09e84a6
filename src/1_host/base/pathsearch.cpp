// Path search and normalisation.
#include "base/pathsearch.hpp"

#include <cstring>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "host/platform.hpp"

namespace {

// Every path built here stays below this length.
constexpr size_t path_limit = hostfs_max_path - 5;

// Fixed buffer of the longest path; append never overflows (the length is checked first).
struct path_buffer_t {
  char text[hostfs_max_path];
  size_t len;
  void add(char c) { text[len++] = c; }
  void add(const char *s, size_t n) {
    std::memcpy(text + len, s, n);
    len += n;
  }
  bool ends_in_slash() const { return len > 0 && text[len - 1] == '/'; }
};

char *normalised(const char *name) {
  path_buffer_t out;
  out.len = 0;
  if (platform_path_is_relative(name)) {
    char cwd[hostfs_max_path - 128];
    if (hostfs_getcwd(cwd, sizeof cwd) != 0) return nullptr;
    out.add(cwd, std::strlen(cwd));
    if (!out.ends_in_slash()) out.add('/');
  }
  if (out.len + std::strlen(name) >= path_limit) return nullptr;

  const char *p = name;
  while (*p) {
    const bool component_start = out.ends_in_slash();
    if (*p == '/' && component_start) {
      p++;
    } else if (component_start && p[0] == '.' && p[1] == '/') {
      p += 2;
    } else if (component_start && p[0] == '.' && p[1] == '.' && p[2] == '/') {
      p += 3;
      // Drop the last component; the leading "/" always stays.
      size_t end = out.len - 1;
      while (end > 0 && out.text[end - 1] != '/') end--;
      out.len = end > 0 ? end : 1;
    } else {
      out.add(*p++);
    }
  }
  out.text[out.len] = '\0';
  return mem_strdup(out.text);
}

}  // namespace

char *path_find_file(const char *name, const char *search_path, int mode) {
  if (name == nullptr) return nullptr;
  if (std::strchr(name, '/') != nullptr) return normalised(name);
  if (search_path == nullptr) return nullptr;

  const size_t name_len = std::strlen(name);
  const char *dir = search_path;
  for (;;) {
    const char *sep = std::strchr(dir, ';');
    size_t dir_len = sep ? static_cast<size_t>(sep - dir) : std::strlen(dir);
    // An empty entry names no directory (joined, it would mean the root). The limit
    // counts the separator and the terminating NUL.
    if (dir_len > 0 && dir_len + 1 + name_len + 1 <= path_limit) {
      path_buffer_t cand;
      cand.len = 0;
      cand.add(dir, dir_len);
      if (!cand.ends_in_slash()) cand.add('/');
      cand.add(name, name_len);
      cand.text[cand.len] = '\0';
      if (hostfs_access(cand.text, mode) == 0) return mem_strdup(cand.text);
    }
    if (sep == nullptr) return nullptr;
    dir = sep + 1;
  }
}
