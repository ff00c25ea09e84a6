#include "support/settings_support.hpp"

#include "base/lib.hpp"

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

}  // namespace okra_test
