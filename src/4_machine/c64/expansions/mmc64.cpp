// The MMC64; see mmc64.hpp.
#include "c64/expansions/mmc64.hpp"

#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/ioarea.hpp"
#include "c64/machine_hooks.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Emulates a cartridge with an 8 KB BIOS at $8000-$9FFF and a memory card kept in an image file.
// Bytes stored to the data register are gathered into commands; a command sets card_state, which
// decides what later reads answer and whether later stores are block data. The control register
// decides through update_lines whether the BIOS is visible and where the clock port lies.
// Switching on loads the BIOS, which is required, and opens the image, which is not. Until
// mmc64_start has run, the enable setting is only noted.
constexpr size_t kBiosSize = 8192;

// Decides what the next access to the data register means. The no-data and refused states go
// through the same number of bytes as a real transfer, so a program that counts bytes stays in
// step even when the block cannot be reached.
enum {
  CARD_IDLE = 0,
  CARD_RESET_RESPONSE = 1,
  CARD_INIT_RESPONSE = 2,
  CARD_BLOCK_READ = 3,
  CARD_BLOCK_READ_NO_DATA = 4,
  CARD_BLOCK_WRITE = 5,
  CARD_BLOCK_WRITE_REFUSED = 6,
  CARD_WRITE_DONE = 7,
};

// Control register bits.
constexpr uint8_t kSoftDisabled = 0x80, kReadMode = 0x40, kFlashMode = 0x10, kClockPortHigh = 0x08,
                  kIdentMode = 0x02, kBiosHidden = 0x01;

// `enabled` means the cartridge holds the port, `active` that its files are loaded. They differ
// for a moment when a file name changes: set_name switches off while enabled stays 1, and restart
// makes them agree again.
struct mmc64_state_t {
  // Settings.
  int enabled;
  // Also set to 1 by open_image when the file can only be read.
  int read_only;  // `MMC64_RO`
  int flash_jumper;
  int revision;
  int bios_write;
  char *bios_name;
  char *image_name;

  int active;  // switched on: BIOS loaded, image open (when there is one)
  // Before the machine starts, switching on only notes the wish (`pending`): the command
  // line and the configuration file may name the BIOS after the switch.
  int started;
  int pending;
  log_channel_t log;

  // The two extra bytes leave room for a load address in front of the BIOS, so it can be written
  // back as it was read.
  uint8_t bios[kBiosSize + 2];
  size_t bios_offset;  // 2 when the file carries a load address
  int bios_dirty;

  FILE *image;
  uint64_t image_size;
  int image_held_read_only;  // the file could only be opened for reading

  uint8_t control;
  uint8_t status_low;  // the status parts 4 and 2 (bit 0 always clear)
  int clockport_enabled;

  uint32_t block_size;
  // Byte 0 is the leading $FF, byte 1 the command and bytes 2 to 5 its argument, highest byte
  // first.
  uint8_t cmd[10];
  int cmd_count;
  int card_state;
  // Position in the whole answer, start tokens included, whereas write_counter counts data bytes
  // only.
  uint64_t read_counter;
  uint64_t write_counter;
  int write_phase;  // 0 waiting for the start token, 1 data, 2 and 3 the check bytes
  int reset_step;

  // The last two bytes stored to the identification register, the older one first.
  uint8_t unlock[2];
  int unlocked;
};

// The values that differ from zero are those mmc64_reset sets, so a cartridge never reset starts
// in the same state.
mmc64_state_t make_state() {
  mmc64_state_t m = {};
  m.log = LOG_CHANNEL_DEFAULT;
  m.block_size = 512;
  m.status_low = 6;
  m.clockport_enabled = 1;
  return m;
}
mmc64_state_t mm = make_state();

const romlines_user_t kClaim = {"MMC64", 1, 0};

bool has_name(const char *name) { return name && name[0] != '\0'; }
bool card_present() { return mm.image != nullptr; }
bool card_read_only() { return mm.read_only || mm.image_held_read_only; }

// Worked out afresh at each read, so a changed setting or card shows at once. Without a card and
// with nothing else set it is 6 | 8 = $0E; with a writable card and the flash jumper it is 6 | $20
// = $26.
uint8_t status() {
  uint8_t s = mm.status_low & 6;
  if (card_read_only()) s |= 0x10;
  if (mm.flash_jumper) s |= 0x20;
  if (!card_present()) s |= 0x08;
  return s;
}

// EXROM follows the cartridge: asserted while it is on, not soft-disabled and showing its BIOS.
void update_lines() {
  const int exrom = mm.enabled && mm.active && !(mm.control & (kSoftDisabled | kBiosHidden)) ? 1 : 0;
  ioarea_devices.mmc64_clockport = (mm.control & kClockPortHigh) ? 0xdf22 : 0xde02;
  // While the cartridge is off the port, EXROM may belong to another device and must not be
  // touched; only the clock port address is kept up to date.
  if (!mm.enabled) return;
  // Set before the map is rebuilt, so that the new configuration takes the new level into account.
  c64mem_exrom = exrom;
  c64mem_reconfigure();
  expansion_port_hooks.refresh_video_pointers();
}

// ---- BIOS and card image

int load_bios() {
  if (!has_name(mm.bios_name)) {
    log_error(mm.log, "No MMC64 BIOS file given.");
    return -1;
  }
  FILE *f = std::fopen(mm.bios_name, "rb");
  if (!f) {
    log_error(mm.log, "Cannot open MMC64 BIOS %s.", mm.bios_name);
    return -1;
  }
  // One byte more than the longest accepted file: anything longer reads as 8195 bytes and fails
  // the length check.
  uint8_t buffer[kBiosSize + 3];
  const size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  // A longer file is refused rather than cut short: a write-back would lose its tail.
  if (n != kBiosSize && n != kBiosSize + 2) {
    log_error(mm.log, "MMC64 BIOS %s is not 8192 or 8194 bytes long.", mm.bios_name);
    return -1;
  }
  // Copied only after all checks, so a failed load leaves the previous BIOS and its dirty flag
  // alone. A file of 8194 bytes gives an offset of 2.
  std::memcpy(mm.bios, buffer, n);
  mm.bios_offset = n - kBiosSize;
  mm.bios_dirty = 0;
  return 0;
}

// A missing or unreadable file is no error for the caller; the cartridge then runs without a card.
void open_image() {
  mm.image_held_read_only = 0;
  mm.image_size = 0;
  if (!has_name(mm.image_name)) return;
  // Reading and writing is tried first. If only reading works, the read-only setting is raised
  // too, and set_read_only refuses to clear it while this file is open.
  mm.image = std::fopen(mm.image_name, "r+b");
  if (!mm.image) {
    mm.image = std::fopen(mm.image_name, "rb");
    if (mm.image) {
      mm.image_held_read_only = 1;
      mm.read_only = 1;
    }
  }
  if (!mm.image) {
    log_message(mm.log, "Cannot open MMC64 image %s: no card.", mm.image_name);
    return;
  }
  // The size stays 0 if it cannot be found out, and seek_block then refuses every block of one
  // byte or more.
  if (fseeko(mm.image, 0, SEEK_END) == 0) {
    const off_t end = ftello(mm.image);
    if (end > 0) mm.image_size = static_cast<uint64_t>(end);
  }
  rewind(mm.image);
}

void close_image() {
  if (mm.image) std::fclose(mm.image);
  mm.image = nullptr;
  mm.image_size = 0;
  mm.image_held_read_only = 0;
}

int switch_on() {
  if (load_bios() < 0) return -1;
  open_image();
  // Must be set before mmc64_reset, which calls update_lines only for an active cartridge.
  mm.active = 1;
  // A card put in afresh: no transfer of the card that was there before goes on.
  mm.card_state = CARD_IDLE;
  mm.write_phase = 0;
  mm.read_counter = 0;
  mmc64_reset();
  return 0;
}

void switch_off() {
  // Makes a second call harmless: restart and mmc64_shutdown both call this when the work may
  // already have been done.
  if (!mm.active) return;
  close_image();
  mm.active = 0;
  // The BIOS is written back only if it was changed, the setting allows it and there is a name;
  // the load address, if any, goes with it.
  if (mm.bios_dirty && mm.bios_write && has_name(mm.bios_name)) {
    // The dirty flag stays when the write fails, so a later switch-off tries again.
    if (save_file_replacing(mm.bios_name, mm.bios, mm.bios_offset + kBiosSize) < 0) {
      log_error(mm.log, "Writing MMC64 BIOS %s failed.", mm.bios_name);
    } else {
      log_message(mm.log, "Writing MMC64 BIOS %s.", mm.bios_name);
      mm.bios_dirty = 0;
    }
  }
}

// Takes the cartridge off the port: the card closed, ROML and EXROM given back.
void detach() {
  switch_off();
  romlines_release(&kClaim);
  mm.enabled = 0;
  ioarea_devices.mmc64_enabled = 0;
  // Written directly because update_lines does nothing once enabled is 0.
  c64mem_exrom = 0;
  c64mem_reconfigure();
  expansion_port_hooks.refresh_video_pointers();
  cart_refresh_direct();
}

// Switches an enabled cartridge off and on again around a change of its files; when the
// BIOS can no longer be read the cartridge is taken off the port.
void restart() {
  if (!mm.enabled) return;
  // Returns at once when set_name has already switched the cartridge off under the old name.
  switch_off();
  if (switch_on() < 0) {
    log_error(mm.log, "MMC64 switched off: its BIOS could not be read.");
    detach();
    return;
  }
  update_lines();
}

// ---- SPI

bool seek_block(uint32_t address, uint32_t size) {
  if (!card_present()) return false;
  // Added in 64 bits: address $FFFFFE00 plus 512 would wrap to 0 in 32 bits and pass the test. A
  // block may end exactly at the end of the image.
  if (static_cast<uint64_t>(address) + size > mm.image_size) return false;
  return fseeko(mm.image, static_cast<off_t>(address), SEEK_SET) == 0;
}

// Gives 0 when there is no block to read or the file ends early, so the answer keeps its full
// length.
uint8_t next_image_byte() {
  if (mm.card_state != CARD_BLOCK_READ || !mm.image) return 0;
  const int c = std::fgetc(mm.image);
  return c == EOF ? 0 : static_cast<uint8_t>(c);
}

// The bytes 00 00 02 00 give 512. Block commands use this as a byte address in the image, not as a
// block number.
uint32_t argument() {
  return (static_cast<uint32_t>(mm.cmd[2]) << 24) | (static_cast<uint32_t>(mm.cmd[3]) << 16) |
         (static_cast<uint32_t>(mm.cmd[4]) << 8) | mm.cmd[5];
}

void execute_command() {
  const uint8_t *c = mm.cmd;
  log_message(mm.log, "Executing CMD %02x %02x %02x %02x %02x %02x %02x %02x %02x", c[0], c[1], c[2], c[3], c[4],
              c[5], c[6], c[7], c[8]);
  const uint32_t arg = argument();
  switch (c[1]) {
    case 0x40:
      log_message(mm.log, "CMD Reset received");
      // Clears the control register, the block size and the step of the reset answers, but not
      // card_state, which is therefore set here.
      mmc64_reset();
      mm.card_state = CARD_RESET_RESPONSE;
      break;
    case 0x41:
      log_message(mm.log, "CMD Init received");
      mm.card_state = CARD_INIT_RESPONSE;
      break;
    case 0x4c:
      log_message(mm.log, "CMD Stop received");
      mm.card_state = CARD_IDLE;
      break;
    case 0x50:
      log_message(mm.log, "CMD Set Block Size received");
      // The size is taken as it comes; seek_block compares it with the image later, and a block
      // write with size 0 is refused.
      mm.block_size = arg;
      mm.card_state = CARD_IDLE;
      break;
    case 0x51:
      log_message(mm.log, "CMD Block Read received");
      log_message(mm.log, "Address: %08x", arg);
      mm.read_counter = 0;
      mm.card_state = seek_block(arg, mm.block_size) ? CARD_BLOCK_READ : CARD_BLOCK_READ_NO_DATA;
      break;
    case 0x58:
      log_message(mm.log, "CMD Block Write received");
      log_message(mm.log, "Address: %08x", arg);
      mm.write_phase = 0;
      // The seek comes last, so the file position moves only when the write is otherwise allowed.
      // A refused write still takes in its bytes, which would otherwise be read as commands.
      if (!card_present() || mm.block_size == 0 || card_read_only() || !seek_block(arg, mm.block_size))
        mm.card_state = CARD_BLOCK_WRITE_REFUSED;
      else
        mm.card_state = CARD_BLOCK_WRITE;
      break;
    case 0xff:
      log_message(mm.log, "Hard reset received");
      mm.card_state = CARD_IDLE;
      break;
    default: break;
  }
}

// Waits for $FF, then collects until the command is complete. Bytes before the $FF are dropped.
void collect_command(uint8_t value) {
  if (mm.cmd_count == 0) {
    if (value == 0xff) mm.cmd[mm.cmd_count++] = value;
    return;
  }
  // A second $FF cancels the first, so that $FF is never taken as the command byte.
  if (mm.cmd_count == 1 && value == 0xff) {
    mm.cmd_count = 0;
    return;
  }
  mm.cmd[mm.cmd_count++] = value;
  // Setting the block size takes 9 bytes, the others 10. The bytes after the argument are
  // collected but not interpreted. Clearing the count below keeps the index inside cmd.
  if ((mm.cmd_count == 9 && mm.cmd[1] == 0x50) || mm.cmd_count == 10) {
    execute_command();
    mm.cmd_count = 0;
  }
}

// Takes one block: anything before the token $FE is skipped, then come block_size data bytes and
// two check bytes, which are not examined. A block of 512 needs 515 stores from the token on.
void receive_block_byte(uint8_t value) {
  switch (mm.write_phase) {
    case 0:
      if (value != 0xfe) return;
      mm.write_counter = 0;
      mm.write_phase = mm.block_size == 0 ? 2 : 1;
      return;
    case 1:
      if (mm.card_state == CARD_BLOCK_WRITE && std::fputc(value, mm.image) == EOF) {
        log_error(mm.log, "Writing MMC64 image %s failed.", mm.image_name);
        // After a write error the rest of the block is still counted but no longer goes to the
        // file.
        mm.card_state = CARD_BLOCK_WRITE_REFUSED;
      }
      if (++mm.write_counter >= mm.block_size) mm.write_phase = 2;
      return;
    case 2: mm.write_phase = 3; return;
    default:
      // Flushed at the end of each block, so that a finished block does not linger in the stream's
      // buffer.
      if (mm.card_state == CARD_BLOCK_WRITE && std::fflush(mm.image) != 0)
        log_error(mm.log, "Writing MMC64 image %s failed.", mm.image_name);
      mm.write_phase = 0;
      mm.card_state = CARD_WRITE_DONE;
      return;
  }
}

// With two tokens and a block of 512, reads 1 and 2 give $FE, reads 3 to 514 the data, read 515
// gives 0, read 516 gives 1 and later ones 0.
uint8_t block_read_answer() {
  const uint64_t n = mm.block_size;
  const bool two_tokens = (mm.control & kReadMode) != 0;
  const uint64_t last = two_tokens ? n + 5 : n + 2;
  // The counter stops at the end of the answer, so further reads repeat the last value and take
  // nothing more from the image.
  if (mm.read_counter < last) mm.read_counter++;
  const uint64_t k = mm.read_counter;
  if (!two_tokens) {
    if (k == 1) return 0xfe;
    if (k <= n) return next_image_byte();
    return k == n + 1 ? 0 : 1;
  }
  if (k <= 2) return 0xfe;
  if (k <= n + 2) return next_image_byte();
  if (k == n + 3) return 0;
  return k == n + 4 ? 1 : 0;
}

// Reading changes state: it moves through the reset answers or the block, or ends the completed
// write.
uint8_t spi_read() {
  switch (mm.card_state) {
    case CARD_RESET_RESPONSE: {
      static const uint8_t kAnswers[6] = {0, 1, 1, 0, 1, 1};
      log_message(mm.log, "Card Reset Response!");
      log_message(mm.log, "Reset %d", mm.reset_step);
      const uint8_t v = kAnswers[mm.reset_step];
      // Keeps the step between 0 and 5, inside the table; the answers repeat until another command
      // arrives.
      mm.reset_step = (mm.reset_step + 1) % 6;
      return v;
    }
    case CARD_INIT_RESPONSE: log_message(mm.log, "SPI Card Init Response!"); return 0;
    case CARD_BLOCK_READ:
    case CARD_BLOCK_READ_NO_DATA: return block_read_answer();
    // The end of a write is reported once with $FF; after that the card is idle and reads give 0.
    case CARD_WRITE_DONE: mm.card_state = CARD_IDLE; return 0xff;
    default: return 0;
  }
}

void control_store(uint8_t value) {
  // Bit 7 counts only straight after the unlocking pair in ident_store; without it the bit is
  // ignored.
  if (mm.unlocked && (value & 0x80)) {
    log_message(mm.log, "disabling MMC64");
    mm.control |= kSoftDisabled;
  }
  // The permission is used up by the next control store, whether or not that store had bit 7 set.
  mm.unlocked = 0;
  const uint8_t flash = mm.flash_jumper ? kFlashMode : 0;
  // Bit 7 keeps its state and bit 4 passes only with the flash jumper set. From a locked $FF the
  // register becomes $6F without the jumper and $7F with it.
  mm.control = static_cast<uint8_t>((mm.control & kSoftDisabled) | (value & (0x6f | flash)));
  update_lines();
}

// Compares the last two bytes stored: $55 $AA permits the switch-off bit once, $0A $1C brings a
// disabled cartridge back.
void ident_store(uint8_t value) {
  mm.unlock[0] = mm.unlock[1];
  mm.unlock[1] = value;
  if (mm.unlock[0] == 0x55 && mm.unlock[1] == 0xaa) {
    log_message(mm.log, "bit 7 unlocked");
    mm.unlocked = 1;
  } else if (mm.unlock[0] == 0x0a && mm.unlock[1] == 0x1c) {
    mm.control &= static_cast<uint8_t>(~kSoftDisabled);
    update_lines();
  }
}

// ---- Settings

int set_enabled(int value, void *) {
  if (!mm.started) {
    mm.pending = value ? 1 : 0;
    return 0;
  }
  if (value) {
    if (mm.enabled) return 0;
    // Asked before any file is touched, so a conflict over ROML is refused without loading
    // anything.
    if (romlines_check(&kClaim) < 0) return -1;
    if (!mm.active) {
      if (switch_on() < 0) return -1;
      maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
    }
    if (romlines_claim(&kClaim) < 0) return -1;
    // Must precede update_lines, which leaves EXROM alone for a cartridge that is not enabled.
    mm.enabled = 1;
    ioarea_devices.mmc64_enabled = 1;
    update_lines();
    cart_refresh_direct();
    return 0;
  }
  // Already off: nothing to undo, and another device's EXROM and ROML stay as they are.
  if (!mm.enabled) return 0;
  // Tested before detach, which clears the active flag.
  if (mm.active) maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
  detach();
  return 0;
}

int set_read_only(int value, void *) {
  if (!value && mm.image_held_read_only) {
    log_message(mm.log, "MMC64 image %s can only be read.", mm.image_name);
    return -1;
  }
  mm.read_only = value ? 1 : 0;
  return 0;
}

int set_flash_jumper(int value, void *) {
  mm.flash_jumper = value ? 1 : 0;
  // Flash mode cannot outlive its jumper; setting the jumper does not turn the mode on, a control
  // store has to do that.
  if (!mm.flash_jumper) mm.control &= static_cast<uint8_t>(~kFlashMode);
  return 0;
}

int set_revision(int value, void *) {
  mm.revision = value ? 1 : 0;
  return 0;
}

int set_bios_write(int value, void *) {
  mm.bios_write = value ? 1 : 0;
  return 0;
}

// Returns 1 when the name is unchanged, 0 when it was replaced and -1 when it was refused, so
// callers restart only after a real change.
int set_name(char **slot, const char *value) {
  const char *name = value ? value : "";
  if (*slot && std::strcmp(name, *slot) == 0) return 1;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // Comes before the old name is freed, because a changed BIOS is written back under it.
  if (mm.enabled) switch_off();
  mem_free(*slot);
  *slot = mem_strdup(name);
  return 0;
}

int set_bios_name(const char *value, void *) {
  const int rc = set_name(&mm.bios_name, value);
  if (rc != 0) return rc < 0 ? -1 : 0;
  if (mm.enabled) {
    restart();
    // A new BIOS needs a machine reset, whereas set_image_name only restarts the cartridge, as
    // when a card is swapped.
    maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
  }
  return 0;
}

int set_image_name(const char *value, void *) {
  const int rc = set_name(&mm.image_name, value);
  if (rc != 0) return rc < 0 ? -1 : 0;
  restart();
  return 0;
}

// The rows point into mm, and a row with a null name ends the table.
const resource_int_row_t int_resources[] = {
    {"MMC64", 0, RESOURCE_EVENT_STRICT, 0, &mm.enabled, set_enabled, nullptr},
    {"MMC64_RO", 0, RESOURCE_EVENT_NONE, 0, &mm.read_only, set_read_only, nullptr},
    {"MMC64_flashjumper", 0, RESOURCE_EVENT_NONE, 0, &mm.flash_jumper, set_flash_jumper, nullptr},
    {"MMC64_revision", 0, RESOURCE_EVENT_NONE, 0, &mm.revision, set_revision, nullptr},
    {"MMC64_bios_write", 0, RESOURCE_EVENT_NONE, 0, &mm.bios_write, set_bios_write, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_string_row_t string_resources[] = {
    {"MMC64BIOSfilename", "", RESOURCE_EVENT_NONE, nullptr, &mm.bios_name, set_bios_name, nullptr},
    {"MMC64imagefilename", "", RESOURCE_EVENT_NONE, nullptr, &mm.image_name, set_image_name, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t options[] = {
    {"-mmc64", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MMC64", resource_value_from_int(1), nullptr,
     "Enable the MMC64 expansion"},
    {"+mmc64", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MMC64", resource_value_from_int(0), nullptr,
     "Disable the MMC64 expansion"},
    {"-mmc64bios", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "MMC64BIOSfilename", 0, "<name>",
     "Specify name of MMC64 BIOS image"},
    {"-mmc64image", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "MMC64imagefilename", 0, "<name>",
     "Specify name of MMC64 image"},
    {"-mmc64readonly", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MMC64_RO", resource_value_from_int(1),
     nullptr, "Set the MMC64 card to read-only"},
    {"-mmc64readwrite", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MMC64_RO",
     resource_value_from_int(0), nullptr, "Set the MMC64 card to read/write"},
    {"-mmc64bioswrite", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MMC64_bios_write",
     resource_value_from_int(1), nullptr, "Save the MMC64 bios when changed"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int mmc64_resources_register(void) {
  mm.bios_name = mem_strdup("");
  mm.image_name = mem_strdup("");
  ioarea_devices.mmc64_clockport = 0xde02;
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

void mmc64_resources_release(void) {
  mem_free(mm.bios_name);
  mem_free(mm.image_name);
  mm.bios_name = mm.image_name = nullptr;
}

int mmc64_options_register(void) { return cmdline_options_add(options); }
void mmc64_open_log(void) { mm.log = log_open("MMC64"); }

// To be called once the command line and configuration have been read. From here on set_enabled
// acts at once, and a wish noted earlier is carried out now, its failure being returned.
int mmc64_start(void) {
  mm.started = 1;
  if (!mm.pending) return 0;
  mm.pending = 0;
  return set_enabled(1, nullptr);
}

// Leaves card_state, the unlocking state, the BIOS and the image as they are; switch_on and the
// reset command set card_state themselves.
void mmc64_reset(void) {
  mm.block_size = 512;
  mm.control = 0;
  mm.status_low = 6;
  mm.clockport_enabled = 1;
  mm.reset_step = 0;
  mm.write_counter = 0;
  mm.cmd_count = 0;
  if (mm.active) update_lines();
}

void mmc64_shutdown(void) {
  if (mm.enabled) detach();
  // Covers a cartridge that is active but not enabled, as when switching on worked but claiming
  // ROML failed.
  switch_off();
}

void mmc64_setup(void) {
  if (!mm.enabled || !mm.active) return;
  // Only pages where reads already go to the cartridge's ROML get the store function, so other
  // configurations keep their own. Pages $80 to $9F are the 8 KB of the BIOS.
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++)
    for (int page = 0x80; page <= 0x9f; page++)
      if (c64mem_get_read_hook(c, page) == c64mem_hooks.cart_roml_read) c64mem_set_write_hook(c, page, mmc64_roml_store);
  // Not a reset: block size, card state, command and clock port stay.
  mm.control = 0;
  mm.status_low = static_cast<uint8_t>((mm.status_low | 4) & ~1);
  update_lines();
}

uint8_t mmc64_io2_read(uint16_t addr) {
  io_bus_driver = IO_SOURCE_MMC64;
  switch (addr & 3) {
    case 0: return spi_read();
    case 1: return mm.control;
    case 2: return status();
    // In identification mode the revision setting 0 reads as 1 and 1 reads as 2; otherwise the
    // register gives a fixed value.
    default: return (mm.control & kIdentMode) ? static_cast<uint8_t>(1 + (mm.revision ? 1 : 0)) : 0x64;
  }
}

// A disabled cartridge ignores data and control stores, but identification stores still arrive,
// since they are the program's way to enable it again.
void mmc64_io2_store(uint16_t addr, uint8_t value) {
  const bool disabled = (mm.control & kSoftDisabled) != 0;
  switch (addr & 3) {
    case 0:
      if (disabled) return;
      // During a block write each byte is data, so a $FF within the block cannot start a command.
      if (mm.card_state == CARD_BLOCK_WRITE || mm.card_state == CARD_BLOCK_WRITE_REFUSED)
        receive_block_byte(value);
      else
        collect_command(value);
      return;
    case 1:
      if (!disabled) control_store(value);
      return;
    case 2: return;
    default: ident_store(value); return;
  }
}

void mmc64_clockport_store(uint16_t, uint8_t value) { mm.clockport_enabled = value & 1; }

uint8_t mmc64_roml_read(uint16_t addr) {
  // The mask turns the address into an offset in the 8 KB: $8123 reads byte $123 of the BIOS,
  // after any load address. With the BIOS hidden or disabled the read goes to RAM.
  if (mm.active && !(mm.control & (kSoftDisabled | kBiosHidden))) return mm.bios[mm.bios_offset + (addr & 0x1fff)];
  return cpu_lines_ram_read(addr);
}

void mmc64_roml_store(uint16_t addr, uint8_t value) {
  // Stores reach the BIOS only when it is visible and both the jumper and the flash mode bit are
  // set; otherwise they go to RAM.
  if (mm.active && !(mm.control & (kSoftDisabled | kBiosHidden)) && mm.flash_jumper && (mm.control & kFlashMode)) {
    uint8_t &b = mm.bios[mm.bios_offset + (addr & 0x1fff)];
    // Storing the value already there does not mark the BIOS as changed, so the file is not
    // rewritten for nothing.
    if (b != value) {
      b = value;
      mm.bios_dirty = 1;
    }
    return;
  }
  cpu_lines_ram_store(addr, value);
}

int mmc64_enabled(void) { return mm.enabled; }
int mmc64_card_state(void) { return mm.card_state; }
