// RAM power-up pattern.
#include "core/ram.hpp"

#include <algorithm>
#include <cstdio>

#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

int start_value = 0;      // RAMInitStartValue: the byte written first
int value_invert = 64;    // RAMInitValueInvert: block length of one value (<= 0 never)
int pattern_invert = 0;   // RAMInitPatternInvert: block length of one pattern (<= 0 never)

int set_start_value(int val, void *param) {
  (void)param;
  start_value = std::clamp(val, 0, 255);
  return 0;
}

int set_value_invert(int val, void *param) {
  (void)param;
  value_invert = val;
  return 0;
}

int set_pattern_invert(int val, void *param) {
  (void)param;
  pattern_invert = val;
  return 0;
}

// The byte at position i: the start value, inverted once per completed block of each
// length. Same as running the fill up to i, without the walk.
uint8_t pattern_byte(unsigned long long i) {
  unsigned long long flips = 0;
  if (value_invert > 0) flips += i / static_cast<unsigned long long>(value_invert);
  if (pattern_invert > 0) flips += i / static_cast<unsigned long long>(pattern_invert);
  return static_cast<uint8_t>((flips & 1) ? ~start_value : start_value);
}

char preview[512];

}  // namespace

int ram_resources_register(void) {
  static const resource_int_row_t rows[] = {
      {.name = "RAMInitStartValue", .factory_value = 0, .event_relevance = RESOURCE_EVENT_SHARED,
       .strict_value = 0, .value_ptr = &start_value, .set_func = set_start_value, .param = nullptr},
      {.name = "RAMInitValueInvert", .factory_value = 64, .event_relevance = RESOURCE_EVENT_SHARED,
       .strict_value = 0, .value_ptr = &value_invert, .set_func = set_value_invert, .param = nullptr},
      {.name = "RAMInitPatternInvert", .factory_value = 0, .event_relevance = RESOURCE_EVENT_SHARED,
       .strict_value = 0, .value_ptr = &pattern_invert, .set_func = set_pattern_invert,
       .param = nullptr},
      {.name = nullptr, .factory_value = 0, .event_relevance = RESOURCE_EVENT_NONE,
       .strict_value = 0, .value_ptr = nullptr, .set_func = nullptr, .param = nullptr},
  };
  return resource_add_int_table(rows);
}

int ram_options_register(void) {
  static const cmdline_option_row_t rows[] = {
      {.name = "-raminitstartvalue", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG,
       .handler = nullptr, .handler_param = nullptr, .resource_name = "RAMInitStartValue",
       .resource_value = 0, .param_name = "<value>",
       .description = "Set the value for the very first RAM address after powerup"},
      {.name = "-raminitvalueinvert", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG,
       .handler = nullptr, .handler_param = nullptr, .resource_name = "RAMInitValueInvert",
       .resource_value = 0, .param_name = "<num of bytes>",
       .description = "Length of memory block initialized with the same value"},
      {.name = "-raminitpatterninvert", .kind = CMDLINE_SET_RESOURCE,
       .need_arg = CMDLINE_NEED_ARG, .handler = nullptr, .handler_param = nullptr,
       .resource_name = "RAMInitPatternInvert", .resource_value = 0,
       .param_name = "<num of bytes>",
       .description = "Length of memory block initialized with the same pattern"},
      {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
       .resource_name = nullptr, .resource_value = 0, .param_name = nullptr,
       .description = nullptr},
  };
  return cmdline_options_add(rows);
}

void ram_fill_powerup_pattern(uint8_t *memory, size_t size) {
  uint8_t v = static_cast<uint8_t>(start_value);
  // Countdowns to the next block end replace a division per byte.
  long long vleft = value_invert, pleft = pattern_invert;
  for (size_t i = 0; i < size; i++) {
    memory[i] = v;
    if (value_invert > 0 && --vleft == 0) {
      v = static_cast<uint8_t>(~v);
      vleft = value_invert;
    }
    if (pattern_invert > 0 && --pleft == 0) {
      v = static_cast<uint8_t>(~v);
      pleft = pattern_invert;
    }
  }
}

const char *ram_pattern_preview_text(void) {
  // Rows of 8 bytes run while the offset is below twice either block length; only the
  // rows at 0, at each length and at their sum are shown. Only those can be printed,
  // so they are visited directly: a huge block length costs nothing.
  const long long limit = 2LL * std::max({value_invert, pattern_invert, 0});
  long long shown[4] = {0, value_invert, pattern_invert, static_cast<long long>(value_invert) + pattern_invert};
  std::sort(shown, shown + 4);

  size_t len = 0;
  preview[0] = '\0';
  long long last = -1;  // offset of the last row printed
  for (long long off : shown) {
    if (off < 0 || off >= limit || off % 8 != 0 || off == last) continue;
    if (off > last + 8 && last >= 0) len += std::snprintf(preview + len, sizeof preview - len, "...\n");
    len += std::snprintf(preview + len, sizeof preview - len, "%04llx ", off);
    for (int k = 0; k < 8; k++) {
      len += std::snprintf(preview + len, sizeof preview - len, " %02x",
                           pattern_byte(static_cast<unsigned long long>(off + k)));
    }
    len += std::snprintf(preview + len, sizeof preview - len, "\n");
    last = off;
  }
  // After the last row shown: the rest of the rows, or the end of the text.
  if (last >= 0) std::snprintf(preview + len, sizeof preview - len, "...\n");
  return preview;
}
