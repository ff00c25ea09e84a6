// The userport RS232: frames assembled from the sampled transmit line, bytes received
// from the host device presented bit by bit on the receive line.
#include "storage/rs232/rsuser.hpp"

#include "base/log.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "storage/rs232/rs232.hpp"

namespace {

// Masks for the control byte given to rsuser_set_ctrl. dtr and rts keep the masked bits, so a set
// line is stored as 4 or 2 and not as 1.
constexpr int DTR = 0x04;
constexpr int RTS = 0x02;
// Rates above this give less than a cycle per bit at the C64's clock.
constexpr int MAX_BAUD = 115200;

int enabled_setting;
int baud_setting = 300;
int device_setting;

// Handle of the open host device, -1 while there is none. Every send and receive tests it first,
// so a failed open leaves the port silent and not in error.
int fd = -1;
alarm_t *alarm;
long clk_rate = 985248;
cpu_clock_t char_clk = 21111;
cpu_clock_t bit_clk = 2111;
int dtr = DTR, rts = RTS;

// Receiving.
int rx_state;  // 0 idle, 1 byte received
cpu_clock_t rx_start;
uint8_t rx_byte;

// Transmitting.
cpu_clock_t tx_start, tx_next;
// True from the falling edge of a start bit until ten samples were taken. tx_level is the level in
// force since the last write, which is what a sample due since then must see.
bool tx_busy;
uint8_t tx_level = 1;
uint32_t tx_buffer;
int tx_bits;

// Bit-reversal table filled by rsuser_init, for example 0x41 to 0x82. The serial line carries the
// least significant bit first, while the transmit buffer and the shift register put the first bit
// highest.
uint8_t reversed[256];
void (*start_bit_trigger)(void);
void (*byte_receive)(uint8_t b);

// Must run after each change of clock rate, baud rate or enable state. At 985248 Hz and 300 baud a
// character takes 9852480 / 300 = 32841 cycles and a bit 3284, both rounded down.
void compute_timing() {
  char_clk = enabled_setting ? static_cast<cpu_clock_t>(clk_rate * 10 / baud_setting) : 21111;
  bit_clk = char_clk / 10;
}

void close_host() {
  if (fd >= 0) rs232_close_device(fd);
  fd = -1;
}

void reset_lines() {
  rx_state = 0;
  rx_start = 0;
  tx_busy = false;
  tx_level = 1;
  tx_buffer = 0;
  tx_bits = 0;
}

// The oldest bit is the highest of the tx_bits in the buffer.
int bit_at(int i) { return (tx_buffer >> (tx_bits - 1 - i)) & 1; }

// Takes whole frames out of the buffer and leaves fewer than ten bits. Ones ahead of a start bit
// are idle line and are skipped; a frame whose tenth bit is 0 is logged and dropped whole.
void examine_buffer() {
  for (;;) {
    while (tx_bits >= 10 && bit_at(0) == 1) tx_bits--;
    if (tx_bits < 10) break;
    // A start bit with a whole frame behind it.
    if (bit_at(9) == 0) {
      log_error(LOG_CHANNEL_DEFAULT, "Frame error!");
    } else {
      uint8_t b = 0;
      // Bit 1 arrived first and ends up highest, so a sent 0x41 is collected as 0x82 and the table
      // turns it back.
      for (int i = 1; i <= 8; i++) b = static_cast<uint8_t>((b << 1) | bit_at(i));
      if (fd >= 0) rs232_send_byte(fd, reversed[b]);
    }
    tx_bits -= 10;
  }
  // Clears the bits already consumed, so that only the tx_bits still waiting remain set in the
  // buffer.
  tx_buffer &= tx_bits >= 32 ? ~0u : ((1u << tx_bits) - 1);
}

void shift_in(int bit) {
  tx_buffer = (tx_buffer << 1) | static_cast<uint32_t>(bit & 1);
  if (tx_bits < 32) tx_bits++;
  if (tx_bits >= 10) examine_buffer();
}

// Catches up on all samples due by now. Nothing samples between calls, so this has to run before
// tx_level changes, or earlier bits would be read with the new level.
void sample_due_bits() {
  if (!tx_busy) return;
  // Ten samples make the character. With the bit time rounded down, start + character
  // time would let an eleventh sample take the next character's start bit.
  const cpu_clock_t end = tx_start + 10 * bit_clk;
  while (tx_next < end && tx_next <= maincpu_clock) {
    shift_in(tx_level);
    tx_next += bit_clk;
  }
  if (tx_next >= end) tx_busy = false;
}

// Polls the host every eighth of a character while idle. A byte found raises the start-bit trigger
// at once and is handed over one character time later, when its bits have passed on the receive
// line.
void alarm_handler(cpu_clock_t offset, void *) {
  // A character that ends in ones causes no further write on the line, so its last samples are
  // collected here.
  sample_due_bits();
  // The time the alarm was due. Counting from it keeps a late call from delaying all later ones.
  const cpu_clock_t now = maincpu_clock - offset;
  if (rx_state == 0) {
    if (fd >= 0 && rs232_receive_byte(fd, &rx_byte) == 0) {
      rx_state = 1;
      rx_start = now;
      if (start_bit_trigger) start_bit_trigger();
      alarm_set(alarm, now + char_clk);
      return;
    }
  } else {
    if (byte_receive) byte_receive(reversed[rx_byte]);
    rx_state = 0;
    rx_start = 0;
  }
  alarm_set(alarm, now + char_clk / 8);
}

// Moves the stored times along when the CPU clock is set back. Zero means no time is stored and
// must stay zero.
void clock_guard_callback(cpu_clock_t amount, void *) {
  if (tx_start) tx_start -= amount;
  if (tx_next) tx_next -= amount;
  if (rx_start) rx_start -= amount;
}

// Acts only on a change of state. Switching on records DTR as high and opens nothing; the host
// device is opened when the program pulls DTR low.
int set_enable(int value, void *) {
  const int on = value != 0;
  if (on && !enabled_setting) {
    dtr = DTR;
    rts = RTS;
    fd = -1;
  } else if (!on && enabled_setting) {
    close_host();
    if (alarm) alarm_unset(alarm);
  }
  enabled_setting = on;
  compute_timing();
  return 0;
}

// A rate of 0 or below would divide by zero or give negative bit times.
int set_baud(int value, void *) {
  if (value <= 0 || value > MAX_BAUD) return -1;
  baud_setting = value;
  compute_timing();
  return 0;
}

int set_device(int value, void *) {
  if (value < 0 || value >= RS232_NUM_DEVICES) return -1;
  device_setting = value;
  // An open port moves to the new device at once; a closed one uses the number at its next
  // opening.
  if (fd >= 0) {
    close_host();
    fd = rs232_open_device(device_setting);
  }
  return 0;
}

const resource_int_row_t resources[] = {
    {"RsUserEnable", 0, RESOURCE_EVENT_STRICT, 0, &enabled_setting, set_enable, nullptr},
    {"RsUserBaud", 300, RESOURCE_EVENT_NONE, 0, &baud_setting, set_baud, nullptr},
    {"RsUserDev", 0, RESOURCE_EVENT_NONE, 0, &device_setting, set_device, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-rsuser", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "RsUserEnable", 1, nullptr,
     "Enable RS232 userport emulation"},
    {"+rsuser", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "RsUserEnable", 0, nullptr,
     "Disable RS232 userport emulation"},
    {"-rsuserbaud", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsUserBaud", 0, "<baud>",
     "Set the baud rate of the RS232 userport emulation."},
    {"-rsuserdev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RsUserDev", 0, "<0-3>",
     "Specify OKRA RS232 device for userport"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int rsuser_resources_register(void) { return resource_add_int_table(resources); }
int rsuser_options_register(void) { return cmdline_options_add(options); }

void rsuser_init(long cycles_per_sec, void (*trigger)(void), void (*receive)(uint8_t b)) {
  // The alarm and the clock callback are made once, so a repeated call does not add a second pair.
  if (alarm == nullptr) {
    alarm = alarm_new(maincpu_alarms, "RSUser", alarm_handler, nullptr);
    clock_guard_add_callback(maincpu_clock_guard, clock_guard_callback, nullptr);
  }
  clk_rate = cycles_per_sec > 0 ? cycles_per_sec : 985248;
  compute_timing();
  start_bit_trigger = trigger;
  byte_receive = receive;
  for (int i = 0; i < 256; i++) {
    uint8_t r = 0;
    for (int b = 0; b < 8; b++)
      if (i & (1 << b)) r = static_cast<uint8_t>(r | (0x80 >> b));
    reversed[i] = r;
  }
  dtr = DTR;
  rts = RTS;
  fd = -1;
  tx_bits = 0;
  tx_buffer = 0;
}

void rsuser_machine_reset(void) {
  reset_lines();
  close_host();
  if (alarm) alarm_unset(alarm);
}

void rsuser_shutdown(void) { close_host(); }

int rsuser_enabled(void) { return enabled_setting; }

void rsuser_set_ctrl(int b) {
  // Only DTR going from high to low opens the device, with the line state cleared first. Repeated
  // writes with DTR low leave a running transfer alone.
  if (enabled_setting && (dtr & DTR) && !(b & DTR)) {
    reset_lines();
    close_host();
    fd = rs232_open_device(device_setting);
    if (alarm) alarm_set(alarm, maincpu_clock + char_clk / 8);
  }
  dtr = b & DTR;
  rts = b & RTS;
}

uint8_t rsuser_read_ctrl(void) {
  uint8_t line = 1;
  if (rx_state != 0 && bit_clk > 0) {
    // Number of the bit now on the line: 0 is the start bit, 1 to 8 the data, above that the stop
    // level. At 3284 cycles per bit, 7000 cycles after the start gives 2, which is data bit 1.
    const cpu_clock_t n = (maincpu_clock - rx_start) / bit_clk;
    if (n == 0)
      line = 0;
    else if (n <= 8)
      line = (rx_byte >> (n - 1)) & 1;
  }
  return static_cast<uint8_t>(line | 0x40 | (baud_setting <= 2400 ? 0x10 : 0));
}

void rsuser_write_txd(uint8_t level) {
  if (baud_setting > 2400 || fd < 0) {
    tx_busy = false;
    tx_bits = 0;
    tx_buffer = 0;
    return;
  }
  sample_due_bits();
  tx_level = level ? 1 : 0;
  if (!tx_level && !tx_busy) {
    tx_busy = true;
    // The first sample falls half a bit after the edge, and the others follow in the middle of
    // their bits.
    tx_start = tx_next = maincpu_clock + bit_clk / 2;
  }
}

// Frames need not line up with these bytes: if the first one starts with a start bit, two bytes
// give 16 bits, one frame is taken and 6 bits wait for the next call.
void rsuser_tx_byte(uint8_t b) {
  for (int i = 7; i >= 0; i--) {
    tx_buffer = (tx_buffer << 1) | ((b >> i) & 1u);
    if (tx_bits < 32) tx_bits++;
  }
  examine_buffer();
}

cpu_clock_t rsuser_char_cycles(void) { return char_clk; }
cpu_clock_t rsuser_bit_cycles(void) { return bit_clk; }
