// IEEE-488 trap device: handshake state machine and trap layer.
#include "drive/ieee488.hpp"

#include "base/log.hpp"
#include "core/serial.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"

// Plays a bus device without emulating a drive: each line event goes to the handler of the current
// state, which moves the lines and picks the next state. Bytes taken under ATN go to
// ParallelAttention, which keeps the addressed unit and channel; other bytes go to
// ieee488_trap_send_byte, and talking draws on ieee488_trap_receive_byte. These three work on the
// unit's serial slot, and their status tells the handshake whether to go on or let go of the bus.
// An open is spread over several calls: the secondary address starts it, data bytes collect the
// name and UNLISTEN carries it out.
int ieee488_state = IEEE488_STATE_WAIT_ATN;
uint32_t ieee488_status;
uint8_t ieee488_rx_byte;
uint8_t ieee488_trap_address;
uint8_t ieee488_trap_secondary;

namespace {

// The set_ calls are given the trap's own source bit and the clr_ calls its complement, which
// holds every source bit but this one.
constexpr uint8_t TRAP = IEEE488_SOURCE_TRAP;
constexpr uint8_t RELEASE = static_cast<uint8_t>(~IEEE488_SOURCE_TRAP);

// The bytes the talker offers and the one the listener consumed.
uint8_t tx_offered;
// Receives the byte when it is finally consumed. The value is not used afterwards, as offer_byte
// has already put it on the bus.
uint8_t tx_consumed;

// One element longer than the longest name, so the closing zero fits even after 255 bytes.
uint8_t name_buffer[IEEE488_NAME_MAX + 1];
unsigned int name_length;

// This layer's own prefetch per unit and channel, beside the serial traps' in the slot.
uint8_t prefetch_byte[SERIAL_MAXDEVICES][SERIAL_SECONDARY_ADDRESSES];
int prefetch_status[SERIAL_MAXDEVICES][SERIAL_SECONDARY_ADDRESSES];
// True while the byte and status beside it were fetched but not yet consumed. Keeping this per
// unit and channel lets a talker be interrupted and resumed without losing a byte.
bool prefetch_valid[SERIAL_MAXDEVICES][SERIAL_SECONDARY_ADDRESSES];

void (*eof_hook)(void);
void (*attention_hook)(void);

unsigned int device_of(uint8_t address) { return address & 0x0f; }
unsigned int channel_of(uint8_t secondary) { return secondary & 0x0f; }

// Units 8 to 11 map to drive_units 0 to 3. Where this is true the trap calls answer 0x83, whose
// non-zero low byte makes the state machine release the lines at the end of attention.
bool is_true_drive(unsigned int device) {
  if (device < 8 || device > 11) return false;
  const drive_unit_t *u = drive_units[device - 8];
  return u && u->drive && u->drive->enabled;
}

// Units below 8 get a null context, so their slot functions are called with null.
struct vdrive_unit_s *context_of(unsigned int device) {
  return device >= 8 ? attach_vdrive_of_unit(device) : nullptr;
}

// ---- Trap layer

uint32_t run_pending_command(void) {
  // Carries out what the last secondary address asked for. A channel's isopen is 0 when closed, 1
  // while its name is being collected and 2 once open. The low byte of the result is the status.
  const unsigned int device = device_of(ieee488_trap_address);
  const unsigned int sa = channel_of(ieee488_trap_secondary);
  if (is_true_drive(device)) return 0x83;
  serial_slot_t *s = serial_slot_of_unit(device);
  struct vdrive_unit_s *ctx = context_of(device);
  // An open or close makes a byte fetched earlier stale. A plain $6x keeps it, so that a new TALK
  // goes on with the byte that was offered but not accepted.
  if ((ieee488_trap_secondary & 0xf0) != 0x60) {
    s->nextok[sa] = 0;
    prefetch_valid[device][sa] = false;
  }
  switch (ieee488_trap_secondary & 0xf0) {
    case 0xe0:
      s->isopen[sa] = 0;
      s->closef(ctx, sa);
      return 0;
    case 0xf0: {
      int rc = 0;
      if (s->isopen[sa] != 0) {
        // Still 2 here means no new $Fx came in between, since that would have set it to 1. The
        // channel is closed before it is opened again.
        if (s->isopen[sa] == 2) {
          log_warning(LOG_CHANNEL_DEFAULT, "Bogus close?");
          s->closef(ctx, sa);
        }
        name_buffer[name_length] = 0;
        s->isopen[sa] = 2;
        rc = s->openf(ctx, name_buffer, name_length, sa, nullptr);
        name_length = 0;
        if (rc != 0) {
          s->isopen[sa] = 0;
          log_error(LOG_CHANNEL_DEFAULT, "Cannot open file. Status $%02x.", static_cast<unsigned int>(rc));
        }
      }
      if (s->flushf) s->flushf(ctx, sa);
      return static_cast<uint32_t>(rc);
    }
    case 0x60: {
      int rc = 0;
      // Data addressed to a channel that was never opened opens it without a name; bytes still in
      // the name buffer are then written to it as data.
      if (s->isopen[sa] == 0) {
        s->isopen[sa] = 2;
        rc = s->openf(ctx, nullptr, 0, sa, nullptr);
        for (unsigned int i = 0; i < name_length; i++) s->putf(ctx, name_buffer[i], sa);
        name_length = 0;
      }
      if (s->flushf) s->flushf(ctx, sa);
      // For a talker the first byte is peeked at, so a read error already shows at attention time.
      // The end-of-file bit is masked out, because a file of one byte is still readable. The byte
      // itself stays prefetched for offer_byte.
      if (rc == 0 && (ieee488_trap_address & 0xf0) == 0x40) {
        uint8_t b = 0;
        rc = static_cast<int>(ieee488_trap_receive_byte(&b, 1) & 0xff & ~SERIAL_EOF);
      }
      return static_cast<uint32_t>(rc);
    }
    default:
      log_error(LOG_CHANNEL_DEFAULT, "Unknown command %02X.", static_cast<unsigned int>(ieee488_trap_secondary));
      return 0;
  }
}

// ---- Named actions of the state machine

void emu_release_lines() {
  clr_dav(RELEASE);
  clr_eoi(RELEASE);
  clr_nrfd(RELEASE);
  clr_ndac(RELEASE);
  emu_set_bus(0xff);
  ieee488_status = 0;
}

void release_to_wait() {
  emu_release_lines();
  ieee488_state = IEEE488_STATE_WAIT_ATN;
}

// Every state on ATN low: the trap device becomes a listener holding NDAC.
void take_over() {
  // NDAC is pulled first, as the sign that a device is present; then whatever the trap was sending
  // is withdrawn.
  set_ndac(TRAP);
  clr_dav(RELEASE);
  clr_eoi(RELEASE);
  emu_set_bus(0xff);
  clr_nrfd(RELEASE);
  ieee488_state = IEEE488_STATE_IN1;
}

void receive_byte() {
  // NRFD goes low before NDAC is let go, so the talker cannot take the acceptance of this byte as
  // readiness for the next.
  set_nrfd(TRAP);
  ieee488_rx_byte = ieee488_bus;
  clr_ndac(RELEASE);
  // The lines are active low: $D7 on the bus is the byte $28, LISTEN for unit 8.
  const uint8_t b = static_cast<uint8_t>(~ieee488_rx_byte);
  if (ieee488_atn)
    ieee488_status = ParallelAttention(b);
  else
    ieee488_status = ieee488_trap_send_byte(b);
  ieee488_state = IEEE488_STATE_IN2;
}

void offer_byte() {
  // Only peeks. If ATN cuts in before the listener accepts, the same byte is offered again later;
  // byte_accepted is what consumes it.
  ieee488_status = ieee488_trap_receive_byte(&tx_offered, 1);
  emu_set_bus(static_cast<uint8_t>(~tx_offered));
  if (ieee488_status & SERIAL_EOF)
    set_eoi(TRAP);
  else
    clr_eoi(RELEASE);
  // DAV comes last, since data and EOI must be stable when the listener sees it.
  set_dav(TRAP);
  ieee488_state = IEEE488_STATE_OUT1A;
}

void old_pet_ndac_low() {
  if (ieee488_nrfd)
    ieee488_state = IEEE488_STATE_OUT1;
  else
    offer_byte();
}

void end_of_attention() {
  // Decides the role once ATN goes high. An error releases the bus. Otherwise the address byte in
  // bits 8-15 counts: LISTEN 8 gives $2800 and group $2000, TALK 8 gives $4800 and group $4000.
  // After UNLISTEN or UNTALK the address is 0, which ends in the default branch.
  if (ieee488_status & 0xff) {
    release_to_wait();
    return;
  }
  switch (ieee488_status & 0xf000) {
    case 0x2000:  // told to listen: stay a listener
      break;
    case 0x4000:  // told to talk
      emu_release_lines();
      if (ieee488_ndac)
        old_pet_ndac_low();
      else
        ieee488_state = IEEE488_STATE_OLD_PET;
      break;
    default:
      release_to_wait();
      break;
  }
}

void byte_accepted() {
  clr_dav(RELEASE);
  clr_eoi(RELEASE);
  emu_set_bus(0xff);
  // Consumes the byte peeked at in offer_byte. Its status still carries end of file, so the talker
  // stops after the last byte instead of fetching another.
  ieee488_status = ieee488_trap_receive_byte(&tx_consumed, 0);
  if ((ieee488_status & 0xff) == 0)
    ieee488_state = IEEE488_STATE_OUT1;
  else
    release_to_wait();
}

// An event a state does not expect changes nothing.
void unexpected(int) {}

// ---- One row per state

void in_wait_atn(int event) {
  if (event == IEEE488_ATN_LOW) take_over();
}

void in_in1(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    case IEEE488_ATN_HIGH:
      end_of_attention();
      break;
    case IEEE488_DAV_LOW:
      receive_byte();
      break;
    case IEEE488_DAV_HIGH:
      unexpected(event);
      break;
    case IEEE488_NDAC_LOW:
    case IEEE488_NRFD_HIGH:
      if (!ieee488_atn) unexpected(event);
      break;
    default:
      break;
  }
}

void in_in2(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    case IEEE488_ATN_HIGH:
      release_to_wait();
      break;
    case IEEE488_DAV_HIGH:
      // The talker saw the byte taken: hold NDAC for the next one and be ready for it.
      set_ndac(TRAP);
      clr_nrfd(RELEASE);
      ieee488_state = IEEE488_STATE_IN1;
      break;
    case IEEE488_NDAC_HIGH:
      if (!ieee488_atn) unexpected(event);
      break;
    case IEEE488_DAV_LOW:
    case IEEE488_NRFD_LOW:
      unexpected(event);
      break;
    default:
      break;
  }
}

void in_old_pet(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    case IEEE488_NDAC_LOW:
      old_pet_ndac_low();
      break;
    case IEEE488_NRFD_LOW:
      offer_byte();
      break;
    default:
      unexpected(event);
      break;
  }
}

void in_out1(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    case IEEE488_NRFD_HIGH:
      offer_byte();
      break;
    case IEEE488_DAV_LOW:
    case IEEE488_NDAC_LOW:
      break;
    default:
      unexpected(event);
      break;
  }
}

void in_out1a(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    // Nobody holds NDAC any more before the byte was taken, so there is no listener left to talk
    // to.
    case IEEE488_NDAC_HIGH:
      release_to_wait();
      break;
    case IEEE488_NRFD_LOW:
      ieee488_state = IEEE488_STATE_OUT2;
      break;
    default:
      unexpected(event);
      break;
  }
}

void in_out2(int event) {
  switch (event) {
    case IEEE488_ATN_LOW:
      take_over();
      break;
    case IEEE488_NDAC_HIGH:
      byte_accepted();
      break;
    case IEEE488_DAV_HIGH:
      break;
    default:
      unexpected(event);
      break;
  }
}

// Indexed by the IEEE488_STATE_ values, so the order must follow them. A new state also needs the
// upper limit in ieee488_state_event raised.
void (*const rows[])(int) = {in_wait_atn, in_in1, in_in2, in_old_pet, in_out1, in_out1a, in_out2};

}  // namespace

const ieee488_bus_device_t ieee488_trap_device = {
    .kind = BUS_DEVICE_TRAP,
    .source = IEEE488_SOURCE_TRAP,
    .line_event = ieee488_state_event,
    .atn_edge = nullptr,
    .catch_up = nullptr,
};

void ieee488_state_event(int event) {
  if (event < 0 || event >= IEEE488_EVENT_COUNT) return;
  // The state is a public variable, so it is checked before it serves as an index; a value out of
  // range starts again from waiting for ATN.
  if (ieee488_state < 0 || ieee488_state > IEEE488_STATE_OUT2) ieee488_state = IEEE488_STATE_WAIT_ATN;
  rows[ieee488_state](event);
}

uint32_t ParallelAttention(int b) {
  uint32_t s = 0;
  // UNLISTEN is tested before the address groups and leaves the stored address alone until the
  // command has run. A pending open is carried out here, as is the flush of channel 15.
  if (b == 0x3f) {
    if ((ieee488_trap_secondary & 0xf0) == 0xf0 || (ieee488_trap_secondary & 0x0f) == 0x0f) s = run_pending_command();
  } else {
    switch (b & 0xf0) {
      case 0x20:
      case 0x40:
        ieee488_trap_address = static_cast<uint8_t>(b);
        break;
      case 0x60:
      case 0xe0:
        ieee488_trap_secondary = static_cast<uint8_t>(b);
        s = run_pending_command();
        break;
      case 0xf0: {
        ieee488_trap_secondary = static_cast<uint8_t>(b);
        const unsigned int device = device_of(ieee488_trap_address);
        const unsigned int sa = channel_of(b);
        serial_slot_t *slot = serial_slot_of_unit(device);
        // A new open on a channel in use closes the old file first. State 1 then makes
        // ieee488_trap_send_byte collect the following bytes as the name.
        if (slot->isopen[sa] == 2) slot->closef(context_of(device), sa);
        slot->isopen[sa] = 1;
        // A name left by an OPEN that never reached its UNLISTEN is not this one's.
        name_length = 0;
        break;
      }
      default:
        break;
    }
  }
  const unsigned int device = device_of(ieee488_trap_address);
  serial_slot_t *slot = serial_slot_of_unit(device);
  if (!slot->inuse) s |= SERIAL_DEVICE_NOT_PRESENT;
  const unsigned int group = static_cast<unsigned int>(b) & 0xf0;
  if (group == 0x20 || group == 0x30 || group == 0x40 || group == 0x60) {
    if (slot->listenf && device > 7) slot->listenf(context_of(device), channel_of(ieee488_trap_secondary));
  }
  // Cleared only now, because the slot lookups above still need the old unit and channel.
  if (b == 0x3f || b == 0x5f) {
    ieee488_trap_address = 0;
    ieee488_trap_secondary = 0;
  }
  s |= static_cast<uint32_t>(ieee488_trap_address) << 8;
  if (attention_hook) attention_hook();
  return s;
}

uint32_t ieee488_trap_send_byte(uint8_t b) {
  const unsigned int device = device_of(ieee488_trap_address);
  if (is_true_drive(device)) return 0x83;
  const uint32_t address = static_cast<uint32_t>(ieee488_trap_address) << 8;
  serial_slot_t *s = serial_slot_of_unit(device);
  if (!s->inuse) return address + 0x83;
  const unsigned int sa = channel_of(ieee488_trap_secondary);
  // While a name is being collected the byte goes no further than the buffer. Bytes past the 255th
  // are dropped and still reported as accepted.
  if (s->isopen[sa] == 1) {
    if (name_length < IEEE488_NAME_MAX) name_buffer[name_length++] = b;
    return address;
  }
  return address + static_cast<uint32_t>(s->putf(context_of(device), b, sa) & 0xff);
}

uint32_t ieee488_trap_receive_byte(uint8_t *data, int peek) {
  const unsigned int device = device_of(ieee488_trap_address);
  if (is_true_drive(device)) return 0x83;
  const unsigned int sa = channel_of(ieee488_trap_secondary);
  serial_slot_t *s = serial_slot_of_unit(device);
  // Fetches from the slot only when nothing is waiting, and keeps the status with the byte. A peek
  // followed by a consuming call thus gives the same byte and status twice with a single getf.
  if (!prefetch_valid[device][sa]) {
    prefetch_status[device][sa] = s->getf(context_of(device), &prefetch_byte[device][sa], sa);
    prefetch_valid[device][sa] = true;
  }
  *data = prefetch_byte[device][sa];
  if (!peek) prefetch_valid[device][sa] = false;
  const int status = prefetch_status[device][sa];
  // Runs on the peek as well as on the consuming call, so the hook can be called more than once
  // for one last byte.
  if ((status & SERIAL_EOF) && eof_hook) eof_hook();
  return (static_cast<uint32_t>(ieee488_trap_address) << 8) + static_cast<uint32_t>(status & 0xff);
}

void ieee488_set_eof_hook(void (*func)(void)) { eof_hook = func; }
void ieee488_set_attention_hook(void (*func)(void)) { attention_hook = func; }

// Leaves the bus lines, the slots' open channels and both hooks as they are.
void ieee488_trap_reset(void) {
  ieee488_state = IEEE488_STATE_WAIT_ATN;
  ieee488_status = 0;
  ieee488_rx_byte = 0;
  ieee488_trap_address = 0;
  ieee488_trap_secondary = 0;
  name_length = 0;
  for (auto &row : prefetch_valid)
    for (bool &v : row) v = false;
}
