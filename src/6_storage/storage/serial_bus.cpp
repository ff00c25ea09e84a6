// Kernal serial traps, the status byte, the slot queries and the bus's life cycle.
#include "storage/serial_bus.hpp"

#include "base/log.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/bus/iec.hpp"
#include "storage/fsdrive.hpp"
#include "storage/iecdevice.hpp"
#include "storage/printer/printer.hpp"

namespace {

log_channel_t serial_log = LOG_CHANNEL_DEFAULT;

const trap_record_t *traps;
bool traps_installed;

uint8_t current_device;     // last LISTEN (0x20 + unit) or TALK (0x40 + unit)
uint8_t current_secondary;  // last 0x60, 0xE0 or 0xF0 byte with its channel
int true_drive;
uint16_t receive_address = 0xa4;
void (*eoi_hook)(void);
void (*atn_hook)(void);

// While the true drives are on, the units they run answer on the emulated lines; the
// printers and the units without a true drive are still served here. Before any LISTEN or
// TALK was seen no unit is known to be the traps': that is a transfer which began before
// a snapshot was read into this process, and answering it from an empty slot would give
// the Kernal's LOAD loop bytes without end over all of memory. The Kernal's own routines
// then run on the lines (with true drives, the drives answer).
bool served(unsigned int device) {
  const unsigned int kind = device & 0xf0;
  if (kind != 0x20 && kind != 0x40) return false;
  const unsigned int unit = device & 0x0f;
  if (!true_drive || unit == 4 || unit == 5) return true;
  return iec_bus_device_state(unit) != BUS_DEVICE_TRUE_DRIVE;
}

void clear_carry_and_interrupt_disable() {
  maincpu_regs.p = static_cast<uint8_t>(maincpu_regs.p & ~(MOS6510_FLAG_C | MOS6510_FLAG_I));
}

void status_callback(int status) { serial_or_status(status); }

}  // namespace

void serial_or_status(int status) {
  c64mem_store_byte(0x90, static_cast<uint8_t>(c64mem_read_byte(0x90) | status));
}

uint8_t serial_get_status(void) { return c64mem_read_byte(0x90); }

int serial_install_traps(void) {
  if (traps_installed || traps == nullptr) return 0;
  for (const trap_record_t *t = traps; t->func != nullptr; t++) trap_register(t);
  traps_installed = true;
  return 0;
}

int serial_remove_traps(void) {
  if (!traps_installed) return 0;
  for (const trap_record_t *t = traps; t->func != nullptr; t++) trap_unregister(t);
  traps_installed = false;
  return 0;
}

int serial_init(const trap_record_t *trap_table) {
  serial_log = log_open("Serial");
  (void)serial_log;
  serial_remove_traps();
  traps = trap_table;
  serial_install_traps();
  return printer_serial_attach_enabled();
}

void serial_bus_setup(uint16_t address) {
  receive_address = address;
  iecdevice_init();
}

void serial_machine_reset(void) {
  fsdrive_close_all();
  iecdevice_reset();
}

void serial_release(void) {
  // The trap list is the trap layer's to free at shutdown; the records stay registered.
  for (unsigned int unit = 0; unit < SERIAL_MAXDEVICES; unit++) serial_device_detach(unit);
}

void serial_set_true_drive(int flag) { true_drive = flag; }
void serial_set_eoi_handler(void (*func)(void)) { eoi_hook = func; }
void serial_set_atn_handler(void (*func)(void)) { atn_hook = func; }

void serial_slot_set_device_type(int type, unsigned int unit) {
  serial_slot_t *s = serial_slot_of_unit(unit);
  if (s) s->device = type;
}

void serial_real_unit_disable(void) {}

int serial_trap_attention(void) {
  const uint8_t b = c64mem_read_byte(0x95);
  if ((b & 0xf0) == 0x20 || (b & 0xf0) == 0x40) {
    current_device = b;
    if (!served(b)) return 0;
  } else {
    if (!served(current_device)) return 0;
    switch (b & 0xf0) {
      case 0x30:
        if (b == 0x3f) fsdrive_unlisten(current_device, current_secondary, status_callback);
        break;
      case 0x50:
        if (b == 0x5f) fsdrive_untalk(current_device, current_secondary, status_callback);
        break;
      case 0x60:
        current_secondary = b;
        if ((current_device & 0xf0) == 0x20)
          fsdrive_listen_secondary(current_device, b, status_callback);
        else if ((current_device & 0xf0) == 0x40)
          fsdrive_talk_secondary(current_device, b, status_callback);
        break;
      case 0xe0:
        current_secondary = b;
        fsdrive_close_channel(current_device, b, status_callback);
        break;
      case 0xf0:
        current_secondary = b;
        fsdrive_open_channel(current_device, b);
        break;
      default:
        break;
    }
  }
  const serial_slot_t *s = serial_slot_of_unit(current_device & 0x0f);
  if (!s->inuse) serial_or_status(SERIAL_DEVICE_NOT_PRESENT);
  clear_carry_and_interrupt_disable();
  if (atn_hook) atn_hook();
  return 1;
}

int serial_trap_send(void) {
  if (!served(current_device)) return 0;
  fsdrive_send_byte(current_device, current_secondary, c64mem_read_byte(0x95), status_callback);
  clear_carry_and_interrupt_disable();
  return 1;
}

int serial_trap_receive(void) {
  if (!served(current_device)) return 0;
  const uint8_t data = fsdrive_receive_byte(current_device, current_secondary, status_callback);
  c64mem_store_byte(receive_address, data);
  if ((serial_get_status() & SERIAL_EOF) && eoi_hook) eoi_hook();
  maincpu_regs.a = data;
  maincpu_regs.n = data;
  maincpu_regs.z = data;
  clear_carry_and_interrupt_disable();
  return 1;
}

int serial_trap_ready(void) {
  if (!served(current_device)) return 0;
  maincpu_regs.p = static_cast<uint8_t>(maincpu_regs.p & ~MOS6510_FLAG_I);
  maincpu_regs.a = 1;
  maincpu_regs.n = 0;
  maincpu_regs.z = 1;
  return 1;
}
