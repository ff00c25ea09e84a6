// PC joysticks and the mouse on the emulated control ports. The joysticks are polled once
// per frame through the host's joystick driver (the kind named by HwJoyType) and written
// into the ports that JoyDevice1/JoyDevice2 give them (4 the first PC joystick, 5 the
// second). The mouse's button changes, queued by the host's input thread, reach the
// 1351 at the same time.
#pragma once

int pcjoy_resources_register(void);
int pcjoy_options_register(void);
// The HwJoyType setter: installs the driver (0 none); a driver that cannot be installed
// shows "Initialization of joystick device failed" and leaves HwJoyType 0. Always 0.
int pcjoy_set_hw_type(int type);
// Once per frame.
void pcjoy_poll(void);
void pcjoy_close(void);
