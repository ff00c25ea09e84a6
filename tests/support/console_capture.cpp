// Kept apart from the other helpers: linking this object (pulled in by a call of
// console_lines) puts a recording console logger in place of the program's weak one.
#include "support/settings_support.hpp"

namespace okra_test {

std::vector<std::string> &console_lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace okra_test

int platform_log_to_console(const char *prefix, const char *line) {
  okra_test::console_lines().push_back(std::string(prefix) + line);
  return 0;
}
