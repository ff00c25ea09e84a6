// The PSID/RSID tune file reader; see psid_file.hpp.
#include "c64/psid_file.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Header words are stored high byte first: the bytes 10 03 read as $1003.
uint16_t be_word(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The last byte is forced to 0, so a field that fills all 32 bytes is still terminated, at the
// cost of its last character.
void copy_text(uint8_t *dst, const uint8_t *src) {
  std::memcpy(dst, src, 32);
  dst[31] = 0;
}

}  // namespace

int psid_parse(const uint8_t *file, size_t size, psid_tune_t *tune, const char **error) {
  *error = nullptr;
  // Only the fields before the 64 KB data array are cleared. frames_played lies behind the array,
  // so it needs its own reset. A failed parse therefore leaves the caller's previous tune partly
  // overwritten.
  std::memset(tune, 0, offsetof(psid_tune_t, data));
  tune->frames_played = 0;
  if (size < 6 || (std::memcmp(file, "PSID", 4) != 0 && std::memcmp(file, "RSID", 4) != 0)) return -1;
  tune->version = be_word(file + 4);
  if (tune->version != 1 && tune->version != 2) {
    static char text[48];
    std::snprintf(text, sizeof text, "Unknown PSID version number: %d.", tune->version);
    *error = text;
    return -1;
  }
  // Version 2 adds six bytes at 118 to 123. For version 1 those fields keep the 0 from the
  // clearing above, so the driver pages are searched for below.
  const size_t header = tune->version == 2 ? 124 : 118;
  if (size < header) {
    *error = "Reading PSID header.";
    return -1;
  }
  tune->data_offset = be_word(file + 6);
  tune->load_addr = be_word(file + 8);
  tune->init_addr = be_word(file + 10);
  tune->play_addr = be_word(file + 12);
  tune->songs = be_word(file + 14);
  tune->start_song = be_word(file + 16);
  tune->speed = static_cast<uint32_t>(file[18]) << 24 | file[19] << 16 | file[20] << 8 | file[21];
  copy_text(tune->name, file + 22);
  copy_text(tune->author, file + 54);
  copy_text(tune->copyright, file + 86);
  if (tune->version == 2) {
    tune->flags = be_word(file + 118);
    tune->start_page = file[120];
    tune->max_pages = file[121];
    tune->reserved = be_word(file + 122);
  }
  if (tune->flags & 1) {
    *error = "SIDPLAYER MUS files not supported.";
    return -1;
  }
  size_t at = header;
  if (tune->load_addr == 0) {
    if (size < at + 2) {
      *error = "Reading PSID load address.";
      return -1;
    }
    // Unlike the header words, this address is low byte first, and its two bytes are not part of
    // the data: 00 10 loads at $1000.
    tune->load_addr = static_cast<uint16_t>(file[at] | file[at + 1] << 8);
    at += 2;
  }
  // This must follow the step above, so that it picks up a load address taken from the data.
  if (tune->init_addr == 0) tune->init_addr = tune->load_addr;
  const size_t data = size - at;
  if (data > 65536) {
    *error = "More than 64K PSID data.";
    return -1;
  }
  // Data that would run past $FFFF, no data at all, or no song to play cannot be played.
  if (data == 0 || tune->load_addr + data > 0x10000) {
    *error = "Reading PSID data.";
    return -1;
  }
  if (tune->songs == 0 || tune->songs > 256) {
    *error = "PSID song count out of range.";
    return -1;
  }
  tune->data_size = static_cast<uint32_t>(data);
  std::memcpy(tune->data, file + at, data);
  // The search reads load_addr and data_size, so both must be final here.
  if (tune->start_page == 0) psid_find_driver_pages(tune, &tune->start_page, &tune->max_pages);
  if (tune->start_page == 0xff || tune->max_pages < 2) {
    *error = "No space for driver.";
    return -1;
  }
  return 0;
}

void psid_find_driver_pages(const psid_tune_t *tune, uint8_t *start_page, uint8_t *pages) {
  bool used[256] = {};
  for (int p = 0x00; p <= 0x03; p++) used[p] = true;
  for (int p = 0xa0; p <= 0xbf; p++) used[p] = true;
  for (int p = 0xd0; p <= 0xff; p++) used[p] = true;
  if (tune->data_size > 0) {
    // The page of the last byte, not of the one after it: $1000 bytes at $1000 end at $1FFF and
    // mark pages $10 to $1F.
    const unsigned last = (tune->load_addr + tune->data_size - 1) / 256;
    for (unsigned p = tune->load_addr / 256; p <= last && p < 256; p++) used[p] = true;
  }
  int best = -1, best_length = 0;
  // With pages $10 to $1F taken, the free runs are $04-$0F (12 pages), $20-$9F (128) and $C0-$CF
  // (16), so the result is page $20 with 128 pages.
  for (int p = 0; p < 256;) {
    if (used[p]) {
      p++;
      continue;
    }
    int q = p;
    while (q < 256 && !used[q]) q++;
    if (q - p > best_length) {
      best = p;
      best_length = q - p;
    }
    p = q;
  }
  *start_page = best < 0 ? 0xff : static_cast<uint8_t>(best);
  *pages = static_cast<uint8_t>(best < 0 ? 0 : best_length);
}
