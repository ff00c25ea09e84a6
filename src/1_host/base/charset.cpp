// PETSCII, ASCII and screen-code conversions.
#include "base/charset.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"

// Maps single character codes by range tests, and whole strings by running those maps over each
// byte. In petscii_to_ascii_char the order of the tests matters: line ends and code 96 must be
// caught before the wider ranges that contain them.
uint8_t petscii_to_ascii_char(uint8_t c, int mode) {
  if (c == 10 || c == 13) return mode == 0 ? 10 : static_cast<uint8_t>(c | 0x40);
  if (c == 64 || c == 96) return c;
  if (c == 160 || c == 224) return 32;
  if (c >= 1 && c <= 31 && mode == 1) return static_cast<uint8_t>(c | 0x40);
  // Swaps the letter cases: 65 becomes 97 ('a') and 97 becomes 65 ('A').
  if (c >= 65 && c <= 127) return static_cast<uint8_t>(c ^ 0x20);
  if (c >= 192 && c <= 223) return static_cast<uint8_t>(c - 128);
  return (c >= 32 && c <= 126) ? c : '.';
}

uint8_t ascii_to_petscii_char(uint8_t c) {
  if (c >= 91 && c <= 126) return static_cast<uint8_t>(c ^ 0x20);
  // 'A' (65) becomes 193, which petscii_to_ascii_char turns back into 65.
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c | 0x80);
  return c;
}

uint8_t screencode_to_petscii(uint8_t c) {
  if (c <= 31) return static_cast<uint8_t>(c + 64);
  if (c >= 64 && c <= 95) return static_cast<uint8_t>(c + 32);
  return c;
}

uint8_t petscii_to_screencode(uint8_t c) {
  if (c <= 63 || (c >= 128 && c <= 159)) return c;
  if (c >= 96 && c <= 127) return static_cast<uint8_t>(c - 32);
  if (c >= 192 && c <= 254) return static_cast<uint8_t>(c - 128);
  // Subtracting 128 would give 127; 255 instead shares 94 with code 126 (126 - 32).
  if (c == 255) return 94;
  return static_cast<uint8_t>(c - 64);  // 64 to 95 and 160 to 191
}

char *petscii_convert_string(char *text, int rule) {
  if (text == nullptr) return nullptr;
  if (rule < CONVERT_TO_PETSCII || rule > CONVERT_TO_ASCII_SHOWN) {
    log_error(LOG_CHANNEL_DEFAULT, "Unkown conversion rule.");
    return text;
  }
  // No nonzero byte converts to 0, so the text keeps its length and its terminator.
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; p++) {
    if (rule == CONVERT_TO_PETSCII) *p = ascii_to_petscii_char(*p);
    else *p = petscii_to_ascii_char(*p, rule == CONVERT_TO_ASCII ? 0 : 1);
  }
  return text;
}

void petscii_string_to_screencodes(const char *text, uint8_t **buffer, size_t *length) {
  size_t n = text ? std::strlen(text) : 0;
  // At least one byte, so the caller always gets a block to free.
  auto *out = static_cast<uint8_t *>(mem_alloc(n ? n : 1));
  for (size_t i = 0; i < n; i++) out[i] = petscii_to_screencode(static_cast<uint8_t>(text[i]));
  *buffer = out;
  *length = n;
}
