// Stand-ins for the C64 machine glue; see c64_stubs.hpp. Without a machine there are
// no settings, the initialisation succeeds and resets change nothing.
#include "c64/c64_stubs.hpp"

#include <cstdint>
#include <vector>

#include "core/cmdline.hpp"
#include "core/log.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"

namespace {

// The tune loader's switch, so the SID player mode starts without the loader.
int sidtune_option(const char *, void *) {
  sid_player_mode = 1;
  return 0;
}

const cmdline_option_row_t psid_options[] = {
    {"-sidtune", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, sidtune_option, nullptr, nullptr, 0, nullptr,
     "SID player mode"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// What the machine's initialisation loads first: without these images it fails.
struct rom_t {
  const char *setting;
  const char *name;
  int size;
};
const rom_t system_roms[] = {
    {"KernalName", "kernal", 0x2000},
    {"BasicName", "basic", 0x2000},
    {"ChargenName", "chargen", 0x1000},
};

}  // namespace

void c64_bus_set_virtual_devices(int flag) { (void)flag; }

int c64_machine_resources_register(void) { return 0; }
int c64_machine_options_register(void) { return cmdline_options_add(psid_options); }
void c64_machine_resources_release(void) {}
void c64_chips_setup(void) {}
int c64_machine_init(void) {
  log_open("C64");
  for (const rom_t &r : system_roms) {
    const char *name = r.name;
    const char *set = nullptr;
    if (resource_read_string(r.setting, &set) == 0 && set != nullptr) name = set;
    std::vector<uint8_t> image(static_cast<size_t>(r.size));
    if (systemfile_load_rom(name, image.data(), r.size, r.size) < 0) return -1;
  }
  return 0;
}
void c64_machine_reset(void) {}
void c64_machine_shutdown(void) {}
void c64_vicii_powerup(void) {}

void c64_video_render_init(void) {}
