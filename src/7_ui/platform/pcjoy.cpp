// PC joysticks and mouse buttons on the control ports; see pcjoy.hpp.
#include "platform/pcjoy.hpp"

#include "c64/joystick.hpp"
#include "c64/mouse.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "host/host_input.hpp"
#include "platform/ui_component.hpp"

namespace {

// 0 means no joystick driver is in use; a failed install also puts it back to 0.
int hw_joy_type = 0;
// Count found by the last successful install, kept so that the next type change can notice that
// the second joystick has gone.
int joysticks_present = 0;

int set_hw_joy_type(int value, void *) { return pcjoy_set_hw_type(value); }

const resource_int_row_t pcjoy_rows[] = {
    {"HwJoyType", 0, RESOURCE_EVENT_NONE, 0, &hw_joy_type, set_hw_joy_type, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// These options only set the JoyDevice resources, which device() reads back by name.
const cmdline_option_row_t pcjoy_option_rows[] = {
    {.name = "-joydev1", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "JoyDevice1", .resource_value = 0, .param_name = "<number>",
     .description = "Set input device for joystick #1"},
    {.name = "-joydev2", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "JoyDevice2", .resource_value = 0, .param_name = "<number>",
     .description = "Set input device for joystick #2"},
    {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
     .resource_name = nullptr, .resource_value = 0, .param_name = nullptr, .description = nullptr},
};

int device(int port) {
  int value = 0;
  resource_read_int(port == 1 ? "JoyDevice1" : "JoyDevice2", &value);
  return value;
}

// Ports driven by PC joystick `which` (4 or 5; 0 both) let go of everything.
void release_ports(int which) {
  for (int port = 1; port <= 2; port++) {
    const int d = device(port);
    // With which = 5, a port set to device 5 is zeroed and one set to device 4 keeps its state.
    if ((which == 0 && (d == 4 || d == 5)) || d == which) joystick_port_set(port, 0);
  }
}

}  // namespace

int pcjoy_resources_register(void) { return resource_add_int_table(pcjoy_rows) < 0 ? -1 : 0; }
int pcjoy_options_register(void) { return cmdline_options_add(pcjoy_option_rows) < 0 ? -1 : 0; }

int pcjoy_set_hw_type(int type) {
  // Setting the current type again does not reinstall the driver. After a failed install the
  // stored type is 0, so asking for the same type once more does try again.
  if (type == hw_joy_type) return 0;
  const int previous = hw_joy_type;
  const int previous_count = joysticks_present;
  hw_joy_type = type;
  // The old driver goes before the new one is installed, and the count is cleared with it so that
  // no early return leaves a stale number.
  host_joystick.remove();
  joysticks_present = 0;
  if (type == 0) {
    if (previous != 0) release_ports(0);
    return 0;
  }
  if (host_joystick.install(type) < 0) {
    // Failure is reported to the user but still returns 0, so the resource setter sees success
    // with the type back at 0.
    ui_report_error("Initialization of joystick device failed");
    hw_joy_type = 0;
    release_ports(0);
    return 0;
  }
  joysticks_present = host_joystick.count();
  // Going from two joysticks to one, pcjoy_poll no longer writes ports on device 5; without this
  // release a direction held at that moment would stay pressed.
  if (joysticks_present <= 1 && previous_count > 1) release_ports(5);
  return 0;
}

void pcjoy_poll(void) {
  // The mouse buttons of this frame, in the order they came.
  unsigned int changes = 0;
  // Runs before the joystick check below, so mouse buttons work without a joystick. Bits 1 and 2
  // press and release the left button, 4 and 8 the right; a value of 3 presses, then releases.
  while (host_mouse_take_buttons(&changes)) {
    if (changes & 1) mouse_set_left_button(1);
    if (changes & 2) mouse_set_left_button(0);
    if (changes & 4) mouse_set_right_button(1);
    if (changes & 8) mouse_set_right_button(0);
  }
  if (hw_joy_type == 0 || host_joystick.count() <= 0) return;
  host_joystick.poll();
  // Read afresh on every poll, so a changed JoyDevice setting applies from the next one.
  const int d1 = device(1), d2 = device(2);
  if (d1 == 4 || d2 == 4) {
    // One read serves both ports, so they get the same value when both are set to device 4.
    const uint8_t v = host_joystick.read(0);
    if (d1 == 4) joystick_port_set(1, v);
    if (d2 == 4) joystick_port_set(2, v);
  }
  if (host_joystick.count() > 1 && (d1 == 5 || d2 == 5)) {
    const uint8_t v = host_joystick.read(1);
    if (d1 == 5) joystick_port_set(1, v);
    if (d2 == 5) joystick_port_set(2, v);
  }
}

void pcjoy_close(void) {}
