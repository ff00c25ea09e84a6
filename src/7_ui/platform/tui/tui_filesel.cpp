// File selector and image contents browser; see tui_filesel.hpp.
#include "platform/tui/tui_filesel.hpp"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_keys.hpp"
#include "platform/tui/tui_menu.hpp"

namespace {

// Lets the user pick a host file from a scrolling four-column list, or a program inside a disk or
// tape image. tui_choose_file reads a sorted list, then loops: draw, read a key, move the
// selection or change directory, scroll it into view. Space on a file hands over to
// tui_show_image_directory, which runs its own loop over the listing and returns a stored name or
// none. The directory and the browser's character mapping live in file-level variables, so both
// outlast a call. Each window saves the cells under it and puts them back before returning.
constexpr int COLUMNS = 4;
constexpr int ROWS = 17;
// One page is 68 entries. Four columns of 18 take 72 of the 74 cells inside the frame, and 17 rows
// fill the height between the frame lines.
constexpr int PAGE = COLUMNS * ROWS;
constexpr int COLUMN_WIDTH = 18;
constexpr int WINDOW_WIDTH = 76;
constexpr int WINDOW_HEIGHT = 19;
constexpr int TYPED_MAX = 256;

// Ends in "/" whenever it is set, so a path is made by appending an entry's name. Drawing and
// Enter both read it, and change_directory replaces it only after the new list was read.
std::string selector_directory;
bool selector_directory_set = false;
int browser_mapping = 0;

// Appends a copy of the name, growing the array by 100 entries when it is full. The array may move
// then, so pointers to entries must not be kept across a call.
void add_entry(tui_file_list_t *list, const char *name, int directory) {
  if (list->count == list->capacity) {
    list->capacity += 100;
    list->entries = static_cast<tui_file_entry_t *>(
        mem_realloc(list->entries, sizeof(tui_file_entry_t) * static_cast<size_t>(list->capacity)));
  }
  tui_file_entry_t &e = list->entries[list->count++];
  std::strncpy(e.name, name, sizeof e.name - 1);
  // strncpy writes no terminator when the name fills the field; names are cut to 255 bytes.
  e.name[sizeof e.name - 1] = '\0';
  e.directory = directory;
}

// Tries the patterns between the semicolons one by one, ignoring case: with "*.d64;*.t64" the name
// "GAME.T64" fails the first and passes the second. Empty pieces are skipped, so a lone ";"
// matches nothing, while a missing or empty pattern text matches every name.
bool matches(const char *name, const char *patterns) {
  if (!patterns || !*patterns) return true;
  std::string all = patterns;
  size_t start = 0;
  for (;;) {
    const size_t end = all.find(';', start);
    const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!one.empty() && fnmatch(one.c_str(), name, FNM_CASEFOLD) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string with_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The parent of a directory that ends in "/": up to the "/" before the last one.
std::string parent_of(const std::string &dir) {
  // Keeps "/" as its own parent, and keeps size() - 2 below from wrapping round on shorter texts.
  if (dir.size() <= 1) return dir;
  // The search starts before the closing "/": "/home/user/" finds the one at index 5 and gives
  // "/home/". A relative "./" has no earlier one and stays as it is.
  const size_t at = dir.rfind('/', dir.size() - 2);
  if (at == std::string::npos) return dir;
  return dir.substr(0, at + 1);
}

bool begins_with(const char *name, const std::string &typed) {
  return strncasecmp(name, typed.c_str(), typed.size()) == 0;
}

// The selector on the screen.
struct selector_t {
  // Top left corner of the window frame; the entries start one cell further in.
  int x, y;
  tui_file_list_t *list;
  int selected = 0;
  // Index of the entry in the top left slot. It need not be a multiple of ROWS, since scrolling
  // also goes by single entries.
  int first = 0;
  std::string typed;
  bool preview = false;
};

// Slots run down a column before going right: slot 20 is column 1, row 3. Indexes off the page are
// ignored, and those past the end of the list still blank their slot, which wipes what an earlier
// page or directory left there.
void draw_slot(const selector_t &s, int index, int highlighted) {
  const int slot = index - s.first;
  if (slot < 0 || slot >= PAGE) return;
  const int x = s.x + 1 + (slot / ROWS) * COLUMN_WIDTH, y = s.y + 1 + slot % ROWS;
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_text_at(x, y, COLUMN_WIDTH, "");
  if (index >= s.list->count) return;
  const tui_file_entry_t &e = s.list->entries[index];
  std::string name = e.name;
  // A long name shows its start and "..": 16 columns in all, the directory's "/" included.
  const int limit = e.directory ? 15 : 16;
  if (static_cast<int>(name.size()) > limit) name = name.substr(0, static_cast<size_t>(limit - 2)) + "..";
  if (e.directory) name += "/";
  // With a blank on either side the longest name fills the 18 cells of its column exactly; the
  // highlight covers just this text.
  const std::string text = " " + name + " ";
  tui_use_colors(TUI_BLACK, highlighted ? TUI_CYAN : TUI_LIGHT_GREY, 0);
  tui_text_at(x, y, 0, text.c_str());
}

void draw_selector(const selector_t &s) {
  for (int i = s.first; i < s.first + PAGE; i++) draw_slot(s, i, i == s.selected);
  // The directory on the bottom frame line; a long one shows its end.
  std::string path = selector_directory;
  const int room = WINDOW_WIDTH - 2;
  // Of a 100-character path the last 72 remain, which with ".." make the 74 cells of room.
  if (static_cast<int>(path.size()) > room) path = ".." + path.substr(path.size() - room + 2);
  tui_use_colors(TUI_WHITE, TUI_LIGHT_GREY, 0);
  // Redraws the frame line first, so that a shorter path leaves no rest of a longer one.
  tui_fill_row(s.x + 1, s.y + WINDOW_HEIGHT - 1, 0xcd, room);
  tui_text_at(s.x + 1, s.y + WINDOW_HEIGHT - 1, 0, path.c_str());
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_text_at(0, tui_screen_height() - 1, tui_screen_width(), s.preview ? "<Space>: Preview  " : "");
}

// Moves first until the selection is on the page, by whole columns while it is at least a column
// away and then by single entries, so a far jump keeps the layout mostly steady.
void scroll_into_view(selector_t &s) {
  while (s.selected < s.first) s.first -= s.first - s.selected >= ROWS ? ROWS : 1;
  while (s.selected >= s.first + PAGE) s.first += s.selected - s.first - PAGE >= ROWS ? ROWS : 1;
  // The Left key can take first below zero: with first 5 and selected 20 it gives 3 and -12, and
  // the page then starts at 0.
  if (s.first < 0) s.first = 0;
}

// Reads the directory into the selector; false (nothing changed) when it cannot be read.
bool change_directory(selector_t &s, const std::string &dir, const char *patterns) {
  tui_file_list_t *list = tui_file_list_read(dir.c_str(), patterns);
  if (!list) return false;
  // The old list is freed only now that the new one exists, so a failed read leaves the selector
  // usable. References to its entries are dead from here on.
  tui_file_list_free(s.list);
  s.list = list;
  selector_directory = dir;
  s.selected = 0;
  s.first = 0;
  hostfs_chdir(dir.c_str());
  return true;
}

// Index of the first entry with this beginning, or -1. As directories are sorted first, a matching
// directory wins over a matching file.
int find_prefix(const selector_t &s, const std::string &typed) {
  for (int i = 0; i < s.list->count; i++)
    if (begins_with(s.list->entries[i].name, typed)) return i;
  return -1;
}

// The browser's mapped character for the name's byte, from the mapping chosen.
void put_mapped_name(int x, int y, const uint8_t *name, int length) {
  // Uses tui_put_char because tui_write_char would translate codes from 0x80 up and lose the
  // graphic characters.
  for (int i = 0; i < length && name[i]; i++) tui_put_char(x + i, y, tui_petscii_to_font(name[i], browser_mapping));
}

// Counts up to a zero byte or 16, so a full-length name needs no terminator.
int name_length(const uint8_t *name) {
  int n = 0;
  while (n < 16 && name[n]) n++;
  return n;
}

}  // namespace

int tui_petscii_to_font(int code, int mapping) {
  // The mask lets callers pass a sign-extended char as well.
  code &= 0xff;
  const bool lower = mapping != 0;
  if (code == 0x00 || code == 0x40) return 0x40;
  if ((code >= 0x01 && code <= 0x1a) || (code >= 0x41 && code <= 0x5a)) {
    // The low five bits number the letters from 1 in both ranges: 0x01 and 0x41 give letter 0,
    // thus 0x41 in mapping 0 and 0x61 in mapping 1.
    const int letter = (code & 0x1f) - 1;
    return lower ? 0x61 + letter : 0x41 + letter;
  }
  switch (code) {
    case 0x1b: case 0x5b: return 0x5b;
    case 0x1c: case 0x5c: return 0xa9;
    case 0x1d: case 0x5d: return 0x5d;
    case 0x1e: case 0x5e: return 0x18;
    case 0x1f: case 0x5f: return 0x1b;
    default: break;
  }
  if (code >= 0x20 && code <= 0x3f) return code;
  if (code == 0x60 || code == 0x80 || code == 0xc0) return 0x80;
  if ((code >= 0x61 && code <= 0x7a) || (code >= 0x81 && code <= 0x9a) || (code >= 0xc1 && code <= 0xda)) {
    const int letter = (code & 0x1f) - 1;
    // The same letter number picks a capital in mapping 1 and a graphic character in mapping 0:
    // 0xc1 becomes 0x41 or 0x81.
    return lower ? 0x41 + letter : 0x81 + letter;
  }
  if ((code >= 0x7b && code <= 0x7f) || (code >= 0x9b && code <= 0x9f) || (code >= 0xdb && code <= 0xdf)) {
    const int i = (code & 0x1f) - 0x1b;
    static const int lower_signs[5] = {0x9b, 0x9c, 0x9d, 0xaa, 0xab};
    return lower ? lower_signs[i] : 0x9b + i;
  }
  if ((code >= 0xa0 && code <= 0xb7) || (code >= 0xe0 && code <= 0xf7)) {
    // Two codes here differ by mapping; the others keep their low five bits, so 0xa0 and 0xe0 both
    // give 0xe0.
    if (lower && (code == 0xa9 || code == 0xe9)) return 0xac;
    return 0xe0 + (code & 0x1f);
  }
  if ((code >= 0xb8 && code <= 0xbf) || (code >= 0xf8 && code <= 0xfe)) {
    if (lower && (code == 0xba || code == 0xfa)) return 0xfb;
    // Packs the last group from 0xa0 on: 0xb8 gives 0xa0 and 0xbf gives 0xa7. 0xff is left out of
    // the range and ends up at the final return, with the same result as 0x7e.
    return 0xa0 + (code & 0x1f) - 0x18;
  }
  return lower ? 0xaa : 0x9e;  // 0xff
}

tui_file_list_t *tui_file_list_read(const char *directory, const char *patterns) {
  const std::string dir = directory && *directory ? directory : ".";
  hostfs_dir_t *d = hostfs_opendir(dir.c_str());
  if (!d) return nullptr;
  auto *list = static_cast<tui_file_list_t *>(mem_calloc(1, sizeof(tui_file_list_t)));
  const std::string base = with_slash(dir);
  bool dot = false, dotdot = false;
  while (const char *name = hostfs_readdir(d)) {
    int is_dir = 0;
    // An entry that cannot be examined is left out, since it could not be sorted as file or
    // directory.
    if (hostfs_stat((base + name).c_str(), nullptr, &is_dir) < 0) continue;
    if (std::strcmp(name, ".") == 0) dot = true;
    if (std::strcmp(name, "..") == 0) dotdot = true;
    // Directories ignore the patterns; otherwise the user could not walk through them to the
    // files.
    if (is_dir || matches(name, patterns)) add_entry(list, name, is_dir ? 1 : 0);
  }
  hostfs_closedir(d);
  // Adding the missing "." and ".." means a list holds at least two entries, so tui_choose_file
  // can index the selected one without checking for an empty list.
  if (!dot) add_entry(list, ".", 1);
  if (!dotdot) add_entry(list, "..", 1);
  std::sort(list->entries, list->entries + list->count, [](const tui_file_entry_t &a, const tui_file_entry_t &b) {
    if (a.directory != b.directory) return a.directory > b.directory;
    const int c = strcasecmp(a.name, b.name);
    // Names that differ only in case are ordered by their bytes, which gives them a fixed order
    // from one reading to the next.
    return c != 0 ? c < 0 : std::strcmp(a.name, b.name) < 0;
  });
  return list;
}

void tui_file_list_free(tui_file_list_t *list) {
  if (!list) return;
  mem_free(list->entries);
  mem_free(list);
}

// The pointer goes into the selector's own string and may become invalid when the selector starts
// again or changes directory.
const char *tui_file_selector_directory(void) { return selector_directory_set ? selector_directory.c_str() : nullptr; }

char *tui_choose_file(const char *title, const char *directory, const char *patterns, const char *default_name,
                      int preview_kind, tui_preview_func_t preview, unsigned int preview_unit, char **program_name,
                      int *file_index) {
  // Without a preview function the caller's program_name is left untouched, whereas file_index is
  // cleared in either case.
  if (preview && program_name) *program_name = nullptr;
  if (file_index) *file_index = 0;
  std::string dir;
  if (directory && *directory) {
    dir = directory;
  } else {
    char *cwd = hostfs_current_dir();
    dir = cwd ? cwd : ".";
    mem_free(cwd);
  }
  dir = with_slash(dir);
  selector_t s{};
  s.list = tui_file_list_read(dir.c_str(), patterns);
  // Leaves before the window is drawn and before the remembered directory changes, so there is
  // nothing to undo.
  if (!s.list) return nullptr;
  selector_directory = dir;
  selector_directory_set = true;
  s.preview = preview != nullptr;
  if (default_name && *default_name) {
    for (int i = 0; i < s.list->count; i++)
      if (strcasecmp(s.list->entries[i].name, default_name) == 0) {
        // Scrolls by whole columns to show the default: index 70 gives first 17, and index 100
        // gives 34.
        s.selected = i;
        while (s.selected >= s.first + PAGE) s.first += ROWS;
        break;
      }
  }
  s.x = (tui_screen_width() - WINDOW_WIDTH) / 2;
  s.y = (tui_screen_height() - WINDOW_HEIGHT) / 2;
  tui_area_t *area = nullptr;
  tui_draw_window(s.x, s.y, WINDOW_WIDTH, WINDOW_HEIGHT, TUI_WHITE, TUI_LIGHT_GREY, title, &area);
  char *result = nullptr;
  bool done = false;
  while (!done) {
    draw_selector(s);
    const int key = tui_read_key();
    const int count = s.list->count;
    // Space counts as typing unless it would open the preview, so names with blanks can be typed
    // when there is no preview or a directory is selected. Any key that is not typing ends the
    // prefix collected so far.
    const bool typing = (key >= 32 && key < 256 && key != TUI_KEY_SPACE) || key == TUI_KEY_BACKSPACE ||
                        (key == TUI_KEY_SPACE && !(preview && !s.list->entries[s.selected].directory));
    if (!typing) s.typed.clear();
    switch (key) {
      case TUI_KEY_UP:
        if (s.selected > 0) s.selected--;
        break;
      case TUI_KEY_DOWN:
        if (s.selected < count - 1) s.selected++;
        break;
      case TUI_KEY_LEFT:
        // Left and Right move one column and do nothing when the target lies outside the list;
        // first follows by a column too, which keeps the highlight in its row.
        if (s.selected - ROWS >= 0) {
          s.selected -= ROWS;
          if (s.selected < s.first) s.first -= ROWS;
        }
        break;
      case TUI_KEY_RIGHT:
        if (s.selected + ROWS < count) {
          s.selected += ROWS;
          if (s.selected >= s.first + PAGE) s.first += ROWS;
        }
        break;
      case TUI_KEY_PAGE_UP:
        if (s.selected - PAGE >= 0) {
          s.selected -= PAGE;
          s.first = std::max(0, s.first - PAGE);
        }
        break;
      case TUI_KEY_PAGE_DOWN:
        // Moves only if an entry exists a full page further on: with 100 entries, selection 50
        // stays where it is and 20 goes to 88.
        if (s.selected + PAGE < count) {
          s.selected += PAGE;
          s.first += PAGE;
        }
        break;
      case TUI_KEY_HOME:
        s.selected = 0;
        s.first = 0;
        break;
      case TUI_KEY_END:
        s.selected = count - 1;
        // The page that ends with the last entry.
        s.first = std::max(0, count - PAGE);
        break;
      case TUI_KEY_ENTER: {
        const tui_file_entry_t &e = s.list->entries[s.selected];
        if (e.directory) {
          std::string next;
          if (std::strcmp(e.name, "..") == 0)
            next = parent_of(selector_directory);
          else if (std::strcmp(e.name, ".") == 0)
            next = selector_directory;
          else
            next = selector_directory + e.name + "/";
          // next is a separate string because this call frees the list that e refers to. If the
          // directory cannot be read, the selector stays where it was.
          change_directory(s, next, patterns);
        } else {
          result = mem_strdup((selector_directory + e.name).c_str());
          done = true;
        }
        break;
      }
      case TUI_KEY_ESC: done = true; break;
      case TUI_KEY_BACKSPACE:
        // Removing the last typed character returns to the top of the list; with more left, the
        // shortened prefix is searched again.
        if (s.typed.size() <= 1) {
          s.typed.clear();
          s.selected = 0;
          s.first = 0;
        } else {
          s.typed.pop_back();
          const int at = find_prefix(s, s.typed);
          if (at >= 0) s.selected = at;
        }
        break;
      default:
        if (key == TUI_KEY_SPACE && preview && !s.list->entries[s.selected].directory) {
          tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
          tui_text_at(0, tui_screen_height() - 1, tui_screen_width(), "");
          const tui_file_entry_t &e = s.list->entries[s.selected];
          const std::string path = selector_directory + e.name;
          char *program = tui_show_image_directory(preview_kind, path.c_str(), preview, preview_unit, file_index);
          // A chosen program ends the selector too, with the image's path as result. The name
          // passes to the caller, or is freed if no one asked for it; without a choice the
          // selector goes on.
          if (program) {
            if (program_name)
              *program_name = program;
            else
              mem_free(program);
            result = mem_strdup(path.c_str());
            done = true;
          }
          break;
        }
        if (key >= 0x100 + 0x10 && key <= 0x100 + 0x32) {
          tui_click();  // Alt with a letter: no drive letters on this host
          break;
        }
        if (key >= 32 && key < 256) {
          if (key == TUI_KEY_SPACE) tui_click();
          if (static_cast<int>(s.typed.size()) >= TYPED_MAX) break;
          // The longer prefix is kept only if some entry matches it. When "ga" matches but "gax"
          // does not, the x clicks and "ga" stands.
          const std::string wanted = s.typed + static_cast<char>(key);
          const int at = find_prefix(s, wanted);
          if (at < 0) {
            tui_click();
            break;
          }
          s.typed = wanted;
          s.selected = at;
          if (s.selected < s.first) s.first = s.selected;
          if (s.selected >= s.first + PAGE) s.first = s.selected - (PAGE - 1);
        }
        break;
    }
    scroll_into_view(s);
  }
  tui_restore_rect(area, s.x, s.y);
  tui_free_rect(area);
  tui_file_list_free(s.list);
  return result;
}

char *tui_show_image_directory(int preview_kind, const char *name, tui_preview_func_t preview, unsigned int preview_unit,
                               int *file_index) {
  imgcontents_t *contents = preview ? preview(preview_kind, name, preview_unit) : nullptr;
  if (!contents) {
    tui_error_box("Invalid image");
    return nullptr;
  }
  // Pointers into the linked list, for access by index. The nodes still belong to contents, so
  // they hold only until imgcontents_free.
  std::vector<imgcontents_entry_t *> entries;
  for (imgcontents_entry_t *e = contents->file_list; e; e = e->next) entries.push_back(e);
  const int width = 35, height = 17;
  const int x = (tui_screen_width() - width) / 2, y = (tui_screen_height() - height) / 2;
  tui_area_t *area = nullptr;
  tui_draw_window(x, y, width, height, TUI_WHITE, TUI_LIGHT_GREY, nullptr, &area);
  const bool free_known = contents->blocks_free >= 0;
  // Rows start at y + 3. A known free count needs a line at y + 14 and its text at y + 15, leaving
  // 11 rows; a negative count drops both and leaves 13.
  const int rows = free_known ? 11 : 13;
  const int count = static_cast<int>(entries.size());
  int selected = 0, first = 0;
  char *result = nullptr;
  for (;;) {
    tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
    tui_text_at(x + 1, y + 1, width - 2, "");
    tui_put_char(x + 2, y + 1, '"');
    const int n = name_length(contents->name);
    put_mapped_name(x + 3, y + 1, contents->name, n);
    tui_put_char(x + 3 + n, y + 1, '"');
    if (contents->id[0]) {
      tui_put_char(x + 4 + n, y + 1, ' ');
      put_mapped_name(x + 5 + n, y + 1, contents->id, 5);
    }
    tui_fill_row(x + 1, y + 2, 0xc4, width - 2);
    if (free_known) {
      tui_fill_row(x + 1, y + 14, 0xc4, width - 2);
      tui_printf_at(x + 2, y + 15, width - 4, "%d blocks free.", contents->blocks_free);
    }
    for (int r = 0; r < rows; r++) {
      const int i = first + r;
      const int ry = y + 3 + r;
      tui_use_colors(TUI_BLACK, i == selected && i < count ? TUI_CYAN : TUI_LIGHT_GREY, 0);
      tui_text_at(x + 2, ry, 31, "");
      if (count == 0 && r == 0) {
        tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
        tui_text_at(x + 2, ry, 31, "(Empty image)");
        continue;
      }
      if (i >= count) continue;
      const imgcontents_entry_t *e = entries[static_cast<size_t>(i)];
      // The fixed width of 6 cuts a longer number, so it cannot run into the quote at x + 8.
      tui_printf_at(x + 2, ry, 6, "%-6d", e->size);
      tui_put_char(x + 8, ry, '"');
      const int len = name_length(e->name);
      put_mapped_name(x + 9, ry, e->name, len);
      tui_put_char(x + 9 + len, ry, '"');
      // The type text ends the row's last five columns.
      for (int c = 0; c < 5 && e->type[c]; c++)
        tui_put_char(x + 2 + 26 + c, ry, tui_petscii_to_font(static_cast<unsigned char>(e->type[c]), browser_mapping));
    }
    tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
    char help[80];
    std::snprintf(help, sizeof help, "%c%c: Move  <Enter>: Autostart  <Backspace>: Switch charset", 0x18, 0x19);
    tui_text_at(0, tui_screen_height() - 1, tui_screen_width(), help);
    const int key = tui_read_key();
    if (key == TUI_KEY_UP && selected > 0) {
      selected--;
    } else if (key == TUI_KEY_DOWN && selected < count - 1) {
      selected++;
    } else if (key == TUI_KEY_PAGE_UP) {
      selected = std::max(0, selected - rows);
      // Page keys move the window along with the selection: with 30 entries and 11 rows, selection
      // 5 goes to 16 and first from 0 to 11.
      first = std::max(0, first - rows);
    } else if (key == TUI_KEY_PAGE_DOWN) {
      selected = std::min(std::max(count - 1, 0), selected + rows);
      first = std::min(std::max(count - rows, 0), first + rows);
    } else if (key == TUI_KEY_HOME) {
      selected = 0;
    } else if (key == TUI_KEY_END) {
      selected = std::max(count - 1, 0);
    } else if (key == TUI_KEY_BACKSPACE) {
      // Swaps between mappings 0 and 1; the choice stays for the next image opened.
      browser_mapping = 1 - browser_mapping;
    } else if ((key == TUI_KEY_ENTER || key == TUI_KEY_RIGHT) && count > 0) {
      result = static_cast<char *>(mem_alloc(17));
      // Copies the stored bytes, not the mapped ones on the screen, and must do so before contents
      // is freed. The name field has to hold at least 17 readable bytes.
      std::memcpy(result, entries[static_cast<size_t>(selected)]->name, 17);
      result[16] = '\0';
      if (file_index) *file_index = selected + 1;
      break;
    } else if (key == TUI_KEY_ESC || key == TUI_KEY_LEFT) {
      break;
    }
    // Brings the selection back into the rows after single steps, Home and End, which leave first
    // alone.
    if (selected < first) first = selected;
    if (selected >= first + rows) first = selected - rows + 1;
  }
  tui_restore_rect(area, x, y);
  tui_free_rect(area);
  imgcontents_free(contents);
  return result;
}
