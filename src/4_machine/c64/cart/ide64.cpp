// The IDE64 cartridge; see ide64.hpp.
#include "c64/cart/ide64.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/ioarea.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// ---- Settings
char *image_name;
char config_text[65];  // 64 nibble characters and the NUL
char *config_value;  // points at config_text once set
int cylinders = 256, heads = 4, sectors = 16;
int autodetect = 1;

// ---- Drive state
uint16_t identify[64];
FILE *image;

// The drive's registers, reached through 16-bit latches. A value is stored in write_lo and
// write_hi at $DE30 and $DE31, and a store to $DE20 to $DE27 then moves it on. A read of those
// addresses fills the read latches, which are fetched from $DE30 and $DE31.
struct ata_t {
  uint8_t error, features, sector_count, sector_number, cyl_lo, cyl_hi, drive_head, status, device_control;
  uint8_t write_lo, write_hi, read_lo, read_hi;
  int pos;
  int remaining;
  int command;              // $20 read, $30 write, $EC identify, 0 none
  uint64_t sector;          // the file sector the buffer belongs to
} ata;

int bank, mode;
// The last value accepted at $DEFB: bit 0 turns off $DE5F and above, bit 1 enables the clock.
uint8_t control;

struct clock_t_ {
  uint8_t shift;
  // Bits clocked so far: 8 completes the command, 16 a data byte, after which it falls back to 8
  // for the next byte.
  int count;
  uint8_t command;
  int address;
  bool burst;
} rtc;

// The buffer shares cart_ram with the clock registers, which lie in bytes 0 to 7, and fills 0x200
// to 0x3FF.
uint8_t *sector_buffer() { return cart_ram + 0x200; }

// The first character of a pair goes into the high byte and short text is padded with spaces, so
// "2   " begins with word 0x3220.
void put_string(int first, int words, const char *text) {
  const size_t len = std::strlen(text);
  for (int i = 0; i < words; i++) {
    const char a = static_cast<size_t>(2 * i) < len ? text[2 * i] : ' ';
    const char b = static_cast<size_t>(2 * i + 1) < len ? text[2 * i + 1] : ' ';
    identify[first + i] = static_cast<uint16_t>((static_cast<uint8_t>(a) << 8) | static_cast<uint8_t>(b));
  }
}

uint16_t clamp16(unsigned long v) { return static_cast<uint16_t>(v > 0xffff ? 0xffff : v); }

// Totals are split into low and high words: 256 * 4 * 16 = 16384 sectors gives 0x4000 and 0. Words
// 57 and 58 are the capacity in use, which command $91 can change; words 60 and 61 keep the full
// size.
void set_geometry(unsigned long c, unsigned long h, unsigned long s, unsigned long total) {
  identify[1] = identify[54] = clamp16(c);
  identify[3] = identify[55] = clamp16(h);
  identify[6] = identify[56] = clamp16(s);
  identify[57] = identify[60] = static_cast<uint16_t>(total & 0xffff);
  identify[58] = identify[61] = static_cast<uint16_t>(total >> 16);
}

void identify_defaults() {
  std::memset(identify, 0, sizeof identify);
  identify[0] = 0x0040;
  static const uint16_t serial[4] = {0x3230, 0x3033, 0x3038, 0x3135};
  for (int i = 0; i < 10; i++) identify[10 + i] = i < 4 ? serial[i] : 0x2020;
  put_string(23, 4, "2   ");
  put_string(27, 20, "OKRA IDE64 EMULATED HARD DISK");
  identify[47] = 0x0001;
  identify[49] = 0x0200;
  identify[53] = 0x0001;
  identify[59] = 0x0101;
  set_geometry(256, 4, 16, 16384);
  // This must follow set_geometry, which writes the same three words.
  identify[54] = static_cast<uint16_t>(cylinders);
  identify[55] = static_cast<uint16_t>(heads);
  identify[56] = static_cast<uint16_t>(sectors);
}

unsigned long capacity() { return identify[57] | (static_cast<unsigned long>(identify[58]) << 16); }
unsigned long total_sectors() { return identify[60] | (static_cast<unsigned long>(identify[61]) << 16); }

void apply_mode(int write_access) { cart_mode_changed(4, bank * 8 + mode, write_access); }

void ata_reset() {
  ata.error = 1;
  ata.sector_count = 1;
  ata.sector_number = 1;
  ata.cyl_lo = ata.cyl_hi = 0;
  ata.drive_head = 0;
  ata.status = 0x50;
  ata.pos = 510;
  ata.command = 0;
}

// Clears the data request (bit 3), keeps the drive ready and sets the error bit: 0x58 becomes 0x50
// | 0x41 = 0x51. With command at 0, later data accesses leave the buffer alone.
void fail(uint8_t error) {
  ata.error = error;
  ata.pos = 510;
  ata.status = static_cast<uint8_t>((ata.status & 0x57) | 0x41);
  ata.command = 0;
}

// The file sector the registers name, or -1 when it lies beyond the geometry.
long long command_sector() {
  const int dh = ata.drive_head;
  if (dh & 0x40) {
    const unsigned long s = (static_cast<unsigned long>(dh & 15) << 24) | (ata.cyl_hi << 16) | (ata.cyl_lo << 8) |
                            ata.sector_number;
    return s < capacity() ? static_cast<long long>(s) : -1;
  }
  const unsigned int cyl = (ata.cyl_hi << 8) | ata.cyl_lo;
  const unsigned int head = dh & 15;
  const unsigned int spt = identify[56], nheads = identify[55], ncyl = identify[54];
  if (ata.sector_number == 0 || ata.sector_number > spt || head >= nheads || cyl >= ncyl) return -1;
  // Sectors count from 1, cylinders and heads from 0: with 4 heads and 16 sectors, 1/2/3 gives (1
  // * 4 + 2) * 16 + 3 - 1 = 98.
  return (static_cast<long long>(cyl) * nheads + head) * spt + ata.sector_number - 1;
}

bool seek_to(uint64_t sector) {
  if (!image) return false;
  return fseeko(image, static_cast<off_t>(sector * 512), SEEK_SET) == 0;
}

// False also for a sector partly or wholly beyond the end of the file; what could not be read is
// zero, because the buffer is cleared first.
bool read_sector() {
  std::memset(sector_buffer(), 0, 512);
  return seek_to(ata.sector) && std::fread(sector_buffer(), 1, 512, image) == 512;
}

// The flush hands the sector to the host at once, so that a host error comes back while the
// command can still fail.
bool write_sector() {
  return seek_to(ata.sector) && std::fwrite(sector_buffer(), 1, 512, image) == 512 && std::fflush(image) == 0;
}

// A count of 0 asks for 256 sectors.
int count_of(uint8_t n) { return n ? n : 256; }

// Bit 4 of drive_head selects a second drive, which is not emulated, so its commands are dropped
// with the status unchanged. A read loads its first sector at once; a write just opens the buffer
// for data_write.
void run_command(uint8_t cmd) {
  if ((ata.drive_head & 0x10) || !image) return;
  switch (cmd) {
    case 0x20:
    case 0x21: {
      ata.status = static_cast<uint8_t>((ata.status & 0x56) | 0x40);
      const long long s = command_sector();
      if (s < 0) return fail(0x10);
      ata.sector = static_cast<uint64_t>(s);
      if (!read_sector()) return fail(0x44);
      ata.status |= 8;
      ata.pos = 0;
      ata.remaining = count_of(ata.sector_count);
      ata.command = 0x20;
      return;
    }
    case 0x30:
    case 0x31: {
      ata.status = static_cast<uint8_t>((ata.status & 0x56) | 0x40);
      const long long s = command_sector();
      if (s < 0) return fail(0x10);
      ata.sector = static_cast<uint64_t>(s);
      ata.status |= 8;
      ata.remaining = count_of(ata.sector_count);
      ata.pos = 0;
      ata.command = 0x30;
      return;
    }
    // Sets heads and sectors per track and keeps the cylinders. With 256 cylinders, a count of 16
    // and head 3 give 256 * 4 * 16 = 16384, which fits the default size; 32 and head 7 give 65536
    // and fail, as does a count of 0.
    case 0x91: {
      ata.status = static_cast<uint8_t>((ata.status & 0x56) | 0x40);
      const unsigned long s = ata.sector_count, h = (ata.drive_head & 15) + 1, c = identify[54];
      const unsigned long product = c * h * s;
      if (product == 0 || product > total_sectors()) return fail(4);
      identify[55] = static_cast<uint16_t>(h);
      identify[56] = static_cast<uint16_t>(s);
      identify[57] = static_cast<uint16_t>(product & 0xffff);
      identify[58] = static_cast<uint16_t>(product >> 16);
      return;
    }
    case 0xec:
      ata.status = static_cast<uint8_t>((ata.status & 0x5e) | 0x48);
      ata.pos = 0;
      std::memset(sector_buffer(), 0, 512);
      // The low byte goes first, since data_read puts the even byte into read_lo. The 64 words
      // fill 128 bytes and the rest stays zero.
      for (int i = 0; i < 64; i++) {
        sector_buffer()[2 * i] = static_cast<uint8_t>(identify[i] & 0xff);
        sector_buffer()[2 * i + 1] = static_cast<uint8_t>(identify[i] >> 8);
      }
      ata.command = 0xec;
      ata.remaining = 1;
      return;
    default: fail(4); return;
  }
}

// Moves one word from the buffer to the read latches. The 256th word ends the sector: either the
// transfer is finished, or the next sector is loaded in the same access.
void data_read() {
  if (ata.command != 0x20 && ata.command != 0xec) {
    ata.read_lo = ata.read_hi = cart_phi1();
    return;
  }
  ata.read_lo = sector_buffer()[ata.pos];
  ata.read_hi = sector_buffer()[ata.pos + 1];
  ata.pos += 2;
  if (ata.pos < 512) return;
  if (--ata.remaining <= 0) {
    ata.status &= ~8;
    ata.command = 0;
    return;
  }
  ata.sector++;
  if (ata.sector >= capacity()) return fail(0x10);
  if (!read_sector()) return fail(0x44);
  ata.pos = 0;
}

// Collects one word from the write latches; the host file is written when 512 bytes are together.
// Outside a write command the word is dropped.
void data_write() {
  if (ata.command != 0x30) return;
  sector_buffer()[ata.pos] = ata.write_lo;
  sector_buffer()[ata.pos + 1] = ata.write_hi;
  ata.pos += 2;
  if (ata.pos < 512) return;
  // The host file never grows beyond the drive's capacity.
  if (ata.sector >= capacity()) return fail(0x10);
  if (!write_sector()) return fail(0x44);
  if (--ata.remaining <= 0) {
    ata.status &= ~8;
    ata.command = 0;
    return;
  }
  ata.sector++;
  ata.status |= 8;
  ata.pos = 0;
}

// ---- Clock

uint8_t &config_char(int i) { return reinterpret_cast<uint8_t &>(config_text[i & 63]); }

// Command bit 6 picks the settings text, where a byte is two characters with the value in their
// low four bits: "AB" (0x41, 0x42) reads as 0x12. Otherwise the byte is a clock register in
// cart_ram.
uint8_t rtc_next_byte() {
  const int a = rtc.address;
  if (rtc.command & 0x40)
    return static_cast<uint8_t>(((config_char(a * 2) & 15) << 4) | (config_char(a * 2 + 1) & 15));
  return cart_ram[a & 7];
}
// Burst addresses wrap after 31 bytes of text or 8 registers; without burst the address stays.
void rtc_advance() {
  if (rtc.burst) rtc.address = (rtc.address + 1) % ((rtc.command & 0x40) ? 31 : 8);
}

// Takes one bit per store, lowest bit first. Eight bits make the command: bit 0 means read, bits 1
// to 5 are the address, and address 31 means a burst from 0. After a write command, eight more
// bits make a data byte. With the clock disabled, the store merely applies the mode again.
void rtc_store(uint8_t v) {
  if (!(control & 2)) {
    apply_mode(1);
    return;
  }
  rtc.shift = static_cast<uint8_t>((rtc.shift >> 1) | ((v & 1) << 7));
  if (rtc.count < 17) rtc.count++;
  if (rtc.count == 8) {
    rtc.command = rtc.shift;
    const int a = (rtc.command >> 1) & 31;
    rtc.burst = a == 31;
    rtc.address = rtc.burst ? 0 : a;
    // The next rtc_read raises 15 to 16 and so fetches the first data byte at once.
    if (rtc.command & 1) rtc.count = 15;
  } else if (rtc.count == 16 && !(rtc.command & 1)) {
    if (rtc.command & 0x40) {
      const int a = rtc.address % 31;
      // Adding 0x40 keeps the setting readable as text: 0x12 is stored as "AB".
      config_char(a * 2) = static_cast<uint8_t>((rtc.shift >> 4) + 0x40);
      config_char(a * 2 + 1) = static_cast<uint8_t>((rtc.shift & 15) + 0x40);
    } else {
      cart_ram[rtc.address & 7] = rtc.shift;
    }
    rtc_advance();
    rtc.count = 8;
  }
}

// After a read command the counter reaches 16 on the first read and then on every eighth one,
// which loads a new byte. The data bit is bit 0 of the result.
uint8_t rtc_read() {
  if (!(control & 2)) return 1;
  if (rtc.count < 17) rtc.count++;
  if (rtc.count == 16) {
    if (rtc.command & 1) {
      rtc.shift = rtc_next_byte();
      rtc_advance();
    }
    rtc.count = 8;
  }
  const uint8_t v = rtc.shift;
  rtc.shift >>= 1;
  return v;
}

// ---- Windows

uint8_t rom_first_half(uint16_t addr) { return cart_roml_image[(bank << 14) + (addr & 0x3fff)]; }
// Both images hold the same 64 KB, so the address picks the half: in bank 2, $8000 gives offset
// 0x8000 and $A000 gives 0xA000.
uint8_t rom_second_half(uint16_t addr) { return cart_romh_image[(bank << 14) + (addr & 0x3fff)]; }
// Bits 0 to 14 of the address select the byte, so $4000 and $C000 reach the same one.
uint8_t ram_read(uint16_t addr) { return cart_ram[addr & 0x7fff]; }
void ram_store(uint16_t addr, uint8_t v) { cart_ram[addr & 0x7fff] = v; }

// Reading a drive register at $DE20 to $DE27 puts its value into the latches and returns
// cart_phi1(); the program then fetches the value from $DE30 and $DE31.
uint8_t io1_read(uint16_t addr) {
  if ((control & 1) && addr > 0xde5e) return cart_phi1();
  if ((addr >= 0xde20 && addr <= 0xde37) || addr >= 0xde5a) io_bus_driver = IO_SOURCE_IDE64;
  if (addr >= 0xde60) return rom_first_half(addr);
  const bool second = (ata.drive_head & 0x10) != 0;
  switch (addr) {
    case 0xde20: data_read(); break;
    case 0xde21: ata.read_lo = ata.error; break;
    case 0xde22: ata.read_lo = ata.sector_count; break;
    case 0xde23: ata.read_lo = ata.sector_number; break;
    case 0xde24: ata.read_lo = ata.cyl_lo; break;
    case 0xde25: ata.read_lo = ata.cyl_hi; break;
    case 0xde26: ata.read_lo = ata.drive_head; break;
    case 0xde27:
    case 0xde2e: ata.read_lo = second ? 0 : ata.status; break;
    case 0xde30: return ata.read_lo;
    case 0xde31: return ata.read_hi;
    // Bank 2 in mode 1 reads as 8 + 0 + 0 + 0x10 = 0x18, bank 1 in mode 0 as 4 + 2 + 0 + 0x10 =
    // 0x16.
    case 0xde32: return static_cast<uint8_t>(bank * 4 + ((mode & 1) ^ 1) * 2 + (mode >> 1) + 0x10);
    case 0xde5f: return rtc_read();
    default:
      if (addr >= 0xde28 && addr <= 0xde2f) ata.read_lo = cart_phi1();
      break;
  }
  return cart_phi1();
}

// The registers at $DE21 to $DE27 take write_lo, not v, so $DE30 must be stored first; $DE2E takes
// v directly.
void io1_store(uint16_t addr, uint8_t v) {
  if ((control & 1) && addr > 0xde5e) return;
  switch (addr) {
    case 0xde30: ata.write_lo = v; return;
    case 0xde31: ata.write_hi = v; return;
    case 0xde20: data_write(); return;
    case 0xde21: ata.features = ata.write_lo; return;
    case 0xde22: ata.sector_count = ata.write_lo; return;
    case 0xde23: ata.sector_number = ata.write_lo; return;
    case 0xde24: ata.cyl_lo = ata.write_lo; return;
    case 0xde25: ata.cyl_hi = ata.write_lo; return;
    case 0xde26: ata.drive_head = ata.write_lo; return;
    case 0xde27: run_command(ata.write_lo); return;
    case 0xde2e:
      // The drive is reset when bit 2 goes from 1 to 0, not while it is held.
      if ((ata.device_control & 4) && !(v & 4)) ata_reset();
      ata.device_control = v;
      return;
    case 0xde32:
    case 0xde33:
    case 0xde34:
    case 0xde35:
      // The address picks the bank and the value is ignored: $DE34 gives 2.
      bank = addr - 0xde32;
      apply_mode(1);
      return;
    case 0xde5f: rtc_store(v); return;
    case 0xdefb:
      // Enabling the clock restarts the bit count, so the next eight bits are taken as a command.
      if (!(control & 2) && (v & 2)) rtc.count = 0;
      control = v;
      // Bit 0 also forces mode 2. From then on the first test refuses this address too, so the bit
      // stays set until initial() runs.
      if (v & 1) mode = 2;
      apply_mode(1);
      return;
    case 0xdefc: mode = 1; apply_mode(1); return;
    case 0xdefd: mode = 0; apply_mode(1); return;
    case 0xdefe: mode = 3; apply_mode(1); return;
    case 0xdeff: mode = 2; apply_mode(1); return;
    default: return;
  }
}

void initial() {
  bank = mode = 0;
  control = 0;
  rtc = {};
  ata_reset();
  static const uint8_t clock_regs[7] = {0x80, 0x00, 0x00, 0x15, 0x08, 0x06, 0x03};
  std::memcpy(cart_ram, clock_regs, sizeof clock_regs);
  apply_mode(0);
}

void close_image() {
  if (image) std::fclose(image);
  image = nullptr;
}

// Without an image the cartridge still attaches, and run_command then ignores its commands.
void open_image() {
  close_image();
  const char *name = image_name ? image_name : "";
  if (*name) {
    image = std::fopen(name, "r+b");
    // A new image is created only where no file exists: an existing one that cannot be
    // opened for writing is used read-only, never emptied.
    if (!image && errno == ENOENT) image = std::fopen(name, "w+b");
    if (!image) image = std::fopen(name, "rb");
  }
  if (!image) {
    log_message(LOG_CHANNEL_DEFAULT, "IDE64: Cannot use image file `%s'. NO DRIVE EMULATION!", name);
    return;
  }
  log_message(LOG_CHANNEL_DEFAULT, "IDE64: Using imagefile `%s'.", name);
}

void store_setting(int *var, unsigned long v, unsigned long max) {
  if (v <= max) *var = static_cast<int>(v);
}

// Looks for one of two signatures in the first 24 bytes; without one, or in a new empty file, the
// geometry stays as it was.
void detect_geometry() {
  if (!autodetect || !image) return;
  uint8_t b[24];
  std::rewind(image);
  if (std::fread(b, 1, sizeof b, image) != sizeof b) {
    log_message(LOG_CHANNEL_DEFAULT, "IDE64: Couldn't read disk geometry from image, using default 8MB.");
    return;
  }
  unsigned long c, h, s;
  if (std::memcmp(b, "C64-IDE V", 9) == 0) {
    // The header holds the highest cylinder and head numbers, hence the + 1: bytes 0, 255, 3, 16
    // give 256/4/16.
    c = b[16] * 256ul + b[17] + 1;
    h = (b[18] & 15) + 1ul;
    s = b[19];
  } else if (std::memcmp(b + 8, "C64 CFS V", 9) == 0) {
    if (b[4] & 0x40) {
      const unsigned long total = ((b[4] & 15ul) << 24) | (static_cast<unsigned long>(b[5]) << 16) |
                                  (static_cast<unsigned long>(b[6]) << 8) | b[7];
      log_message(LOG_CHANNEL_DEFAULT, "IDE64: LBA geometry, %lu sectors total.", total);
      // The cylinder words stop at 65535, but the total keeps all 28 bits, and linear access is
      // checked against the total. The settings are left alone.
      set_geometry(total, 1, 1, total);
      return;
    }
    c = b[5] * 256ul + b[6] + 1;
    h = (b[4] & 15) + 1ul;
    s = b[7];
  } else {
    log_message(LOG_CHANNEL_DEFAULT, "IDE64: Disk is not formatted, using default 8MB.");
    return;
  }
  const unsigned long total = c * h * s;
  log_message(LOG_CHANNEL_DEFAULT, "IDE64: using %i/%i/%i CHS geometry, %lu sectors total.", static_cast<int>(c),
              static_cast<int>(h), static_cast<int>(s), total);
  set_geometry(c, h, s, total);
  // The settings keep only what their setters would accept.
  store_setting(&cylinders, c, 1024);
  store_setting(&heads, h, 16);
  store_setting(&sectors, s, 63);
}

// ---- Settings

int set_image(const char *value, void *) {
  // Copied before the old name is freed, so value may be the old name itself. An image already
  // open stays in use until the next attach.
  char *copy = mem_strdup(value ? value : "");
  mem_free(image_name);
  image_name = copy;
  return 0;
}

int set_config(const char *value, void *) {
  // 0x40 is a character with nibble 0, so a short value is padded with zeros for the clock.
  std::memset(config_text, 0x40, 64);
  config_text[64] = '\0';
  if (value) std::memcpy(config_text, value, std::min<size_t>(std::strlen(value), 64));
  // The setting reads the buffer itself, so what the clock writes is saved with it.
  config_value = config_text;
  return 0;
}

// param is 0, 1 or 2 and selects the limit, the variable and the identify word; a value out of
// range is refused before anything changes.
int set_geometry_setting(int value, void *param) {
  const intptr_t which = reinterpret_cast<intptr_t>(param);
  static const int limits[3] = {1024, 16, 63};
  if (value < 0 || value > limits[which]) return -1;
  int *vars[3] = {&cylinders, &heads, &sectors};
  *vars[which] = value;
  identify[54 + which] = static_cast<uint16_t>(value);
  return 0;
}

int set_autodetect(int value, void *) {
  autodetect = value ? 1 : 0;
  return 0;
}

void *param(intptr_t v) { return reinterpret_cast<void *>(v); }

const resource_string_row_t string_resources[] = {
    {"IDE64Image", "ide.hdd", RESOURCE_EVENT_NONE, nullptr, &image_name, set_image, nullptr},
    {"IDE64Config", "", RESOURCE_EVENT_NONE, nullptr, &config_value, set_config, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_resources[] = {
    {"IDE64Cylinders", 256, RESOURCE_EVENT_NONE, 0, &cylinders, set_geometry_setting, param(0)},
    {"IDE64Heads", 4, RESOURCE_EVENT_NONE, 0, &heads, set_geometry_setting, param(1)},
    {"IDE64Sectors", 16, RESOURCE_EVENT_NONE, 0, &sectors, set_geometry_setting, param(2)},
    {"IDE64AutodetectSize", 1, RESOURCE_EVENT_NONE, 0, &autodetect, set_autodetect, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t options[] = {
    {"-IDE64image", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "IDE64Image", 0, "<name>",
     "Specify name of IDE64 image file"},
    {"-IDE64cyl", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "IDE64Cylinders", 0, "<value>",
     "Set number of cylinders for the IDE64 emulation"},
    {"-IDE64hds", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "IDE64Heads", 0, "<value>",
     "Set number of heads for the IDE64 emulation"},
    {"-IDE64sec", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "IDE64Sectors", 0, "<value>",
     "Set number of sectors for the IDE64 emulation"},
    {"-IDE64autosize", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "IDE64AutodetectSize", resource_value_from_int(1),
     nullptr, "Autodetect geometry of formatted images"},
    {"+IDE64autosize", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "IDE64AutodetectSize", resource_value_from_int(0),
     nullptr, "Do not autodetect geometry of formatted images"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// The order matters: identify_defaults clears the words, detect_geometry needs the open image and
// overwrites the defaults, and initial() applies the mode once the handlers are in place. img must
// hold 64 KB.
void cart_ide64(const uint8_t *img, cart_type_ops_t *ops) {
  cart_type_ops_t &o = *ops;
  std::memcpy(cart_roml_image, img, 0x10000);
  std::memcpy(cart_romh_image, img, 0x10000);
  identify_defaults();
  open_image();
  detect_geometry();
  o.io1_read = io1_read;
  o.io1_store = io1_store;
  o.roml_read = rom_first_half;
  o.romh_read = rom_second_half;
  o.ultimax_a000_read = rom_second_half;
  o.ultimax_low_read = ram_read;
  o.ultimax_low_store = ram_store;
  o.ultimax_c000_read = ram_read;
  o.ultimax_c000_store = ram_store;
  o.initial_mode = initial;
  o.detach = close_image;
  initial();
}

uint16_t ide64_identify_word(int index) { return identify[index & 63]; }

// The words are filled first, because identify_defaults clears what set_geometry_setting writes.
int ide64_resources_register(void) {
  identify_defaults();
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

int ide64_options_register(void) { return cmdline_options_add(options); }

// config_value points at a static array, so it is cleared but not freed.
void ide64_resources_release(void) {
  close_image();
  mem_free(image_name);
  image_name = nullptr;
  config_value = nullptr;
}
