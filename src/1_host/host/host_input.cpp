// PC joysticks and mouse of the host through Allegro; see host_input.hpp.
#include "host/host_input.hpp"

#include <allegro.h>

#include <atomic>

#include "base/log.hpp"

namespace {

// Feeds the host's mouse and joysticks to the program through two tables of function pointers.
// Allegro's mouse callback only sets a movement flag and queues button changes; the main loop
// later takes the buttons and turns movement into register values when it reads a position. Mouse
// reads give 255 until initialisation has succeeded and the callback is enabled. Joystick reads
// give 0 until a driver is installed.
bool have_window_system() { return system_driver != nullptr && system_driver->id != SYSTEM_NONE; }

// ---------------------------------------------------------------------------------------
// Mouse

bool mouse_available = false;
bool emulation_on = false;
std::atomic<bool> mouse_moved{false};
// Running positions modulo 256: 250 plus a movement of 10 becomes 4.
uint8_t acc_x = 0, acc_y = 0;

// Single producer (Allegro's input thread), single consumer (the main loop).
constexpr unsigned int QUEUE_SIZE = 64;
// Both counters run freely and are reduced modulo QUEUE_SIZE only to index. Their unsigned
// difference is the fill level, even after a counter wraps.
std::atomic<unsigned int> queue_head{0}, queue_tail{0};
unsigned int queue[QUEUE_SIZE];

void allegro_mouse_callback(int flags) { host_mouse_callback_flags(flags); }

int mouse_init(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Attempting to initialize the mouse driver... ");
  if (!have_window_system() || install_mouse() < 0) {
    // The driver is tried at every start; the terminal hears of it only when the mouse
    // is asked for (in console mode there is never one).
    if (emulation_on)
      log_error(LOG_CHANNEL_DEFAULT, "Mouse initialization failed!");
    else
      log_error_quiet(LOG_CHANNEL_DEFAULT, "Mouse initialization failed!");
    mouse_available = false;
    return -1;
  }
  log_message(LOG_CHANNEL_DEFAULT, "Mouse is available.");
  mouse_available = true;
  // The screen size can be 0 before a graphics mode is set; the test keeps the range from ending
  // at -1.
  set_mouse_range(0, 0, SCREEN_W > 0 ? SCREEN_W - 1 : 0, SCREEN_H > 0 ? SCREEN_H - 1 : 0);
  set_mouse_speed(1, 1);
  mouse_callback = emulation_on ? allegro_mouse_callback : nullptr;
  return 0;
}

// May be called before mouse_init: the choice is remembered and applied once the driver is up.
void mouse_enable_callback(int on) {
  emulation_on = on != 0;
  if (mouse_available) mouse_callback = emulation_on ? allegro_mouse_callback : nullptr;
}

void mouse_read_mickeys(int *x, int *y) {
  *x = *y = 0;
  if (mouse_available) get_mouse_mickeys(x, y);
}

// Counts since the last read move both accumulators, whichever register is read first.
void take_movement() {
  // The flag is cleared before the counts are read, so a movement arriving in between sets it
  // again and is picked up by the next read.
  if (!mouse_moved.exchange(false)) return;
  int mx = 0, my = 0;
  // Goes through the host_mouse table, so a replaced read_mickeys supplies the counts here too.
  host_mouse.read_mickeys(&mx, &my);
  acc_x = static_cast<uint8_t>(acc_x + mx / 3);
  acc_y = static_cast<uint8_t>(acc_y + my / 3);
}

int mouse_get_x(void) {
  if (!mouse_available || !emulation_on) return 255;
  take_movement();
  // Bits 1 to 6 of the result hold the position, bits 0 and 7 stay clear: an accumulator of 201
  // gives 100.
  return (acc_x >> 1) & 0x7e;
}

int mouse_get_y(void) {
  if (!mouse_available || !emulation_on) return 255;
  take_movement();
  // Inverted, so the value falls as Allegro's y count grows: an accumulator of 10 gives 245, then
  // 122.
  return (static_cast<uint8_t>(~acc_y) >> 1) & 0x7e;
}

// ---------------------------------------------------------------------------------------
// Joysticks

bool joystick_installed = false;

// The old driver goes first, so a failure leaves no joystick installed. Id 0 just removes it.
int joystick_install(int driver_id) {
  if (joystick_installed) remove_joystick();
  joystick_installed = false;
  if (driver_id == 0) return 0;
  if (!have_window_system() || install_joystick(driver_id) != 0) return -1;
  // Allegro takes a driver it does not have (the original PC's gameport and parallel-port
  // types) for its "none" driver and reports success: that is a device not initialised.
  if (driver_id != JOY_TYPE_AUTODETECT && (joystick_driver == nullptr || joystick_driver->id != driver_id)) {
    remove_joystick();
    return -1;
  }
  joystick_installed = true;
  return 0;
}

void joystick_remove(void) {
  if (joystick_installed) remove_joystick();
  joystick_installed = false;
}

int joystick_count(void) { return joystick_installed ? num_joysticks : 0; }

void joystick_poll_driver(void) {
  if (joystick_installed) poll_joystick();
}

// Bits 0 to 3 are up, down, left and right, bit 4 is either of the first two buttons: up, left and
// a button give 0x15. A stick number out of range reads as nothing pressed.
uint8_t joystick_read(int n) {
  if (!joystick_installed || n < 0 || n >= num_joysticks) return 0;
  const JOYSTICK_INFO &j = joy[n];
  uint8_t value = 0;
  if (j.num_sticks > 0) {
    const JOYSTICK_STICK_INFO &s = j.stick[0];
    if (s.num_axis > 0) {
      if (s.axis[0].d1) value |= 4;
      if (s.axis[0].d2) value |= 8;
    }
    if (s.num_axis > 1) {
      if (s.axis[1].d1) value |= 1;
      if (s.axis[1].d2) value |= 2;
    }
  }
  if ((j.num_buttons > 0 && j.button[0].b) || (j.num_buttons > 1 && j.button[1].b)) value |= 0x10;
  return value;
}

}  // namespace

// One call may carry several changes, queued as a single entry: left down with right up is 1 | 8 =
// 9.
void host_mouse_callback_flags(int flags) {
  if (flags & MOUSE_FLAG_MOVE) mouse_moved.store(true);
  unsigned int changes = 0;
  if (flags & MOUSE_FLAG_LEFT_DOWN) changes |= 1;
  if (flags & MOUSE_FLAG_LEFT_UP) changes |= 2;
  if (flags & MOUSE_FLAG_RIGHT_DOWN) changes |= 4;
  if (flags & MOUSE_FLAG_RIGHT_UP) changes |= 8;
  if (!changes) return;
  const unsigned int head = queue_head.load(std::memory_order_relaxed);
  // With 64 entries waiting the new change is dropped, since the producer must not overwrite
  // unread slots.
  if (head - queue_tail.load(std::memory_order_acquire) >= QUEUE_SIZE) return;
  queue[head % QUEUE_SIZE] = changes;
  // The release store publishes the slot written just before; the consumer's acquire load of the
  // head pairs with it.
  queue_head.store(head + 1, std::memory_order_release);
}

bool host_mouse_take_buttons(unsigned int *changes) {
  const unsigned int tail = queue_tail.load(std::memory_order_relaxed);
  if (tail == queue_head.load(std::memory_order_acquire)) return false;
  *changes = queue[tail % QUEUE_SIZE];
  // Advanced only after the slot is copied, as this hands it back to the producer.
  queue_tail.store(tail + 1, std::memory_order_release);
  return true;
}

constexpr host_mouse_t host_mouse_allegro = {
    .init = mouse_init,
    .enable_callback = mouse_enable_callback,
    .get_x = mouse_get_x,
    .get_y = mouse_get_y,
    .read_mickeys = mouse_read_mickeys,
};

constexpr host_joystick_t host_joystick_allegro = {
    .install = joystick_install,
    .remove = joystick_remove,
    .count = joystick_count,
    .poll = joystick_poll_driver,
    .read = joystick_read,
};

// Writable copies of the constant tables, so entries can be replaced and later restored from the
// originals.
host_mouse_t host_mouse = host_mouse_allegro;
host_joystick_t host_joystick = host_joystick_allegro;
