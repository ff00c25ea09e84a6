/*
 * Builds tune files in memory and checks what psid_parse makes of them. A header_t holds the
 * header fields, tune_file turns it and the data into bytes, and parse runs the parser and gathers
 * its result, message and tune for the assertions. Valid files are checked for their fields, for
 * the load address and for the page range left free for the driver. Broken files must return -1
 * with the exact message.
 */
#include "c64/psid_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The defaults make a valid version 2 header, so a test sets only the fields it is about.
struct header_t {
  const char *magic = "PSID";
  int version = 2;
  int load = 0x1000, init = 0x1000, play = 0x1003, songs = 3, start = 1;
  uint32_t speed = 0;
  int flags = 0;
  int start_page = 0, pages = 0;
};

// Header words are stored high byte first, unlike a load address inside the data, which is low
// byte first.
void be16(std::vector<uint8_t> &f, int v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}

// A tune file as a player would find it, with `data` after the header.
std::vector<uint8_t> tune_file(const header_t &h, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> f(h.magic, h.magic + 4);
  be16(f, h.version);
  // The data offset must match the bytes written here: 4 for the magic, 7 words, 4 for the speed
  // and 3 texts of 32 make 4 + 14 + 4 + 96 = 118. Version 2 adds 6 more, giving 124.
  be16(f, h.version == 2 ? 124 : 118);
  be16(f, h.load);
  be16(f, h.init);
  be16(f, h.play);
  be16(f, h.songs);
  be16(f, h.start);
  be16(f, static_cast<int>(h.speed >> 16));
  be16(f, static_cast<int>(h.speed & 0xffff));
  for (const char *text : {"A tune name that is far too long!!", "An author", "2026 Okra"}) {
    std::string t(text);
    // Pads short texts with zeros and cuts long ones. The 34-character name fills all 32 bytes and
    // leaves no terminator, so the parser has to supply one.
    t.resize(32, '\0');
    f.insert(f.end(), t.begin(), t.end());
  }
  if (h.version == 2) {
    be16(f, h.flags);
    f.push_back(static_cast<uint8_t>(h.start_page));
    f.push_back(static_cast<uint8_t>(h.pages));
    be16(f, 0);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

struct parsed_t {
  int result;
  std::string error;
  std::unique_ptr<psid_tune_t> tune;
};

parsed_t parse(const std::vector<uint8_t> &file) {
  parsed_t p{0, "", std::make_unique<psid_tune_t>()};
  const char *error = nullptr;
  p.result = psid_parse(file.data(), file.size(), p.tune.get(), &error);
  // A null message becomes the empty string, so the tests can compare it like the others.
  if (error) p.error = error;
  return p;
}

TEST(PsidFile, VersionOneAndTwoHeadersAndTheirFields) {
  header_t h;
  h.version = 1;
  h.speed = 0x80000001;
  auto p = parse(tune_file(h, std::vector<uint8_t>(0x1800, 0xea)));
  ASSERT_EQ(p.result, 0) << p.error;
  EXPECT_EQ(p.tune->version, 1);
  EXPECT_EQ(p.tune->load_addr, 0x1000);
  EXPECT_EQ(p.tune->play_addr, 0x1003);
  EXPECT_EQ(p.tune->songs, 3);
  EXPECT_EQ(p.tune->speed, 0x80000001u);
  EXPECT_EQ(p.tune->data_size, 0x1800u);
  EXPECT_EQ(p.tune->name[31], 0);  // the 32nd byte is forced to 0
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p.tune->author)), "An author");
  // Free runs $04-$0F, $28-$9F and $C0-$CF: the longest wins.
  EXPECT_EQ(p.tune->start_page, 0x28);
  // Pages $28 to $9F are $9F - $28 + 1 = 120 pages.
  EXPECT_EQ(p.tune->max_pages, 120);

  header_t v2;
  v2.magic = "RSID";
  v2.flags = 0x14;
  v2.start_page = 0x04;
  v2.pages = 4;
  // A header that names its own free pages is taken at its word: 4 pages from $04, although longer
  // runs are free.
  p = parse(tune_file(v2, {0x60}));
  ASSERT_EQ(p.result, 0) << p.error;
  EXPECT_EQ(p.tune->flags, 0x14);
  EXPECT_EQ(p.tune->start_page, 0x04);
  EXPECT_EQ(p.tune->max_pages, 4);
}

TEST(PsidFile, LoadAddressInTheDataAndInitDefault) {
  header_t h;
  h.load = 0;
  h.init = 0;
  // With load 0 the first two data bytes, $00 $C0, give $C000 and are not part of the tune, so 3
  // of the 5 bytes remain. Init 0 falls back to the load address.
  auto p = parse(tune_file(h, {0x00, 0xc0, 0xa9, 0x00, 0x60}));
  ASSERT_EQ(p.result, 0) << p.error;
  EXPECT_EQ(p.tune->load_addr, 0xc000);
  EXPECT_EQ(p.tune->init_addr, 0xc000);
  EXPECT_EQ(p.tune->data_size, 3u);
  EXPECT_EQ(p.tune->data[0], 0xa9);
}

TEST(PsidFile, EquallyLongRunsGiveTheLowerOne) {
  // Data over $14-$9F leaves $04-$13 and $C0-$CF, 16 pages each.
  header_t h;
  h.load = 0x1400;
  h.init = 0x1400;
  auto p = parse(tune_file(h, std::vector<uint8_t>(0xa000 - 0x1400, 0)));
  ASSERT_EQ(p.result, 0) << p.error;
  EXPECT_EQ(p.tune->start_page, 0x04);
  EXPECT_EQ(p.tune->max_pages, 16);
}

TEST(PsidFile, BadTunesAreRefusedWithTheirMessage) {
  struct case_t {
    const char *what;
    std::vector<uint8_t> file;
    const char *error;  // "" for no message
  };
  // Each header below departs from the valid defaults in one respect, so a refusal can be traced
  // to that field.
  header_t wrong_magic;
  wrong_magic.magic = "PSIX";
  header_t v3;
  v3.version = 3;
  header_t mus;
  mus.flags = 1;
  header_t high;
  // With $101 bytes of data the last one would land on $10000, one past the end of memory.
  high.load = 0xff00;
  header_t load_in_data;
  load_in_data.load = 0;
  header_t no_songs;
  no_songs.songs = 0;
  header_t many_songs;
  many_songs.songs = 257;
  header_t full;
  full.load = 0;
  std::vector<uint8_t> whole(65538, 0);  // load address $0000 in the data, then 64 KB
  header_t no_room;
  no_room.start_page = 0xff;
  header_t one_page;
  // A page range of a single page is too small, even though the header offers it.
  one_page.start_page = 0x10;
  one_page.pages = 1;
  const auto short_header = [] {
    auto f = tune_file(header_t{}, {});
    // 100 bytes keep the magic and version readable but stop short of the 124 the header needs.
    f.resize(100);
    return f;
  }();
  const case_t cases[] = {
      {"too short", {'P', 'S', 'I'}, ""},
      {"wrong magic", tune_file(wrong_magic, {0x60}), ""},
      {"version 3", tune_file(v3, {0x60}), "Unknown PSID version number: 3."},
      {"short header", short_header, "Reading PSID header."},
      {"MUS data", tune_file(mus, {0x60}), "SIDPLAYER MUS files not supported."},
      {"no load address", tune_file(load_in_data, {0x00}), "Reading PSID load address."},
      {"past $FFFF", tune_file(high, std::vector<uint8_t>(0x101, 0)), "Reading PSID data."},
      {"no data", tune_file(header_t{}, {}), "Reading PSID data."},
      {"64 KB plus one", tune_file(header_t{}, std::vector<uint8_t>(65537, 0)), "More than 64K PSID data."},
      {"0 songs", tune_file(no_songs, {0x60}), "PSID song count out of range."},
      {"257 songs", tune_file(many_songs, {0x60}), "PSID song count out of range."},
      {"whole memory", tune_file(full, whole), "No space for driver."},
      {"no free page", tune_file(no_room, {0x60}), "No space for driver."},
      {"one page", tune_file(one_page, {0x60}), "No space for driver."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = parse(c.file);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
