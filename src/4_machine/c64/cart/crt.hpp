// CRT cartridge images: a 64-byte header ("C64 CARTRIDGE   ", big-endian hardware type at
// offset 22) and CHIP packets (16-byte header: bank at 10, load address at 12, size at 14,
// big-endian), read into the image buffer in the layout the type's activation expects;
// and the one writer, the Expert cartridge's RAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "c64/ioarea.hpp"

constexpr int CRT_HEADER_SIZE = 64;
constexpr int CRT_CHIP_HEADER_SIZE = 16;

// The socket table of the REX EP256 board: size and first bank of each of its 8 EPROMs.
struct crt_socket_t {
  int size;
  int first_bank;
};

// Why a read failed, for the message the attach gives.
enum crt_failure_t {
  CRT_READ_OK,
  CRT_READ_CANNOT_OPEN,      // no such file, or it cannot be read
  CRT_READ_NOT_CRT,          // too short for the header, or another magic
  CRT_READ_UNSUPPORTED_TYPE, // a hardware type above CART_CRT_TYPE_MAX (hardware_type holds it)
  CRT_READ_BAD_PACKETS,      // packets that fail the type's tests, or cut short
};

// What a read found besides the image bytes.
struct crt_info_t {
  crt_failure_t failure;
  char name[33];          // the cartridge's name from the header (NUL-padded there), for the log
  int hardware_type;      // from the header
  int active_type;        // the type to activate: the header's, or -3, -2, -6 for generic images
  romlines_user_t claim;  // the ROM lines the cartridge needs (name null: none)
  crt_socket_t sockets[8];
};

// A cursor over a CRT file's bytes.
struct crt_cursor_t {
  const uint8_t *data;
  size_t size;
  size_t pos;
  bool read(void *out, size_t n) {
    if (size - pos < n) return false;
    std::memcpy(out, data + pos, n);
    pos += n;
    return true;
  }
};

// The packet layouts the cartridge types' rows (cart_types.hpp) read: each checks the
// packets' headers and lays their bytes into the buffer as the type's activation expects.
// Exactly count packets of size bytes, bank <= max_bank, at bank * size.
bool crt_read_banks(crt_cursor_t &r, uint8_t *buf, int count, int size, int max_bank);
// Packets until the end; load address $8000 or $A000 when check_load; *packets counted.
bool crt_read_until_end(crt_cursor_t &r, uint8_t *buf, int size, int max_bank, bool check_load, int *packets);
bool crt_read_two_8k(crt_cursor_t &r, uint8_t *buf);  // at $8000 and $A000
bool crt_read_one_16k(crt_cursor_t &r, uint8_t *buf);
bool crt_read_one_8k(crt_cursor_t &r, uint8_t *buf);
bool crt_read_zaxxon(crt_cursor_t &r, uint8_t *buf);
bool crt_read_ss5(crt_cursor_t &r, uint8_t *buf);
// 8 KB banks; folded: the Fun Play's bank numbering.
bool crt_read_ocean_like(crt_cursor_t &r, uint8_t *buf, bool folded);
bool crt_read_dela_ep64(crt_cursor_t &r, uint8_t *buf);
// 8 KB banks up to max_bank over fill bytes of $FF.
bool crt_read_dela(crt_cursor_t &r, uint8_t *buf, int fill, int max_bank);
bool crt_read_rex_ep256(crt_cursor_t &r, uint8_t *buf, crt_info_t *info);  // fills the socket table
bool crt_read_ross(crt_cursor_t &r, uint8_t *buf);

// Reads the file into buffer (CART_IMAGE_BUFFER_SIZE bytes): 0, or -1 for a file that
// cannot be opened, a bad header, an unknown hardware type, a packet that fails its type's
// tests or is cut short. Nothing outside the buffer changes.
int crt_read(const char *name, uint8_t *buffer, crt_info_t *info);
// The same on bytes in memory (the fuzzer's entry).
int crt_parse(const uint8_t *data, size_t size, uint8_t *buffer, crt_info_t *info);

// Writes the Expert's 8 KB of RAM as a CRT image of hardware type 6 (save_file_replacing:
// a failed write leaves the old file): 0 or -1.
int crt_write_expert(const char *name, const uint8_t *ram);
