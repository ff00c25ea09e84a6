// Feeds arbitrary text to the string and path helpers that see outside input (option
// and configuration words, palette lines, path names) and checks their invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/pathsearch.hpp"
#include "base/util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *t = text.c_str();

  for (int base : {2, 10, 16, 36}) {
    long v = 0;
    char *end = nullptr;
    if (parse_long_base(t, &end, base, &v) == 0 && (end < t || end > t + std::strlen(t))) std::abort();
  }

  // Names with a directory are normalised without touching the disk.
  char *p = path_find_file(t, nullptr, 0);
  if (p != nullptr) {
    size_t n = std::strlen(p);
    if (n >= hostfs_max_path - 5 || p[0] != '/' || std::strstr(p, "//") || std::strstr(p, "/./") ||
        std::strstr(p, "/../"))
      std::abort();
    mem_free(p);
  }
  // A search path made of the text: every candidate stays within the limit.
  char *q = path_find_file("okra-fuzz-no-such-file", t, 0);
  mem_free(q);

  char *s = substitute_string(t, "$$", "<x>");
  mem_free(s);
  char *e = with_extension(t, "d64");
  mem_free(e);
  char *dir = nullptr, *file = nullptr;
  split_path(t, &dir, &file);
  mem_free(dir);
  mem_free(file);
  std::string copy = text;
  trim_spaces(copy.data());
  return 0;
}
