// CRT cartridge images; see crt.hpp.
#include "c64/cart/crt.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/util.hpp"
#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"

namespace {

// Turns a CRT file into a flat ROM image for a cartridge type, and writes one kind of file back.
// crt_read loads the host file and hands its bytes to crt_parse, which checks the 64-byte header
// and lets read_packets choose the generic reader or the one in the type's row. The readers share
// one cursor that moves forward only, so headers and data must be taken in file order. Data is
// placed by bank, by load address, at a fixed offset or at a running one.
constexpr char kMagic[] = "C64 CARTRIDGE   ";


// The tests often use just the high or low byte through these helpers: where only load_hi is
// compared, $80FF passes as $8000, and through bank_lo bank $0101 counts as 1.
struct chip_t {
  int bank;   // 16 bits
  int load;   // 16 bits
  int size;   // 16 bits
  int bank_lo() const { return bank & 0xff; }
  int load_hi() const { return load >> 8; }
  int size_hi() const { return size >> 8; }
};

// False means fewer than 16 bytes are left, and c is then unchanged. Readers with a fixed packet
// count treat this as an error, the open-ended loops as the normal end of the file.
bool read_chip(crt_cursor_t &r, chip_t &c) {
  uint8_t h[CRT_CHIP_HEADER_SIZE];
  if (!r.read(h, sizeof h)) return false;
  c.bank = (h[10] << 8) | h[11];
  c.load = (h[12] << 8) | h[13];
  c.size = (h[14] << 8) | h[15];
  return true;
}

// Reads n bytes of packet data to offset off of the buffer, which must hold them.
bool read_to(crt_cursor_t &r, uint8_t *buffer, size_t off, size_t n) {
  if (off + n > static_cast<size_t>(CART_IMAGE_BUFFER_SIZE)) return false;
  return r.read(buffer + off, n);
}

romlines_user_t claim(const char *name, int roml, int romh) { return {name, roml, romh}; }

}  // namespace

// ---- The packet readers of the cartridge types (cart_types.cpp)

// Exactly count packets of bank_size bytes (8 or 16 KB), bank <= max_bank, at bank * size.
bool crt_read_banks(crt_cursor_t &r, uint8_t *buf, int count, int size, int max_bank) {
  for (int i = 0; i < count; i++) {
    chip_t c;
    if (!read_chip(r, c) || c.bank_lo() > max_bank) return false;
    if (!read_to(r, buf, static_cast<size_t>(c.bank_lo()) * size, size)) return false;
  }
  return true;
}

// Packets until the end; load address $8000 or $A000 when check_load.
bool crt_read_until_end(crt_cursor_t &r, uint8_t *buf, int size, int max_bank, bool check_load, int *packets) {
  int n = 0;
  for (;;) {
    chip_t c;
    // A tail too short for a header ends the loop as success, so a file without packets returns
    // true with a count of 0.
    if (!read_chip(r, c)) break;
    if (c.bank_lo() > max_bank) return false;
    if (check_load && c.load_hi() != 0x80 && c.load_hi() != 0xa0) return false;
    if (!read_to(r, buf, static_cast<size_t>(c.bank_lo()) * size, size)) return false;
    n++;
  }
  if (packets) *packets = n;
  return true;
}

// Two 8 KB packets at $8000 and $A000 (Simon's Basic, KCS Power).
bool crt_read_two_8k(crt_cursor_t &r, uint8_t *buf) {
  for (int i = 0; i < 2; i++) {
    chip_t c;
    if (!read_chip(r, c)) return false;
    if (c.load_hi() != 0x80 && c.load_hi() != 0xa0) return false;
    // The load address gives the place, in either packet order: $8000 goes to 0 and $A000 to
    // 0x2000. The mask drops the low 13 bits.
    if (!read_to(r, buf, static_cast<size_t>(c.load - 0x8000) & ~0x1fffu, 0x2000)) return false;
  }
  return true;
}

// One packet of 16 KB at $8000.
bool crt_read_one_16k(crt_cursor_t &r, uint8_t *buf) {
  chip_t c;
  if (!read_chip(r, c) || c.load_hi() != 0x80 || c.size != 0x4000) return false;
  return read_to(r, buf, 0, 0x4000);
}

// One header (not checked) and 8 KB.
bool crt_read_one_8k(crt_cursor_t &r, uint8_t *buf) {
  chip_t c;
  return read_chip(r, c) && read_to(r, buf, 0, 0x2000);
}

// Expects 4 or 8 KB for $8000, then two 8 KB packets for $A000 with bank 0 or 1, which go to
// 0x2000 and 0x4000. A 4 KB ROM is repeated to fill the space below them.
bool crt_read_zaxxon(crt_cursor_t &r, uint8_t *buf) {
  chip_t c;
  if (!read_chip(r, c) || c.load_hi() != 0x80 || (c.size != 0x1000 && c.size != 0x2000)) return false;
  if (!read_to(r, buf, 0, static_cast<size_t>(c.size))) return false;
  if (c.size == 0x1000) std::memcpy(buf + 0x1000, buf, 0x1000);
  for (int i = 0; i < 2; i++) {
    if (!read_chip(r, c) || c.load_hi() != 0xa0 || c.size != 0x2000 || c.bank_lo() > 1) return false;
    if (!read_to(r, buf, 0x2000 + static_cast<size_t>(c.bank_lo()) * 0x2000, 0x2000)) return false;
  }
  return true;
}

bool crt_read_ss5(crt_cursor_t &r, uint8_t *buf) {
  for (int i = 0; i < 4; i++) {
    chip_t c;
    if (!read_chip(r, c) || c.load_hi() != 0x80 || c.size != 0x4000 || c.bank_lo() > 3) return false;
    if (!read_to(r, buf, static_cast<size_t>(c.bank_lo()) * 0x4000, 0x4000)) return false;
  }
  return true;
}

bool crt_read_ocean_like(crt_cursor_t &r, uint8_t *buf, bool folded) {
  for (;;) {
    chip_t c;
    if (!read_chip(r, c)) return true;
    if (c.load_hi() != 0x80 && c.load_hi() != 0xa0) return false;
    int bank = c.bank_lo();
    // Bits 2 to 5 move down to bits 0 to 3 and bit 0 stays in place: bank 8 gives 2, bank 9 gives
    // 2 | 1 = 3, bank 57 gives 14 | 1 = 15.
    if (folded)
      bank = ((bank >> 2) & 15) | (bank & 1);
    else if (bank > 63)
      return false;
    if (!read_to(r, buf, static_cast<size_t>(bank) * 0x2000, 0x2000)) return false;
  }
}

// The socketed boards are laid out in the buffer as they will lie in the ROML area.
bool crt_read_dela_ep64(crt_cursor_t &r, uint8_t *buf) {
  std::memset(buf, 0xff, 0x12000);
  chip_t c;
  if (!read_chip(r, c) || c.size != 0x2000 || !read_to(r, buf, 0, 0x2000)) return false;
  int size = 0;
  while (read_chip(r, c)) {
    if (c.size != 0x2000 && c.size != 0x8000) return false;
    if (size != 0 && c.size != size) return false;
    size = c.size;
    // Either choice covers 64 KB. Banks count from 1 because the base ROM comes first: bank 2 of
    // 32 KB goes to 0x2000 + 0x8000 = 0xA000.
    const int max = size == 0x2000 ? 8 : 2;
    if (c.bank < 1 || c.bank > max) return false;
    if (!read_to(r, buf, 0x2000 + static_cast<size_t>(c.bank - 1) * size, static_cast<size_t>(size))) return false;
  }
  return true;
}

bool crt_read_dela(crt_cursor_t &r, uint8_t *buf, int fill, int max_bank) {
  std::memset(buf, 0xff, static_cast<size_t>(fill));
  chip_t c;
  while (read_chip(r, c)) {
    if (c.size != 0x2000 || c.bank > max_bank) return false;
    if (!read_to(r, buf, static_cast<size_t>(c.bank) * 0x2000, 0x2000)) return false;
  }
  return true;
}

// The base 8 KB comes first, then up to 256 KB of EPROMs packed in file order, not socket order.
// The socket table records where each one went, so info must not be null.
bool crt_read_rex_ep256(crt_cursor_t &r, uint8_t *buf, crt_info_t *info) {
  std::memset(buf, 0xff, 0x42000);
  // Bank 31 is the last 8 KB of the 256 KB area and stays $FF unless the packets fill the area to
  // its end.
  for (auto &s : info->sockets) s = {0x2000, 31};
  chip_t c;
  if (!read_chip(r, c) || c.size != 0x2000 || !read_to(r, buf, 0, 0x2000)) return false;
  size_t offset = 0;
  while (read_chip(r, c)) {
    if (c.size != 0x2000 && c.size != 0x4000 && c.size != 0x8000) return false;
    if (c.bank < 1 || c.bank > 8) return false;
    if (0x2000 + offset + static_cast<size_t>(c.size) > 0x42000) return false;
    // A 32 KB packet for socket 3 followed by 8 KB for socket 1 gives sockets[2] = {0x8000, 0} and
    // sockets[0] = {0x2000, 4}.
    info->sockets[c.bank - 1] = {c.size, static_cast<int>(offset / 0x2000)};
    if (!read_to(r, buf, 0x2000 + offset, static_cast<size_t>(c.size))) return false;
    offset += static_cast<size_t>(c.size);
  }
  return true;
}

// One or two 16 KB packets; a single one shows twice.
bool crt_read_ross(crt_cursor_t &r, uint8_t *buf) {
  int n = 0;
  if (!crt_read_until_end(r, buf, 0x4000, 1, false, &n)) return false;
  if (n == 1) std::memcpy(buf + 0x4000, buf, 0x4000);
  return true;
}

namespace {

// The packet must start at $E000 or above and end at the top of memory: $F000 with 0x1000 bytes
// gives 0xF0 + 0x10 = 0x100 and goes to 0x3000.
bool read_ultimax_packet(crt_cursor_t &r, uint8_t *buf, const chip_t &c) {
  if (c.load_hi() <= 0xdf || c.size_hi() == 0 || c.load_hi() + c.size_hi() != 0x100) return false;
  return read_to(r, buf, static_cast<size_t>(c.load & 0x3fff), static_cast<size_t>(c.size));
}

// A packet at $8000 is read first if there is one. When nothing follows it, its size picks 8 or 16
// KB. When another packet follows, or the first one lies elsewhere, c is tested as the Ultimax
// packet.
bool read_generic(crt_cursor_t &r, uint8_t *buf, crt_info_t *info) {
  chip_t c;
  if (!read_chip(r, c)) return false;
  int roml = 0;
  if (c.load_hi() == 0x80 && c.size_hi() >= 1 && c.size_hi() <= 0x40) {
    if (!read_to(r, buf, 0, static_cast<size_t>(c.size))) return false;
    info->active_type = c.size_hi() < 0x21 ? CART_GENERIC_8KB : CART_GENERIC_16KB;
    if (!read_chip(r, c)) {
      info->claim = info->active_type == CART_GENERIC_8KB ? claim("Generic 8KB", 1, 0)
                                                         : claim("Generic 16KB", 1, 1);
      return true;
    }
    roml = 1;
  }
  if (!read_ultimax_packet(r, buf, c)) return false;
  info->active_type = CART_GENERIC_ULTIMAX;
  info->claim = claim("Generic Ultimax", roml, 1);
  return true;
}

// Sets active_type to the header's type, which read_generic replaces. A type without a row or
// reader returns false and is reported as CRT_READ_BAD_PACKETS.
bool read_packets(crt_cursor_t &r, int type, uint8_t *buf, crt_info_t *info) {
  info->active_type = type;
  if (type == CART_CRT) return read_generic(r, buf, info);
  const cart_type_row_t *row = cart_type_row(type);
  if (!row || !row->crt_packets) return false;
  info->claim = row->crt_claim;
  return row->crt_packets(r, buf, info);
}

}  // namespace

int crt_parse(const uint8_t *data, size_t size, uint8_t *buffer, crt_info_t *info) {
  *info = {};
  crt_cursor_t r{data, size, 0};
  uint8_t header[CRT_HEADER_SIZE];
  // The failure code is set ahead of the step it belongs to, so that an early return leaves the
  // right reason in info.
  info->failure = CRT_READ_NOT_CRT;
  if (!r.read(header, sizeof header)) return -1;
  if (std::memcmp(header, kMagic, 16) != 0) return -1;
  info->hardware_type = (header[22] << 8) | header[23];
  std::memcpy(info->name, header + 32, 32);
  info->name[32] = '\0';
  info->failure = CRT_READ_UNSUPPORTED_TYPE;
  if (info->hardware_type > CART_CRT_TYPE_MAX) return -1;
  info->failure = CRT_READ_BAD_PACKETS;
  if (!read_packets(r, info->hardware_type, buffer, info)) return -1;
  info->failure = CRT_READ_OK;
  return 0;
}

int crt_read(const char *name, uint8_t *buffer, crt_info_t *info) {
  *info = {};
  info->failure = CRT_READ_CANNOT_OPEN;
  if (!name || !*name) return -1;
  FILE *f = std::fopen(name, "rb");
  if (!f) return -1;
  // The largest sensible image is the buffer and its packet headers; anything beyond that
  // cannot fit any type's layout.
  constexpr size_t kMax = CART_IMAGE_BUFFER_SIZE + CRT_HEADER_SIZE + 256 * CRT_CHIP_HEADER_SIZE;
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.append(chunk, n);
    // Stops a huge file from being read whole; the bytes held so far still go to crt_parse.
    if (bytes.size() > kMax) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return -1;
  return crt_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), buffer, info);
}

int crt_write_expert(const char *name, const uint8_t *ram) {
  if (!name || !*name) return -1;
  uint8_t header[CRT_HEADER_SIZE] = {};
  std::memcpy(header, kMagic, 16);
  header[19] = 0x40;
  header[20] = 1;
  header[23] = CART_EXPERT;
  header[24] = 1;
  header[25] = 1;
  std::memcpy(header + 32, "Expert Cartridge", 16);
  // The packet length 0x2010 is this 16-byte header plus 0x2000 bytes of data; the later fields
  // give bank 0, load address $8000 and size 0x2000.
  const uint8_t chip[CRT_CHIP_HEADER_SIZE] = {'C', 'H', 'I', 'P', 0, 0, 0x20, 0x10, 0, 2, 0, 0, 0x80, 0, 0x20, 0};
  std::string bytes(reinterpret_cast<const char *>(header), sizeof header);
  bytes.append(reinterpret_cast<const char *>(chip), sizeof chip);
  bytes.append(reinterpret_cast<const char *>(ram), 0x2000);
  return save_file_replacing(name, bytes.data(), bytes.size());
}
