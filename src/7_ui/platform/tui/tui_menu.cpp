// Menus and dialogs of the text-mode interface; see tui_menu.hpp.
#include "platform/tui/tui_menu.hpp"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_keys.hpp"

namespace {

// Builds menus as linked lists of items and runs them, the message boxes, the line editor and the
// text viewer as modal windows. Each modal function draws its window, loops on tui_read_key and
// puts the covered screen area back before it returns, so nested windows close in reverse order.
// Activating an item runs its callback through tui_menu_item_refresh; the menu loop then either
// closes or refreshes the values of its whole tree and draws again. Submenus run as recursive
// calls of the loop, whose result tells the parent whether to close too.
char *copy_or_none(const char *text) { return text ? mem_strdup(text) : nullptr; }

int text_length(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

int round_up_even(int n) { return (n + 1) & ~1; }

// Widens the menu so that the item's label and value fit.
void fit_width(tui_menu_t *menu, const tui_menu_item_t *item) {
  // The label must be set first, as its length is measured without the '_'. A label of 10 with a
  // value width of 5 needs 12 + 7 = 19 columns, rounded up to 20. The width only ever grows here.
  int need = text_length(item->label) + 2;
  if (item->value_width > 0) need += item->value_width + 2;
  need = round_up_even(need);
  if (need > menu->width) menu->width = need;
}

tui_menu_item_t *append_new(tui_menu_t *menu, int type) {
  auto *item = static_cast<tui_menu_item_t *>(mem_calloc(1, sizeof(tui_menu_item_t)));
  item->type = type;
  // The zeroed memory would otherwise say that the hotkey is the label's first character.
  item->hotkey_position = -1;
  tui_menu_item_t *last = tui_menu_last_item(menu);
  if (last) {
    last->next = item;
    item->previous = last;
  } else {
    menu->first = item;
  }
  // Counted here already, so right after the call the new item's index is item_count - 1.
  menu->item_count++;
  return item;
}


// The help line at the bottom of the screen.
void show_help(const char *text) {
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_text_at(0, tui_screen_height() - 1, tui_screen_width(), text ? text : "");
}

// The window of a running menu: its place, and which items show in it.
struct menu_window_t {
  int x, y, width, height;
  int slots;  // items that fit
  int first;  // the first item shown
};

menu_window_t layout(const tui_menu_t *menu) {
  menu_window_t w{};
  const int spacing = menu->spacing > 1 ? menu->spacing : 1;
  w.width = menu->width + 4;
  if (w.width > tui_screen_width() - 2) w.width = tui_screen_width() - 2;
  // One block of spacing rows per item plus two frame rows; the next line takes off the empty rows
  // after the last item. Five items at spacing 2 give 12 - 1 = 11 rows.
  int height = spacing * menu->item_count + 2;
  if (spacing > 1) height -= spacing - 1;
  // Taller than the screen: the window keeps to the lines between the title and the help
  // line and the items scroll inside it.
  const int max_height = tui_screen_height() - 2;
  if (height > max_height) height = max_height;
  w.height = height;
  // Rounds up because the last item shown needs no empty row below it. A height of 11 at spacing 2
  // gives (9 + 1) / 2 = 5 slots; on a 25-line screen the height stops at 23 and gives 11 slots.
  w.slots = (height - 2 + spacing - 1) / spacing;
  if (w.slots < 0) w.slots = 0;
  w.x = (tui_screen_width() - w.width) / 2;
  w.y = (tui_screen_height() - w.height) / 2;
  return w;
}

void scroll_to(menu_window_t &w, int selected) {
  if (selected < w.first) w.first = selected;
  // Scrolls just far enough to make the selection the last item shown: with 5 slots and item 7
  // selected, first becomes 3. With no slots the test is skipped.
  if (w.slots > 0 && selected >= w.first + w.slots) w.first = selected - w.slots + 1;
  if (w.first < 0) w.first = 0;
}

void draw_items(const tui_menu_t *menu, const menu_window_t &w) {
  const int spacing = menu->spacing > 1 ? menu->spacing : 1;
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  // Blanks the inside of the frame first, so separators and the rows between items, which are not
  // drawn below, come out empty and leave nothing behind after scrolling.
  for (int row = 1; row < w.height - 1; row++) tui_fill_row(w.x + 1, w.y + row, ' ', w.width - 2);
  int i = 0;
  for (const tui_menu_item_t *it = menu->first; it; it = it->next, i++) {
    if (i < w.first || i >= w.first + w.slots) continue;
    if (it->type == TUI_MENU_SEPARATOR) continue;
    // The row counts from the first item shown: item 4 with first 2 and spacing 2 lies 4 rows
    // below the window's first inner row.
    tui_menu_item_draw(it, w.x + 1, w.width - 2, w.y + 1 + spacing * (i - w.first), 0);
  }
}

void draw_one(const tui_menu_t *menu, const menu_window_t &w, int index, int highlighted) {
  const int spacing = menu->spacing > 1 ? menu->spacing : 1;
  const tui_menu_item_t *it = tui_menu_item_at(const_cast<tui_menu_t *>(menu), index);
  // An item scrolled out of the window has no row; drawing it would write over the frame or
  // outside the window.
  if (!it || it->type == TUI_MENU_SEPARATOR || index < w.first || index >= w.first + w.slots) return;
  tui_menu_item_draw(it, w.x + 1, w.width - 2, w.y + 1 + spacing * (index - w.first), highlighted);
}

int step(const tui_menu_t *menu, int from, int direction) {
  const int n = menu->item_count;
  if (n == 0) return from;
  int i = from;
  for (int tries = 0; tries < n; tries++) {
    // Adding n keeps the sum from going negative: from 0 with direction -1 in a menu of 5 gives 4.
    // At most n tries are made, so a menu with nothing but separators ends the loop and keeps the
    // old selection.
    i = (i + direction + n) % n;
    const tui_menu_item_t *it = tui_menu_item_at(const_cast<tui_menu_t *>(menu), i);
    if (it && it->type != TUI_MENU_SEPARATOR) return i;
  }
  return from;
}

// Boxes: the window of a one-line text, its colours and what it waits for.
enum box_kind_t { BOX_ERROR, BOX_MESSAGE, BOX_QUESTION };

// The box's lines: the text broken at spaces (or, in a word longer than a line, anywhere)
// so that no line is longer than `limit`; a newline in the text always breaks.
std::vector<std::string> wrap_lines(const char *text, int limit) {
  std::vector<std::string> lines;
  std::string rest = text ? text : "";
  do {
    const size_t newline = rest.find('\n');
    size_t cut = std::min(newline, rest.size());
    // Skips the newline that ended the line. A newline at the very end of the text therefore adds
    // no empty line, while an empty text still yields one empty line.
    size_t next = cut + (cut < rest.size() ? 1 : 0);
    if (cut > static_cast<size_t>(limit)) {
      // The search includes index limit itself, because a space there leaves a line of exactly
      // limit characters: "hello brave world" with limit 11 breaks at index 11 into "hello brave"
      // and "world".
      const size_t space = rest.rfind(' ', static_cast<size_t>(limit));
      // A space at index 0 would give an empty line, so the text is cut at the limit instead. With
      // a limit of at least 1 each pass removes at least one character, which is what ends the
      // loop.
      cut = space != std::string::npos && space > 0 ? space : static_cast<size_t>(limit);
      next = cut + (rest[cut] == ' ' ? 1 : 0);
    }
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, next);
  } while (!rest.empty());
  return lines;
}

int run_box(box_kind_t kind, const char *text) {
  std::vector<std::string> lines = wrap_lines(text, tui_screen_width() - 10);
  const int most_lines = tui_screen_height() - 4;
  // The frame and the blank rows take four lines, so lines beyond this count are dropped to keep
  // the box on the screen.
  if (static_cast<int>(lines.size()) > most_lines) lines.resize(static_cast<size_t>(most_lines));
  int length = 0;
  for (const std::string &l : lines) length = std::max(length, static_cast<int>(l.size()));
  // Three columns on each side and two rows above and below the text. A single line of 20
  // characters gives a box of 26 by 5.
  const int width = length + 6, height = static_cast<int>(lines.size()) + 4;
  const int x = (tui_screen_width() - width) / 2, y = (tui_screen_height() - height) / 2;
  tui_area_t *area = nullptr;
  if (kind == BOX_ERROR) {
    tui_draw_window(x, y, width, height, TUI_YELLOW, TUI_RED, "Error!", &area);
    tui_use_colors(TUI_YELLOW, TUI_RED, 0);
  } else {
    tui_draw_window(x, y, width, height, TUI_WHITE, TUI_LIGHT_GREY, nullptr, &area);
    tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  }
  for (size_t i = 0; i < lines.size(); i++)
    tui_text_at((tui_screen_width() - static_cast<int>(lines[i].size())) / 2, y + 2 + static_cast<int>(i), 0,
                lines[i].c_str());
  int answer = 0;
  if (kind == BOX_QUESTION) {
    for (;;) {
      // Esc and Enter do not end a question; only Y or N does, and for N the answer stays 0.
      const int key = tui_read_key();
      if (key == 'y' || key == 'Y') {
        answer = 1;
        break;
      }
      if (key == 'n' || key == 'N') break;
    }
  } else {
    tui_read_key();
  }
  tui_restore_rect(area, x, y);
  tui_free_rect(area);
  return answer;
}

}  // namespace

tui_menu_t *tui_menu_new(const char *title, int spacing) {
  auto *menu = static_cast<tui_menu_t *>(mem_calloc(1, sizeof(tui_menu_t)));
  menu->title = mem_strdup(title ? title : "");
  menu->spacing = spacing;
  // The title sets the least width; items appended later can only widen the menu.
  menu->width = round_up_even(text_length(title) + 4);
  return menu;
}

void tui_menu_destroy(tui_menu_t *menu) {
  if (!menu) return;
  tui_menu_item_t *it = menu->first;
  while (it) {
    // Read before the item is freed, since the link lives inside it.
    tui_menu_item_t *next = it->next;
    mem_free(it->label);
    mem_free(it->help);
    mem_free(it->value);
    mem_free(it);
    it = next;
  }
  mem_free(menu->title);
  mem_free(menu);
}

tui_menu_item_t *tui_menu_last_item(tui_menu_t *menu) {
  if (!menu) return nullptr;
  tui_menu_item_t *it = menu->first;
  while (it && it->next) it = it->next;
  return it;
}

tui_menu_item_t *tui_menu_item_at(tui_menu_t *menu, int index) {
  if (!menu || index < 0) return nullptr;
  tui_menu_item_t *it = menu->first;
  for (int i = 0; it && i < index; i++) it = it->next;
  return it;
}

int tui_menu_item_set_label(tui_menu_item_t *item, const char *text) {
  mem_free(item->label);
  const char *src = text ? text : "";
  // Dropping the '_' only shortens the text, so the source's length is always enough.
  char *label = static_cast<char *>(mem_alloc(std::strlen(src) + 1));
  int n = 0;
  item->hotkey = 0;
  item->hotkey_position = -1;
  for (const char *p = src; *p; p++) {
    // Only the first '_' with a character after it marks the hotkey; later ones and one at the end
    // stay in the label. "Save _as" becomes "Save as" with hotkey 'A' at position 5.
    if (*p == '_' && item->hotkey_position < 0 && p[1]) {
      item->hotkey_position = n;
      item->hotkey = std::toupper(static_cast<unsigned char>(p[1]));
      // Skips the '_' alone. The next pass copies the letter itself to index n, the position just
      // recorded.
      continue;
    }
    label[n++] = *p;
  }
  label[n] = '\0';
  item->label = label;
  return n;
}

void tui_menu_item_refresh(tui_menu_item_t *item, int been_activated, int *become_default, int *behaviour) {
  // Without a callback the value is dropped, and become_default and behaviour keep what the caller
  // put in them.
  if (!item->callback) {
    mem_free(item->value);
    item->value = nullptr;
    return;
  }
  int dummy_default = 0, dummy_behaviour = item->behaviour;
  const char *value = item->callback(been_activated, item->parameter, become_default ? become_default : &dummy_default,
                                     behaviour ? behaviour : &dummy_behaviour);
  // The callback may have refreshed the whole tree, this item included: the text it
  // stored then is replaced here.
  char *copy = copy_or_none(value);
  // Freed only after the copy is made, so a callback may return the very text the item holds.
  mem_free(item->value);
  item->value = copy;
}

void tui_menu_append_item(tui_menu_t *menu, const char *label, const char *help, tui_menu_callback_t callback,
                          void *parameter, int value_width, int behaviour) {
  if (!menu) {
    log_message(LOG_CHANNEL_DEFAULT, "Invalid menu!");
    return;
  }
  tui_menu_item_t *item = append_new(menu, TUI_MENU_ITEM);
  tui_menu_item_set_label(item, label);
  item->help = copy_or_none(help);
  item->callback = callback;
  item->parameter = parameter;
  item->value_width = value_width;
  item->behaviour = behaviour;
  // Needs the label and value_width set above.
  fit_width(menu, item);
  int become_default = 0, beh = behaviour;
  tui_menu_item_refresh(item, 0, &become_default, &beh);
  // The callback has just run with been_activated 0, which lets an item claim the default while
  // the menu is being built. A later item that claims it too wins.
  if (become_default) menu->default_item = menu->item_count - 1;
}

void tui_menu_append_submenu(tui_menu_t *menu, const char *label, const char *help, tui_menu_t *submenu,
                             tui_menu_callback_t callback, void *parameter, int value_width) {
  if (!menu) {
    log_message(LOG_CHANNEL_DEFAULT, "Invalid menu!");
    return;
  }
  tui_menu_item_t *item = append_new(menu, TUI_MENU_SUBMENU);
  tui_menu_item_set_label(item, label);
  item->help = copy_or_none(help);
  item->submenu = submenu;
  item->callback = callback;
  item->parameter = parameter;
  item->value_width = value_width;
  item->behaviour = TUI_MENU_BEH_CONTINUE;
  // Unlike a plain item, a submenu's callback is not run here; its value stays empty until a
  // refresh or an activation.
  fit_width(menu, item);
}

void tui_menu_append_separator(tui_menu_t *menu) {
  if (!menu) {
    log_message(LOG_CHANNEL_DEFAULT, "Invalid menu!");
    return;
  }
  // A separator counts in item_count and has an index like other items, so code that moves the
  // selection must step over it.
  tui_menu_item_t *item = append_new(menu, TUI_MENU_SEPARATOR);
  item->label = mem_strdup("");
}

void tui_menu_append_defs(tui_menu_t *menu, const tui_menu_item_def_t *defs) {
  for (const tui_menu_item_def_t *d = defs; d && d->label; d++) {
    // Tested before the '-' label, so an entry with a submenu is never taken for a separator.
    if (d->submenu) {
      tui_menu_t *sub = tui_menu_new(d->submenu_title, 1);
      // Fills the submenu, with any deeper levels, before it is attached to its parent.
      tui_menu_append_defs(sub, d->submenu);
      tui_menu_append_submenu(menu, d->label, d->help, sub, d->callback, d->parameter, d->value_width);
    } else if (d->label[0] == '-') {
      tui_menu_append_separator(menu);
    } else {
      tui_menu_append_item(menu, d->label, d->help, d->callback, d->parameter, d->value_width, d->behaviour);
    }
  }
}

void tui_menu_refresh(tui_menu_t *menu) {
  if (!menu) return;
  int i = 0;
  for (tui_menu_item_t *it = menu->first; it; it = it->next, i++) {
    // Starts at 0, so the default moves only when a callback asks for it; if several do, the last
    // one wins. A changed behaviour is discarded, as nothing was activated.
    int become_default = 0, behaviour = it->behaviour;
    tui_menu_item_refresh(it, 0, &become_default, &behaviour);
    if (become_default) menu->default_item = i;
    // Goes down into every submenu, so one call brings the values of the whole tree up to date.
    if (it->submenu) tui_menu_refresh(it->submenu);
  }
}

void tui_menu_item_draw(const tui_menu_item_t *item, int x, int width, int y, int highlighted) {
  const int background = highlighted ? TUI_CYAN : TUI_LIGHT_GREY;
  tui_use_colors(TUI_BLACK, background, 0);
  tui_fill_row(x, y, ' ', width);
  const int label_room = width - 2;  // a blank before it, and the last column stays free
  const char *label = item->label ? item->label : "";
  const int label_length = text_length(label);
  for (int i = 0; i < label_length && i < label_room; i++) {
    if (i == item->hotkey_position)
      tui_use_colors(TUI_RED, background, 0);
    else
      tui_use_colors(TUI_BLACK, background, 0);
    tui_write_char(x + 1 + i, y, static_cast<unsigned char>(label[i]));
  }
  tui_use_colors(TUI_BLACK, background, 0);
  // Drawn after the label, so where the two meet the value covers the label's end.
  if (item->value && item->value_width > 0) {
    const int length = text_length(item->value);
    const int room = item->value_width < width - 2 ? item->value_width : width - 2;
    // The column just past the value. With x 10 and width 20 it is 29, so a value 5 wide takes
    // columns 24 to 28.
    const int end = x + width - 1;  // one column before the row's last column stays free
    if (length <= room) {
      tui_text_at(end - length, y, 0, item->value);
    } else if (room > 0) {
      // The end of the text, its first two places shown as "..".
      const char *tail = item->value + length - room;
      for (int i = 0; i < room; i++) tui_write_char(end - room + i, y, i < 2 ? '.' : static_cast<unsigned char>(tail[i]));
    }
  }
}

int tui_menu_loop(tui_menu_t *menu, int first_key) {
  tui_hide_cursor();
  // Keys typed before the menu opened must not act on it.
  tui_drain_keyboard();
  menu_window_t w = layout(menu);
  tui_area_t *area = nullptr;
  tui_draw_window(w.x, w.y, w.width, w.height, TUI_WHITE, TUI_LIGHT_GREY, menu->title, &area);
  int selected = menu->default_item;
  // The default may be out of range, for example in an empty menu, so it falls back to the first
  // item.
  if (selected < 0 || selected >= menu->item_count) selected = 0;
  {
    const tui_menu_item_t *it = tui_menu_item_at(menu, selected);
    if (it && it->type == TUI_MENU_SEPARATOR) selected = step(menu, selected, 1);
  }
  int result = 0;
  bool redraw = true;
  // Handled as if it were the first key pressed, so a caller can open the menu with an item
  // already chosen; 0 means none.
  int pending_key = first_key;
  for (;;) {
    scroll_to(w, selected);
    if (redraw) {
      draw_items(menu, w);
      redraw = false;
    }
    const tui_menu_item_t *current = tui_menu_item_at(menu, selected);
    draw_one(menu, w, selected, 1);
    show_help(current ? current->help : nullptr);
    int key;
    if (pending_key) {
      key = pending_key;
      pending_key = 0;
    } else {
      key = tui_read_key();
    }
    // Takes the highlight off before the key can move the selection; the top of the loop
    // highlights the new item. That way a plain move repaints two rows, not the whole window.
    draw_one(menu, w, selected, 0);
    const int before_first = w.first;
    bool activate = false;
    switch (key) {
      // One step forward from the last item wraps to index 0 and goes on past separators; End does
      // the same backwards from the first item.
      case TUI_KEY_HOME: selected = step(menu, menu->item_count - 1, 1); break;
      case TUI_KEY_END: selected = step(menu, 0, -1); break;
      case TUI_KEY_UP: selected = step(menu, selected, -1); break;
      case TUI_KEY_DOWN: selected = step(menu, selected, 1); break;
      case TUI_KEY_ESC:
      case TUI_KEY_LEFT:
        tui_restore_rect(area, w.x, w.y);
        tui_free_rect(area);
        // The 0 leaves a parent menu open, so Esc or Left goes back one level.
        return 0;
      case TUI_KEY_TAB:
        tui_restore_rect(area, w.x, w.y);
        tui_free_rect(area);
        // The 1 reaches each parent as its sub_result and closes that one too, so Tab leaves all
        // levels at once.
        return 1;
      case TUI_KEY_ENTER:
      case TUI_KEY_SPACE:
      case TUI_KEY_RIGHT: activate = current != nullptr && current->type != TUI_MENU_SEPARATOR; break;
      default:
        // Key codes from 0x100 up are no characters and lie outside the range isalnum accepts.
        if (key < 0x100 && std::isalnum(key)) {
          const int wanted = std::toupper(key);
          int i = 0;
          for (const tui_menu_item_t *it = menu->first; it; it = it->next, i++) {
            if (it->type != TUI_MENU_SEPARATOR && it->hotkey == wanted) {
              // A hotkey selects and activates with one press; if two items share a letter, the
              // first one is taken.
              selected = i;
              activate = true;
              break;
            }
          }
        }
        break;
    }
    scroll_to(w, selected);
    // Once the window has scrolled, every row shows a different item, so redrawing single rows is
    // not enough.
    if (w.first != before_first) redraw = true;
    if (!activate) continue;
    tui_menu_item_t *item = tui_menu_item_at(menu, selected);
    draw_one(menu, w, selected, 1);
    int sub_result = 0;
    // The submenu runs to its end before this item's callback is called below.
    if (item->type == TUI_MENU_SUBMENU && item->submenu) sub_result = tui_menu_loop(item->submenu, 0);
    // Starts at 1 here, in contrast to a refresh: an activated item becomes the default for the
    // next opening unless its callback clears the flag.
    int become_default = 1, behaviour = item->behaviour;
    tui_menu_item_refresh(item, 1, &become_default, &behaviour);
    if (become_default) menu->default_item = selected;
    if (sub_result != 0 || behaviour != TUI_MENU_BEH_CONTINUE) {
      tui_restore_rect(area, w.x, w.y);
      tui_free_rect(area);
      // A callback that asks to resume closes all levels. With a plain close the submenu's result
      // is passed on, so a 0 closes this menu only and its parent stays open.
      result = behaviour == TUI_MENU_BEH_RESUME ? 1 : sub_result;
      return result;
    }
    // Values may have changed: every item again.
    tui_menu_refresh(menu);
    redraw = true;
  }
}

int tui_edit_line(int x, int y, char *buffer, int max_length, int field_width, int foreground, int background) {
  tui_use_colors(foreground, background, 0);
  tui_block_cursor();
  // cursor is an index into the text and offset the index of the first character shown; their
  // difference is the cursor's column in the field.
  int cursor = 0, offset = 0;
  for (;;) {
    const int length = static_cast<int>(std::strlen(buffer));
    if (cursor > length) cursor = length;
    tui_use_colors(foreground, background, 0);
    for (int i = 0; i < field_width; i++) {
      const int at = offset + i;
      tui_write_char(x + i, y, at < length ? static_cast<unsigned char>(buffer[at]) : ' ');
    }
    tui_place_cursor(x + cursor - offset, y);
    const int key = tui_read_key();
    switch (key) {
      case TUI_KEY_ENTER: tui_hide_cursor(); return 0;
      case TUI_KEY_ESC: tui_hide_cursor(); return -1;
      case TUI_KEY_BACKSPACE:
        if (cursor > 0) {
          // The count includes the terminator, so the text stays terminated after the move.
          std::memmove(buffer + cursor - 1, buffer + cursor, static_cast<size_t>(length - cursor + 1));
          cursor--;
          if (cursor < offset) offset = cursor;
        }
        break;
      case TUI_KEY_DELETE:
        if (cursor < length) std::memmove(buffer + cursor, buffer + cursor + 1, static_cast<size_t>(length - cursor));
        break;
      case TUI_KEY_LEFT:
        if (cursor > 0) cursor--;
        if (cursor < offset) offset = cursor;
        break;
      case TUI_KEY_RIGHT:
        if (cursor < length) cursor++;
        // Scrolls one column further than needed: in a field of 10, cursor 10 sets offset 2 and
        // stands in column 8, which leaves a column free to its right.
        if (cursor - offset >= field_width) offset = cursor - field_width + 2;
        break;
      case TUI_KEY_HOME:
        cursor = 0;
        offset = 0;
        break;
      case TUI_KEY_END:
        cursor = length;
        // Puts the cursor in the field's last column when the text is too long: length 20 in a
        // field of 10 gives offset 11 and column 9. With length 8 or less nothing scrolls.
        offset = length > field_width - 2 ? length - field_width + 1 : 0;
        break;
      default:
        // Control codes and codes from 0x100 up are not typed. A key that would exceed max_length
        // is dropped, which keeps room for the terminator.
        if (key >= 32 && key <= 255 && length < max_length) {
          std::memmove(buffer + cursor + 1, buffer + cursor, static_cast<size_t>(length - cursor + 1));
          buffer[cursor] = static_cast<char>(key);
          cursor++;
          if (cursor - offset >= field_width) offset = cursor - field_width + 2;
        }
        break;
    }
    if (offset < 0) offset = 0;
  }
}

int tui_prompt_string(const char *title, const char *prompt, char *buffer, int max_length) {
  // One column more than the text can fill, for the cursor behind the last character. On a narrow
  // screen the field is cut on the next line and the editor scrolls inside it.
  int field_width = max_length + 1;
  if (field_width > tui_screen_width() - 12) field_width = tui_screen_width() - 12;
  const int width = field_width + 4, height = 4;
  const int x = (tui_screen_width() - width) / 2, y = (tui_screen_height() - height) / 2;
  tui_area_t *area = nullptr;
  tui_draw_window(x, y, width, height, TUI_WHITE, TUI_LIGHT_GREY, title, &area);
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_text_at(x + 2, y + 1, field_width, prompt);
  const int result = tui_edit_line(x + 2, y + 2, buffer, max_length, field_width, TUI_BLACK, TUI_CYAN);
  tui_restore_rect(area, x, y);
  tui_free_rect(area);
  return result;
}

// These show the text unformatted, so it may contain percent signs; the variadic functions below
// build their text first and then call these.
void tui_error_text(const char *text) { run_box(BOX_ERROR, text); }
void tui_message_text(const char *text) { run_box(BOX_MESSAGE, text); }
int tui_ask_yes_no_text(const char *text) { return run_box(BOX_QUESTION, text); }

void tui_error_box(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = mem_vsprintf(format, ap);
  va_end(ap);
  tui_error_text(text);
  mem_free(text);
}

void tui_message_box(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = mem_vsprintf(format, ap);
  va_end(ap);
  tui_message_text(text);
  mem_free(text);
}

int tui_ask_yes_no(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = mem_vsprintf(format, ap);
  va_end(ap);
  // Kept in a variable because the text may be freed only after the box has closed.
  const int answer = tui_ask_yes_no_text(text);
  mem_free(text);
  return answer;
}

void tui_view_text(const char *title, int width, int height, const char *text) {
  const char *all = text ? text : "";
  const int x = (tui_screen_width() - width) / 2, y = (tui_screen_height() - height) / 2;
  tui_area_t *area = nullptr;
  tui_draw_window(x, y, width, height, TUI_WHITE, TUI_LIGHT_GREY, title, &area);
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  // The text below ends at column x + width - 3, just left of the bar, so redrawing it leaves the
  // bar intact. The bar is drawn once and does not show the position.
  const int bar = x + width - 2;
  tui_put_char(bar, y + 1, 30);
  for (int row = y + 2; row < y + height - 2; row++) tui_put_char(bar, row, 177);
  tui_put_char(bar, y + height - 2, 31);
  const char *top = all;
  for (;;) {
    tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
    tui_text_lines(x + 2, y + 1, width - 4, height - 2, top);
    const int key = tui_read_key();
    if (key == TUI_KEY_ENTER || key == TUI_KEY_ESC) break;
    int back = 0, forward = 0;
    if (key == TUI_KEY_UP || key == TUI_KEY_LEFT) back = 1;
    if (key == TUI_KEY_DOWN || key == TUI_KEY_RIGHT) forward = 1;
    // One less than the height - 2 rows shown, so a line stays in view across a page: a height of
    // 20 shows 18 rows and moves by 17 lines.
    if (key == TUI_KEY_PAGE_UP) back = height - 3;
    if (key == TUI_KEY_PAGE_DOWN) forward = height - 3;
    // The text's start is passed along as well, since top alone does not tell where going back has
    // to stop.
    for (; back > 0; back--) top = previous_line_start(all, top);
    for (; forward > 0; forward--) top = next_line_start(top);
  }
  tui_restore_rect(area, x, y);
  tui_free_rect(area);
}

int tui_text_lines(int x, int y, int columns, int rows, const char *text) {
  const char *p = text ? text : "";
  for (int row = 0; row < rows; row++) {
    int col = 0;
    while (*p && *p != '\n' && col < columns) tui_write_char(x + col++, y + row, static_cast<unsigned char>(*p++));
    // Only a newline is skipped here; a line longer than columns goes on in the next row. With 5
    // columns "abcdefg\nh" fills the rows "abcde", "fg" and "h".
    if (*p == '\n') p++;
    // Also blanks whole rows once the text has ended, so nothing remains of what stood there
    // before.
    tui_fill_row(x + col, y + row, ' ', columns - col);
  }
  return rows;
}
