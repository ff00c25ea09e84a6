// The log's settings: LogFileName and its option "-logfile".
#include "core/log_settings.hpp"

#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

// Ties the resource to its storage, through log_file_name_slot, and to log_set_file_name as its
// setter. The result of the table registration is passed on unchanged.
int log_resources_register(void) {
  // The slot address comes from a function call, so the table is filled on the first call and
  // keeps that address afterwards.
  static const resource_string_row_t rows[] = {
      {.name = "LogFileName", .factory_value = "", .event_relevance = RESOURCE_EVENT_NONE,
       .strict_value = nullptr, .value_ptr = log_file_name_slot(), .set_func = log_set_file_name,
       .param = nullptr},
      {.name = nullptr, .factory_value = nullptr, .event_relevance = RESOURCE_EVENT_NONE,
       .strict_value = nullptr, .value_ptr = nullptr, .set_func = nullptr, .param = nullptr},
  };
  return resource_add_string_table(rows);
}

// The option has no handler of its own; it names the resource instead, so the spelling must match
// the row registered above.
int log_options_register(void) {
  // No count is passed along, so the row with a null name marks the end.
  static const cmdline_option_row_t rows[] = {
      {.name = "-logfile", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG,
       .handler = nullptr, .handler_param = nullptr, .resource_name = "LogFileName",
       .resource_value = 0, .param_name = "<name>", .description = "Specify log file name"},
      {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
       .resource_name = nullptr, .resource_value = 0, .param_name = nullptr,
       .description = nullptr},
  };
  return cmdline_options_add(rows);
}

