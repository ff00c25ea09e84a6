// The SID player mode's option; see psid.hpp.
#include "c64/psid.hpp"

#include "core/cmdline.hpp"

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

}  // namespace

int psid_options_register(void) { return cmdline_options_add(psid_options); }

