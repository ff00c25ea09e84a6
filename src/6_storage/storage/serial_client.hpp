// A small bus client that talks to a unit through the bus-level dispatch as the Kernal
// would: for the machine's bus operations and the image-contents reader.
#pragma once

#include <cstddef>
#include <cstdint>

// The most a whole-file read takes: a device that never ends its data fails instead of
// growing memory without end.
#define SERIAL_CLIENT_FILE_MAX (1024 * 1024)

int serial_client_open(unsigned int unit, unsigned int secondary, const uint8_t *name, unsigned int length);
int serial_client_close(unsigned int unit, unsigned int secondary);
// The last bus status.
int serial_client_read_byte(unsigned int unit, unsigned int secondary, uint8_t *out);
int serial_client_write_byte(unsigned int unit, unsigned int secondary, uint8_t data);
// The file's bytes in a new buffer (mem_free), and their number; -1 (and no buffer) when
// nothing could be read or the file is longer than SERIAL_CLIENT_FILE_MAX.
long serial_client_read_file(unsigned int unit, const char *name, uint8_t **out);
// 0, or -1 when the sector could not be read (the unit's error channel says why).
int serial_client_read_sector(unsigned int unit, unsigned int track, unsigned int sector, uint8_t *buffer);
