// CRT cartridge images: a 64-byte header ("C64 CARTRIDGE   ", big-endian hardware type at
// offset 22) and CHIP packets (16-byte header: bank at 10, load address at 12, size at 14,
// big-endian), read into the image buffer in the layout the type's activation expects;
// and the one writer, the Expert cartridge's RAM.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Reads the file into buffer (CART_IMAGE_BUFFER_SIZE bytes): 0, or -1 for a file that
// cannot be opened, a bad header, an unknown hardware type, a packet that fails its type's
// tests or is cut short. Nothing outside the buffer changes.
int crt_read(const char *name, uint8_t *buffer, crt_info_t *info);
// The same on bytes in memory (the fuzzer's entry).
int crt_parse(const uint8_t *data, size_t size, uint8_t *buffer, crt_info_t *info);

// Writes the Expert's 8 KB of RAM as a CRT image of hardware type 6 (save_file_replacing:
// a failed write leaves the old file): 0 or -1.
int crt_write_expert(const char *name, const uint8_t *ram);
