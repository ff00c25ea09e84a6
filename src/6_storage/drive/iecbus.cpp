// The serial bus lines between the computer and the true drives; see iecbus.hpp.
#include "drive/iecbus.hpp"

#include "c64/c64cia2.hpp"
#include "chips/cia.hpp"
#include "chips/via.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "storage/iecdevice.hpp"
#include "storage/serial_bus.hpp"

namespace {

constexpr unsigned int DEVICES = 16;

int device_state[DEVICES];
int true_drive_on;
int drive_type_flag[DEVICES];
int line_emulation_flag[DEVICES];
int virtual_devices_on;
uint8_t last_atn = 0x10;

inline iec_bus_lines_t &lines() { return *c64_bus_lines(); }

inline drive_unit_t *running_unit(int index) {
  drive_unit_t *u = drive_units[index];
  return (u && u->drive->enabled) ? u : nullptr;
}

// CA1 of VIA1 sees ATN through an inverter; the 1581's CIA gets a FLAG edge when ATN is
// asserted only.
void signal_atn(drive_unit_t *u, bool asserted) {
  if (!u) return;
  if (u->drive->type == DRIVE_TYPE_1581) {
    if (asserted && u->cia1581) cia_flag_edge(static_cast<cia_context_t *>(u->cia1581));
  } else if (u->via1) {
    via_signal(u->via1, VIA_SIG_CA1, asserted ? VIA_SIG_RISE : VIA_SIG_FALL);
  }
}

// The unit's lines from its port byte, for the ATN level that now stands.
void apply_rule(int index) {
  drive_unit_t *u = drive_units[index];
  const int device = 8 + index;
  iec_bus_lines_t &l = lines();
  const int is_1581 = u && u->drive->type == DRIVE_TYPE_1581;
  l.device_lines[device] =
      iec_bus_drive_line_rule(l.device_port[device], static_cast<uint8_t>(l.computer_lines & 0x10), is_1581);
}

// True when ATN changed since the last write (which then takes it).
bool atn_changed() {
  const uint8_t atn = lines().computer_lines & 0x10;
  if (atn == last_atn) return false;
  last_atn = atn;
  return true;
}

void write_one(int index, uint8_t byte, cpu_clock_t clock) {
  drive_unit_t *u = running_unit(index);
  if (u) drivecpu_run_until(u, clock);
  c64_bus_cpu_write(byte);
  if (atn_changed()) signal_atn(u, last_atn == 0);
  apply_rule(index);
  c64_bus_recompute();
}

void choose_operations() {
  bool any = false;
  bool others = false;
  for (unsigned int d = 4; d < 12; d++) {
    if (device_state[d] == IEC_BUS_DEVICE_NONE) continue;
    any = true;
    if (d != 8 && d != 9) others = true;
  }
  const int s8 = device_state[8];
  const int s9 = device_state[9];
  if (!any) {
    c64_bus_port = {.read = iec_bus_read_none, .write = iec_bus_write_none};
  } else if (!others && s8 == IEC_BUS_DEVICE_TRUE_DRIVE && s9 == IEC_BUS_DEVICE_NONE) {
    c64_bus_port = {.read = iec_bus_read_unit8, .write = iec_bus_write_unit8};
  } else if (!others && s9 == IEC_BUS_DEVICE_TRUE_DRIVE && s8 == IEC_BUS_DEVICE_NONE) {
    c64_bus_port = {.read = iec_bus_read_unit9, .write = iec_bus_write_unit9};
  } else {
    c64_bus_port = {.read = iec_bus_read_all, .write = iec_bus_write_all};
  }
}

}  // namespace

uint8_t iec_bus_drive_line_rule(uint8_t port, uint8_t atn_released, int is_1581) {
  const bool released = atn_released != 0;
  const bool ack_off = (port & 0x10) != 0;
  bool data = (port & 0x02) != 0;
  // The 1541 family's acknowledge logic is an XOR of ATN and its ATNA output; the 1581
  // holds DATA only while ATN is asserted and its acknowledge output is on.
  if (is_1581)
    data = data && (ack_off || released);
  else
    data = data && (ack_off == released);
  return static_cast<uint8_t>(((port & 0x08) ? 0x40 : 0) | (data ? 0x80 : 0));
}

void iec_bus_update_device_status(int kind, int device, int on) {
  const bool in_range = device >= 0 && static_cast<unsigned int>(device) < DEVICES;
  switch (kind) {
    case IEC_BUS_STATUS_TRUE_DRIVE:
      true_drive_on = on ? 1 : 0;
      break;
    case IEC_BUS_STATUS_DRIVE_TYPE:
      if (in_range) drive_type_flag[device] = on ? 1 : 0;
      break;
    case IEC_BUS_STATUS_LINE_EMULATION:
      if (in_range) line_emulation_flag[device] = on ? 1 : 0;
      break;
    case IEC_BUS_STATUS_VIRTUAL_DEVICES:
      virtual_devices_on = on ? 1 : 0;
      break;
    default:
      break;
  }
  for (unsigned int d = 0; d < DEVICES; d++) {
    if (line_emulation_flag[d])
      device_state[d] = IEC_BUS_DEVICE_LINE_EMULATION;
    else if (true_drive_on && drive_type_flag[d])
      device_state[d] = IEC_BUS_DEVICE_TRUE_DRIVE;
    else
      device_state[d] = IEC_BUS_DEVICE_NONE;
  }
  choose_operations();
}

int iec_bus_device_state(unsigned int device) { return device < DEVICES ? device_state[device] : IEC_BUS_DEVICE_NONE; }

uint8_t iec_bus_read_drive_port(void) { return lines().drive_view; }

int iec_bus_set_device_lines(unsigned int device, uint8_t byte) {
  if (device >= DEVICES) return 0;
  lines().device_lines[device] = byte;
  c64_bus_recompute();
  return 1;
}

void iec_bus_drive_port_store(int unit_index, uint8_t port) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM) return;
  lines().device_port[8 + unit_index] = port;
  apply_rule(unit_index);
  c64_bus_recompute();
}

// ---- The operation pairs

// Nobody else on the bus: the computer reads its own CLK and DATA back. Its outputs are
// recorded as well, so that a device joining the bus later sees where they stand.
uint8_t iec_bus_read_none(cpu_clock_t) { return static_cast<uint8_t>((lines().idle_latch & 0x30) << 2); }
void iec_bus_write_none(uint8_t byte, cpu_clock_t clock) {
  c64_bus_write_lines(byte, clock);
  last_atn = lines().computer_lines & 0x10;
}

uint8_t iec_bus_read_unit8(cpu_clock_t clock) {
  drivecpu_run_all_until(clock);
  return lines().computer_view;
}
uint8_t iec_bus_read_unit9(cpu_clock_t clock) {
  drivecpu_run_all_until(clock);
  return lines().computer_view;
}
void iec_bus_write_unit8(uint8_t byte, cpu_clock_t clock) { write_one(0, byte, clock); }
void iec_bus_write_unit9(uint8_t byte, cpu_clock_t clock) { write_one(1, byte, clock); }

uint8_t iec_bus_read_all(cpu_clock_t clock) {
  drivecpu_run_all_until(clock);
  iecdevice_run_all(clock);
  return lines().computer_view;
}

void iec_bus_write_all(uint8_t byte, cpu_clock_t clock) {
  drivecpu_run_all_until(clock);
  iecdevice_run_all(clock);
  c64_bus_cpu_write(byte);
  const bool edge = atn_changed();
  for (int i = 0; i < DRIVE_NUM; i++) {
    if (device_state[8 + i] != IEC_BUS_DEVICE_TRUE_DRIVE) continue;
    if (edge) signal_atn(running_unit(i), last_atn == 0);
    apply_rule(i);
  }
  c64_bus_recompute();
}

// ---- The drive core's hooks

void iec_bus_set_true_drive(int on) {
  // A type chosen while the switch was off was not reported: take them all from the units.
  for (int i = 0; i < DRIVE_NUM; i++) {
    const drive_unit_t *u = drive_units[i];
    const int type = u ? u->drive->type : DRIVE_TYPE_NONE;
    drive_type_flag[8 + i] = type != DRIVE_TYPE_NONE && drive_type_on_bus(type, i, DRIVE_BUS_SERIAL) ? 1 : 0;
  }
  iec_bus_update_device_status(IEC_BUS_STATUS_TRUE_DRIVE, 0, on);
  serial_set_true_drive(on);
}

void iec_bus_set_drive_type(int unit_number, int on_bus) {
  iec_bus_update_device_status(IEC_BUS_STATUS_DRIVE_TYPE, unit_number, on_bus);
}

void iec_bus_release_unit(int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM) return;
  lines().device_lines[8 + unit_index] = 0xff;
  lines().device_port[8 + unit_index] = 0xff;
  c64_bus_recompute();
}

void iec_bus_lines_reset(void) {
  c64_bus_lines_reset();
  last_atn = 0x10;
}
