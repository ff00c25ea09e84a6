// Keyboard buffer: types text into the emulated machine by writing PETSCII bytes straight
// into the Kernal's keyboard queue, a queue-full at a time, whenever the Kernal has taken
// the previous ones. Fed by "-keybuf", autostart and the monitor.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

#define KEYBUF_SIZE 16384

int keybuf_options_register(void);
// The machine's queue: its address, the address of its count byte, its size and the
// first clock at which typing may start (0 leaves the buffer off). Feeds a pending
// "-keybuf" text.
void keybuf_init(uint16_t buffer_address, uint16_t count_address, unsigned int queue_size, cpu_clock_t earliest);
void keybuf_set_queue(uint16_t buffer_address, uint16_t count_address, unsigned int queue_size, cpu_clock_t earliest);
// Appends the text: 0, or -1 (nothing appended) while the buffer is off or when more than
// KEYBUF_SIZE characters would wait. Then flushes once.
int keybuf_feed(const char *text);
// Moves waiting characters into the machine's queue once the Kernal has emptied it.
void keybuf_flush(void);
int keybuf_queue_is_empty(void);
// Keeps the text, with "\hh" escapes turned into bytes, as the pending text.
void keybuf_decode_escapes(const char *text);
int keybuf_feed_escaped(const char *text);
int keybuf_option_keybuf(const char *text, void *param);
// Characters waiting in the ring.
unsigned int keybuf_waiting(void);
void keybuf_shutdown(void);
