// The ACIA's settings and reset; see acia.hpp.
#include "c64/expansions/acia.hpp"

#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"

namespace {

// Holds the chip's state in one static record that the setting functions, the reset and the
// rate-register call change. A new mode or a rate-register store recomputes the bit time, and a
// new interrupt kind moves an asserted line from one CPU input to the other. acia_open needs the
// CPU's interrupt and alarm objects to exist, since it takes its source number and alarm from
// them. Settings may be applied before that: set_line then does nothing and the reset skips the
// alarm.
enum { IRQ_NONE, IRQ_IRQ, IRQ_NMI };

struct acia_state_t {
  int device;      // `Acia1Dev`
  int irq_setting; // `Acia1Irq`
  int mode;        // `Acia1Mode`
  int irq_kind;
  int line;        // the chip's interrupt line asserted
  int device_open; // a host RS232 device is open (never, without an I/O window)
  uint8_t command, control, enhanced_speed, status;
  int cycles_per_bit;
  unsigned int irq_source;
  int opened;
  alarm_t *alarm;
  int alarm_pending;
  cpu_clock_t alarm_clk;
  log_channel_t log;
};

acia_state_t make_state() {
  acia_state_t a = {};
  a.irq_setting = IRQ_NMI;
  a.irq_kind = IRQ_NMI;
  a.status = 0x10;
  a.log = LOG_CHANNEL_DEFAULT;
  return a;
}
acia_state_t acia = make_state();

constexpr double kRates[16] = {10,   50,   75,   109.92, 134.58, 150,  300,  600,
                               1200, 1800, 2400, 3600,   4800,   7200, 9600, 19200};
constexpr double kEnhancedRates[4] = {230400, 115200, 57600, 28800};

void recompute_cycles_per_bit() {
  const double clock = c64_machine_timing.cycles_per_second;
  const int rate_index = acia.control & 0x0f;
  double cycles;
  // Rate index 0 selects the enhanced table in mode 2 only; otherwise modes 1 and 2 run at twice
  // the table's rate. With a clock of 1000000 and control $0F, mode 0 gives 1000000 / 19200 =
  // 52.08, kept as 52, and mode 1 gives 26.04, kept as 26.
  if (acia.mode == 2 && rate_index == 0)
    cycles = clock / kEnhancedRates[acia.enhanced_speed & 3];
  else if (acia.mode == 0)
    cycles = clock / kRates[rate_index];
  else
    cycles = clock / (2 * kRates[rate_index]);
  acia.cycles_per_bit = static_cast<int>(cycles);
}

void set_line(int kind, int value) {
  // Before acia_open there is no registered source number to pass on. IRQ_NONE matches neither
  // branch below, so that kind drives no CPU input.
  if (!acia.opened || !maincpu_interrupts) return;
  if (kind == IRQ_IRQ)
    interrupt_set_irq(maincpu_interrupts, acia.irq_source, value, maincpu_clock);
  else if (kind == IRQ_NMI)
    interrupt_set_nmi(maincpu_interrupts, acia.irq_source, value, maincpu_clock);
}

int set_device(int value, void *) {
  if (value < 0 || value > 3) return -1;
  if (acia.device_open) log_error(acia.log, "Device open, change effective only after close!");
  acia.device = value;
  return 0;
}

int set_irq(int value, void *) {
  if (value < 0 || value > 2) return -1;
  if (value != acia.irq_kind) {
    // The old input is released before the new one is asserted; without this the CPU would keep
    // seeing the source on the input that the chip no longer drives.
    set_line(acia.irq_kind, 0);
    if (acia.line) set_line(value, 1);
    acia.irq_kind = value;
  }
  acia.irq_setting = value;
  return 0;
}

int set_mode(int value, void *) {
  if (value < 0 || value > 2) return -1;
  acia.mode = value;
  recompute_cycles_per_bit();
  return 0;
}

void alarm_handler(cpu_clock_t, void *) {
  // The alarm fires once: it is taken out here, and the cleared flag keeps clock_guard_callback
  // from setting it again.
  alarm_unset(acia.alarm);
  acia.alarm_pending = 0;
}

void clock_guard_callback(cpu_clock_t amount, void *) {
  if (!acia.alarm_pending) return;
  // The alarm time is absolute, so it has to shrink by the same amount as the clock: 5000 less
  // 4000 becomes 1000.
  acia.alarm_clk -= amount;
  alarm_set(acia.alarm, acia.alarm_clk);
}

const resource_int_row_t int_resources[] = {
    {"Acia1Dev", 0, RESOURCE_EVENT_NONE, 0, &acia.device, set_device, nullptr},
    {"Acia1Irq", IRQ_NMI, RESOURCE_EVENT_NONE, 0, &acia.irq_setting, set_irq, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_int_row_t mode_resources[] = {
    {"Acia1Mode", 0, RESOURCE_EVENT_NONE, 0, &acia.mode, set_mode, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-myaciadev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Acia1Dev", 0, "<0-3>",
     "Specify RS232 device this ACIA should work on"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int acia_resources_register(void) { return resource_add_int_table(int_resources); }
int acia_mode_resources_register(void) { return resource_add_int_table(mode_resources); }
int acia_options_register(void) { return cmdline_options_add(options); }

void acia_open(void) {
  // A second call would register another interrupt source, alarm and guard callback.
  if (acia.opened) return;
  acia.irq_source = interrupt_register_source(maincpu_interrupts, "Acia1");
  acia.alarm = alarm_new(maincpu_alarms, "Acia1", alarm_handler, nullptr);
  if (maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, clock_guard_callback, nullptr);
  if (acia.log == LOG_CHANNEL_DEFAULT) acia.log = log_open("Acia1");
  acia.opened = 1;
}

void acia_reset(void) {
  acia.command = acia.control = acia.enhanced_speed = 0;
  acia.status = 0x10;
  recompute_cycles_per_bit();
  acia.device_open = 0;
  if (acia.alarm) alarm_unset(acia.alarm);
  acia.alarm_pending = 0;
  // Uses the kind in force now, the input on which the line may still be asserted.
  set_line(acia.irq_kind, 0);
  acia.line = 0;
}

int acia_cycles_per_bit(void) { return acia.cycles_per_bit; }

void acia_set_rate_registers(uint8_t control, uint8_t enhanced_speed) {
  acia.control = control;
  acia.enhanced_speed = enhanced_speed;
  recompute_cycles_per_bit();
}
