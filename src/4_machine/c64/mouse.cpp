// 1351 mouse: settings, options, buttons through the joystick latches, pot values.
#include "c64/mouse.hpp"

#include "core/cmdline.hpp"
#include "c64/joystick.hpp"
#include "core/resources.hpp"
#include "host/host_input.hpp"

// Turns the host's mouse into a 1351 on a joystick port. Settings and options pick whether it is
// on and which port it uses. Button presses set or mask bits on the port mouse_port names at that
// moment, while the pot readers ask the host driver for its position on every call.
int mouse_enabled = 0;
int mouse_port = 1;

namespace {

int set_mouse_enabled(int value, void *) {
  mouse_enabled = value;
  // The new value is stored first, then handed to the host driver, so both agree on whether the
  // mouse is on.
  host_mouse.enable_callback(mouse_enabled);
  return 0;
}

int set_mouse_port(int value, void *) {
  // A refused port leaves mouse_port as it was, so the button functions only see 1 or 2.
  if (value != 1 && value != 2) return -1;
  mouse_port = value;
  return 0;
}

const resource_int_row_t resources[] = {
    {"Mouse", 0, RESOURCE_EVENT_SHARED, 0, &mouse_enabled, set_mouse_enabled, nullptr},
    {"Mouseport", 1, RESOURCE_EVENT_SHARED, 1, &mouse_port, set_mouse_port, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-mouse", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Mouse", 0, nullptr,
     "Enable emulation of the 1351 proportional mouse"},
    {"+mouse", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "Mouse", static_cast<resource_value_t>(0),
     nullptr, "Disable emulation of the 1351 proportional mouse"},
    {"-mouseport", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Mouseport", 0, "<value>",
     "Select the joystick port the mouse is attached to"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int mouse_resources_register(void) { return resource_add_int_table(resources) < 0 ? -1 : 0; }
int mouse_options_register(void) { return cmdline_options_add(options) < 0 ? -1 : 0; }
void mouse_init(void) { host_mouse.init(); }

void mouse_set_left_button(int pressed) {
  if (pressed)
    joystick_port_set_bits(mouse_port, JOYSTICK_FIRE);
  else
    joystick_port_mask_bits(mouse_port, 0xef);
}

void mouse_set_right_button(int pressed) {
  if (pressed)
    joystick_port_set_bits(mouse_port, JOYSTICK_UP);
  else
    joystick_port_mask_bits(mouse_port, 0xfe);
}

// Keeps the low eight bits, so the position wraps instead of stopping at an end: 300 reads as 44,
// and -1 as 255.
uint8_t mouse_pot_x(void) { return static_cast<uint8_t>(host_mouse.get_x() & 0xff); }
uint8_t mouse_pot_y(void) { return static_cast<uint8_t>(host_mouse.get_y() & 0xff); }
