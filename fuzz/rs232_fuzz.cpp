// Bytes of any value from the host's serial device (a FIFO here) received through the
// userport RS232 at any rate, frames the C64 sends on its transmit line coming back
// through the FIFO as from a loopback plug, then line operations of any kind. Every host
// byte is a start-bit edge, its ten bits on the receive line at the middle of each bit
// time, and the bit-reversed byte for CIA2's shift register; every frame the C64 sends
// comes back the same way.
//
// Input: byte 0 picks the rate (modulo 6: 300, 1200, 2400, 9600, 38400, 115200 baud);
// byte 1 is the count of host bytes that follow; then the count of bytes the C64 sends
// as levels (up to 2400 baud), and those bytes; the rest are (operation, value) pairs
// (modulo 4: control lines, a transmit level, a byte from the shift register, value * 16
// cycles of time).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "fuzz_quiet_log.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_work_dir.hpp"
#include "storage/rs232/rs232.hpp"
#include "storage/rs232/rsuser.hpp"

namespace {

int start_bits = 0;
std::vector<uint8_t> received;
int fifo = -1;

void setup() {
  const std::string path = okra_fuzz::work_dir("rs232") + "/serial";
  if (mkfifo(path.c_str(), 0600) != 0) std::abort();
  // Our end of the FIFO stays open, so what is written stays there until read.
  fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) std::abort();
  resource_registry_create("C64");
  log_resources_register();
  if (rs232_resources_register() < 0 || rsuser_resources_register() < 0) std::abort();
  if (resource_assign_factory_all() < 0) std::abort();
  okra_fuzz::quiet_log();
  if (resource_assign_string("RsDevice1", path.c_str()) < 0) std::abort();
  machine_maincpu_alarm_init();
  maincpu_clock = 1000;
  rs232_init();
  rsuser_init(985248, [] { start_bits++; }, [](uint8_t b) { received.push_back(b); });
}

void advance(cpu_clock_t cycles) {
  const cpu_clock_t end = maincpu_clock + cycles;
  while (maincpu_clock < end) {
    const cpu_clock_t next = alarm_context_next_pending_clk(maincpu_alarms);
    maincpu_clock = next < end ? next : end;
    alarm_context_dispatch(maincpu_alarms, &maincpu_clock);
  }
}

// To the next alarm of the line, which polls the host device every eighth of a character.
void next_alarm() {
  maincpu_clock = alarm_context_next_pending_clk(maincpu_alarms);
  alarm_context_dispatch(maincpu_alarms, &maincpu_clock);
}

uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++)
    if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  return r;
}

// The byte arrives: a start-bit edge at an alarm, then the frame on the receive line.
void receive_checked(uint8_t b) {
  const int before = start_bits;
  for (int i = 0; i < 64 && start_bits == before; i++) next_alarm();
  if (start_bits != before + 1) std::abort();  // the host byte never came
  const cpu_clock_t bit = rsuser_bit_cycles();
  advance(bit / 2);
  for (int n = 0; n < 10; n++) {
    const int expected = n == 0 ? 0 : n == 9 ? 1 : (b >> (n - 1)) & 1;
    if ((rsuser_read_ctrl() & 1) != expected) std::abort();
    advance(bit);
  }
}

}  // namespace

OKRA_FUZZ_SETUP(setup)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const int rates[6] = {300, 1200, 2400, 9600, 38400, 115200};
  const int baud = rates[data[0] % 6];
  size_t pos = 1;
  const size_t host_count = std::min<size_t>(data[pos++], size - pos);
  const uint8_t *host = data + pos;
  pos += host_count;
  if (host_count && write(fifo, host, host_count) != static_cast<ssize_t>(host_count)) std::abort();
  // Each input starts from the same clock: the machine's clock guard would keep it from
  // wrapping, and there is no other alarm that could mind.
  maincpu_clock = 1000;
  if (resource_assign_int("RsUserBaud", baud) < 0 || resource_assign_int("RsUserEnable", 1) < 0) std::abort();
  received.clear();
  start_bits = 0;
  rsuser_set_ctrl(0x06);
  rsuser_set_ctrl(0x00);  // DTR low: the host device is opened
  for (size_t i = 0; i < host_count; i++) receive_checked(host[i]);
  advance(rsuser_char_cycles());
  if (received.size() != host_count) std::abort();
  for (size_t i = 0; i < host_count; i++)
    if (received[i] != reversed(host[i])) std::abort();

  const size_t sent_count = pos < size ? std::min<size_t>(data[pos++], size - pos) : 0;
  const uint8_t *sent = data + pos;
  pos += sent_count;
  if (baud <= 2400 && sent_count) {
    received.clear();
    const cpu_clock_t bit = rsuser_bit_cycles();
    for (size_t i = 0; i < sent_count; i++) {
      std::vector<int> levels = {1, 0};
      for (int b = 0; b < 8; b++) levels.push_back((sent[i] >> b) & 1);
      levels.push_back(1);
      for (int l : levels) {
        rsuser_write_txd(static_cast<uint8_t>(l));
        advance(bit);
      }
    }
    for (size_t i = 0; i < sent_count + 2 && received.size() < sent_count; i++) advance(rsuser_char_cycles() * 2);
    if (received.size() != sent_count) std::abort();  // a frame was lost on the way
    for (size_t i = 0; i < sent_count; i++)
      if (received[i] != reversed(sent[i])) std::abort();
  }

  for (; pos + 1 < size; pos += 2) {
    const uint8_t op = data[pos], value = data[pos + 1];
    switch (op % 4) {
      case 0: rsuser_set_ctrl(value); break;
      case 1: rsuser_write_txd(value & 1); break;
      case 2: rsuser_tx_byte(value); break;
      default: advance(static_cast<cpu_clock_t>(value) * 16); (void)rsuser_read_ctrl(); break;
    }
  }
  rsuser_machine_reset();
  if (resource_assign_int("RsUserEnable", 0) < 0) std::abort();
  uint8_t sink[4096];
  while (read(fifo, sink, sizeof sink) > 0) {
  }
  return 0;
}
