// The text-mode menu system and the standard dialogs. Menus are built once from static
// tables of item definitions; every item's callback both carries out the item and returns
// the value text shown at the right of its label. One loop runs a menu window with the
// cursor keys, hotkeys (the letter after '_' in a label) and nested submenus. A menu
// taller than the screen scrolls inside a window that fits, and texts too long for their
// place are cut. The dialogs: the line editor, the string prompt, the error, message and
// yes/no boxes and the text-lines writer.
#pragma once

#include <cstdint>

// What activating an item does to the menus.
enum {
  TUI_MENU_BEH_CONTINUE = 0,  // the menu stays open
  TUI_MENU_BEH_CLOSE = 1,     // this menu closes
  TUI_MENU_BEH_RESUME = 2,    // every menu closes and the emulation resumes
};

// Item types.
enum { TUI_MENU_ITEM = 0, TUI_MENU_SUBMENU = 1, TUI_MENU_SEPARATOR = 2 };

// Called with been_activated 0 when values are refreshed and 1 when the user activates
// the item; returns the value text (copied by the menu) or none. Through become_default
// the item can make itself the menu's default, through behaviour change what the
// activation does.
typedef const char *(*tui_menu_callback_t)(int been_activated, void *param, int *become_default, int *behaviour);

typedef struct tui_menu_item_def_s {
  const char *label;  // none ends a table; "-..." is a separator
  const char *help;
  tui_menu_callback_t callback;
  void *parameter;
  int value_width;
  int behaviour;
  const struct tui_menu_item_def_s *submenu;
  const char *submenu_title;
} tui_menu_item_def_t;

typedef struct tui_menu_s tui_menu_t;

typedef struct tui_menu_item_s {
  int type;
  char *label;  // without the '_'
  char *help;
  int hotkey;           // the upper-case character after '_', 0 when none
  int hotkey_position;  // its index in label, -1 when none
  tui_menu_callback_t callback;
  void *parameter;
  char *value;
  int value_width;
  int behaviour;
  tui_menu_t *submenu;
  struct tui_menu_item_s *next;
  struct tui_menu_item_s *previous;
} tui_menu_item_t;

struct tui_menu_s {
  char *title;
  int item_count;
  int width;    // inner width in columns
  int spacing;  // 1: one row per item; 2: an empty row between items
  tui_menu_item_t *first;
  int default_item;
};

tui_menu_t *tui_menu_new(const char *title, int spacing);
void tui_menu_destroy(tui_menu_t *menu);
void tui_menu_append_item(tui_menu_t *menu, const char *label, const char *help, tui_menu_callback_t callback,
                          void *parameter, int value_width, int behaviour);
void tui_menu_append_submenu(tui_menu_t *menu, const char *label, const char *help, tui_menu_t *submenu,
                             tui_menu_callback_t callback, void *parameter, int value_width);
void tui_menu_append_separator(tui_menu_t *menu);
void tui_menu_append_defs(tui_menu_t *menu, const tui_menu_item_def_t *defs);
int tui_menu_item_set_label(tui_menu_item_t *item, const char *text);
void tui_menu_item_refresh(tui_menu_item_t *item, int been_activated, int *become_default, int *behaviour);
void tui_menu_refresh(tui_menu_t *menu);
tui_menu_item_t *tui_menu_last_item(tui_menu_t *menu);
tui_menu_item_t *tui_menu_item_at(tui_menu_t *menu, int index);
void tui_menu_item_draw(const tui_menu_item_t *item, int x, int width, int y, int highlighted);
// 1 when the emulation is to resume, 0 when the menu was left with Esc or cursor left.
int tui_menu_loop(tui_menu_t *menu, int first_key);

// The single-line editor: 0 on Enter, -1 on Esc (the edits stay in the buffer, which
// holds max_length characters and a terminator).
int tui_edit_line(int x, int y, char *buffer, int max_length, int field_width, int foreground, int background);
int tui_prompt_string(const char *title, const char *prompt, char *buffer, int max_length);
void tui_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tui_message_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
// 1 for Y, 0 for N (either case); other keys are ignored.
int tui_ask_yes_no(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The boxes with a text that is shown as it is.
void tui_error_text(const char *text);
void tui_message_text(const char *text);
int tui_ask_yes_no_text(const char *text);
// Rows screen lines of columns characters from the text, each ending at a newline or at
// the text's end and filled with blanks; returns rows.
int tui_text_lines(int x, int y, int columns, int rows, const char *text);
// A scrolling viewer of the text in a centred window (the right inner column a scroll bar):
// Up/Left and Down/Right move a line, Page Up/Down height - 3 lines; Enter or Esc closes.
void tui_view_text(const char *title, int width, int height, const char *text);
