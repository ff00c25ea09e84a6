/*
 * Holds setters that write through the parameter pointer, and helpers that bring up the settings
 * registry and then the log. settings_begin must run first, since settings_finish_with_log assigns
 * what it registered.
 */
#include "support/settings_support.hpp"

#include <cstdio>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"

namespace okra_test {

int store_int(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}

int store_digit(int value, void *param) {
  if (value < 0 || value > 9) return -1;
  *static_cast<int *>(param) = value;
  return 0;
}

int store_string(const char *value, void *param) {
  char **slot = static_cast<char **>(param);
  mem_free(*slot);
  *slot = value ? mem_strdup(value) : nullptr;
  return 0;
}

int settings_begin(bool with_options) {
  if (resource_registry_create("C64") < 0) return -1;
  if (with_options && cmdline_options_create() < 0) return -1;
  return log_resources_register();
}

std::string log_file() { return scratch_path("okra.log"); }

int settings_finish_with_log() {
  if (resource_assign_factory_all() < 0) return -1;
  // Must follow the factory pass, which would otherwise put the log file name back to its default.
  if (resource_assign_string("LogFileName", log_file().c_str()) < 0) return -1;
  return log_init();
}

std::string log_text() {
  // A null argument flushes every open output stream, so buffered log lines reach the file before
  // it is read.
  std::fflush(nullptr);
  return read_file(log_file());
}

}  // namespace okra_test
