// The tape front end and the Kernal tape traps; see tape.hpp.
#include "storage/tape/tape.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/c64cia1.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/event_sink.hpp"
#include "storage/tape/datasette.hpp"

namespace {

// The leading 0x20 is the 6502's JSR opcode, so the first record expects JSR $F841 at $F72F and
// the second JSR $FCBD at $F8A1. The nameless last record ends the loops that register and
// unregister the traps, so it has to stay last.
const trap_record_t c64_tape_traps[] = {
    {"TapeFindHeader", 0xf72f, 0xf732, {0x20, 0x41, 0xf8}, tape_header_trap, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {"TapeReceive", 0xf8a1, 0xfc93, {0x20, 0xbd, 0xfc}, tape_load_data_trap, c64mem_trap_rom_read,
     c64mem_trap_rom_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

}  // namespace

const tape_kernal_params_t tape_c64_params = {
    .buffer_pointer_addr = 0xb2,
    .status_addr = 0x90,
    .verify_flag_addr = 0x93,
    .irq_save_addr = 0x029f,
    .irq_value = 0,
    .start_addr = 0xc1,
    .end_addr = 0xae,
    .kbd_buf_addr = 0x0277,
    .kbd_buf_count_addr = 0xc6,
    .traps = c64_tape_traps,
    .pulse_windows = {288, 432, 440, 584, 592, 800},
};

namespace {

log_channel_t tape_log = LOG_CHANNEL_NONE;
// Created by tape_init. A handle whose name is null means an empty slot, so code here tests both
// the pointer and the name before using the image.
tape_image_handle_t *slot = nullptr;
tape_kernal_params_t params = {};
bool initialised = false;
char *remove_on_detach = nullptr;  // a temporary copy the slot owns

void install_traps() {
  if (params.traps == nullptr) return;
  for (const trap_record_t *t = params.traps; t->name; t++) trap_register(t);
}

void remove_traps() {
  if (params.traps == nullptr) return;
  for (const trap_record_t *t = params.traps; t->name; t++) trap_unregister(t);
}

// Low byte first: bytes $3C, $03 give $033C. The cast makes a word at $FFFF take its high byte
// from $0000.
uint16_t read_word(uint16_t addr) {
  return static_cast<uint16_t>(c64mem_read_byte(addr) | c64mem_read_byte(static_cast<uint16_t>(addr + 1)) << 8);
}

void store_irq_value() {
  if (params.irq_save_addr == 0) return;
  c64mem_store_byte(params.irq_save_addr, static_cast<uint8_t>(params.irq_value));
  c64mem_store_byte(static_cast<uint16_t>(params.irq_save_addr + 1), static_cast<uint8_t>(params.irq_value >> 8));
}

void forget_temporary_file() {
  if (remove_on_detach == nullptr) return;
  std::remove(remove_on_detach);
  mem_free(remove_on_detach);
  remove_on_detach = nullptr;
}

}  // namespace

// Calling this again destroys the previous slot and starts with an empty one. The parameters are
// copied before install_traps runs, because that walks the trap list in the copy.
int tape_init(const tape_kernal_params_t *p) {
  if (tape_log == LOG_CHANNEL_NONE) tape_log = log_open("Tape");
  t64_init();
  tap_init();
  if (slot) tape_image_destroy(slot);
  slot = static_cast<tape_image_handle_t *>(mem_calloc(1, sizeof(tape_image_handle_t)));
  tap_set_pulse_windows(p->pulse_windows);
  params = *p;
  install_traps();
  initialised = true;
  return 0;
}

// The slot goes before the temporary file, since the image may still be open on it. Attaching
// fails from here until tape_init runs again.
void tape_release(void) {
  if (slot) tape_image_destroy(slot);
  slot = nullptr;
  forget_temporary_file();
  initialised = false;
}

tape_image_handle_t *tape_slot(void) { return slot; }

// Call this after attaching the file: attaching over an occupied slot first detaches the old
// image, which deletes whatever file is registered at that moment.
void tape_remove_file_on_detach(const char *name) {
  mem_free(remove_on_detach);
  remove_on_detach = name ? mem_strdup(name) : nullptr;
}

// The new image is opened into a local handle first, so a file that cannot be opened leaves the
// current tape attached. Once the open succeeds the old tape is detached, and if the datasette
// then refuses the TAP the slot stays empty.
int tape_attach_immediate(int unit, const char *name) {
  if (unit != 1 || name == nullptr || *name == 0 || !initialised) return -1;
  tape_image_handle_t h = {};
  h.name = mem_strdup(name);
  h.read_only = 0;
  if (tape_image_open(&h) < 0) {
    mem_free(h.name);
    log_error(tape_log, "Cannot open file `%s'", name);
    return -1;
  }
  tape_detach_immediate(1);
  if (h.type == TAPE_TYPE_TAP && datasette_attach_tap(h.tap) < 0) {
    tape_image_close(&h);
    log_error(tape_log, "Cannot attach file `%s'", name);
    return -1;
  }
  *slot = h;
  tape_ui_hooks.tape_image_changed(slot->name);
  switch (slot->type) {
    case TAPE_TYPE_T64:
      log_message(tape_log, "T64 image '%s' attached.", name);
      c64_set_tape_sense(1);
      break;
    case TAPE_TYPE_TAP:
      log_message(tape_log, "TAP image '%s' attached.", name);
      log_message(tape_log, "TAP image version: %i, system: %i.", slot->tap->version, slot->tap->system);
      // tape_detach_immediate registers them again when it lets go of a TAP, so the two calls must
      // stay paired.
      remove_traps();
      break;
    default: log_error(tape_log, "Unknown tape type %i.", slot->type); return -1;
  }
  event_sink.capture_image(1, name, slot->read_only);
  return 0;
}

// With a netplay peer connected, 0 means only that the request was queued; whether the image opens
// is not known yet.
int tape_attach_by_name(int unit, const char *name) {
  if (event_sink.replay_on()) return -1;
  if (event_sink.netplay_connected()) {
    event_sink.netplay_queue_image(static_cast<unsigned int>(unit), name);
    return 0;
  }
  return tape_attach_immediate(unit, name);
}

int tape_detach_immediate(int unit) {
  if (unit != 1) return -1;
  // An empty slot counts as success, with no event recorded and no call to the user interface.
  if (slot == nullptr || slot->name == nullptr) return 0;
  switch (slot->type) {
    case TAPE_TYPE_T64:
      log_message(tape_log, "Detaching T64 image `%s'.", slot->name);
      c64_set_tape_sense(0);
      break;
    case TAPE_TYPE_TAP:
      log_message(tape_log, "Detaching TAP image `%s'.", slot->name);
      // The deck must let go of the image before tape_image_close ends its life below.
      datasette_attach_tap(nullptr);
      install_traps();
      break;
    default: log_error(tape_log, "Unknown tape type %i.", slot->type); break;
  }
  // The result is kept for the caller, but the slot is emptied even if closing failed.
  const int rc = tape_image_close(slot);
  *slot = tape_image_handle_t{};
  forget_temporary_file();
  tape_ui_hooks.tape_image_changed("");
  const uint8_t data[2] = {1, 0};
  event_sink.capture(EVT_TAPE_DETACH, data, sizeof data);
  return rc;
}

int tape_detach_unit(int unit) {
  if (unit != 1 || event_sink.replay_on()) return -1;
  if (event_sink.netplay_connected()) {
    const uint8_t data[2] = {1, 0};
    event_sink.netplay_queue(EVT_TAPE_DETACH, data, sizeof data);
    return 0;
  }
  return tape_detach_immediate(unit);
}

// Uses the immediate forms because the public ones refuse to act during playback.
int tape_apply_event(int unit, const char *name) {
  if (name && *name) return tape_attach_immediate(unit, name);
  return tape_detach_immediate(unit);
}

const char *tape_attached_file_name(void) { return slot ? slot->name : nullptr; }

int tape_is_tap_attached(void) { return slot && slot->name && slot->type == TAPE_TYPE_TAP ? 1 : 0; }

// ---- Traps

int tape_header_trap(void) {
  const uint16_t buffer = read_word(params.buffer_pointer_addr);
  // The header goes straight into RAM whatever the banking; a buffer pointer near the top
  // of memory wraps to the bottom rather than running past it.
  auto put = [buffer](unsigned int i, uint8_t v) { c64mem_ram[(buffer + i) & 0xffff] = v; };
  // The seek wraps, so searching past the last file finds the first one again. The end-of-tape
  // header is written only when no T64 is attached or the seek fails.
  if (slot && slot->name && slot->type == TAPE_TYPE_T64 &&
      t64_seek_to_next_file(slot->t64, 1) == 0) {
    const t64_record_t *rec = t64_current_record(slot->t64);
    put(0, static_cast<uint8_t>(c64_tape_header_type()));
    put(1, static_cast<uint8_t>(rec->start_addr));
    put(2, static_cast<uint8_t>(rec->start_addr >> 8));
    put(3, static_cast<uint8_t>(rec->end_addr));
    put(4, static_cast<uint8_t>(rec->end_addr >> 8));
    // The name fills bytes 5 to 20 of the header, after the type byte and the two addresses.
    for (unsigned int i = 0; i < 16; i++) put(5 + i, rec->name[i]);
  } else {
    put(0, 5);  // end-of-tape header
  }
  c64mem_store_byte(params.status_addr, 0);
  c64mem_store_byte(params.verify_flag_addr, 0);
  store_irq_value();
  // Carry tells the Kernal that the search was stopped. It is cleared first, then set if code 3,
  // the STOP key, is waiting in the keyboard buffer.
  maincpu_regs.p &= static_cast<uint8_t>(~MOS6510_FLAG_C);
  const unsigned int keys = c64mem_read_byte(params.kbd_buf_count_addr);
  for (unsigned int i = 0; i < keys; i++)
    if (c64mem_read_byte(static_cast<uint16_t>(params.kbd_buf_addr + i)) == 3) {
      maincpu_regs.p |= MOS6510_FLAG_C;
      break;
    }
  maincpu_regs.z = 0;
  return 1;
}

int tape_load_data_trap(void) {
  const uint16_t start = read_word(params.start_addr);
  const uint16_t end = read_word(params.end_addr);
  uint8_t status = 0x40;
  if (maincpu_regs.x == 0x0e) {
    // Never past $FFFF.
    uint32_t want = static_cast<uint16_t>(end - start);
    // The length is taken modulo 64K, so an end address of $0000 means the top of memory: $E000 to
    // $0000 is $2000 bytes. From $F000 to $0800 gives $1800, cut here to $1000.
    if (want > 0x10000u - start) want = 0x10000u - start;
    uint32_t got = 0;
    if (slot && slot->name && slot->type == TAPE_TYPE_T64) {
      uint8_t buf[4096];
      while (got < want) {
        // A load of 10241 bytes is read as 4096, 4096 and 2049.
        const uint32_t chunk = want - got < sizeof buf ? want - got : static_cast<uint32_t>(sizeof buf);
        const int n = t64_read(slot->t64, buf, static_cast<int>(chunk));
        // End of file and a read error both stop the copy; the shortfall is reported below.
        if (n <= 0) break;
        std::memcpy(c64mem_ram + start + got, buf, static_cast<size_t>(n));
        got += static_cast<uint32_t>(n);
      }
    }
    if (got < want) {
      log_warning(tape_log, "Unexpected end of tape: file may be truncated.");
      // Replaces the end-of-file bit $40 with the read error bit $10, so a short load does not
      // look complete.
      status = 0x10;
    }
  } else {
    log_error(tape_log, "Kernal command %x not supported.", maincpu_regs.x);
  }
  store_irq_value();
  // ORed in, so status bits already set survive.
  c64mem_store_byte(params.status_addr, static_cast<uint8_t>(c64mem_read_byte(params.status_addr) | status));
  maincpu_regs.p &= static_cast<uint8_t>(~(MOS6510_FLAG_C | MOS6510_FLAG_I));
  return 1;
}
