// The PSID/RSID tune file: its header read into one tune record, with the data, and the
// free memory pages found for the player driver. Reading never writes past the record's
// 64 KB and refuses a tune whose data would not fit below $10000.
#pragma once

#include <cstddef>
#include <cstdint>

struct psid_tune_t {
  uint16_t version;
  uint16_t data_offset;
  uint16_t load_addr;
  uint16_t init_addr;
  uint16_t play_addr;
  uint16_t songs;
  uint16_t start_song;
  uint32_t speed;
  uint8_t name[32];
  uint8_t author[32];
  uint8_t copyright[32];
  uint16_t flags;
  uint8_t start_page;
  uint8_t max_pages;
  uint16_t reserved;
  uint32_t data_size;  // up to 65536
  uint8_t data[65536];
  uint32_t frames_played;
};

// Reads a whole tune file image. 0 on success; -1 with *error set to the message to log,
// or null when the file is no tune at all (too short or a wrong magic).
int psid_parse(const uint8_t *file, size_t size, psid_tune_t *tune, const char **error);

// The longest run of pages that neither the system ($00-$03, $A0-$BF, $D0-$FF) nor the
// tune uses, the lowest of equally long ones: first page and length; first page $FF with
// no free page.
void psid_find_driver_pages(const psid_tune_t *tune, uint8_t *start_page, uint8_t *pages);
