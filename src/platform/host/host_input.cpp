// PC joysticks and mouse of the host; see host_input.hpp.
#include "platform/host/host_input.hpp"

#include "base/log.hpp"

namespace {

bool joystick_said = false;

int joystick_options(void) { return 0; }

int joystick_init(void) {
  if (!joystick_said) log_message(LOG_CHANNEL_DEFAULT, "PC joysticks are not available.");
  joystick_said = true;
  return -1;
}

void joystick_poll(void) {}
void joystick_close(void) {}

// The message of a mouse driver that found no mouse; it is said on every attempt, as
// such a driver does.
int mouse_init(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Attempting to initialize the mouse driver... ");
  log_message(LOG_CHANNEL_DEFAULT, "Mouse initialization failed!");
  return -1;
}

void mouse_enable_callback(void) {}
int mouse_no_position(void) { return 255; }

}  // namespace

constexpr host_joystick_t host_joystick_absent = {
    .options_register = joystick_options,
    .init = joystick_init,
    .poll = joystick_poll,
    .close = joystick_close,
};

constexpr host_mouse_t host_mouse_absent = {
    .init = mouse_init,
    .enable_callback = mouse_enable_callback,
    .get_x = mouse_no_position,
    .get_y = mouse_no_position,
};

host_joystick_t host_joystick = host_joystick_absent;
host_mouse_t host_mouse = host_mouse_absent;
