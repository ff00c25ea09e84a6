// The Digimax; see digimax.hpp.
#include "c64/expansions/digimax.hpp"

#include "base/log.hpp"
#include "c64/ioarea.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Carries four sample values from the computer to the sound output. Stores to the I/O registers
// and to the userport both end in digimax_store, which keeps the byte for reading back and sends
// it to the sound core as register 32 to 35. The sound side sets the channels, and
// digimax_sound_mix adds them to a buffer of finished samples. The two sides keep separate arrays,
// because a stored byte is known to the computer before it is heard.
constexpr int kExactSid = 1;  // `SidEngine` of the cycle-based engine

struct digimax_state_t {
  int enabled;  // `DIGIMAX`
  int base;     // `DIGIMAXbase`
  uint8_t regs[4];
  uint8_t channels[4];
  uint8_t port_a, port_a_dir, port_b_dir;
};
digimax_state_t dm = {.enabled = 0, .base = 0xde00, .regs = {}, .channels = {0x80, 0x80, 0x80, 0x80},
                      .port_a = 0, .port_a_dir = 0, .port_b_dir = 0};

bool said = false;
int no_read(uint16_t, int) {
  log_component_absent(&said, "Digimax sound");
  return -1;
}
void no_store(uint16_t, uint8_t, int) { log_component_absent(&said, "Digimax sound"); }

void sync_io() {
  // With base $DD00 the device answers only through the userport, so it must not claim a place in
  // the I/O area.
  ioarea_devices.digimax_enabled = dm.enabled && dm.base != 0xdd00 ? 1 : 0;
  ioarea_devices.digimax_base = static_cast<unsigned int>(dm.base);
}

bool exact_engine() {
  int engine = 0;
  // If the setting cannot be read, the engine counts as not exact and the Digimax may be switched
  // on.
  return resource_read_int("SidEngine", &engine) == 0 && engine == kExactSid;
}

int set_enabled(int value, void *) {
  // Checked only when switching on; if the engine changes later, digimax_sound_mix adds nothing.
  if (value && exact_engine()) {
    expansion_port_hooks.report_error("Digimax cannot be used with ExactSID\nPlease switch SID Engine to FastSID");
    return -1;
  }
  dm.enabled = value ? 1 : 0;
  sync_io();
  return 0;
}

int set_base(int value, void *) {
  // The base must be a multiple of 32: $DE20 passes and $DE10 fails. The upper limit keeps the
  // last block within $DFFF.
  const bool io = value >= 0xde00 && value <= 0xdfe0 && (value & 0x1f) == 0;
  if (value != 0xdd00 && !io) return -1;
  dm.base = value;
  sync_io();
  return 0;
}

const resource_int_row_t int_resources[] = {
    {"DIGIMAX", 0, RESOURCE_EVENT_STRICT, 0, &dm.enabled, set_enabled, nullptr},
    {"DIGIMAXbase", 0xde00, RESOURCE_EVENT_NONE, 0, &dm.base, set_base, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t options[] = {
    {"-digimax", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DIGIMAX", resource_value_from_int(1), nullptr,
     "Enable the digimax cartridge"},
    {"+digimax", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DIGIMAX", resource_value_from_int(0), nullptr,
     "Disable the digimax cartridge"},
    {"-digimaxbase", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DIGIMAXbase", 0,
     "<base address>", "Base address of the digimax cartridge"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

constexpr digimax_sound_access_t digimax_sound_access_absent = {.read = no_read, .store = no_store};
digimax_sound_access_t digimax_sound_access = digimax_sound_access_absent;

int digimax_resources_register(void) {
  sync_io();
  return resource_add_int_table(int_resources);
}

int digimax_options_register(void) { return cmdline_options_add(options); }

uint8_t digimax_read(uint16_t reg) {
  io_bus_driver = IO_SOURCE_DIGIMAX;
  const int v = digimax_sound_access.read(static_cast<uint16_t>(32 + (reg & 3)), 0);
  // A negative answer means that there is no sound to ask, and the program then reads $FF.
  return v < 0 ? 0xff : static_cast<uint8_t>(v);
}

void digimax_store(uint16_t reg, uint8_t value) {
  dm.regs[reg & 3] = value;
  digimax_sound_access.store(static_cast<uint16_t>(32 + (reg & 3)), value, 0);
}

void digimax_userport_store(uint16_t addr, uint8_t value) {
  switch (addr & 0x1f) {
    // The port and direction registers are followed even while the Digimax is off, so the channel
    // choice is right as soon as it is switched on.
    case 0: dm.port_a = value; break;
    case 2: dm.port_a_dir = value; break;
    case 3: dm.port_b_dir = value; break;
    case 1: {
      if (!dm.enabled || dm.base != 0xdd00) break;
      static constexpr uint8_t kChannel[4] = {2, 3, 0, 1};
      // Only bits set as outputs count. Port A $04 with direction $0C gives select 1, which the
      // table turns into channel 3; port B is masked by its direction in the same way.
      const int select = ((dm.port_a & dm.port_a_dir) >> 2) & 3;
      digimax_store(kChannel[select], value & dm.port_b_dir);
      break;
    }
    default: break;
  }
}

// The channels rest at their middle value: silence until the program sends samples.
void digimax_sound_init(void) {
  for (uint8_t &c : dm.channels) c = 0x80;
}

uint8_t digimax_sound_read(uint16_t reg) { return dm.regs[reg & 3]; }
void digimax_sound_store(uint16_t reg, uint8_t value) { dm.channels[reg & 3] = value; }

void digimax_sound_reset(void) {
  // Registers read back as 0 after a reset, while the channels go to $80, because a channel at 0
  // would be a full negative swing.
  for (uint8_t &r : dm.regs) r = 0;
  digimax_sound_init();
}

void digimax_sound_mix(int16_t *buffer, int n, int interleave, int engine_exact) {
  if (engine_exact || !dm.enabled) return;
  // Each channel swings around its middle value, so a silent DAC ($80) adds nothing; the
  // sum is clipped instead of wrapping into the opposite sign.
  int offset = 0;
  // The factor 64 lets four channels together just fit 16 bits: 4 * 127 * 64 = 32512 and 4 * -128
  // * 64 = -32768. Only the sum with the SID's sample can overflow.
  for (uint8_t c : dm.channels) offset += (c - 0x80) * 64;
  if (offset == 0) return;
  for (int i = 0; i < n; i++) {
    int v = buffer[i * interleave] + offset;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    buffer[i * interleave] = static_cast<int16_t>(v);
  }
}
