// The RAM expansion unit; see reu.hpp.
#include "c64/expansions/reu.hpp"

#include <cstring>
#include <iterator>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/expansion_image.hpp"
#include "c64/expansions/ram_expansion.hpp"
#include "c64/ioarea.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Emulates a RAM expansion whose DMA controller is driven through registers. A store to register 1
// with the execute bit starts or arms a transfer through reu_dma; run_transfer then moves or
// compares the bytes inside that same call and advances the CPU clock itself. Everything shares
// the one `reu` state: the settings functions switch the RAM on and off, and sync_io tells the I/O
// area whether to poll. A switch-off asked for during a transfer is only noted and carried out at
// its end. The snapshot functions save and replace size, registers and RAM.
enum : uint8_t {
  STATUS_IRQ = 0x80,
  STATUS_END_OF_BLOCK = 0x40,
  STATUS_VERIFY_ERROR = 0x20,
  STATUS_256K = 0x10,
  CMD_EXECUTE = 0x80,
  CMD_AUTOLOAD = 0x20,
  CMD_NOW = 0x10,
  MASK_ENABLE = 0x80,
  MASK_END_OF_BLOCK = 0x40,
  MASK_VERIFY_ERROR = 0x20,
  CTRL_FIX_C64 = 0x80,
  CTRL_FIX_REU = 0x40,
};

// Sizes in KB. Each is a power of two and at least two 64 KB banks, which run_transfer relies on
// when it makes address and bank masks by subtracting 1.
constexpr int kSizes[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384};
constexpr int kMaxSize = 16384;
constexpr char kSnapName[] = "REU1764";
constexpr uint8_t kSnapMajor = 0, kSnapMinor = 0;

struct reu_state_t {
  int enabled;      // `REU`
  int size_kb;      // `REUsize`
  char *file_name;  // `REUfilename`
  // Its file_name borrows the pointer held above, so code that replaces or frees that string must
  // update both.
  expansion_image_t img;
  uint8_t regs[16];
  // The bytes last stored in the low registers 2, 4 and 7. A store to the matching high register
  // copies them back, undoing what a transfer left in the low half.
  uint8_t shadow2, shadow4, shadow7;
  int armed;
  unsigned int irq_source;
  int irq_registered;
  // A transfer runs: its own accesses to the registers start nothing, and a switch-off
  // asked for meanwhile (an I/O collision) waits until it has stopped.
  int in_transfer;
  int off_pending;
};

reu_state_t make_state() {
  reu_state_t r = {};
  r.size_kb = 512;
  r.img.kind = "REU";
  r.img.log = LOG_CHANNEL_DEFAULT;
  return r;
}
reu_state_t reu = make_state();

bool valid_size(int kb) {
  for (int s : kSizes)
    if (s == kb) return true;
  return false;
}

// The I/O area polls the REU only while it is on.
void sync_io() { ioarea_devices.reu_enabled = reu.enabled && reu.img.ram ? 1 : 0; }

void set_irq(int on) {
  if (reu.irq_registered) interrupt_set_irq(maincpu_interrupts, reu.irq_source, on, maincpu_clock);
}

// Leaves all addresses 0, the length at $FFFF and the size bit set for 256 KB and more. The armed
// flag is not touched.
void reset_registers() {
  std::memset(reu.regs, 0, sizeof reu.regs);
  reu.shadow2 = reu.shadow4 = reu.shadow7 = 0;
  if (reu.size_kb >= 256) reu.regs[0] = STATUS_256K;
  reu.regs[1] = CMD_NOW;
  reu.regs[7] = reu.regs[8] = 0xff;
}

int switch_on() {
  reu.img.file_name = reu.file_name;
  // Tested before the image is switched on, because that step may create the file and the answer
  // would be lost.
  const bool existed = reu.file_name && reu.file_name[0] && file_is_present(reu.file_name);
  if (expansion_image_switch_on(&reu.img, static_cast<size_t>(reu.size_kb) * 1024) < 0) return -1;
  // A newly created image keeps the registers as they were.
  if (!existed && reu.img.bound) return 0;
  reset_registers();
  return 0;
}

int switch_off() { return expansion_image_switch_off(&reu.img); }

int set_enabled(int value, void *) {
  const int on = value ? 1 : 0;
  if (on == reu.enabled && !(on == 0 && reu.off_pending)) return 0;
  if (on) {
    if (reu.off_pending) {
      reu.off_pending = 0;
      reu.enabled = 1;
      return 0;
    }
    if (switch_on() < 0) return -1;
  } else if (reu.in_transfer) {
    // The setting turns 0 and sync_io stops the polling at once, but the RAM is held until
    // run_transfer has left its loop.
    reu.off_pending = 1;
  } else if (switch_off() < 0) {
    return -1;
  }
  reu.enabled = on;
  sync_io();
  return 0;
}

int set_size(int value, void *) {
  if (value == reu.size_kb) return 0;
  if (!valid_size(value)) {
    log_message(reu.img.log, "Unknown REU size %d.", value);
    return -1;
  }
  if (reu.enabled && reu.img.ram) {
    // Resizing would replace the RAM that the running loop points into, so it is refused.
    if (reu.in_transfer) return -1;
    switch_off();
    reu.size_kb = value;
    switch_on();
  } else {
    reu.size_kb = value;
  }
  return 0;
}

int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  if (reu.file_name && std::strcmp(name, reu.file_name) == 0) return 0;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  const bool on = reu.enabled && reu.img.ram;
  if (on) {
    if (reu.in_transfer) return -1;
    switch_off();
  }
  mem_free(reu.file_name);
  reu.file_name = mem_strdup(name);
  reu.img.file_name = reu.file_name;
  if (on) switch_on();
  return 0;
}

// ---- Transfer

// The VIC-II up to the clock: its bad lines and sprite fetches may move the clock on.
inline void catch_up() { c64mem_hooks.c64_handle_video_alarms(0); }

// The RAM went away under the transfer (the REU was switched off by a collision).
inline bool gone(const uint8_t *ram) { return reu.img.ram != ram; }

// Works on local copies of addresses, length, steps and type, so a transfer that writes over the
// REU's own registers does not change its course. Each pass of the loop handles one byte.
void run_transfer() {
  uint8_t *const ram = reu.img.ram;
  // Size minus 1 wraps addresses inside the RAM. With 512 KB this mask is $7FFFF and the bank mask
  // is 8 - 1 = 7, so a bank register of $0A selects bank 2.
  const uint32_t ram_mask = static_cast<uint32_t>(reu.img.size) - 1;
  const uint32_t bank_mask = static_cast<uint32_t>(reu.img.size / 65536) - 1;
  uint16_t host = static_cast<uint16_t>(reu.regs[2] | (reu.regs[3] << 8));
  uint32_t reu_addr = reu.regs[4] | (reu.regs[5] << 8) | ((reu.regs[6] & bank_mask) << 16);
  uint32_t length = reu.regs[7] | (reu.regs[8] << 8);
  // A length of 0 means a full 64 KB, which the 16-bit register pair cannot express otherwise.
  if (length == 0) length = 0x10000;
  const uint16_t host_step = (reu.regs[10] & CTRL_FIX_C64) ? 0 : 1;
  const uint32_t reu_step = (reu.regs[10] & CTRL_FIX_REU) ? 0 : 1;
  const int type = reu.regs[1] & 3;
  bool end_of_block = false;

  reu.in_transfer = 1;
  if (type == 3) reu.regs[0] &= static_cast<uint8_t>(~(STATUS_END_OF_BLOCK | STATUS_VERIFY_ERROR));
  for (;;) {
    bool stop = false;
    switch (type) {
      case 0: {  // stash
        // The cycle is counted and the VIC-II brought up to it before memory is read, so a read
        // from the chip's registers sees its state at that cycle.
        maincpu_clock++;
        catch_up();
        const uint8_t v = c64mem_read_byte(host);
        if (gone(ram)) { stop = true; break; }
        ram[reu_addr & ram_mask] = v;
        break;
      }
      case 1:  // fetch
        maincpu_clock++;
        c64mem_store_byte(host, ram[reu_addr & ram_mask]);
        catch_up();
        break;
      case 2: {  // swap
        maincpu_clock++;
        // Saved first, because this cell is overwritten before the computer's side receives the
        // old byte.
        const uint8_t taken = ram[reu_addr & ram_mask];
        catch_up();
        const uint8_t v = c64mem_read_byte(host);
        if (gone(ram)) { stop = true; break; }
        ram[reu_addr & ram_mask] = v;
        c64mem_store_byte(host, taken);
        maincpu_clock++;
        catch_up();
        break;
      }
      default: {  // verify
        maincpu_clock++;
        catch_up();
        const uint8_t v = c64mem_read_byte(host);
        if (gone(ram)) { stop = true; break; }
        if (v != ram[reu_addr & ram_mask]) {
          // The differing byte counts as done. If the third of 5 bytes differs, the length goes 5,
          // 4, 3 and ends at 2, with the addresses just past that byte.
          host = static_cast<uint16_t>(host + host_step);
          reu_addr += reu_step;
          length--;
          reu.regs[0] |= STATUS_VERIFY_ERROR;
          if (reu.regs[9] & (MASK_ENABLE | MASK_VERIFY_ERROR)) {
            reu.regs[0] |= STATUS_IRQ;
            set_irq(1);
          }
          stop = true;
        }
        break;
      }
    }
    // A break inside the switch leaves only the switch, so `stop` carries the decision to end the
    // loop before the addresses are stepped again.
    if (stop || gone(ram)) break;
    host = static_cast<uint16_t>(host + host_step);
    reu_addr += reu_step;
    // The last byte leaves the length at 1, not 0: a length of 3 counts 3, 2, 1 and stops, while
    // the moving addresses have advanced by 3.
    if (length == 1) {
      end_of_block = true;
      break;
    }
    length--;
  }
  reu.in_transfer = 0;

  // Without autoload the registers show where the transfer stopped; with it they are not written
  // back, so the same command can be given again.
  if (!(reu.regs[1] & CMD_AUTOLOAD)) {
    if (!(reu.regs[10] & CTRL_FIX_C64)) {
      reu.regs[2] = static_cast<uint8_t>(host);
      reu.regs[3] = static_cast<uint8_t>(host >> 8);
    }
    if (!(reu.regs[10] & CTRL_FIX_REU)) {
      reu.regs[4] = static_cast<uint8_t>(reu_addr);
      reu.regs[5] = static_cast<uint8_t>(reu_addr >> 8);
      reu.regs[6] = static_cast<uint8_t>(reu_addr >> 16);
    }
    reu.regs[7] = static_cast<uint8_t>(length);
    reu.regs[8] = static_cast<uint8_t>(length >> 8);
  }
  reu.regs[1] &= static_cast<uint8_t>(~CMD_EXECUTE);
  if (end_of_block) {
    reu.regs[0] |= STATUS_END_OF_BLOCK;
    if ((reu.regs[9] & (MASK_ENABLE | MASK_END_OF_BLOCK)) == (MASK_ENABLE | MASK_END_OF_BLOCK)) {
      reu.regs[0] |= STATUS_IRQ;
      set_irq(1);
    }
  }
  if (reu.off_pending) {
    reu.off_pending = 0;
    if (switch_off() < 0) {
      // The image could not be written: the RAM is kept and the REU stays on.
      log_error(reu.img.log, "REU kept on: its image could not be written.");
      reu.enabled = 1;
    }
    sync_io();
  }
}

// ---- Snapshot

struct snap_body_t {
  uint32_t size_kb;
  uint8_t regs[16];
};

// One field list serves both writer and reader, so the order in the module cannot differ between
// them.
template <class IO>
void head_fields(IO &io, snap_body_t &b) {
  io.dword(b.size_kb);
  io.bytes(b.regs, 16);
}

}  // namespace

namespace {

// The sizes the menu offers.
constexpr ram_expansion_choice_t kMenuSizes[] = {
    {128, "_128KB"}, {256, "_256KB"}, {512, "_512KB"}, {1024, "102_4KB"}, {2048, "2_048KB"},
    {4096, "40_96KB"}, {8192, "_8192KB"}, {16384, "1_6384KB"},
};

}  // namespace

constinit const ram_expansion_t reu_expansion = {
    .setting = "REU",
    .option = "reu",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &reu.enabled,
    .set_enabled = set_enabled,
    .file_name = &reu.file_name,
    .set_file_name = set_filename,
    .amount = {.suffix = "size",
               .factory = 512,
               .value = &reu.size_kb,
               .set = set_size,
               .option_arg = "<size in KB>",
               .option_help = "Size of the RAM expansion unit",
               .menu_label = "REU _size:",
               .menu_help = "Select the size of the REU",
               .menu_title = "REU size",
               .value_format = "%dKB",
               .value_width = 7,
               .choice_text = "A REU of %dKB",
               .choices = kMenuSizes,
               .choice_count = static_cast<int>(std::size(kMenuSizes))},
    .enable_help = "Enable the RAM expansion unit",
    .disable_help = "Disable the RAM expansion unit",
    .image_help = "Specify name of REU image",
    .menu_entry = "_REU settings...",
    .menu_title = "REU settings",
    .menu_device = "The REU",
    .enable_label = "_Enable REU:",
    .enable_menu_help = "Emulate RAM Expansion Unit",
    .image_label = "REU _image file:",
    .image_menu_help = "Select the REU image file",
    .image_prompt = "Change REU image name",
};

int reu_resources_register(void) {
  reu.file_name = mem_strdup("");
  reu.img.file_name = reu.file_name;
  return ram_expansion_resources_register(&reu_expansion);
}

void reu_resources_release(void) {
  mem_free(reu.file_name);
  reu.file_name = nullptr;
  reu.img.file_name = nullptr;
}

int reu_options_register(void) { return ram_expansion_options_register(&reu_expansion); }

void reu_open_log(void) {
  reu.img.log = log_open("REU");
  if (maincpu_interrupts) {
    reu.irq_source = interrupt_register_source(maincpu_interrupts, "REU");
    reu.irq_registered = 1;
  }
}

void reu_reset(void) { reset_registers(); }

void reu_shutdown(void) {
  if (reu.enabled) set_enabled(0, nullptr);
}

int reu_io2_answers(uint16_t reg) { return (reg & 0x0f) <= 10; }

// Reads without side effects. Some bits are forced to 1: a stored bank of 2 reads as $02 | $F8 =
// $FA, while the register keeps the byte as written.
uint8_t reu_io2_peek(uint16_t reg) {
  reg &= 0x0f;
  switch (reg) {
    case 6: return reu.regs[6] | 0xf8;
    case 9: return reu.regs[9] | 0x1f;
    case 10: return reu.regs[10] | 0x3f;
    default: return reu.regs[reg];
  }
}

uint8_t reu_io2_read(uint16_t reg) {
  reg &= 0x0f;
  const uint8_t v = reu_io2_peek(reg);
  if (reg <= 10) io_bus_driver = IO_SOURCE_REU;
  // Reading the status acknowledges it: the three event bits and the interrupt go off, the size
  // bit stays. The value was taken before, so the caller still sees the events.
  if (reg == 0) {
    reu.regs[0] &= static_cast<uint8_t>(~(STATUS_IRQ | STATUS_END_OF_BLOCK | STATUS_VERIFY_ERROR));
    set_irq(0);
  }
  return v;
}

// A low byte goes to its register and its shadow. If $34 is stored in register 2 and a transfer
// moves it to $80, a later store to register 3 puts $34 back beside the new high byte.
void reu_io2_store(uint16_t reg, uint8_t value) {
  reg &= 0x0f;
  switch (reg) {
    case 0: return;
    case 1:
      // Stored before the start because run_transfer takes the type from it and clears the execute
      // bit in it. Returning here keeps the store at the end from setting that bit again.
      reu.regs[1] = value;
      if (value & CMD_EXECUTE) reu_dma(value & CMD_NOW);
      return;
    case 2: reu.shadow2 = value; break;
    case 3: reu.regs[2] = reu.shadow2; break;
    case 4: reu.shadow4 = value; break;
    case 5: reu.regs[4] = reu.shadow4; break;
    case 7: reu.shadow7 = value; break;
    case 8: reu.regs[7] = reu.shadow7; break;
    default: break;
  }
  reu.regs[reg] = value;
}

// A request while off or during a transfer is dropped and leaves the armed flag alone. An
// immediate start clears the flag too, so a later store to $FF00 does not start a second transfer.
void reu_dma(int trigger) {
  if (!reu.enabled || !reu.img.ram || reu.in_transfer) return;
  if (trigger == 0) {
    reu.armed = 1;
    return;
  }
  if (trigger < 0 && !reu.armed) return;
  reu.armed = 0;
  run_transfer();
}

int reu_enabled(void) { return reu.enabled && reu.img.ram ? 1 : 0; }
const uint8_t *reu_ram(void) { return reu.img.ram; }
size_t reu_ram_size(void) { return reu.img.ram ? reu.img.size : 0; }

int reu_snapshot_write(snapshot_file_t *s) {
  if (!reu.img.ram) return -1;
  snap_body_t b;
  b.size_kb = static_cast<uint32_t>(reu.size_kb);
  std::memcpy(b.regs, reu.regs, 16);
  return snapshot_write_module(s, kSnapName, kSnapMajor, kSnapMinor, [&](snapshot_writer_t &io) {
    head_fields(io, b);
    io.bytes(reu.img.ram, static_cast<unsigned int>(reu.img.size));
  });
}

// Reads the whole module into locals first, so a truncated one leaves the REU unchanged. The size
// is set before switching on, so that the RAM is requested with the length to be copied.
int reu_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, kSnapName, &major, &minor);
  if (!m) return -1;
  if (major != kSnapMajor) {
    log_error(reu.img.log, "Major version %d not valid; should be %d.", major, kSnapMajor);
    snapshot_module_finish(m);
    return -1;
  }
  snap_body_t b = {};
  snapshot_reader_t io(m, major, minor);
  head_fields(io, b);
  // The size is checked before anything of the REU changes.
  if (io.ok() && (b.size_kb > kMaxSize || !valid_size(static_cast<int>(b.size_kb)))) {
    log_error(reu.img.log, "Size %u in snapshot not supported.", b.size_kb);
    snapshot_module_finish(m);
    return -1;
  }
  std::vector<uint8_t> ram;
  if (io.ok()) {
    ram.resize(static_cast<size_t>(b.size_kb) * 1024);
    io.bytes(ram.data(), static_cast<unsigned int>(ram.size()));
  }
  const bool complete = io.ok();
  snapshot_module_finish(m);
  if (!complete) return -1;
  if (set_size(static_cast<int>(b.size_kb), nullptr) < 0) return -1;
  if (!reu.enabled || !reu.img.ram) {
    if (set_enabled(1, nullptr) < 0) return -1;
  }
  sync_io();
  // Copied only after switching on, which may have reset the registers.
  std::memcpy(reu.regs, b.regs, 16);
  std::memcpy(reu.img.ram, ram.data(), ram.size());
  if (reu.irq_registered)
    interrupt_restore_irq(maincpu_interrupts, reu.irq_source, (reu.regs[0] & STATUS_IRQ) ? 1 : 0);
  return 0;
}

void reu_snapshot_set_enabled(int on) {
  if (on) return;  // the reader switched it on itself
  set_enabled(0, nullptr);
}
