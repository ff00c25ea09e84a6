// The debug component's setting and the kept raster timing.
#include "core/debug.hpp"

#include "core/resources.hpp"

namespace {

int do_core_dump;
unsigned int timing_cycles_per_line;
unsigned int timing_lines_per_frame;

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

void debug_set_machine_timing(unsigned int cycles_per_line, unsigned int lines_per_frame) {
  timing_cycles_per_line = cycles_per_line;
  timing_lines_per_frame = lines_per_frame;
}
