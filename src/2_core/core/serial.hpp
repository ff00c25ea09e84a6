// Serial-bus device slots: one slot per unit 0-15 that a device implementation (virtual
// drive, file-system device, printer) claims; the Kernal serial traps route LISTEN, TALK,
// OPEN, CLOSE and data bytes to the slot of the addressed unit.
#pragma once

#include <cstdint>

struct vdrive_unit_s;
struct cbmdisk_open_request_s;

// Bus statuses as the Kernal's serial status byte has them.
#define SERIAL_OK 0x00
#define SERIAL_EOF 0x40
#define SERIAL_DEVICE_NOT_PRESENT 0x80

#define SERIAL_MAXDEVICES 16
#define SERIAL_SECONDARY_ADDRESSES 16

typedef int (*serial_read_func_t)(struct vdrive_unit_s *ctx, uint8_t *data, unsigned int secondary);
typedef int (*serial_write_func_t)(struct vdrive_unit_s *ctx, uint8_t data, unsigned int secondary);
typedef int (*serial_open_func_t)(struct vdrive_unit_s *ctx, const uint8_t *name, unsigned int length,
                                  unsigned int secondary, struct cbmdisk_open_request_s *request);
typedef int (*serial_close_func_t)(struct vdrive_unit_s *ctx, unsigned int secondary);
typedef void (*serial_flush_func_t)(struct vdrive_unit_s *ctx, unsigned int secondary);
typedef void (*serial_listen_func_t)(struct vdrive_unit_s *ctx, unsigned int secondary);

typedef struct serial_s {
  int inuse;
  int isopen[SERIAL_SECONDARY_ADDRESSES];  // 0 closed, 1 name being collected, 2 open
  char *name;                              // own copy
  serial_read_func_t getf;
  serial_write_func_t putf;
  serial_open_func_t openf;
  serial_close_func_t closef;
  serial_flush_func_t flushf;    // optional
  serial_listen_func_t listenf;  // optional
  uint8_t nextbyte[SERIAL_SECONDARY_ADDRESSES];
  uint8_t nextok[SERIAL_SECONDARY_ADDRESSES];  // next byte valid (the traps' prefetch)
  int device;  // 0 none, 1 file system, 2 real, 3 raw
} serial_slot_t;

// Every slot free, answering "device not present"; then every line of the serial bus is
// released (all device and computer lines high).
void serial_devices_init(void);

// 0, or 1 for a unit above 15 (nothing changed). A device holding the slot is replaced.
int serial_device_attach(unsigned int unit, const char *name, serial_read_func_t getf,
                         serial_write_func_t putf, serial_open_func_t openf,
                         serial_close_func_t closef, serial_flush_func_t flushf,
                         serial_listen_func_t listenf);

// 0, or -1 with "Illegal device number %d." for a unit above 15. The callbacks stay.
int serial_device_detach(unsigned int unit);

// The slot of a unit 0-15 (units above 15 give null).
serial_slot_t *serial_slot_of_unit(unsigned int unit);

// The unit's device type: 0 none, 1 file system, 2 real, 3 raw.
int serial_slot_device_type(unsigned int unit);

// Frees the slots' names (shutdown).
void serial_devices_release(void);
