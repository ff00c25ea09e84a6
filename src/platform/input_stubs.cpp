// Stand-ins for the platform's PC joystick and mouse services; see input_stubs.hpp.
#include "platform/input_stubs.hpp"

#include "base/log.hpp"
#include "core/resources.hpp"

namespace {

// Keeps the joystick settings as integer resources and answers mouse queries from two stored
// coordinates, with no device behind either. Registration ties the variables to their setters; the
// mouse position changes only through pcmouse_stub_set_position.
int joy_device[2] = {0, 0};
int hw_joy_type = 0;
int mouse_x = 255, mouse_y = 255;

// 0 none, 1-3 keysets, 4-5 PC joysticks.
int set_joy_device(int value, void *param) {
  // Refusing before the store keeps the previous device: 6 gives -1 and changes nothing.
  if (value < 0 || value > 5) return -1;
  *static_cast<int *>(param) = value;
  return 0;
}

// Unlike the device setter, this takes any value and writes its variable directly, so its table
// row passes no parameter.
int set_hw_joy_type(int value, void *) {
  hw_joy_type = value;
  return 0;
}

// Each JoyDevice row hands its own array element to the shared setter. The row with a null name
// ends the table.
const resource_int_row_t pcjoy_resources[] = {
    {"JoyDevice1", 0, RESOURCE_EVENT_NONE, 0, &joy_device[0], set_joy_device, &joy_device[0]},
    {"JoyDevice2", 0, RESOURCE_EVENT_NONE, 0, &joy_device[1], set_joy_device, &joy_device[1]},
    {"HwJoyType", 0, RESOURCE_EVENT_NONE, 0, &hw_joy_type, set_hw_joy_type, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

}  // namespace

int pcjoy_resources_register(void) { return resource_add_int_table(pcjoy_resources); }
int pcjoy_init(void) { return 0; }
void pcjoy_poll(void) {}

void pcmouse_init(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Attempting to initialize the mouse driver... ");
  log_message(LOG_CHANNEL_DEFAULT, "Mouse initialization failed!");
}

void pcmouse_enable_callback(void) {}
int pcmouse_get_x(void) { return mouse_x; }
int pcmouse_get_y(void) { return mouse_y; }

void pcmouse_stub_set_position(int x, int y) {
  mouse_x = x;
  mouse_y = y;
}
