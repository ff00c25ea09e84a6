// The serial bus protocol spoken on the emulated lines by file-level devices; see
// iecdevice.hpp.
#include "storage/iecdevice.hpp"

#include <cstring>
#include <initializer_list>

#include "base/lib.hpp"
#include "c64/machine_hooks.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "storage/fsdrive.hpp"

namespace {

// Plays the device side of the serial bus for up to 16 units, each with its own small state
// machine. iecdevice_run_all gives each enabled unit one pass: run_unit reads the lines, handles a
// change of ATN, then makes at most one step as receiver or as sender. Bytes and commands go to
// the fsdrive functions, whose status comes back through last_status and is kept per channel. A
// unit can be enabled only after iecdevice_init has set ready, and timers are main clock values,
// so they must move along when that clock is set back.
constexpr unsigned int DEVICES = 16;

// Lines as the device drives them (bit 6 CLK, bit 7 DATA, 1 = released).
constexpr uint8_t RELEASE = 0xc0;
// Only the named line is pulled: 0x40 leaves the CLK bit set and clears DATA, 0x80 does the
// reverse.
constexpr uint8_t DATA_LOW = 0x40;
constexpr uint8_t CLK_LOW = 0x80;
constexpr uint8_t BOTH_LOW = 0x00;

// Bits of iec_device_t::flags. UNDER_ATN also remembers the last ATN level seen, which is how
// run_unit finds the edges. The other two hold the role won by LISTEN or TALK and outlast further
// ATN phases until a command ends them.
constexpr uint8_t UNDER_ATN = 0x80;
constexpr uint8_t LISTENER = 0x40;
constexpr uint8_t TALKER = 0x20;

// One unit's protocol state. The numbers in state mean different things to receiver_step and
// sender_step, so a change of role has to set state too. A primary of 0 means that no command byte
// has arrived yet in this ATN phase. prev_secondary keeps the channel from before the phase,
// because UNLISTEN arrives after secondary has been cleared.
struct iec_device_t {
  bool enabled;
  uint8_t data;
  int state;
  uint8_t flags;
  uint8_t primary;
  uint8_t secondary;
  uint8_t prev_secondary;
  uint8_t status[16];  // per channel: the last bus status
  cpu_clock_t timer;
};

iec_device_t devices[DEVICES];
bool ready;
// The resource values, by unit number. They outlive iecdevice_init, which enables units from them.
int settings[DEVICES];

// The protocol's delays, in main cycles.
cpu_clock_t us60 = 59, us80 = 79, us100 = 99, us200 = 197, us1000 = 985;

// The dispatch hands its status through a callback.
int last_status;
// Callers that store the result zero last_status before the dispatch, so a call that reports
// nothing counts as success.
void keep_status(int status) { last_status = status; }

void set_lines(unsigned int unit, uint8_t lines) { iec_bus_set_device_lines(unit, lines); }

void clear_statuses(iec_device_t &d) { std::memset(d.status, 0, 15); }

// A timer of 0 has always been reached.
bool reached(const iec_device_t &d, cpu_clock_t clock) { return clock >= d.timer; }

// Carries out the command collected under ATN. For unit 8 the bytes 0x28 0xf2 open channel 2, 0x28
// 0x62 make it a listener on that channel, 0x48 0x62 a talker, and 0x28 0xe2 close the channel.
void atn_released(unsigned int unit, iec_device_t &d) {
  d.flags &= static_cast<uint8_t>(~UNDER_ATN);
  const uint8_t listen = static_cast<uint8_t>(0x20 + unit);
  const uint8_t talk = static_cast<uint8_t>(0x40 + unit);
  if (d.primary == listen || d.primary == talk) {
    const uint8_t sec = d.secondary;
    const unsigned int channel = sec & 0x0f;
    // Below 0x60 there is no secondary address to dispatch, and the channel's earlier status
    // decides whether the unit may listen.
    if (sec >= 0x60) {
      last_status = 0;
      d.status[channel] = 0;
      switch (sec & 0xf0) {
        case 0x60:
          if (d.primary == listen)
            fsdrive_listen_secondary(unit, sec, keep_status);
          else
            fsdrive_talk_secondary(unit, sec, keep_status);
          break;
        case 0xe0:
          fsdrive_close_channel(unit, sec, keep_status);
          break;
        case 0xf0:
          fsdrive_open_channel(unit, sec);
          break;
        default:
          break;
      }
      d.status[channel] = static_cast<uint8_t>(last_status);
    }
    if (d.primary == listen) {
      d.flags &= static_cast<uint8_t>(~TALKER);
      // A channel with an error status does not gain the listener role; without any role the lines
      // are released at the end, and the computer finds nobody holding DATA.
      if (d.status[channel] == 0) {
        d.state = 1;
        d.flags |= LISTENER;
      }
      set_lines(unit, DATA_LOW);
    } else {
      // DATA stays low from the last acknowledge until sender_step sees CLK released and takes CLK
      // over.
      d.state = 0;
      d.flags &= static_cast<uint8_t>(~LISTENER);
      d.flags |= TALKER;
    }
  } else if (d.primary == 0x3f && (d.flags & LISTENER)) {
    d.flags &= static_cast<uint8_t>(~LISTENER);
    last_status = 0;
    // run_unit cleared secondary when ATN went low, so the channel that was listening is in
    // prev_secondary.
    fsdrive_unlisten(unit, d.prev_secondary, keep_status);
    d.status[d.prev_secondary & 0x0f] = static_cast<uint8_t>(last_status);
  } else if (d.primary == 0x5f && (d.flags & TALKER)) {
    fsdrive_untalk(unit, d.secondary, keep_status);
    d.flags &= static_cast<uint8_t>(~TALKER);
  }
  if (!(d.flags & (LISTENER | TALKER))) set_lines(unit, RELEASE);
}

// Runs once CLK goes low after the eighth bit. Under ATN the first byte becomes primary and later
// ones overwrite secondary; otherwise the byte is data for the open channel. DATA pulled low is
// the acknowledge, and state 22 stays silent until an ATN change starts something new.
void byte_received(unsigned int unit, iec_device_t &d) {
  if (d.flags & UNDER_ATN) {
    if (d.primary == 0)
      d.primary = d.data;
    else
      d.secondary = d.data;
    // Only commands for every device (UNLISTEN, UNTALK) and this unit's are acknowledged.
    if ((d.primary & 0x10) || (d.primary & 0x0f) == unit) {
      set_lines(unit, DATA_LOW);
      d.state = 2;
    } else {
      d.state = 22;
    }
    return;
  }
  last_status = 0;
  fsdrive_send_byte(unit, d.secondary, d.data, keep_status);
  d.status[d.secondary & 0x0f] = static_cast<uint8_t>(last_status);
  // A refused byte gets no acknowledge: DATA stays released and the computer sees a timeout.
  if (last_status != 0) {
    d.state = 22;
  } else {
    set_lines(unit, DATA_LOW);
    d.state = 2;
  }
}

// States 0 to 2 wait for the talker to pull and then release CLK, 3 offers readiness by releasing
// DATA, 4 and 5 handle the end-of-data signal, 6 to 20 take the bits and 21 finishes the byte. At
// most one transition is made per call, so each level of CLK must be seen by some call.
void receiver_step(unsigned int unit, iec_device_t &d, cpu_clock_t clock, bool clk_low, bool data_high) {
  switch (d.state) {
    case 0:
      if (reached(d, clock)) d.state = 1;
      break;
    case 1:
      if (clk_low) d.state = 2;
      break;
    case 2:
      if (!clk_low) {
        set_lines(unit, RELEASE);
        // If CLK is still released when this delay ends, the talker is announcing its last byte.
        d.timer = clock + us200;
        d.state = 3;
      }
      break;
    case 3:
      if (clk_low) {
        d.state = 6;
      } else if (!(d.flags & UNDER_ATN) && reached(d, clock)) {
        // The talker kept CLK released: end of data, acknowledged with a DATA pulse.
        set_lines(unit, DATA_LOW);
        d.timer = clock + us60;
        d.state = 4;
      }
      break;
    case 4:
      if (reached(d, clock)) {
        set_lines(unit, RELEASE);
        d.state = 5;
      }
      break;
    case 5:
      if (clk_low) d.state = 6;
      break;
    case 22:
      break;
    case 21:
      if (clk_low) byte_received(unit, d);
      break;
    default:
      if (d.state >= 6 && d.state <= 20) {
        // Even states sample a bit while CLK is high, odd ones wait for CLK low. Bits come lowest
        // first: state 6 is bit 0, state 10 is bit 2 (mask 0x04) and state 20 is bit 7.
        if ((d.state & 1) == 0) {
          if (!clk_low) {
            const int bit = (d.state - 6) / 2;
            d.data = static_cast<uint8_t>((d.data & ~(1u << bit)) | (data_high ? 1u << bit : 0));
            d.state++;
          }
        } else if (clk_low) {
          d.state++;
        }
      }
      break;
  }
}

// DATA high means that the listener is ready, and only then is the next byte fetched. Status 0
// sends it at once, 0x40 marks it as the last one and waits first for the listener's DATA pulse in
// states 4 and 5, and anything else ends the talker role without sending.
void sender_wait_listener(unsigned int unit, iec_device_t &d, cpu_clock_t clock, bool data_high) {
  if (!data_high) return;
  last_status = 0;
  const uint8_t sec = d.secondary;
  d.data = fsdrive_receive_byte(unit, sec, keep_status);
  d.status[sec & 0x0f] = static_cast<uint8_t>(last_status);
  if (last_status == 0) {
    d.timer = clock;
    d.state = 6;
  } else if (last_status == 0x40) {
    d.state = 4;
  } else {
    d.flags &= static_cast<uint8_t>(~TALKER);
  }
}

// States 0 to 3 take over CLK and wait for the listener, 4 and 5 see its end-of-data pulse, 6 to
// 21 send the bits, and 22 to 25 wait for the acknowledge.
void sender_step(unsigned int unit, iec_device_t &d, cpu_clock_t clock, bool clk_low, bool data_high) {
  switch (d.state) {
    case 0:
      if (!clk_low) {
        set_lines(unit, CLK_LOW);
        d.timer = clock + us80;
        d.state = 1;
      }
      break;
    case 1:
      if (reached(d, clock)) {
        set_lines(unit, RELEASE);
        d.state = 3;
      } else {
        sender_wait_listener(unit, d, clock, data_high);
      }
      break;
    case 2:
      break;
    case 3:
      sender_wait_listener(unit, d, clock, data_high);
      break;
    case 4:
      if (!data_high) d.state = 5;
      break;
    case 5:
      if (data_high) {
        d.timer = clock;
        d.state = 6;
      }
      break;
    case 22:
      // The last bit has had its full time; CLK goes low, and the listener has us1000 to pull
      // DATA.
      if (reached(d, clock)) {
        set_lines(unit, CLK_LOW);
        d.timer = clock + us1000;
        d.state = 23;
      }
      break;
    case 23: {
      const unsigned int channel = d.secondary & 0x0f;
      if (!data_high) {
        // The byte just acknowledged was the last one, so the unit stops talking and lets go of
        // the bus.
        if (d.status[channel] == 0x40) {
          d.status[channel] = 0;
          d.flags &= static_cast<uint8_t>(~TALKER);
          set_lines(unit, RELEASE);
        } else {
          d.timer = clock;
          d.state = 1;
        }
      } else if (reached(d, clock)) {
        // No acknowledge: let go, then offer the same byte's handshake again.
        set_lines(unit, RELEASE);
        d.timer = clock + us100;
        d.state = 24;
      }
      break;
    }
    case 24:
      if (reached(d, clock)) {
        set_lines(unit, CLK_LOW);
        d.state = 25;
      }
      break;
    case 25:
      if (!data_high) {
        d.timer = clock;
        d.state = 1;
      }
      break;
    default:
      if (d.state >= 6 && d.state <= 21 && reached(d, clock)) {
        // Each bit takes two states of us60 each: an even one sets DATA with CLK low, the odd one
        // releases CLK so that the listener can read it. Lowest bit first, so state 6 sends bit 0
        // and state 20 bit 7.
        if ((d.state & 1) == 0) {
          const int bit = (d.data >> ((d.state - 6) / 2)) & 1;
          set_lines(unit, bit ? CLK_LOW : BOTH_LOW);
        } else {
          // Only CLK is to change here; DATA is driven again at the level the bus shows, which
          // keeps the bit in place.
          set_lines(unit, data_high ? RELEASE : DATA_LOW);
        }
        d.timer = clock + us60;
        d.state++;
      }
      break;
  }
}

// In the port byte a set bit is a released line: 0x05 means ATN low with CLK and DATA high. The
// levels are read once, before this pass changes any line.
void run_unit(unsigned int unit, cpu_clock_t clock) {
  iec_device_t &d = devices[unit];
  const uint8_t bus = iec_bus_read_drive_port();
  const bool atn_low = !(bus & 0x80);
  const bool clk_low = !(bus & 0x04);
  const bool data_high = (bus & 0x01) != 0;
  if (!(d.flags & UNDER_ATN) && atn_low) {
    d.state = 0;
    d.flags |= UNDER_ATN;
    d.primary = 0;
    d.prev_secondary = d.secondary;
    d.secondary = 0;
    // receiver_step leaves state 0 only after this delay, so CLK is not judged right after the
    // edge.
    d.timer = clock + us100;
    // DATA low: the device is present.
    set_lines(unit, DATA_LOW);
  } else if ((d.flags & UNDER_ATN) && !atn_low) {
    atn_released(unit, d);
  }
  // Under ATN the computer sends, so even a talker has to receive; its own sending goes on only
  // when ATN is released.
  if (d.flags & (UNDER_ATN | LISTENER))
    receiver_step(unit, d, clock, clk_low, data_high);
  else if (d.flags & TALKER)
    sender_step(unit, d, clock, clk_low, data_high);
}

bool unit_allowed(unsigned int unit) { return unit == 4 || unit == 5 || (unit >= 8 && unit <= 11); }

// param carries the unit number itself, not an address. Before iecdevice_init the enable call does
// nothing, but the value kept in settings is applied there.
int set_device(int value, void *param) {
  const unsigned int unit = static_cast<unsigned int>(reinterpret_cast<intptr_t>(param));
  if (!unit_allowed(unit)) return -1;
  settings[unit] = value ? 1 : 0;
  if (settings[unit])
    iecdevice_enable_unit(unit);
  else
    iecdevice_disable_unit(unit);
  if (settings[unit])
    iec_bus_attach(unit, &iecdevice_bus_device);
  else
    iec_bus_detach(unit, &iecdevice_bus_device);
  return 0;
}

// Must name the same units as unit_allowed, which rejects a setting for others.
constexpr unsigned int UNITS[] = {4, 5, 8, 9, 10, 11};

// Rounds to the nearest cycle: at 985248 Hz, 60 us is 59.11 and gives 59, while 80 us is 78.82 and
// gives 79.
cpu_clock_t cycles_of(double us, double per_us) { return static_cast<cpu_clock_t>(us * per_us + 0.5); }

}  // namespace

const iec_bus_device_t iecdevice_bus_device = {
    .kind = BUS_DEVICE_LINE_LEVEL,
    .lines = nullptr,
    .atn_edge = nullptr,
    .catch_up = iecdevice_run_all,
};

int iecdevice_resources_register(void) {
  for (unsigned int unit : UNITS) {
    char *name = mem_sprintf("IECDevice%u", unit);
    const resource_int_row_t rows[] = {
        {name, 0, RESOURCE_EVENT_SHARED, 0, &settings[unit], set_device,
         reinterpret_cast<void *>(static_cast<intptr_t>(unit))},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    const int r = resource_add_int_table(rows);
    // Freed right after registering, so the registry must hold its own copy; the pointer into
    // settings stays valid for the whole run.
    mem_free(name);
    if (r < 0) return -1;
  }
  return 0;
}

int iecdevice_options_register(void) {
  // The registry copies the names, not the help texts.
  static const char *const on_texts[] = {
      "Enable IEC device emulation for device #4",  "Enable IEC device emulation for device #5",
      "Enable IEC device emulation for device #8",  "Enable IEC device emulation for device #9",
      "Enable IEC device emulation for device #10", "Enable IEC device emulation for device #11"};
  static const char *const off_texts[] = {
      "Disable IEC device emulation for device #4",  "Disable IEC device emulation for device #5",
      "Disable IEC device emulation for device #8",  "Disable IEC device emulation for device #9",
      "Disable IEC device emulation for device #10", "Disable IEC device emulation for device #11"};
  // The help texts are matched by position, so they must keep the order of UNITS: k = 2 is unit 8
  // in all three arrays.
  for (size_t k = 0; k < sizeof UNITS / sizeof UNITS[0]; k++) {
    const unsigned int unit = UNITS[k];
    char *on = mem_sprintf("-iecdevice%u", unit);
    char *off = mem_sprintf("+iecdevice%u", unit);
    char *res = mem_sprintf("IECDevice%u", unit);
    const cmdline_option_row_t rows[] = {
        {on, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, resource_value_from_int(1), nullptr,
         on_texts[k]},
        {off, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, resource_value_from_int(0), nullptr,
         off_texts[k]},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    };
    const int r = cmdline_options_add(rows);
    for (char *p : {on, off, res}) mem_free(p);
    if (r < 0) return -1;
  }
  return 0;
}

void iecdevice_set_clock_rate(uint32_t cycles_per_second) {
  const double per_us = cycles_per_second / 1000000.0;
  us60 = cycles_of(60, per_us);
  us80 = cycles_of(80, per_us);
  us100 = cycles_of(100, per_us);
  us200 = cycles_of(200, per_us);
  us1000 = cycles_of(1000, per_us);
}

void iecdevice_init(void) {
  // ready is still false on the first call only, which keeps a repeated init from adding the
  // callback twice.
  if (!ready && maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, iecdevice_clock_overflow, nullptr);
  for (unsigned int unit = 0; unit < DEVICES; unit++) {
    devices[unit].enabled = false;
    set_lines(unit, 0xff);
  }
  // Has to come before the loop, since iecdevice_enable_unit returns early while ready is false.
  ready = true;
  for (unsigned int unit : UNITS)
    if (settings[unit]) iecdevice_enable_unit(unit);
}

// state needs no reset: with no flags set neither step function runs until ATN goes low, and
// run_unit sets state to 0 then. A unit already enabled is left alone, so a running transfer is
// not cut off.
void iecdevice_enable_unit(unsigned int unit) {
  if (!ready || unit >= DEVICES || devices[unit].enabled) return;
  iec_device_t &d = devices[unit];
  d.enabled = true;
  d.flags = 0;
  d.timer = 0;
  clear_statuses(d);
}

void iecdevice_disable_unit(unsigned int unit) {
  if (!ready || unit >= DEVICES || !devices[unit].enabled) return;
  set_lines(unit, 0xff);
  devices[unit].enabled = false;
  devices[unit].timer = 0;
}

int iecdevice_unit_enabled(unsigned int unit) { return unit < DEVICES && devices[unit].enabled ? 1 : 0; }

void iecdevice_run_all(cpu_clock_t clock) {
  for (unsigned int unit = 0; unit < DEVICES; unit++)
    if (devices[unit].enabled) run_unit(unit, clock);
}

void iecdevice_reset(void) {
  for (unsigned int unit = 0; unit < DEVICES; unit++) {
    iec_device_t &d = devices[unit];
    if (!d.enabled) continue;
    set_lines(unit, 0xff);
    // Without flags the unit has no role and waits for the next ATN; it stays enabled.
    d.flags = 0;
    d.timer = 0;
    clear_statuses(d);
  }
}

// Moves pending delays along with the clock: a timer of 1000 with amount 400 becomes 600, and with
// amount 5000 it becomes 0, which counts as reached. Left unchanged, the delays would last far too
// long.
void iecdevice_clock_overflow(cpu_clock_t amount, void *) {
  for (iec_device_t &d : devices)
    if (d.timer != 0) d.timer = d.timer > amount ? d.timer - amount : 0;
}
