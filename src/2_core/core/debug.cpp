// The debug component's setting.
#include "core/debug.hpp"

#include "core/resources.hpp"

namespace {

// Holds the integer behind the "DoCoreDump" resource: registration hands the table to the resource
// registry, whose setter stores any value unchanged for debug_do_core_dump to return.
int do_core_dump;

int set_do_core_dump(int value, void *) {
  do_core_dump = value;
  return 0;
}

const resource_int_row_t int_resources[] = {
    {"DoCoreDump", 0, RESOURCE_EVENT_NONE, 0, &do_core_dump, set_do_core_dump, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

}  // namespace

int debug_resources_register(void) { return resource_add_int_table(int_resources); }

int debug_do_core_dump(void) { return do_core_dump; }
