// Platform services of the settings registry, the configuration file and the parser.
#include "core/settings_platform.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "host/console.hpp"
#include "host/platform.hpp"

void settings_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  platform_printf("%s", text);
  mem_free(text);
}

char *settings_default_file_name(void) { return platform_default_settings_name(); }

char *settings_default_save_file_name(void) { return platform_default_save_settings_name(); }

char *settings_backup_file_name(const char *name) { return platform_backup_file_name(name); }

// The platform's help layout: a heading line, then per option its name, the argument
// name when it takes one, and the description on an indented line; an empty line ends it.
void settings_print_cmdline_help(int count, const cmdline_option_row_t *rows) {
  platform_printf("\nAvailable command-line options:\n");
  for (int i = 0; i < count; i++) {
    platform_printf("%s", rows[i].name);
    if (rows[i].need_arg && rows[i].param_name) platform_printf(" %s", rows[i].param_name);
    platform_printf("\n\t%s\n", rows[i].description ? rows[i].description : "");
  }
  platform_printf("\n");
  std::fflush(stdout);
}
