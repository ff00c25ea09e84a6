// Platform services of the settings registry, the configuration file and the parser.
#include "core/settings_platform.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/lib.hpp"
#include "platform/platform.hpp"

// Flushes after each call so that the text shows at once even when standard output is buffered, as
// with a pipe.
void settings_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

char *settings_default_file_name(void) { return platform_default_settings_name(); }

char *settings_default_save_file_name(void) { return platform_default_save_settings_name(); }

char *settings_backup_file_name(const char *name) { return platform_backup_file_name(name); }

// Needs count rows with non-null names; a missing description prints as an empty line.
void settings_print_cmdline_help(int count, const cmdline_option_row_t *rows) {
  std::printf("\nAvailable command-line options:\n");
  for (int i = 0; i < count; i++) {
    std::fputs(rows[i].name, stdout);
    // The parameter shows only if the option takes one and has a name for it, as in "-logfile
    // <name>".
    if (rows[i].need_arg && rows[i].param_name) std::printf(" %s", rows[i].param_name);
    std::printf("\n\t%s\n", rows[i].description ? rows[i].description : "");
  }
  std::printf("\n");
  std::fflush(stdout);
}
