// Host serial ports for the userport RS232 (and the ACIA): devices 0 to 3, each a host
// path named by a setting (a terminal device such as /dev/ttyS0 or /dev/ttyUSB0, a
// pseudo-terminal or a FIFO). A device with no name cannot be opened. Opened without a
// shell, without becoming the controlling terminal, non-blocking, and in raw mode when it
// is a terminal.
#pragma once

#include <cstdint>

#define RS232_NUM_DEVICES 4

void rs232_init(void);
void rs232_reset(void);
int rs232_resources_register(void);
int rs232_options_register(void);
void rs232_resources_release(void);

// A handle (0 or more), or -1 with "Cannot open RS232 device %d (`%s')." logged.
int rs232_open_device(int device);
void rs232_close_device(int handle);
// 0, or -1 (not open, or the host refused the byte).
int rs232_send_byte(int handle, uint8_t b);
// 0 with a byte, or -1 when there is none now.
int rs232_receive_byte(int handle, uint8_t *b);
