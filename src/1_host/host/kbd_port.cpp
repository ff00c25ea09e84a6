// Keyboard controller stand-in; see kbd_port.hpp.
#include "host/kbd_port.hpp"

#include <atomic>

namespace {

// Single producer (the keyboard thread), single consumer (the main loop).
constexpr unsigned int RING_SIZE = 1024;  // a power of two
uint8_t ring[RING_SIZE];
std::atomic<unsigned int> ring_head{0};  // next write, owned by the producer
std::atomic<unsigned int> ring_tail{0};  // next read, owned by the consumer

uint8_t data_latch;
unsigned int acknowledged;
kbd_port_handler_t vector9;

}  // namespace

void kbd_port_push(uint8_t byte) {
  unsigned int head = ring_head.load(std::memory_order_relaxed);
  unsigned int tail = ring_tail.load(std::memory_order_acquire);
  if (head - tail >= RING_SIZE) return;
  ring[head % RING_SIZE] = byte;
  ring_head.store(head + 1, std::memory_order_release);
}

unsigned int kbd_port_pending(void) {
  return ring_head.load(std::memory_order_acquire) - ring_tail.load(std::memory_order_relaxed);
}

bool kbd_port_peek(unsigned int offset, uint8_t *byte) {
  const unsigned int tail = ring_tail.load(std::memory_order_relaxed);
  if (ring_head.load(std::memory_order_acquire) - tail <= offset) return false;
  *byte = ring[(tail + offset) % RING_SIZE];
  return true;
}

unsigned int kbd_port_dispatch(void) { return kbd_port_dispatch_until(nullptr); }

unsigned int kbd_port_dispatch_until(bool (*hold)(void)) {
  unsigned int taken = 0;
  for (;;) {
    unsigned int tail = ring_tail.load(std::memory_order_relaxed);
    if (tail == ring_head.load(std::memory_order_acquire)) break;
    if (hold && hold()) break;
    data_latch = ring[tail % RING_SIZE];
    ring_tail.store(tail + 1, std::memory_order_release);
    taken++;
    // A handler may change vector 9 (the grab handler hands it back), so it is read
    // again for every byte.
    if (vector9) vector9();
  }
  return taken;
}

void kbd_port_discard(void) { ring_tail.store(ring_head.load(std::memory_order_acquire), std::memory_order_release); }

uint8_t kbd_port_read_data(void) { return data_latch; }

void kbd_port_write_pic(uint8_t value) {
  if (value == 0x20) acknowledged++;
}
unsigned int kbd_port_acknowledged(void) { return acknowledged; }

kbd_port_handler_t kbd_port_get_vector(void) { return vector9; }
void kbd_port_set_vector(kbd_port_handler_t handler) { vector9 = handler; }
