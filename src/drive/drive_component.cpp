// The absent form of the record; see drive_component.hpp.
#include "drive/drive_component.hpp"

#include "base/log.hpp"

namespace {

bool said = false;

// Says once, when the drive CPUs would be set up, that there are none.
void say_absent() {
  if (!said) log_message(LOG_CHANNEL_DEFAULT, "Drives: true drive emulation not available.");
  said = true;
}

void absent_alloc_units(void) {
}

void absent_cpu_init_units(void) {
  say_absent();
}

void absent_shutdown(void) {
}

}  // namespace

constexpr drive_component_t drive_component_absent = {
    .alloc_units = absent_alloc_units,
    .cpu_init_units = absent_cpu_init_units,
    .shutdown = absent_shutdown,
};

drive_component_t drive_component = drive_component_absent;
