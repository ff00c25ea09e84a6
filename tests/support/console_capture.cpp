// The lines that reach the console logger: the first use of console_lines puts the
// recorder in place (the suites take the list at start-up, before anything is logged).
#include "support/settings_support.hpp"

#include "host/console.hpp"

namespace okra_test {

namespace {

std::vector<std::string> &recorded() {
  static std::vector<std::string> lines;
  return lines;
}

int record_line(const char *prefix, const char *line) {
  recorded().push_back(std::string(prefix) + line);
  return 0;
}

}  // namespace

std::vector<std::string> &console_lines() {
  static const bool installed = (platform_set_console_logger(record_line), true);
  (void)installed;
  return recorded();
}

}  // namespace okra_test
