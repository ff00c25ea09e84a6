/*
 * Hands out integer log channels and prints messages to standard output behind a channel and level
 * prefix. A channel is an index into two parallel vectors, names and in-use flags, which must
 * change size together. The variadic entry points each fix a level and pass their arguments to
 * log_write, which checks the handle, builds the prefix and formats the text.
 */
#include "core/log.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/lib.hpp"

// Provisional: lines go to standard output; the settings-driven stream comes later.

namespace {
std::vector<std::string> g_names;
std::vector<bool> g_used;
const char *const level_text[] = {"", "Warning - ", "Error - "};
}  // namespace

int log_resources_register(void) { return 0; }
int log_options_register(void) { return 0; }
void log_resources_release(void) {}
int log_init(void) { return 0; }

log_channel_t log_open(const char *name) {
  // The lowest closed slot is reused first: with 0 and 2 open and 1 closed, the next open returns
  // 1. A handle must therefore be forgotten once closed.
  for (size_t i = 0; i < g_used.size(); i++) {
    if (!g_used[i]) {
      g_used[i] = true;
      g_names[i] = name;
      return static_cast<log_channel_t>(i);
    }
  }
  g_names.emplace_back(name);
  g_used.push_back(true);
  return static_cast<log_channel_t>(g_names.size() - 1);
}

int log_close(log_channel_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= g_used.size() || !g_used[handle]) return -1;
  // The slot is only marked free, since erasing it would shift the index of later channels.
  g_used[handle] = false;
  g_names[handle].clear();
  return 0;
}

void log_close_all(void) {
  g_names.clear();
  g_used.clear();
}

int log_write(log_channel_t handle, unsigned int level, const char *fmt, va_list args) {
  if (handle == LOG_CHANNEL_NONE) return -1;
  std::string prefix;
  // LOG_CHANNEL_DEFAULT is negative, so it skips the lookup and prints without a prefix.
  if (handle >= 0) {
    if (static_cast<size_t>(handle) >= g_used.size() || !g_used[handle]) return -1;
    // Channel "ZFile" at level 1 gives "ZFile: Warning - "; levels above 2 read as plain messages,
    // and a nameless channel shows no level either.
    if (!g_names[handle].empty()) prefix = g_names[handle] + ": " + level_text[level > 2 ? 0 : level];
  }
  char *msg = mem_vsprintf(fmt, args);
  std::printf("%s%s\n", prefix.c_str(), msg);
  mem_free(msg);
  return 0;
}

#define OKRA_LOG_BODY(handle, level)            \
  va_list ap;                                   \
  va_start(ap, fmt);                            \
  int rc = log_write(handle, level, fmt, ap);   \
  va_end(ap);                                   \
  return rc

int log_message(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_MESSAGE); }
int log_warning(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_WARNING); }
int log_error(log_channel_t handle, const char *fmt, ...) { OKRA_LOG_BODY(handle, LOG_LEVEL_ERROR); }
int log_debug(const char *fmt, ...) { OKRA_LOG_BODY(LOG_CHANNEL_DEFAULT, LOG_LEVEL_MESSAGE); }
