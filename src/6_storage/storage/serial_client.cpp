// Bus client over the dispatch.
#include "storage/serial_client.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "storage/fsdrive.hpp"

namespace {

// At most one transfer is open, listening or talking, so that a run of bytes addresses the channel
// only once. The unit is not recorded: an open transfer has to be ended by a call for the same
// unit.
bool listening, talking;
unsigned int listen_secondary, talk_secondary;
int last_status;

// Each report replaces the one before, and only serial_client_open sets the status back to 0.
void keep_status(int status) { last_status = status; }

// Ends the transfer on the channel kept in listen_secondary, because the caller's secondary may
// already be the channel it wants to switch to.
void end_listen(unsigned int unit, unsigned int secondary) {
  (void)secondary;
  if (!listening) return;
  fsdrive_unlisten(0x20 + unit, static_cast<uint8_t>(0x60 + listen_secondary), keep_status);
  listening = false;
}

void end_talk(unsigned int unit, unsigned int secondary) {
  (void)secondary;
  if (!talking) return;
  fsdrive_untalk(0x40 + unit, static_cast<uint8_t>(0x60 + talk_secondary), keep_status);
  talking = false;
}

}  // namespace

// Ends any open transfer, then sends the name as data under the open byte (0xF2 for channel 2).
// The unlisten marks the end of the name. The result is 0 even on an error, which shows in
// last_status.
int serial_client_open(unsigned int unit, unsigned int secondary, const uint8_t *name, unsigned int length) {
  const uint8_t open_byte = static_cast<uint8_t>(0xf0 + (secondary & 0x0f));
  end_listen(unit, secondary);
  end_talk(unit, secondary);
  last_status = 0;
  fsdrive_open_channel(0x20 + unit, open_byte);
  for (unsigned int i = 0; i < length; i++) fsdrive_send_byte(0x20 + unit, open_byte, name[i], keep_status);
  fsdrive_unlisten(0x20 + unit, open_byte, keep_status);
  return 0;
}

int serial_client_close(unsigned int unit, unsigned int secondary) {
  end_listen(unit, secondary);
  end_talk(unit, secondary);
  fsdrive_close_channel(0x20 + unit, static_cast<uint8_t>(0xe0 + (secondary & 0x0f)), keep_status);
  return 0;
}

// Sends the talk address only when no talk is open or the channel changes, so consecutive reads
// continue where the last one stopped.
int serial_client_read_byte(unsigned int unit, unsigned int secondary, uint8_t *out) {
  end_listen(unit, secondary);
  if (talking && talk_secondary != (secondary & 0x0f)) end_talk(unit, secondary);
  if (!talking) {
    talk_secondary = secondary & 0x0f;
    fsdrive_talk_secondary(0x40 + unit, static_cast<uint8_t>(0x60 + (secondary & 0x0f)), keep_status);
    talking = true;
  }
  *out = fsdrive_receive_byte(0x40 + unit, static_cast<uint8_t>(0x60 + (secondary & 0x0f)), keep_status);
  return last_status;
}

// The counterpart of reading: an open talk is ended first, and the listen address is sent once for
// a run of bytes to one channel.
int serial_client_write_byte(unsigned int unit, unsigned int secondary, uint8_t data) {
  end_talk(unit, secondary);
  if (listening && listen_secondary != (secondary & 0x0f)) end_listen(unit, secondary);
  if (!listening) {
    listen_secondary = secondary & 0x0f;
    fsdrive_listen_secondary(0x20 + unit, static_cast<uint8_t>(0x60 + (secondary & 0x0f)), keep_status);
    listening = true;
  }
  fsdrive_send_byte(0x20 + unit, static_cast<uint8_t>(0x60 + (secondary & 0x0f)), data, keep_status);
  return last_status;
}

long serial_client_read_file(unsigned int unit, const char *name, uint8_t **out) {
  *out = nullptr;
  serial_client_open(unit, 0, reinterpret_cast<const uint8_t *>(name), static_cast<unsigned int>(std::strlen(name)));
  if (last_status != 0) {
    serial_client_close(unit, 0);
    return -1;
  }
  uint8_t *buffer = nullptr;
  size_t length = 0, capacity = 0;
  int status = 0;
  while (status == 0) {
    uint8_t b = 0;
    status = serial_client_read_byte(unit, 0, &b);
    // A device with nothing there answers an error rather than data.
    if (status != 0 && status != 0x40) break;
    // Tested before the byte is added, so a file of exactly the maximum still succeeds and one
    // more byte makes it fail.
    if (length >= SERIAL_CLIENT_FILE_MAX) {
      status = -1;
      break;
    }
    // The byte that arrives with status 0x40 is the last of the file and is kept; the loop then
    // ends.
    buffer = append_to_buffer(buffer, &length, &capacity, &b, 1);
  }
  serial_client_close(unit, 0);
  // Only a read that reached the end of the file hands its buffer to the caller; otherwise the
  // partial data is freed here.
  if (status != 0x40 || buffer == nullptr) {
    mem_free(buffer);
    return -1;
  }
  *out = buffer;
  return static_cast<long>(length);
}

// Opens a buffer channel, sends the block-read command as the name of channel 15, and reads the
// reply before the data. The caller's buffer must hold 256 bytes.
int serial_client_read_sector(unsigned int unit, unsigned int track, unsigned int sector, uint8_t *buffer) {
  const uint8_t hash = '#';
  serial_client_open(unit, 2, &hash, 1);
  char command[32];
  // The longest command, with two ten-digit numbers, has 28 characters and fits.
  const int n = std::snprintf(command, sizeof command, "U1 2 0 %u %u", track, sector);
  serial_client_open(unit, 15, reinterpret_cast<const uint8_t *>(command), static_cast<unsigned int>(n));
  // The error channel tells whether the block was read: its message starts with "00".
  char code[2] = {0, 0};
  for (unsigned int i = 0; i < 64; i++) {
    uint8_t b = 0;
    const int st = serial_client_read_byte(unit, 15, &b);
    if (i < 2) code[i] = static_cast<char>(b);
    if (st != 0) break;
  }
  const int result = (code[0] == '0' && code[1] == '0') ? 0 : -1;
  // Runs after a failed command too, so the buffer is overwritten even when the result is -1.
  // Reading channel 2 ends the talk on channel 15 by itself.
  for (unsigned int i = 0; i < 256; i++) serial_client_read_byte(unit, 2, &buffer[i]);
  serial_client_close(unit, 15);
  serial_client_close(unit, 2);
  return result;
}
