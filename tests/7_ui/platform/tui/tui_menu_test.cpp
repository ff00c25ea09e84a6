// The menu model and loop fed with scripted keys, and the dialogs; the screen is compared
// as text at each key the script hands over.
#include "platform/tui/tui_menu.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/text_screen.hpp"
#include "platform/tui/tui_backend.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_row;
using okra_test::tui_script;
using okra_test::tui_script_start;

std::vector<std::string> activated;

const char *record(int been_activated, void *param, int *, int *) {
  if (been_activated) activated.push_back(static_cast<const char *>(param));
  return nullptr;
}

// The value is the parameter; activation may ask for another behaviour.
const char *value_is_param(int, void *param, int *, int *) { return static_cast<const char *>(param); }

const char *closes(int been_activated, void *param, int *, int *behaviour) {
  if (been_activated) {
    activated.push_back(static_cast<const char *>(param));
    *behaviour = TUI_MENU_BEH_CLOSE;
  }
  return nullptr;
}

#define END_DEFS {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}
#define ITEM(label, cb, param, beh) {label, "help of " label, cb, const_cast<char *>(param), 0, beh, nullptr, nullptr}

class TuiMenu : public ::testing::Test {
 protected:
  void SetUp() override { activated.clear(); }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
};

TEST_F(TuiMenu, HotkeySelectsAndActivatesTheFirstItemWithIt) {
  static const tui_menu_item_def_t defs[] = {
      ITEM("_Attach", record, "attach", 0), ITEM("_Quit", record, "quit", 0), ITEM("Q_uiet", record, "quiet", 0),
      ITEM("_Quickly", record, "quickly", 0), END_DEFS,
  };
  tui_menu_t *menu = tui_menu_new("Test", 1);
  tui_menu_append_defs(menu, defs);
  EXPECT_EQ(menu->item_count, 4);
  tui_menu_item_t *quit = tui_menu_item_at(menu, 1);
  EXPECT_STREQ(quit->label, "Quit");
  EXPECT_EQ(quit->hotkey, 'Q');
  EXPECT_EQ(quit->hotkey_position, 0);
  tui_script_start({'q', 'Q', 'u', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"quit", "quit", "quiet"}));
  // The hotkey letter is red on the highlighted row's cyan, the rest black.
  tui_script_start({TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  const auto &cells = tui_script().cells[0];
  const int y = (25 - 6) / 2 + 1, x = (80 - (menu->width + 4)) / 2 + 2;
  EXPECT_EQ(okra_test::tui_cells_text(cells, x, y + 2, 5), "Quiet") << tui_script().screens[0];
  EXPECT_EQ(okra_test::tui_cell_attribute(cells, x + 1, y + 2), 0x34);  // red on cyan: selected
  EXPECT_EQ(okra_test::tui_cell_attribute(cells, x, y + 2), 0x30);
  EXPECT_EQ(okra_test::tui_cell_attribute(cells, x, y + 1), 0x74);  // red on light grey
  EXPECT_EQ(okra_test::tui_cell_attribute(cells, x + 1, y + 1), 0x70);
  tui_menu_destroy(menu);
}

TEST_F(TuiMenu, CursorSkipsSeparatorsAndWraps) {
  static const tui_menu_item_def_t defs[] = {
      {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}, ITEM("_Only", record, "only", 0),
      {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}, END_DEFS,
  };
  tui_menu_t *menu = tui_menu_new("Lonely", 1);
  tui_menu_append_defs(menu, defs);
  tui_script_start({TUI_KEY_UP, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_HOME, TUI_KEY_END, TUI_KEY_ENTER, TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"only"}));
  // Whatever the key, the help line showed the one item's help.
  for (const std::string &screen : tui_script().screens) EXPECT_EQ(tui_row(screen, 24), "help of _Only");
  tui_menu_destroy(menu);

  activated.clear();
  static const tui_menu_item_def_t three[] = {
      ITEM("_One", record, "1", 0), ITEM("_Two", record, "2", 0), ITEM("T_hree", record, "3", 0), END_DEFS,
  };
  menu = tui_menu_new("Three", 1);
  tui_menu_append_defs(menu, three);
  tui_script_start({TUI_KEY_UP, TUI_KEY_ENTER, TUI_KEY_DOWN, TUI_KEY_SPACE, TUI_KEY_RIGHT, TUI_KEY_LEFT});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"3", "1", "1"}));
  EXPECT_EQ(menu->default_item, 0);  // the last item activated
  tui_menu_destroy(menu);
}

// Behaviour 1 in a submenu closes that submenu only; behaviour 2 (or Tab) anywhere ends
// the whole tree with 1.
TEST_F(TuiMenu, BehavioursCloseOneMenuOrAll) {
  static const tui_menu_item_def_t sub[] = {
      ITEM("_Close", record, "close", TUI_MENU_BEH_CLOSE), ITEM("_Resume", record, "resume", TUI_MENU_BEH_RESUME),
      ITEM("_Asked", closes, "asked", 0), END_DEFS,
  };
  static const tui_menu_item_def_t top[] = {
      {"_Sub", "a submenu", record, const_cast<char *>("sub"), 0, 0, sub, "Submenu"},
      ITEM("_Plain", record, "plain", 0), END_DEFS,
  };
  tui_menu_t *menu = tui_menu_new("Top", 1);
  tui_menu_append_defs(menu, top);
  tui_script_start({'s', 'c', 's', 'a', 's', 'r'});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(activated, (std::vector<std::string>{"close", "sub", "asked", "sub", "resume", "sub"}));
  EXPECT_EQ(tui_script().overruns, 0);

  activated.clear();
  tui_script_start({'s', TUI_KEY_TAB});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(activated, (std::vector<std::string>{"sub"}));

  // The first key given to the loop counts as typed.
  activated.clear();
  tui_script_start({TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 'P'), 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"plain"}));
}

// A value longer than its field shows ".." and its end; an overlong label is cut before
// the row's last column and nothing is written outside the window.
TEST_F(TuiMenu, LongValuesAndLabelsAreCut) {
  tui_menu_t *menu = tui_menu_new("Values", 1);
  tui_menu_append_item(menu, "_Long value:", nullptr, value_is_param, const_cast<char *>("abcdefghijkl"), 8, 0);
  tui_menu_append_item(menu, "_Fits:", nullptr, value_is_param, const_cast<char *>("abc"), 8, 0);
  tui_script_start({TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  const auto &cells = tui_script().cells[0];
  const int width = menu->width + 4, x = (80 - width) / 2, y = (25 - 4) / 2;
  // The value ends one column before the row's last (the frame follows).
  EXPECT_EQ(okra_test::tui_cells_text(cells, x + width - 10, y + 1, 10), "..ghijkl ?") << tui_script().screens[0];
  EXPECT_EQ(okra_test::tui_cells_text(cells, x + width - 5, y + 2, 5), "abc ?") << tui_script().screens[0];
  tui_menu_destroy(menu);

  std::string label(120, 'x');
  label[0] = '_';
  menu = tui_menu_new("Wide", 1);
  tui_menu_append_item(menu, label.c_str(), nullptr, nullptr, nullptr, 0, 0);
  tui_script_start({TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  const auto &wide = tui_script().cells[0];
  // The window is the screen less two columns; the label stops before the row's last
  // column, inside the frame.
  EXPECT_EQ(okra_test::tui_cells_text(wide, 0, 12, 4), " ? x") << tui_script().screens[0];
  EXPECT_EQ(okra_test::tui_cells_text(wide, 75, 12, 5), "xx ? ") << tui_script().screens[0];
  EXPECT_EQ(wide[12 * 80 + 78].code, 0xba);
  tui_menu_destroy(menu);
}

// 34 entries on a 25-line screen: the window keeps to the screen, the entries scroll
// and every one can be reached and chosen.
TEST_F(TuiMenu, TallMenuScrollsInsideTheScreen) {
  static std::vector<std::string> labels;
  labels.clear();
  for (int i = 0; i < 34; i++) labels.push_back("Entry " + std::to_string(i));
  tui_menu_t *menu = tui_menu_new("List of many", 1);
  for (const std::string &l : labels) tui_menu_append_item(menu, l.c_str(), nullptr, record, const_cast<char *>(l.c_str()), 0, 0);
  tui_script_start({});
  for (int i = 0; i < 33; i++) tui_script().keys.push_back(TUI_KEY_DOWN);
  tui_script().keys.push_back(TUI_KEY_ENTER);
  tui_script().keys.push_back(TUI_KEY_DOWN);  // wraps to the first
  tui_script().keys.push_back(TUI_KEY_ENTER);
  tui_script().keys.push_back(TUI_KEY_ESC);
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"Entry 33", "Entry 0"}));
  const std::string last = tui_script().screens[33];
  EXPECT_EQ(tui_row(last, 0), "");  // the window starts below the top line
  EXPECT_NE(tui_row(last, 1).find("List of many"), std::string::npos) << last;
  EXPECT_NE(tui_row(last, 22).find("Entry 33"), std::string::npos) << last;
  EXPECT_EQ(tui_row(last, 24), "");
  const std::string first = tui_script().screens[0];
  EXPECT_NE(tui_row(first, 2).find("Entry 0"), std::string::npos) << first;
  EXPECT_EQ(first.find("Entry 21"), std::string::npos) << first;
  tui_menu_destroy(menu);
}

TEST_F(TuiMenu, RefreshMarksTheDefaultAndAppendingToNoMenuIsRefused) {
  static int current = 2;
  struct radio {
    static const char *cb(int, void *param, int *become_default, int *) {
      if (reinterpret_cast<intptr_t>(param) == current) *become_default = 1;
      return nullptr;
    }
  };
  tui_menu_t *menu = tui_menu_new("Radio", 1);
  for (intptr_t i = 0; i < 4; i++) tui_menu_append_item(menu, "_x", nullptr, radio::cb, reinterpret_cast<void *>(i), 0, 0);
  EXPECT_EQ(menu->default_item, 2);
  current = 3;
  tui_menu_refresh(menu);
  EXPECT_EQ(menu->default_item, 3);
  tui_menu_append_item(nullptr, "_x", nullptr, nullptr, nullptr, 0, 0);
  tui_menu_destroy(menu);
}

TEST_F(TuiMenu, LineEditor) {
  char buffer[16] = "hello";
  tui_script_start({TUI_KEY_END, '!', TUI_KEY_HOME, TUI_KEY_DELETE, 'J', TUI_KEY_RIGHT, TUI_KEY_BACKSPACE, TUI_KEY_ENTER});
  EXPECT_EQ(tui_edit_line(2, 2, buffer, 15, 10, TUI_BLACK, TUI_CYAN), 0);
  EXPECT_STREQ(buffer, "Jllo!");
  // Esc leaves the edits in the buffer; the buffer never grows past its length.
  char small[6] = "abc";
  tui_script_start({TUI_KEY_END, 'd', 'e', 'f', 'g', TUI_KEY_ESC});
  EXPECT_EQ(tui_edit_line(2, 2, small, 5, 10, TUI_BLACK, TUI_CYAN), -1);
  EXPECT_STREQ(small, "abcde");
  // A text longer than the field scrolls: the end stays visible.
  char longer[40] = "";
  tui_script_start({});
  okra_test::tui_script_type("abcdefghijklmnop");
  tui_script().keys.push_back(TUI_KEY_ENTER);
  tui_edit_line(0, 0, longer, 39, 8, TUI_BLACK, TUI_CYAN);
  const std::string last = tui_script().screens.back();
  EXPECT_EQ(tui_row(last, 0), "klmnop") << last;
  EXPECT_STREQ(longer, "abcdefghijklmnop");
}

TEST_F(TuiMenu, PromptAndBoxes) {
  char name[20] = "old";
  tui_script_start({TUI_KEY_BACKSPACE, TUI_KEY_END, 'X', TUI_KEY_ENTER});
  EXPECT_EQ(tui_prompt_string("Name", "Enter a name:", name, 19), 0);
  EXPECT_STREQ(name, "oldX");
  const std::string prompt = tui_script().screens[0];
  EXPECT_NE(prompt.find("► Name ◄"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Enter a name:"), std::string::npos) << prompt;

  tui_script_start({'x', 'q', TUI_KEY_ENTER, 'n'});
  EXPECT_EQ(tui_ask_yes_no("%s", "Extend?  (Y/N)"), 0);
  EXPECT_TRUE(tui_script().keys.empty());
  tui_script_start({'Y'});
  EXPECT_EQ(tui_ask_yes_no("Sure?"), 1);

  const std::string before = okra_test::tui_screen_text();
  tui_script_start({' '});
  tui_error_box("%s", "100% done");
  const std::string error = tui_script().screens[0];
  EXPECT_NE(tui_row(error, 12).find("100% done"), std::string::npos) << error;
  EXPECT_NE(tui_row(error, 10).find("► Error! ◄"), std::string::npos) << error;
  EXPECT_EQ(okra_test::tui_cell_attribute(tui_script().cells[0], 40, 12), 0x4e);
  EXPECT_EQ(okra_test::tui_screen_text(), before);  // the background came back

  // A text too wide for the screen goes on in the next line: no line is longer than 70
  // characters, and nothing is lost.
  std::string wide(100, 'w');
  tui_script_start({' '});
  tui_message_text(wide.c_str());
  const std::string message = tui_script().screens[0];
  EXPECT_NE(message.find(std::string(70, 'w')), std::string::npos);
  EXPECT_EQ(message.find(std::string(71, 'w')), std::string::npos);
  EXPECT_NE(tui_row(message, 12).find(" " + std::string(30, 'w') + " "), std::string::npos) << message;
}

// A long message is broken at spaces into lines of at most 70 characters, each shown whole
// and centred in the box, which grows to hold them; the screen comes back afterwards.
TEST_F(TuiMenu, LongBoxTextIsWrappedNotCut) {
  const std::string first = "I/O read collision at DFA0 from EPYX FASTLOAD and EMU ID. All the involved devices";
  const std::string text = first + " have been detached.";
  const std::string before = okra_test::tui_screen_text();
  tui_script_start({' '});
  tui_error_text(text.c_str());
  const std::string screen = tui_script().screens[0];
  // 103 characters: two lines, broken at the last space before column 70.
  const std::string line1 = "I/O read collision at DFA0 from EPYX FASTLOAD and EMU ID. All the";
  const std::string line2 = "involved devices have been detached.";
  EXPECT_NE(tui_row(screen, 11).find(line1), std::string::npos) << screen;
  EXPECT_NE(tui_row(screen, 12).find(line2), std::string::npos) << screen;
  EXPECT_NE(tui_row(screen, 9).find("► Error! ◄"), std::string::npos) << screen;
  EXPECT_EQ(okra_test::tui_cell_attribute(tui_script().cells[0], 40, 12), 0x4e);
  EXPECT_EQ(okra_test::tui_screen_text(), before);
}

// The text viewer: 70 x 20 centred, the scroll bar in its right inner column, one line per
// cursor key, 17 lines per page key, no scrolling before the first line; Enter or Esc close
// it and the screen comes back.
TEST_F(TuiMenu, TextViewerScrollsByLinesAndPages) {
  std::string text;
  for (int i = 1; i <= 60; i++) text += "line " + std::to_string(i) + "\n";
  text += "the end";
  const std::string before = okra_test::tui_screen_text();
  tui_script_start({TUI_KEY_UP, TUI_KEY_DOWN, TUI_KEY_RIGHT, TUI_KEY_PAGE_DOWN, TUI_KEY_LEFT, TUI_KEY_PAGE_UP,
                    TUI_KEY_PAGE_DOWN, TUI_KEY_PAGE_DOWN, TUI_KEY_PAGE_DOWN, TUI_KEY_PAGE_DOWN, TUI_KEY_ESC});
  tui_view_text("Viewer", 70, 20, text.c_str());
  const okra_test::tui_script_state_t &run = tui_script();
  ASSERT_EQ(run.screens.size(), 11u);
  EXPECT_TRUE(run.keys.empty());
  // The window is at (5, 2); its text at (7, 3) in 66 columns and 18 rows.
  const struct { int screen; const char *top; } rows[] = {
      {0, "line 1"},   // as opened
      {1, "line 1"},   // Up at the first line stays
      {2, "line 2"},   // Down
      {3, "line 3"},   // Right
      {4, "line 20"},  // Page Down: 17 lines
      {5, "line 19"},  // Left
      {6, "line 2"},   // Page Up
      {7, "line 19"}, {8, "line 36"}, {9, "line 53"},
      {10, "the end"},  // stops at the last line
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.screen);
    const std::string top = okra_test::tui_cells_text(run.cells[static_cast<size_t>(r.screen)], 7, 3, 66);
    EXPECT_EQ(top, std::string(r.top) + std::string(66 - std::string(r.top).size(), ' '));
  }
  const std::vector<text_cell_t> &cells = run.cells[0];
  EXPECT_EQ(cells[3 * TEXT_SCREEN_COLUMNS + 73].code, 30);
  EXPECT_EQ(cells[20 * TEXT_SCREEN_COLUMNS + 73].code, 31);
  for (int y = 4; y < 20; y++) EXPECT_EQ(cells[static_cast<size_t>(y * TEXT_SCREEN_COLUMNS + 73)].code, 177) << y;
  EXPECT_NE(okra_test::tui_row(run.screens[0], 2).find("Viewer"), std::string::npos);
  EXPECT_EQ(okra_test::tui_cell_attribute(cells, 7, 3), 0x70);  // black on light grey
  EXPECT_EQ(okra_test::tui_screen_text(), before);

  tui_script_start({'x', TUI_KEY_ENTER});
  tui_view_text("Viewer", 70, 20, "short");
  EXPECT_EQ(tui_script().screens.size(), 2u);
}

TEST_F(TuiMenu, TextLines) {
  tui_script_start({});
  tui_fill_row(0, 1, '#', 30);
  EXPECT_EQ(tui_text_lines(0, 0, 10, 3, "one\ntwo"), 3);
  const std::string screen = okra_test::tui_screen_text();
  EXPECT_EQ(tui_row(screen, 0), "one");
  EXPECT_EQ(tui_row(screen, 1), "two       ####################");
  EXPECT_EQ(tui_row(screen, 2), "");
}

}  // namespace
