// The true drives on the serial bus; see iecbus.hpp.
#include "drive/iecbus.hpp"

#include "chips/cia.hpp"
#include "chips/via.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "storage/iecdevice.hpp"
#include "storage/serial_bus.hpp"

namespace {

constexpr unsigned int DEVICES = 16;

int true_drive_on;
int drive_type_flag[DEVICES];
int virtual_devices_on;

inline iec_bus_lines_t &lines() { return *c64_bus_lines(); }

inline drive_unit_t *running_unit(int index) {
  drive_unit_t *u = drive_units[index];
  return (u && u->drive->enabled) ? u : nullptr;
}

bool is_1581(unsigned int device) {
  const drive_unit_t *u = device >= 8 && device < 8 + DRIVE_NUM ? drive_units[device - 8] : nullptr;
  return u && u->drive->type == DRIVE_TYPE_1581;
}

uint8_t drive_lines(unsigned int device, uint8_t port, uint8_t atn_released) {
  return iec_bus_drive_line_rule(port, atn_released, is_1581(device));
}

// CA1 of VIA1 sees ATN through an inverter; the 1581's CIA gets a FLAG edge when ATN is
// asserted only.
void signal_atn(unsigned int device, int asserted) {
  drive_unit_t *u = device >= 8 && device < 8 + DRIVE_NUM ? running_unit(static_cast<int>(device - 8)) : nullptr;
  if (!u) return;
  if (u->drive->type == DRIVE_TYPE_1581) {
    if (asserted && u->cia1581) cia_flag_edge(static_cast<cia_context_t *>(u->cia1581));
  } else if (u->via1) {
    via_signal(u->via1, VIA_SIG_CA1, asserted ? VIA_SIG_RISE : VIA_SIG_FALL);
  }
}

// Each access of the computer brings every running drive up to its clock.
constexpr iec_bus_device_t true_drive = {
    .kind = BUS_DEVICE_TRUE_DRIVE,
    .lines = drive_lines,
    .atn_edge = signal_atn,
    .catch_up = drivecpu_run_all_until,
};

void place_true_drive(unsigned int device) {
  if (true_drive_on && drive_type_flag[device])
    iec_bus_attach(device, &true_drive);
  else
    iec_bus_detach(device, &true_drive);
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
  const unsigned int d = static_cast<unsigned int>(device);
  switch (kind) {
    case IEC_BUS_STATUS_TRUE_DRIVE:
      true_drive_on = on ? 1 : 0;
      for (unsigned int n = 0; n < DEVICES; n++) place_true_drive(n);
      break;
    case IEC_BUS_STATUS_DRIVE_TYPE:
      if (!in_range) break;
      drive_type_flag[d] = on ? 1 : 0;
      place_true_drive(d);
      break;
    case IEC_BUS_STATUS_LINE_EMULATION:
      if (!in_range) break;
      if (on)
        iec_bus_attach(d, &iecdevice_bus_device);
      else
        iec_bus_detach(d, &iecdevice_bus_device);
      break;
    case IEC_BUS_STATUS_VIRTUAL_DEVICES:
      virtual_devices_on = on ? 1 : 0;
      break;
    default:
      break;
  }
}

void iec_bus_drive_port_store(int unit_index, uint8_t port) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM) return;
  const unsigned int device = 8 + static_cast<unsigned int>(unit_index);
  iec_bus_lines_t &l = lines();
  l.device_port[device] = port;
  l.device_lines[device] = drive_lines(device, port, static_cast<uint8_t>(l.computer_lines & 0x10));
  c64_bus_recompute();
}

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
