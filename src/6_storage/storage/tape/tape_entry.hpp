// One file of a tape as the tape image layer reports it, shared by the T64 and TAP readers.
#pragma once

#include <cstdint>

// Encodings of a tape file.
constexpr uint8_t TAPE_ENCODING_T64 = 0;
constexpr uint8_t TAPE_ENCODING_CBM = 1;
constexpr uint8_t TAPE_ENCODING_TURBO = 2;

typedef struct tape_file_entry_s {
  uint8_t name[17];    // 16 bytes of PETSCII as stored on the tape (not trimmed), then 0
  uint8_t type;        // TAP: the CBM header type (1 or 3 programs, 4 data); T64: 1 in use, else 0
  uint8_t encoding;    // TAPE_ENCODING_*
  uint16_t start_addr;
  uint16_t end_addr;   // one past the last byte for programs
} tape_file_entry_t;
