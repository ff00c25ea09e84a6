// Bus-level dispatch between the serial bus and the operations of the serial slots.
#include "storage/fsdrive.hpp"

#include <cstring>

#include "base/log.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"

namespace {

// Routes serial bus events to the operations of the addressed slot and follows each channel
// through isopen: 0 closed, 1 collecting a name, 2 open. Opening a channel starts a name, sent
// bytes are added to the shared buffer, and an UNLISTEN with an 0xf0 secondary hands the name to
// the slot's open operation. From then on, sent and requested bytes go straight to the slot.
log_channel_t fsdrive_log = LOG_CHANNEL_DEFAULT;

// One name buffer for all devices: only one OPEN is in progress at a time on the bus.
uint8_t name_buffer[FSDRIVE_NAME_MAX + 1];
// Goes back to 0 when a name starts and again when it has been used, so no bytes carry over into
// the next OPEN.
unsigned int name_length;

// Masking lets a bus byte such as 0x28 and the plain number 8 reach the same slot.
serial_slot_t *slot_of(unsigned int device) { return serial_slot_of_unit(device & 0x0f); }

// Units below 8 have no drive context, so their operations receive a null pointer.
struct vdrive_unit_s *context_of(unsigned int device) {
  unsigned int unit = device & 0x0f;
  return unit >= 8 ? attach_vdrive_of_unit(unit) : nullptr;
}

void report(fsdrive_status_func_t status, int value) {
  if (status) status(value);
}

void run_listen(unsigned int device, uint8_t secondary) {
  serial_slot_t *s = slot_of(device);
  if ((device & 0x0f) >= 8 && s->listenf) s->listenf(context_of(device), secondary & 0x0f);
}

}  // namespace

void fsdrive_init(void) { fsdrive_log = log_open("FSDrive"); }

// The secondary's high four bits choose the action: 0xe0 closes, 0x60 selects an open channel for
// data, 0xf0 completes an OPEN.
int fsdrive_attention(unsigned int device, uint8_t secondary) {
  serial_slot_t *s = slot_of(device);
  struct vdrive_unit_s *ctx = context_of(device);
  const unsigned int channel = secondary & 0x0f;
  int status = 0;
  if ((secondary & 0xf0) != 0x60) s->nextok[channel] = 0;
  switch (secondary & 0xf0) {
    case 0xe0:
      s->isopen[channel] = 0;
      status = s->closef(ctx, channel);
      break;
    case 0x60:
      // The channel is still collecting, so no 0xf0 has delivered a name. It is opened without
      // one, and the bytes gathered so far are written as data.
      if (s->isopen[channel] == 1) {
        s->isopen[channel] = 2;
        status = s->openf(ctx, nullptr, 0, channel, nullptr);
        for (unsigned int i = 0; i < name_length; i++) s->putf(ctx, name_buffer[i], channel);
        name_length = 0;
      }
      if (s->flushf) s->flushf(ctx, channel);
      break;
    case 0xf0:
      // State 0 means no OPEN was started, so only the flush below applies.
      if (s->isopen[channel] != 0) {
        // A channel that is already open is closed first, so the slot does not get two opens in a
        // row.
        if (s->isopen[channel] == 2) {
          log_warning(fsdrive_log, "Bogus close?");
          s->closef(ctx, channel);
        }
        s->isopen[channel] = 2;
        // name_length is at most 255 and the buffer holds 256 bytes, so the terminator fits.
        name_buffer[name_length] = 0;
        status = s->openf(ctx, name_buffer, name_length, channel, nullptr);
        name_length = 0;
        if (status != 0) {
          // After a refused open the channel counts as closed, yet the slot's close still runs.
          s->isopen[channel] = 0;
          s->closef(ctx, channel);
          log_error(fsdrive_log, "Cannot open file. Status $%02x.", static_cast<unsigned int>(status));
        }
      }
      if (s->flushf) s->flushf(ctx, channel);
      break;
    default:
      log_error(fsdrive_log, "Unknown command %02X.", static_cast<unsigned int>(secondary));
      return 0;
  }
  return status;
}

void fsdrive_open_channel(unsigned int device, uint8_t secondary) {
  serial_slot_t *s = slot_of(device);
  const unsigned int channel = secondary & 0x0f;
  // An open channel is closed before its number is reused. The slot's own open waits until the
  // name is complete.
  if (s->isopen[channel] == 2) s->closef(context_of(device), channel);
  s->isopen[channel] = 1;
  // A name left over from an OPEN that never reached its UNLISTEN is not this one's.
  name_length = 0;
}

void fsdrive_close_channel(unsigned int device, uint8_t secondary, fsdrive_status_func_t status) {
  report(status, fsdrive_attention(device, secondary));
}

void fsdrive_listen_secondary(unsigned int device, uint8_t secondary, fsdrive_status_func_t status) {
  report(status, fsdrive_attention(device, secondary));
  run_listen(device, secondary);
}

void fsdrive_talk_secondary(unsigned int device, uint8_t secondary, fsdrive_status_func_t status) {
  report(status, fsdrive_attention(device, secondary));
  run_listen(device, secondary);
}

void fsdrive_unlisten(unsigned int device, uint8_t secondary, fsdrive_status_func_t status) {
  // Channel 15 takes the attention step here too: with 0x6f that reaches the slot's flush, which
  // marks the end of the bytes sent.
  if ((secondary & 0xf0) == 0xf0 || (secondary & 0x0f) == 0x0f) {
    report(status, fsdrive_attention(device, secondary));
    slot_of(device)->nextok[secondary & 0x0f] = 0;
  } else {
    run_listen(device, secondary);
  }
}

void fsdrive_untalk(unsigned int, uint8_t, fsdrive_status_func_t) {}

void fsdrive_send_byte(unsigned int device, uint8_t secondary, uint8_t data, fsdrive_status_func_t status) {
  serial_slot_t *s = slot_of(device);
  const unsigned int channel = secondary & 0x0f;
  // This test comes first, so bytes for a slot not in use never enter the name buffer.
  if (!s->inuse) {
    report(status, 0x83);
    return;
  }
  if (s->isopen[channel] == 1) {
    // Bytes beyond the 255th are dropped and the name keeps its beginning.
    if (name_length < FSDRIVE_NAME_MAX) name_buffer[name_length++] = data;
    return;
  }
  report(status, s->putf(context_of(device), data, channel));
}

uint8_t fsdrive_receive_byte(unsigned int device, uint8_t secondary, fsdrive_status_func_t status) {
  serial_slot_t *s = slot_of(device);
  const unsigned int channel = secondary & 0x0f;
  // The byte is returned whatever the status, so the caller has to look at the status before using
  // it.
  int st = s->getf(context_of(device), &s->nextbyte[channel], channel);
  s->nextok[channel] = 0;
  report(status, st);
  return s->nextbyte[channel];
}

void fsdrive_close_all(void) {
  for (unsigned int unit = 0; unit < SERIAL_MAXDEVICES; unit++) {
    serial_slot_t *s = serial_slot_of_unit(unit);
    if (!s->inuse) continue;
    for (unsigned int channel = 0; channel < SERIAL_SECONDARY_ADDRESSES; channel++) {
      if (s->isopen[channel] == 0) continue;
      // The state is cleared before the close, as in the attention step; channels still collecting
      // a name are closed too.
      s->isopen[channel] = 0;
      s->closef(context_of(unit), channel);
    }
  }
}
