// Character-code conversions between host ASCII text, the Commodore character code
// (PETSCII) and the VIC-II's screen codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Rules of petscii_convert_string.
#define CONVERT_TO_PETSCII 0
#define CONVERT_TO_ASCII 1         // line ends kept
#define CONVERT_TO_ASCII_SHOWN 2   // control codes shown as letters

// Converts the NUL-terminated text in place and returns it. An unknown rule logs
// "Unkown conversion rule." and leaves the text alone.
char *petscii_convert_string(char *text, int rule);

// Mode 0 keeps line ends (10 and 13 give 10); mode 1 shows control codes as letters.
uint8_t petscii_to_ascii_char(uint8_t code, int mode);
uint8_t ascii_to_petscii_char(uint8_t c);
uint8_t screencode_to_petscii(uint8_t code);
uint8_t petscii_to_screencode(uint8_t code);

// A new buffer with one screen code per character of the text (no terminating 0).
void petscii_string_to_screencodes(const char *text, uint8_t **buffer, size_t *length);
