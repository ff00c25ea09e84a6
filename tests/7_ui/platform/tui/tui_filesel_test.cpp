// The file selector on a fixture directory and the image browser on listings made by
// hand, driven by scripted keys and read back from the text screen.
#include "platform/tui/tui_filesel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/lib.hpp"
#include "support/test_support.hpp"
#include "support/vdrive_fixture.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_script;
using okra_test::tui_script_start;

std::vector<std::string> names(const tui_file_list_t *list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count; i++) out.push_back(std::string(list->entries[i].name) + (list->entries[i].directory ? "/" : ""));
  return out;
}

class TuiFilesel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = okra_test::scratch_dir();
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (const char *f : {"GAME.D64", "README.TXT", "abcdefghijklmnop.d64", "disk.g64", "sub/inner.d64"})
      ASSERT_TRUE(okra_test::write_file(dir + "/" + f, "x"));
  }
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    ASSERT_EQ(chdir(cwd), 0);
  }
  std::string dir;
  char cwd[4096];
};

TEST_F(TuiFilesel, ListingIsFilteredAndSorted) {
  tui_file_list_t *list = tui_file_list_read(dir.c_str(), "*.d64;*.g64");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(names(list),
            (std::vector<std::string>{"./", "../", "sub/", "abcdefghijklmnop.d64", "disk.g64", "GAME.D64"}));
  tui_file_list_free(list);
  list = tui_file_list_read(dir.c_str(), nullptr);
  EXPECT_EQ(list->count, 7);
  tui_file_list_free(list);
  EXPECT_EQ(tui_file_list_read((dir + "/none").c_str(), nullptr), nullptr);
}

TEST_F(TuiFilesel, TypingChoosesAndLongNamesAreCut) {
  tui_script_start({'G', 'A', 'X', TUI_KEY_ENTER});
  const unsigned int clicks = tui_click_count();
  char *chosen = tui_choose_file("Attach disk image", dir.c_str(), "*.d64;*.g64", nullptr, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), dir + "/GAME.D64");
  mem_free(chosen);
  EXPECT_EQ(tui_click_count(), clicks + 1);  // "GAX" matches nothing
  const std::string &screen = tui_script().screens[0];
  EXPECT_NE(screen.find("► Attach disk image ◄"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" abcdefghijklmn.. "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("README"), std::string::npos) << screen;
  EXPECT_NE(screen.find(dir + "/"), std::string::npos) << screen;  // the directory on the frame
  // The selection follows the typing: "GA" shows GAME.D64 highlighted in the last key's screen.
  const auto &cells = tui_script().cells[3];
  bool highlighted = false;
  for (int i = 0; i < 80 * 25; i++)
    if (cells[i].code == 'G' && cells[i].attribute == 0x30) highlighted = true;
  EXPECT_TRUE(highlighted);
}

TEST_F(TuiFilesel, DirectoriesAndEsc) {
  // Into "sub" (the third entry), choose its file; the selector remembers the directory.
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER, TUI_KEY_END, TUI_KEY_ENTER});
  char *chosen = tui_choose_file("Pick", dir.c_str(), "*.d64", nullptr, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), dir + "/sub/inner.d64");
  mem_free(chosen);
  EXPECT_EQ(std::string(tui_file_selector_directory()), dir + "/sub/");
  // ".." goes back up; Esc gives none and restores the screen.
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_ENTER, TUI_KEY_ESC});
  const std::string before = okra_test::tui_screen_text();
  EXPECT_EQ(tui_choose_file("Pick", (dir + "/sub").c_str(), "*.d64", nullptr, 0, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(std::string(tui_file_selector_directory()), dir + "/");
  EXPECT_EQ(okra_test::tui_screen_text(), before);
  EXPECT_EQ(tui_script().overruns, 0);
}

// 69 entries: the page holds 68; Down onto the 69th scrolls by one entry, Right by one
// column of 17.
TEST_F(TuiFilesel, SixtyNineEntriesScroll) {
  const std::string many = dir + "/many";
  ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
  for (int i = 0; i < 67; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "f%02d.prg", i);
    ASSERT_TRUE(okra_test::write_file(many + "/" + name, "x"));
  }
  tui_file_list_t *list = tui_file_list_read(many.c_str(), "*.prg");
  ASSERT_EQ(list->count, 69);  // with "." and ".."
  tui_file_list_free(list);
  tui_script_start({TUI_KEY_END, TUI_KEY_HOME});
  for (int i = 0; i < 68; i++) tui_script().keys.push_back(TUI_KEY_DOWN);
  tui_script().keys.push_back(TUI_KEY_HOME);
  for (int i = 0; i < 4; i++) tui_script().keys.push_back(TUI_KEY_RIGHT);
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_choose_file("Many", many.c_str(), "*.prg", nullptr, 0, nullptr, 0, nullptr, nullptr);
  const auto &s = tui_script().screens;
  // Start: "./" first; End: the last entry shown; Down to the 69th: "./" scrolled away.
  EXPECT_NE(s[0].find(" ./ "), std::string::npos);
  EXPECT_NE(s[1].find("f66.prg"), std::string::npos);
  EXPECT_NE(s[2 + 67].find(" ./ "), std::string::npos);   // 68th entry: still page 0
  EXPECT_EQ(s[2 + 68].find(" ./ "), std::string::npos);   // 69th: scrolled by one
  EXPECT_NE(s[2 + 68].find(" ../ "), std::string::npos);
  // Right four times from the top: 17, 34, 51, 68 - the last one scrolls a column.
  const std::string &right = s[2 + 68 + 1 + 4];
  EXPECT_EQ(right.find(" ../ "), std::string::npos) << right;
  EXPECT_NE(right.find("f66.prg"), std::string::npos) << right;
}

// A listing made by hand: the browser's window, "blocks free", rows, and Enter on the
// third file giving its name and place.
imgcontents_t *fake_listing(int kind, const char *, unsigned int) {
  if (kind == 2) return nullptr;
  imgcontents_t *c = imgcontents_create();
  std::memcpy(c->name, "TEST DISK\xa0\xa0\xa0\xa0\xa0\xa0\xa0", 16);
  std::memcpy(c->id, "01\xa0" "2A", 5);
  c->blocks_free = 664;
  imgcontents_entry_t *previous = nullptr;
  const char *files[3] = {"FIRST", "SECOND", "THIRD"};
  for (int i = 0; i < 3; i++) {
    auto *e = static_cast<imgcontents_entry_t *>(mem_calloc(1, sizeof(imgcontents_entry_t)));  // as the reader makes them
    std::memset(e->name, 0xa0, 16);
    std::memcpy(e->name, files[i], std::strlen(files[i]));
    std::strcpy(e->type, " PRG ");
    e->size = 10 * (i + 1);
    e->prev = previous;
    if (previous)
      previous->next = e;
    else
      c->file_list = e;
    previous = e;
  }
  return c;
}

TEST_F(TuiFilesel, ImageBrowser) {
  int index = -1;
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_BACKSPACE, TUI_KEY_ENTER});
  char *program = tui_show_image_directory(1, "x.d64", fake_listing, 8, &index);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(std::memcmp(program, "THIRD\xa0", 6), 0);
  mem_free(program);
  EXPECT_EQ(index, 3);
  const std::string &screen = tui_script().screens[0];
  EXPECT_NE(screen.find("664 blocks free."), std::string::npos) << screen;
  EXPECT_NE(screen.find("10    \"FIRST"), std::string::npos) << screen;
  EXPECT_NE(screen.find("PRG"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"TEST DISK"), std::string::npos) << screen;
  EXPECT_NE(okra_test::tui_row(screen, 24).find(": Move  <Enter>: Autostart  <Backspace>: Switch charset"), std::string::npos);
  // Backspace switched to lower case: the letters of the names show as lower case.
  EXPECT_NE(tui_script().screens[3].find("\"third"), std::string::npos) << tui_script().screens[3];

  // Esc gives none; a kind the reader refuses is an invalid image.
  tui_script_start({TUI_KEY_BACKSPACE, TUI_KEY_ESC, ' '});
  EXPECT_EQ(tui_show_image_directory(1, "x.d64", fake_listing, 8, &index), nullptr);
  EXPECT_EQ(tui_show_image_directory(2, "x.t64", fake_listing, 8, &index), nullptr);
  EXPECT_NE(tui_script().screens[2].find("Invalid image"), std::string::npos) << tui_script().screens[2];
}

// Space in the selector previews through the image contents record; without the reader
// the image is invalid and the selector stays.
TEST_F(TuiFilesel, PreviewFromTheSelector) {
  char *program = nullptr;
  int index = 0;
  tui_script_start({'G', ' ', TUI_KEY_ENTER});
  char *chosen = tui_choose_file("Autostart", dir.c_str(), "*.d64", nullptr, 1, fake_listing, 8, &program, &index);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), dir + "/GAME.D64");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(std::memcmp(program, "FIRST", 5), 0);
  EXPECT_EQ(index, 1);
  mem_free(program);
  mem_free(chosen);
  EXPECT_NE(okra_test::tui_row(tui_script().screens[0], 24).find("<Space>: Preview"), std::string::npos);

  tui_script_start({'G', ' ', ' ', TUI_KEY_ESC});
  EXPECT_EQ(tui_choose_file("Autostart", dir.c_str(), "*.d64", nullptr, 1, imgcontents_read, 8, &program,
                            &index),
            nullptr);
  EXPECT_EQ(program, nullptr);
  EXPECT_NE(tui_script().screens[2].find("Invalid image"), std::string::npos) << tui_script().screens[2];
}

// A D64 made and filled through the virtual drive, browsed with the real reader: the
// free blocks, the entries, and Enter on the third file giving its place.
class TuiFileselDisk : public okra_test::VdriveTest {
 protected:
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    okra_test::VdriveTest::TearDown();
  }
};

TEST_F(TuiFileselDisk, BrowsingARealDiskImage) {
  attach_new(DISK_IMAGE_TYPE_D64, "N:MY DISK,42");
  save("ALPHA", pattern(10));
  save("BETA", pattern(10));
  save("GAMMA", pattern(300));
  const std::string p = path("disk1541");
  detach();
  int index = 0;
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER});
  char *program = tui_show_image_directory(IMGCONTENTS_DISK, p.c_str(), imgcontents_read, 0, &index);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(std::memcmp(program, "GAMMA\xa0", 6), 0);
  mem_free(program);
  EXPECT_EQ(index, 3);
  const std::string &screen = tui_script().screens[0];
  EXPECT_NE(screen.find("660 blocks free."), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"MY DISK"), std::string::npos) << screen;
  EXPECT_NE(screen.find("2     \"GAMMA"), std::string::npos) << screen;
}

TEST(TuiPetscii, BrowserMappings) {
  struct Row {
    int code, upper, lower;
  } rows[] = {
      {0x00, 0x40, 0x40}, {0x41, 0x41, 0x61}, {0x01, 0x41, 0x61}, {0x5c, 0xa9, 0xa9}, {0x5e, 0x18, 0x18},
      {0x5f, 0x1b, 0x1b}, {0x31, 0x31, 0x31}, {0x60, 0x80, 0x80}, {0xc1, 0x81, 0x41}, {0x7e, 0x9e, 0xaa},
      {0xdf, 0x9f, 0xab}, {0xa0, 0xe0, 0xe0}, {0xa9, 0xe9, 0xac}, {0xe9, 0xe9, 0xac}, {0xb8, 0xa0, 0xa0},
      {0xba, 0xa2, 0xfb}, {0xfe, 0xa6, 0xa6}, {0xff, 0x9e, 0xaa},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(tui_petscii_to_font(r.code, 0), r.upper);
    EXPECT_EQ(tui_petscii_to_font(r.code, 1), r.lower);
  }
}

}  // namespace
