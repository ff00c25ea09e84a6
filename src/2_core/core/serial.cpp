// The table of 16 serial-bus device slots and their claim and release.
#include "core/serial.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/bus/iec.hpp"

namespace {

serial_slot_t slots[SERIAL_MAXDEVICES];

// What an empty slot answers to everything.
int dummy_read(struct vdrive_unit_s *, uint8_t *, unsigned int) { return SERIAL_DEVICE_NOT_PRESENT; }
// The byte is dropped, and the status tells the sender that no device took it.
int dummy_write(struct vdrive_unit_s *, uint8_t, unsigned int) { return SERIAL_DEVICE_NOT_PRESENT; }
int dummy_open(struct vdrive_unit_s *, const uint8_t *, unsigned int, unsigned int,
               struct cbmdisk_open_request_s *) {
  return SERIAL_DEVICE_NOT_PRESENT;
}
int dummy_close(struct vdrive_unit_s *, unsigned int) { return SERIAL_DEVICE_NOT_PRESENT; }

}  // namespace

void serial_devices_init(void) {
  for (serial_slot_t &s : slots) {
    s.inuse = 0;
    s.getf = dummy_read;
    s.putf = dummy_write;
    s.openf = dummy_open;
    s.closef = dummy_close;
    s.flushf = nullptr;
    s.listenf = nullptr;
  }
  iec_bus_lines_reset();
}

int serial_device_attach(unsigned int unit, const char *name, serial_read_func_t getf,
                         serial_write_func_t putf, serial_open_func_t openf,
                         serial_close_func_t closef, serial_flush_func_t flushf,
                         serial_listen_func_t listenf) {
  if (unit >= SERIAL_MAXDEVICES) return 1;
  serial_slot_t &s = slots[unit];
  if (s.inuse) serial_device_detach(unit);
  s.inuse = 1;
  s.getf = getf;
  s.putf = putf;
  s.openf = openf;
  s.closef = closef;
  s.flushf = flushf;
  s.listenf = listenf;
  // The name can outlive the in-use mark, since serial_devices_init clears the mark without
  // freeing it; the detach above would then not run.
  mem_free(s.name);
  s.name = mem_strdup(name != nullptr ? name : "");
  // No open channel or prefetched byte of the former device may carry over. The nextbyte array can
  // stay, as nextok says whether an entry counts.
  std::memset(s.isopen, 0, sizeof s.isopen);
  std::memset(s.nextok, 0, sizeof s.nextok);
  return 0;
}

int serial_device_detach(unsigned int unit) {
  if (unit >= SERIAL_MAXDEVICES) {
    log_error(LOG_CHANNEL_DEFAULT, "Illegal device number %d.", static_cast<int>(unit));
    return -1;
  }
  serial_slot_t &s = slots[unit];
  // Detaching a free slot is not an error, so callers need not check first.
  if (!s.inuse) return 0;
  s.inuse = 0;
  mem_free(s.name);
  s.name = nullptr;
  return 0;
}

serial_slot_t *serial_slot_of_unit(unsigned int unit) {
  return unit < SERIAL_MAXDEVICES ? &slots[unit] : nullptr;
}

int serial_slot_device_type(unsigned int unit) {
  // Neither attaching nor detaching changes this field.
  return unit < SERIAL_MAXDEVICES ? slots[unit].device : 0;
}

void serial_devices_release(void) {
  for (serial_slot_t &s : slots) {
    mem_free(s.name);
    s.name = nullptr;
    s.inuse = 0;
  }
}
