// Platform services of the settings registry, the configuration file and the parser.
#include "core/settings_platform.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/lib.hpp"

void settings_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

char *settings_default_file_name(void) { return mem_strdup("okrarc"); }

char *settings_default_save_file_name(void) { return settings_default_file_name(); }

char *settings_backup_file_name(const char *name) {
  // The extension is the part after the last dot of the last path component; a
  // leading dot (a hidden file) is part of the base name.
  const char *base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  const char *dot = std::strrchr(base, '.');
  size_t keep = (dot && dot != base) ? static_cast<size_t>(dot - name) : std::strlen(name);
  char *out = static_cast<char *>(mem_alloc(keep + 5));
  std::memcpy(out, name, keep);
  std::memcpy(out + keep, ".BAK", 5);
  return out;
}

void settings_print_cmdline_help(int count, const cmdline_option_row_t *rows) {
  std::printf("\nAvailable command-line options:\n");
  for (int i = 0; i < count; i++) {
    std::fputs(rows[i].name, stdout);
    if (rows[i].need_arg && rows[i].param_name) std::printf(" %s", rows[i].param_name);
    std::printf("\n\t%s\n", rows[i].description ? rows[i].description : "");
  }
  std::printf("\n");
  std::fflush(stdout);
}
