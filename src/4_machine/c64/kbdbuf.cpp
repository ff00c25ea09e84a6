// Keyboard buffer: a ring of characters fed into the Kernal's keyboard queue.
#include "c64/kbdbuf.hpp"

#include <cstring>

#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "base/lib.hpp"

namespace {

// Holds typed text in a ring and hands it to the emulated machine in pieces that fit its keyboard
// queue. Feeding appends to the ring and calls keybuf_flush once; what does not go then waits for
// later flush calls. A flush moves characters when typing is enabled, the start clock has come and
// the machine's count byte is 0. Command-line text is decoded early and kept in pending until
// keybuf_init knows the queue.
uint8_t ring[KEYBUF_SIZE];
unsigned int ring_head = 0;  // oldest character
unsigned int ring_count = 0;

uint16_t queue_address = 0;
uint16_t count_address = 0;
unsigned int queue_size = 0;
cpu_clock_t earliest_clock = 0;
int enabled = 0;

// The last decoded text; it may hold NUL bytes ("\00"), so its length is kept.
uint8_t *pending = nullptr;
unsigned int pending_length = 0;

int feed_bytes(const uint8_t *data, unsigned int length) {
  // ring_count stays at or below KEYBUF_SIZE, so the subtraction cannot wrap. The text goes in
  // whole or not at all.
  if (!enabled || length > KEYBUF_SIZE - ring_count) return -1;
  // With the head at 16380 and 3 waiting, the first new byte goes to slot 16383 and the next to
  // slot 0.
  for (unsigned int i = 0; i < length; i++) ring[(ring_head + ring_count + i) % KEYBUF_SIZE] = data[i];
  ring_count += length;
  keybuf_flush();
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const cmdline_option_row_t options[] = {
    {"-keybuf", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, keybuf_option_keybuf, nullptr, nullptr, 0, "<string>",
     "Put the specified string into the keyboard buffer"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int keybuf_options_register(void) { return cmdline_options_add(options); }

void keybuf_set_queue(uint16_t buffer, uint16_t count, unsigned int size, cpu_clock_t earliest) {
  queue_address = buffer;
  count_address = count;
  queue_size = size;
  earliest_clock = earliest;
  enabled = earliest != 0;
}

void keybuf_init(uint16_t buffer, uint16_t count, unsigned int size, cpu_clock_t earliest) {
  keybuf_set_queue(buffer, count, size, earliest);
  if (pending != nullptr) feed_bytes(pending, pending_length);
}

int keybuf_feed(const char *text) {
  if (text == nullptr) return -1;
  return feed_bytes(reinterpret_cast<const uint8_t *>(text), static_cast<unsigned int>(std::strlen(text)));
}

void keybuf_flush(void) {
  if (!enabled || ring_count == 0) return;
  if (maincpu_clock < earliest_clock) return;
  if (!keybuf_queue_is_empty()) return;
  // 25 characters and a queue of 10 go out as 10, 10 and 5.
  const unsigned int n = ring_count < queue_size ? ring_count : queue_size;
  for (unsigned int i = 0; i < n; i++)
    c64mem_store_byte(static_cast<uint16_t>(queue_address + i), ring[(ring_head + i) % KEYBUF_SIZE]);
  // Written after the characters, so the count covers bytes that are already in place.
  c64mem_store_byte(count_address, static_cast<uint8_t>(n));
  ring_head = (ring_head + n) % KEYBUF_SIZE;
  ring_count -= n;
}

int keybuf_queue_is_empty(void) { return c64mem_read_byte(count_address) == 0; }

void keybuf_decode_escapes(const char *text) {
  if (text == nullptr) text = "";
  size_t len = std::strlen(text);
  if (len > KEYBUF_SIZE) len = KEYBUF_SIZE;
  uint8_t *out = static_cast<uint8_t *>(mem_alloc(len + 1));
  unsigned int n = 0;
  for (size_t i = 0; i < len; i++) {
    // "\0d" becomes the single byte 13; without two hex digits behind it the backslash stays an
    // ordinary character.
    if (text[i] == '\\' && i + 2 < len) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out[n++] = static_cast<uint8_t>(text[i]);
  }
  out[n] = 0;
  // Freed after decoding, so text may point into the old pending buffer.
  mem_free(pending);
  pending = out;
  pending_length = n;
}

int keybuf_feed_escaped(const char *text) {
  keybuf_decode_escapes(text);
  return feed_bytes(pending, pending_length);
}

int keybuf_option_keybuf(const char *text, void *) {
  keybuf_decode_escapes(text);
  return 0;
}

unsigned int keybuf_waiting(void) { return ring_count; }

void keybuf_shutdown(void) {
  mem_free(pending);
  pending = nullptr;
  pending_length = 0;
}
