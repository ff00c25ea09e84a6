// The log's settings: LogFileName and its option "-logfile".
#include "core/log_settings.hpp"

#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

int log_resources_register(void) {
  static const resource_string_row_t rows[] = {
      {.name = "LogFileName", .factory_value = "", .event_relevance = RESOURCE_EVENT_NONE,
       .strict_value = nullptr, .value_ptr = log_file_name_slot(), .set_func = log_set_file_name,
       .param = nullptr},
      {.name = nullptr, .factory_value = nullptr, .event_relevance = RESOURCE_EVENT_NONE,
       .strict_value = nullptr, .value_ptr = nullptr, .set_func = nullptr, .param = nullptr},
  };
  return resource_add_string_table(rows);
}

namespace {

// The name is checked here, so a place that cannot take the log ends start-up, while the
// stream itself opens only once the whole command line is read.
int logfile_option(const char *arg, void *) {
  if (log_check_file_name(arg) < 0) return -1;
  return resource_assign_string("LogFileName", arg);
}

}  // namespace

int log_options_register(void) {
  static const cmdline_option_row_t rows[] = {
      {.name = "-logfile", .kind = CMDLINE_CALL_FUNCTION, .need_arg = CMDLINE_NEED_ARG,
       .handler = logfile_option, .handler_param = nullptr, .resource_name = "LogFileName",
       .resource_value = 0, .param_name = "<name>", .description = "Specify log file name"},
      {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
       .resource_name = nullptr, .resource_value = 0, .param_name = nullptr,
       .description = nullptr},
  };
  return cmdline_options_add(rows);
}

