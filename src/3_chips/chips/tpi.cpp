// MOS 6525 TPI chip core: ports, interrupt controller, CA/CB handshake, snapshot module.
#include "chips/tpi.hpp"

#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

// Turns register accesses and input edges into port outputs, handshake levels and an interrupt
// output, all reported through the owner's slots. An input edge sets a latch; if the mask lets it
// through, it becomes the active interrupt or waits in irq_stack. Reading the active-interrupt
// register takes the active one away, and writing that register brings up the next in priority
// mode. The same register array holds port C or the latches and mask, depending on the control
// register, so code that touches those two entries has to check the mode.
int tpi_debug;

namespace {

// Interrupt mode keeps the latches in PC's place and the mask in DDRC's.
inline uint8_t &latches(tpi_context_t *tpi) { return tpi->regs[TPI_PC]; }
inline uint8_t &mask(tpi_context_t *tpi) { return tpi->regs[TPI_DDRC]; }
inline bool interrupt_mode(const tpi_context_t *tpi) { return tpi->regs[TPI_CR] & TPI_CR_MC; }
inline bool priority_mode(const tpi_context_t *tpi) { return tpi->regs[TPI_CR] & TPI_CR_IP; }

// Input bits, with a 0 in the direction register, show as 1: $05 with direction $0F gives $F5.
inline uint8_t pins(uint8_t reg, uint8_t ddr) { return static_cast<uint8_t>(reg | static_cast<uint8_t>(~ddr)); }

// Any nonzero level counts as 1, so callers can pass a masked control bit. The slot is called even
// when the level is unchanged.
void set_ca(tpi_context_t *tpi, int level) {
  tpi->ca_state = level ? 1 : 0;
  if (tpi->set_ca) tpi->set_ca(tpi, tpi->ca_state);
}

void set_cb(tpi_context_t *tpi, int level) {
  tpi->cb_state = level ? 1 : 0;
  if (tpi->set_cb) tpi->set_cb(tpi, tpi->cb_state);
}

// The owner gets irq_source or 0, never the number of the input. It is called on every signal,
// also when the output stays as it was.
void signal_interrupt(tpi_context_t *tpi) {
  if (tpi->set_int) tpi->set_int(tpi, tpi->irq_active ? tpi->irq_source : 0);
}

// A masked input still gets its latch bit, but goes no further. An unmasked one is also added to
// irq_stack, even when it becomes active at once; push_irq_state removes it from there.
void set_latch_bit(tpi_context_t *tpi, uint8_t bit) {
  if (tpi_debug) log_message(tpi->log, "set_latch_bit(%02x, mask=%02x)", bit, mask(tpi));
  latches(tpi) |= bit;
  if (!(mask(tpi) & bit)) return;
  if (priority_mode(tpi)) {
    // A single bit outranks every lower one together.
    if (bit > (latches(tpi) & static_cast<uint8_t>(~bit))) {
      tpi->irq_active = bit;
      signal_interrupt(tpi);
    }
  } else if (!tpi->irq_active) {
    tpi->irq_active = bit;
    signal_interrupt(tpi);
  }
  tpi->irq_stack |= bit;
}

// Acknowledges the active interrupt and returns its bit, or 0 if there was none. In priority mode
// I1 followed by I3 gives active $08 and stack $0A; the read returns $08, leaves $02 stacked and
// drops the output until the register is written.
uint8_t push_irq_state(tpi_context_t *tpi) {
  if (tpi_debug)
    log_message(tpi->log, "push_irq_state(latches=%02x, act=%02x, stack=%02x mask=%02x).", latches(tpi),
                tpi->irq_active, tpi->irq_stack, mask(tpi));
  const uint8_t old = tpi->irq_active;
  tpi->irq_active = 0;
  latches(tpi) &= static_cast<uint8_t>(~old);
  tpi->irq_stack &= static_cast<uint8_t>(~old);
  if (!priority_mode(tpi)) {
    // Without priorities all waiting interrupts become active together. I0 then I1 gives active
    // $01 and stack $03; the first read returns $01 and makes $02 active, the second returns $02.
    tpi->irq_active = tpi->irq_stack;
    tpi->irq_stack = 0;
  }
  signal_interrupt(tpi);
  return old;
}

void pop_irq_state(tpi_context_t *tpi) {
  if (tpi_debug)
    log_message(tpi->log, "pop_irq_state(latches=%02x, stack=%02x, active=%02x)", latches(tpi), tpi->irq_stack,
                tpi->irq_active);
  if (priority_mode(tpi) && tpi->irq_stack) {
    // Searches from I4 down to I0, so the highest waiting input wins. Its bit stays in the stack
    // until push_irq_state takes it. Without priority mode, or with an empty stack, only the
    // output is signalled again.
    for (uint8_t bit = 0x10; bit; bit = static_cast<uint8_t>(bit >> 1))
      if (tpi->irq_stack & bit) {
        tpi->irq_active = bit;
        break;
      }
  }
  signal_interrupt(tpi);
}

void store_register(tpi_context_t *tpi, unsigned int addr, uint8_t byte) {
  switch (addr) {
    case TPI_PA:
    case TPI_DDRA: {
      tpi->regs[addr] = byte;
      // Either register can change the pins, so both are combined afresh. oldpa still holds the
      // previous output while the slot runs.
      const uint8_t v = pins(tpi->regs[TPI_PA], tpi->regs[TPI_DDRA]);
      if (tpi->store_pa) tpi->store_pa(tpi, v);
      tpi->oldpa = v;
      return;
    }
    case TPI_PB:
    case TPI_DDRB: {
      tpi->regs[addr] = byte;
      const uint8_t v = pins(tpi->regs[TPI_PB], tpi->regs[TPI_DDRB]);
      if (tpi->store_pb) tpi->store_pb(tpi, v);
      tpi->oldpb = v;
      const uint8_t cb_mode = tpi->regs[TPI_CR] & TPI_CR_CB_MASK;
      // Unless CB is set by hand (bit 7), a store to port B or its direction register pulls it
      // low. Pulse mode raises it again at once; handshake mode leaves it low until I4 latches in
      // tpi_interrupt_input.
      if (!(cb_mode & 0x80)) {
        set_cb(tpi, 0);
        if (cb_mode == 0x40) set_cb(tpi, 1);
      }
      return;
    }
    case TPI_PC:
    case TPI_DDRC:
      if (interrupt_mode(tpi)) {
        if (addr == TPI_PC) {
          // Zero bits clear their latches; one bits leave them.
          latches(tpi) &= byte;
        } else {
          mask(tpi) = byte;
          // Interrupts latched while masked take effect when the new mask admits them. With
          // latches $05 and mask $05 in priority mode, $04 is handled first and becomes active,
          // then $01 is only stacked.
          for (uint8_t bit = 0x10; bit; bit = static_cast<uint8_t>(bit >> 1))
            if (latches(tpi) & mask(tpi) & bit) set_latch_bit(tpi, bit);
        }
        return;
      } else {
        tpi->regs[addr] = byte;
        const uint8_t v = pins(tpi->regs[TPI_PC], tpi->regs[TPI_DDRC]);
        if (tpi->store_pc) tpi->store_pc(tpi, v);
        tpi->oldpc = v;
      }
      return;
    case TPI_CR:
      if (tpi_debug) log_message(tpi->log, "write %02x to CREG", byte);
      tpi->regs[TPI_CR] = byte;
      // Bit 5 puts CA under direct control by bit 4. Selecting pulse mode raises the line to its
      // resting level, while selecting handshake mode leaves it where it is. CB follows the same
      // scheme below, with bits 7 and 6.
      if (byte & 0x20)
        set_ca(tpi, byte & 0x10);
      else if (byte & 0x10)
        set_ca(tpi, 1);
      if (byte & 0x80)
        set_cb(tpi, byte & 0x40);
      else if (byte & 0x40)
        set_cb(tpi, 1);
      return;
    // The byte written does not matter; the store itself ends the current interrupt.
    default:  // TPI_AIR
      pop_irq_state(tpi);
      return;
  }
}

}  // namespace

// ---- Life cycle

void tpi_prepare(tpi_context_t *tpi) {
  tpi->irq_levels = 0;
  tpi->irq_stack = 0;
  tpi->last_read = 0;
}

void tpi_reset(tpi_context_t *tpi) {
  for (uint8_t &r : tpi->regs) r = 0;
  // All inputs count as high, so the first pull low is seen as a falling edge.
  tpi->irq_levels = 0xff;
  tpi->irq_stack = 0;
  tpi->irq_active = 0;
  if (tpi->set_int) tpi->set_int(tpi, 0);
  // With registers and directions at 0 the pins read $FF, and the shadows have to agree with that.
  // The store slots are not called for it.
  tpi->oldpa = tpi->oldpb = tpi->oldpc = 0xff;
  set_ca(tpi, 0);
  set_cb(tpi, 0);
  if (tpi->reset) tpi->reset(tpi);
}

void tpi_free(tpi_context_t *tpi) {
  if (!tpi) return;
  mem_free(tpi->owner_data);
  mem_free(tpi->name);
  mem_free(tpi);
}

// ---- Register access

void tpi_store(tpi_context_t *tpi, uint16_t addr, uint8_t byte) {
  // Both stores have their full side effects: a read-modify-write on port B runs the CB handshake
  // twice. Clearing the flag first limits the extra store to this one call.
  if (tpi->rmw_flag_ptr && *tpi->rmw_flag_ptr) {
    // The read-modify-write instruction writes the old value back one cycle earlier.
    *tpi->rmw_flag_ptr = 0;
    (*tpi->clk_ptr)--;
    store_register(tpi, addr & 7, tpi->last_read);
    (*tpi->clk_ptr)++;
  }
  store_register(tpi, addr & 7, byte);
}

uint8_t tpi_read(tpi_context_t *tpi, uint16_t addr) {
  uint8_t value;
  switch (addr & 7) {
    case TPI_PA: {
      value = tpi->read_pa ? tpi->read_pa(tpi) : pins(tpi->regs[TPI_PA], tpi->regs[TPI_DDRA]);
      const uint8_t ca_mode = tpi->regs[TPI_CR] & TPI_CR_CA_MASK;
      // Reading port A starts the CA handshake as storing port B does for CB; here I3 is the input
      // that raises the line again.
      if (!(ca_mode & 0x20)) {
        set_ca(tpi, 0);
        if (ca_mode == 0x10) set_ca(tpi, 1);
      }
      break;
    }
    case TPI_PB:
      value = tpi->read_pb ? tpi->read_pb(tpi) : pins(tpi->regs[TPI_PB], tpi->regs[TPI_DDRB]);
      break;
    case TPI_PC:
      // Bits 0 to 4 are the latches, bit 5 tells whether an interrupt is active, and bits 6 and 7
      // read as 1. I1 latched and active reads as $E2.
      if (interrupt_mode(tpi))
        value = static_cast<uint8_t>((latches(tpi) & 0x1f) | 0xc0 | (tpi->irq_active ? 0x20 : 0));
      else
        value = tpi->read_pc ? tpi->read_pc(tpi) : pins(tpi->regs[TPI_PC], tpi->regs[TPI_DDRC]);
      break;
    // This read changes state: it acknowledges the interrupt, so a second read gives a different
    // answer.
    case TPI_AIR:
      value = push_irq_state(tpi);
      break;
    // The direction registers and the control register read back as stored. In interrupt mode DDRC
    // therefore returns the mask.
    default:
      value = tpi->regs[addr & 7];
      break;
  }
  tpi->last_read = value;
  return value;
}

// ---- Interrupt inputs

void tpi_interrupt_input(tpi_context_t *tpi, int input, int state) {
  if (input < 0 || input > 4) return;
  const uint8_t bit = static_cast<uint8_t>(1u << input);
  const bool was_high = tpi->irq_levels & bit;
  const bool now_high = !state;
  bool latch = false;
  if (was_high && !now_high) {
    // I0-I2 latch on falling edges; I3 and I4 when their edge bit asks for falling.
    latch = input <= 2 || (input == 3 && !(tpi->regs[TPI_CR] & TPI_CR_IE3)) ||
            (input == 4 && !(tpi->regs[TPI_CR] & TPI_CR_IE4));
  } else if (!was_high && now_high) {
    latch = (input == 3 && (tpi->regs[TPI_CR] & TPI_CR_IE3)) || (input == 4 && (tpi->regs[TPI_CR] & TPI_CR_IE4));
  }
  if (latch) {
    set_latch_bit(tpi, bit);
    // The latched edge completes the handshake and raises CA or CB, even when the interrupt itself
    // is masked.
    if (input == 3 && (tpi->regs[TPI_CR] & TPI_CR_CA_MASK) == 0) set_ca(tpi, 1);
    if (input == 4 && (tpi->regs[TPI_CR] & TPI_CR_CB_MASK) == 0) set_cb(tpi, 1);
  }
  if (now_high)
    tpi->irq_levels |= bit;
  else
    tpi->irq_levels &= static_cast<uint8_t>(~bit);
}

// Sets the level without looking for an edge, so nothing is latched. The next tpi_interrupt_input
// is compared with this level.
void tpi_latch_input(tpi_context_t *tpi, int input, int level) {
  if (input < 0 || input > 4) return;
  const uint8_t bit = static_cast<uint8_t>(1u << input);
  if (level)
    tpi->irq_levels |= bit;
  else
    tpi->irq_levels &= static_cast<uint8_t>(~bit);
}

// ---- Snapshot

namespace {

// In interrupt mode regs already contains the latches and the mask, so they need no fields of
// their own.
struct tpi_module_t {
  uint8_t regs[8];
  uint8_t stack;
  uint8_t lines;  // bit 7 CA, bit 6 CB
};

template <class IO>
void module_fields(IO &io, tpi_module_t &d) {
  io.bytes(d.regs, 8);
  io.byte(d.stack);
  io.byte(d.lines);
}

}  // namespace

int tpi_snapshot_write(tpi_context_t *tpi, snapshot_file_t *s) {
  tpi_module_t d{};
  for (int i = 0; i < 8; i++) d.regs[i] = tpi->regs[i];
  d.stack = tpi->irq_stack;
  d.lines = static_cast<uint8_t>((tpi->ca_state ? 0x80 : 0) | (tpi->cb_state ? 0x40 : 0));
  return snapshot_write_module(s, tpi->name, TPI_SNAPSHOT_MAJOR, TPI_SNAPSHOT_MINOR,
                               [&](snapshot_writer_t &io) { module_fields(io, d); });
}

int tpi_snapshot_read(tpi_context_t *tpi, snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, tpi->name, &major, &minor);
  if (!m) {
    log_message(tpi->log, "Could not find snapshot module %s", tpi->name);
    return -1;
  }
  if (major != TPI_SNAPSHOT_MAJOR) {
    log_error(tpi->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, TPI_SNAPSHOT_MAJOR,
              TPI_SNAPSHOT_MINOR);
    snapshot_module_finish(m);
    return -1;
  }
  tpi_module_t d{};
  snapshot_reader_t io(m, major, minor);
  module_fields(io, d);
  const bool fields_ok = io.ok();
  // Only I0-I4 can be stacked, and only CA and CB have a state byte.
  if (snapshot_module_finish(m) < 0 || !fields_ok || (d.stack & 0xe0) || (d.lines & 0x3f)) {
    log_error(tpi->log, "Snapshot module %s is damaged.", tpi->name);
    return -1;
  }

  // The registers are loaded first because priority_mode and interrupt_mode below read the
  // restored control register.
  for (int i = 0; i < 8; i++) tpi->regs[i] = d.regs[i];
  tpi->irq_stack = d.stack;
  // Input levels are not in the module. Each input counts as high until the owner reports another
  // level.
  tpi->irq_levels = 0xff;
  tpi->last_read = 0;
  // The active interrupt is not kept: the stacked ones stand for it, the highest in
  // priority mode, all of them otherwise.
  tpi->irq_active = 0;
  if (d.stack) {
    if (priority_mode(tpi)) {
      for (uint8_t bit = 0x10; bit; bit = static_cast<uint8_t>(bit >> 1))
        if (d.stack & bit) {
          tpi->irq_active = bit;
          break;
        }
    } else {
      tpi->irq_active = d.stack;
    }
  }
  if (tpi->restore_int) tpi->restore_int(tpi, tpi->irq_active ? tpi->irq_source : 0);

  // Every shadow first: the owner's undump of one port may look at another's.
  tpi->oldpa = pins(tpi->regs[TPI_PA], tpi->regs[TPI_DDRA]);
  tpi->oldpb = pins(tpi->regs[TPI_PB], tpi->regs[TPI_DDRB]);
  // In interrupt mode these registers hold latches and mask, not port data, so the port C shadow
  // and the owner's port C are left alone.
  if (!interrupt_mode(tpi)) tpi->oldpc = pins(tpi->regs[TPI_PC], tpi->regs[TPI_DDRC]);
  if (tpi->undump_pa) tpi->undump_pa(tpi, tpi->oldpa);
  if (tpi->undump_pb) tpi->undump_pb(tpi, tpi->oldpb);
  if (!interrupt_mode(tpi) && tpi->undump_pc) tpi->undump_pc(tpi, tpi->oldpc);
  tpi->ca_state = (d.lines & 0x80) ? 1 : 0;
  tpi->cb_state = (d.lines & 0x40) ? 1 : 0;
  if (tpi->set_ca) tpi->set_ca(tpi, tpi->ca_state);
  if (tpi->set_cb) tpi->set_cb(tpi, tpi->cb_state);
  return 0;
}
