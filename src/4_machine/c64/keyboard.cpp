// Keyboard matrix, latches, keymap tables and files, keymap settings and the "KEYBOARD"
// snapshot module.
#include "c64/keyboard.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/event_sink.hpp"
#include "c64/joystick.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "core/sysfile.hpp"
#include "host/host_input.hpp"
#include "host/host_keyboard.hpp"

// Turns host key events into a key matrix and loads the keymap files that say which key goes
// where. A press is tried as RESTORE, as a special key, with the joystick keysets and last in the
// keymap, which changes latch. The alarm, set a random time ahead, copies latch to keyboard_rows
// and keyboard_columns and records them; in net play the change is queued as events and the copy
// comes from peer_latch. A keymap is read into a separate keymap_t and swapped in on success.
// Before keyboard_init, choosing a keymap loads nothing.
int keyboard_rows[KEYBOARD_ROWS];
int keyboard_columns[KEYBOARD_COLUMNS];
int keyboard_keymap_index = 1;
char *keyboard_keymap_file[3] = {nullptr, nullptr, nullptr};

namespace {

// One view pair: rows by column bits, columns by row bits.
struct matrix_t {
  // Both views hold the same keys: row 1, column 7 is bit 7 of rows[1] and bit 1 of columns[7].
  // matrix_set changes the two together.
  int rows[KEYBOARD_ROWS];
  int columns[KEYBOARD_COLUMNS];
};

matrix_t latch;
matrix_t peer_latch;

enum { SPECIAL_RESTORE1, SPECIAL_RESTORE2, SPECIAL_COLUMN_KEY, SPECIAL_CAPS_KEY, SPECIAL_COUNT };

// Everything a keymap file sets. A load fills a fresh copy, so a file that cannot be read
// leaves the working keymap alone.
struct keymap_t {
  keymap_entry_t *table;  // count entries, then one with key number 0
  int count;
  int capacity;
  int lshift_row, lshift_column;
  int rshift_row, rshift_column;
  int vshift;  // 0 none, 1 the right shift key, 2 the left
  // -1 where no key is assigned; filled from keymap lines with row -3 or -4.
  int special[SPECIAL_COUNT];
};

// Counts entries without the terminator. The first growth by half takes it to 149 + 74 = 223.
constexpr int KEYMAP_INITIAL_CAPACITY = 149;
// How deep INCLUDE may nest, and how many files one load may read in all.
constexpr int KEYMAP_MAX_INCLUDE_DEPTH = 8;
constexpr int KEYMAP_MAX_FILES_PER_LOAD = 64;
constexpr int KEYMAP_LINE_MAX = 999;

// There is no table until the first load; the count of 0 keeps the lookups from touching the null
// pointer.
keymap_t keymap = {nullptr, 0, 0, 0, 0, 0, 0, 0, {-1, -1, -1, -1}};
keymap_t *keymap_target = nullptr;  // the table a load is filling
int include_depth = 0;
// The stack owns these strings; read_into frees its own entry when the file is done.
char *include_stack[KEYMAP_MAX_INCLUDE_DEPTH];  // full paths of the files being read
int files_read = 0;                             // by the current load
int keys_defined = 0;                           // key lines taken by the current load

log_channel_t keyboard_log = LOG_CHANNEL_DEFAULT;
alarm_t *keyboard_alarm = nullptr;
int keyboard_initialised = 0;

// Shift state carried from one host key event to the next. virtual_held belongs to entries that
// need a shift of their own, the other two to the host's shift keys.
int left_held, right_held, virtual_held;
int key_row, key_column;  // the key being pressed or released

keyboard_matrix_callback_t matrix_callback = nullptr;
int alternative_map = 0;

uint32_t pending_delay = 0;
// Set by keyboard_request_clear and acted on when the next matrix event arrives.
int clear_requested = 0;

const char *const keymap_resource_names[3] = {"KeymapSymFile", "KeymapPosFile", "KeymapSymDeFile"};

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void rows_to_bytes(const int *rows, uint8_t *out) {
  // Rows alone go into events; matrix_from_bytes rebuilds the columns from them.
  for (int r = 0; r < KEYBOARD_ROWS; r++) put_le32(out + 4 * r, static_cast<uint32_t>(rows[r]));
}

bool in_matrix(int row, int column) {
  return row >= 0 && row < KEYBOARD_ROWS && column >= 0 && column < KEYBOARD_COLUMNS;
}

void matrix_set(matrix_t *m, int row, int column, int pressed) {
  if (pressed) {
    m->rows[row] |= 1 << column;
    m->columns[column] |= 1 << row;
  } else {
    m->rows[row] &= ~(1 << column);
    m->columns[column] &= ~(1 << row);
  }
}

// Row words from event data; the columns follow from them, bits outside the matrix dropped.
void matrix_from_bytes(matrix_t *m, const uint8_t *data) {
  std::memset(m, 0, sizeof *m);
  for (int r = 0; r < KEYBOARD_ROWS; r++) {
    uint32_t word = get_le32(data + 4 * r);
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
      if (word & (1u << c)) matrix_set(m, r, c, 1);
  }
}

cpu_clock_t random_delay() { return static_cast<cpu_clock_t>(std::rand() & 0x3fff); }

void schedule_update() {
  if (event_sink.netplay_connected()) {
    uint8_t d[4];
    // Queued ahead of the matrix, because keyboard_event_playback uses the stored pending_delay
    // when the matrix arrives.
    put_le32(d, static_cast<uint32_t>(random_delay()));
    event_sink.netplay_queue(EVT_KEY_DELAY, d, sizeof d);
    uint8_t rows[4 * KEYBOARD_ROWS];
    rows_to_bytes(latch.rows, rows);
    event_sink.netplay_queue(EVT_KEY_MATRIX, rows, sizeof rows);
    return;
  }
  if (keyboard_alarm != nullptr) alarm_set(keyboard_alarm, maincpu_clock + random_delay());
}

void alarm_callback(cpu_clock_t, void *) {
  alarm_unset(keyboard_alarm);
  // Copied before recording, since the event is built from the visible rows.
  keyboard_latch_apply();
  keyboard_record_event();
}

void set_shift_key(int row, int column, int pressed) { keyboard_set_key(row, column, pressed); }

// Sets the shift keys for an entry and leaves its position in key_row and key_column; the caller
// presses the key itself. Flags of 0 or KEYMAP_DESHIFT lift both shifts, so the machine sees the
// plain key even while a host shift is down. Otherwise shifts are pressed as needed: for
// KEYMAP_SHIFTED, vshift 1 presses the right one and 2 the left. A negative row is no matrix
// position and returns 0.
int key_down(int row, int column, int flags) {
  if (row < 0) return 0;
  key_row = row;
  key_column = column;
  if (flags == 0 || (flags & KEYMAP_DESHIFT)) {
    set_shift_key(keymap.lshift_row, keymap.lshift_column, 0);
    set_shift_key(keymap.rshift_row, keymap.rshift_column, 0);
    return 1;
  }
  if (flags & KEYMAP_SHIFTED) virtual_held = 1;
  if (flags & KEYMAP_LEFT_SHIFT) left_held = 1;
  if (flags & KEYMAP_RIGHT_SHIFT) right_held = 1;
  // The held flags outlast a lifting of the shifts, so the next key that allows a shift presses it
  // again.
  if (left_held || (virtual_held && keymap.vshift == 2)) set_shift_key(keymap.lshift_row, keymap.lshift_column, 1);
  if (right_held || (virtual_held && keymap.vshift == 1)) set_shift_key(keymap.rshift_row, keymap.rshift_column, 1);
  return 1;
}

int key_up(int row, int column, int flags) {
  if (row < 0) return 0;
  key_row = row;
  key_column = column;
  if (flags & KEYMAP_SHIFTED) virtual_held = 0;
  if (flags & KEYMAP_LEFT_SHIFT) left_held = 0;
  if (flags & KEYMAP_RIGHT_SHIFT) right_held = 0;
  // Both shifts are worked out afresh. When a key that had lifted them goes up while the left
  // shift is still held, left_held puts that shift back into the matrix.
  set_shift_key(keymap.rshift_row, keymap.rshift_column, right_held || (virtual_held && keymap.vshift == 1));
  set_shift_key(keymap.lshift_row, keymap.lshift_column, left_held || (virtual_held && keymap.vshift == 2));
  return 1;
}

// The alternative map adds the entries marked KEYMAP_ALT_MAP to the others and does not replace
// them.
bool entry_active(const keymap_entry_t &e) { return alternative_map || !(e.flags & KEYMAP_ALT_MAP); }

bool is_special(int which, int keynum) { return keymap.special[which] != -1 && keymap.special[which] == keynum; }

bool is_restore_key(int keynum) {
  // On a machine without a RESTORE key, the host key goes on to the keysets and the keymap.
  return (is_special(SPECIAL_RESTORE1, keynum) || is_special(SPECIAL_RESTORE2, keynum)) && c64_restore_key_present();
}

void restore_key(int pressed) {
  uint8_t d[4];
  put_le32(d, static_cast<uint32_t>(pressed));
  // RESTORE is not part of the matrix and acts at once, without the alarm. In net play it is just
  // queued here and takes effect through keyboard_restore_event_playback.
  if (event_sink.netplay_connected()) {
    event_sink.netplay_queue(EVT_RESTORE_KEY, d, sizeof d);
    return;
  }
  c64_restore_key_changed(pressed);
  event_sink.capture(EVT_RESTORE_KEY, d, sizeof d);
}

// JoyDevice1/2 values 1 to 3 select keysets 0 to 2.
int keyset_of_port(int port) {
  int device = 0;
  if (resource_read_int(port == 1 ? "JoyDevice1" : "JoyDevice2", &device) < 0) return -1;
  // Device 2 gives keyset 1; devices 0, 4 and 5 give -1, as no keyset drives the port.
  return (device >= 1 && device <= 3) ? device - 1 : -1;
}

bool offer_to_keysets(int keynum, int pressed) {
  // Port 1 is asked first, and a key it takes is used up, so port 2 does not see it even when both
  // ports use the same keyset.
  for (int port = 1; port <= 2; port++) {
    int set = keyset_of_port(port);
    if (set < 0) continue;
    if (pressed ? joystick_keyset_press(keynum, set, port) : joystick_keyset_release(keynum, set, port)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Keymap tables

void keymap_init_table(keymap_t *k) {
  k->capacity = KEYMAP_INITIAL_CAPACITY;
  k->count = 0;
  // One entry more than the capacity leaves room for the terminator, and zeroed memory makes the
  // new table end at entry 0.
  k->table = static_cast<keymap_entry_t *>(mem_calloc(static_cast<size_t>(k->capacity) + 1, sizeof(keymap_entry_t)));
}

void keymap_free_table(keymap_t *k) {
  mem_free(k->table);
  k->table = nullptr;
  k->count = k->capacity = 0;
}

void keymap_clear_table(keymap_t *k) {
  k->count = 0;
  // Ending the table at entry 0 is enough, because entries past count are not read.
  std::memset(&k->table[0], 0, sizeof(keymap_entry_t));
}

void keymap_add_entry(keymap_t *k, int keynum, int row, int column, int flags) {
  for (int i = 0; i < k->count; i++) {
    keymap_entry_t &e = k->table[i];
    // A plain entry is overwritten in place, so a later line for the key wins. Entries with one of
    // the two alternative flags are left alone and the new line is added behind them, which lets
    // one key have several entries.
    if (e.keynum == keynum && !(e.flags & (KEYMAP_ALT_SHIFT | KEYMAP_ALT_MAP))) {
      e.row = row;
      e.column = column;
      e.flags = flags;
      return;
    }
  }
  if (k->count >= k->capacity) {
    k->capacity += k->capacity / 2;
    k->table = static_cast<keymap_entry_t *>(
        mem_realloc(k->table, (static_cast<size_t>(k->capacity) + 1) * sizeof(keymap_entry_t)));
  }
  k->table[k->count++] = {keynum, row, column, flags};
  k->table[k->count] = {0, 0, 0, 0};
}

void keymap_undef(keymap_t *k, int keynum) {
  for (int i = 0; i < k->count; i++) {
    if (k->table[i].keynum != keynum) continue;
    // The last entry fills the gap, so the order of entries can change. If the removed entry is
    // itself the last, it is copied onto itself and then zeroed.
    k->table[i] = k->table[k->count - 1];
    k->count--;
    k->table[k->count] = {0, 0, 0, 0};
    return;
  }
}

int keymap_set_special_key(keymap_t *k, int keynum, int row, int column, const char *name) {
  int which = -1;
  if (row == -3 && column == 0) which = SPECIAL_RESTORE1;
  if (row == -3 && column == 1) which = SPECIAL_RESTORE2;
  if (row == -4 && column == 0) which = SPECIAL_COLUMN_KEY;
  if (row == -4 && column == 1) which = SPECIAL_CAPS_KEY;
  // Rows -3 and -4 with column 0 or 1 are accepted; other positions are logged and refused, and
  // the special keys stay as they were.
  if (which < 0) {
    log_error(keyboard_log, "Bad row/column value (%d/%d) for keysym `%s'.", row, column, name);
    return -1;
  }
  k->special[which] = keynum;
  return 0;
}

// A decimal number of a keymap line, held to the int range.
int parse_number(const char *text) {
  errno = 0;
  // strtol stops at the limits of long, so the clamps matter where long is wider than int. Text
  // without digits gives 0.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// strtok without hidden state, so an INCLUDE in the middle of a line is safe.
char *next_token(char **cursor, const char *delims) {
  char *p = *cursor;
  if (p == nullptr) return nullptr;
  p += std::strspn(p, delims);
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char *end = p + std::strcspn(p, delims);
  // Ends the token inside the line buffer and steps past the delimiter. At the end of the text the
  // cursor rests on the NUL, so further calls return null.
  if (*end != '\0') *end++ = '\0';
  *cursor = end;
  return p;
}

// Declared ahead because parse_command and read_into call each other through INCLUDE.
int read_into(keymap_t *k, const char *name);

void parse_command(keymap_t *k, char *line) {
  char *cursor = line + 1;
  const char *keyword = next_token(&cursor, " \t:");
  if (keyword == nullptr) return;
  if (std::strcmp(keyword, "LSHIFT") == 0 || std::strcmp(keyword, "RSHIFT") == 0) {
    const bool left = keyword[0] == 'L';
    // Starts from the present position, so a missing number keeps its old value. The pair is
    // stored only if it lies inside the matrix.
    int row = left ? k->lshift_row : k->rshift_row;
    int column = left ? k->lshift_column : k->rshift_column;
    const char *r = next_token(&cursor, " \t,");
    const char *c = r ? next_token(&cursor, " \t,") : nullptr;
    if (r) row = parse_number(r);
    if (c) column = parse_number(c);
    if (!in_matrix(row, column)) {
      log_error(keyboard_log, "Bad row/column value (%d/%d) for keysym `%s'.", row, column, keyword);
      return;
    }
    (left ? k->lshift_row : k->rshift_row) = row;
    (left ? k->lshift_column : k->rshift_column) = column;
  } else if (std::strcmp(keyword, "VSHIFT") == 0) {
    const char *which = next_token(&cursor, " \t,\r");
    k->vshift = 0;
    if (which && std::strcmp(which, "RSHIFT") == 0) k->vshift = 1;
    if (which && std::strcmp(which, "LSHIFT") == 0) k->vshift = 2;
  } else if (std::strcmp(keyword, "CLEAR") == 0) {
    // The entries, vshift and the special keys go; the positions of the two shift keys survive a
    // CLEAR.
    keymap_clear_table(k);
    k->vshift = 0;
    for (int &s : k->special) s = -1;
  } else if (std::strcmp(keyword, "INCLUDE") == 0) {
    const char *file = next_token(&cursor, " \t");
    if (file != nullptr && read_into(k, file) < 0)
      log_error(keyboard_log, "Cannot include keymap `%s'.", file);
  } else if (std::strcmp(keyword, "UNDEF") == 0) {
    const char *key = next_token(&cursor, " \t");
    if (key != nullptr) {
      long keynum = kbd_name_to_keynum(key);
      if (keynum > 0) keymap_undef(k, static_cast<int>(keynum));
    }
  }
}

void parse_key_line(keymap_t *k, char *line) {
  char *cursor = line;
  const char *name = next_token(&cursor, " \t:");
  if (name == nullptr) return;
  // 0 is what the platform gives for a name that is not a key, and ends the table.
  long keynum = kbd_name_to_keynum(name);
  if (keynum <= 0) {
    log_error(keyboard_log, "Could not find key `%s'!", name);
    return;
  }
  const char *r = next_token(&cursor, " \t,");
  const char *c = r ? next_token(&cursor, " \t,") : nullptr;
  if (c == nullptr) return;
  const char *f = next_token(&cursor, " \t");
  const int row = parse_number(r);
  const int column = parse_number(c);
  // Special keys need no shift flag, so this branch comes before the test for one.
  if (row < 0) {
    keymap_set_special_key(k, static_cast<int>(keynum), row, column, name);
    keys_defined++;
    return;
  }
  if (f == nullptr) return;
  // Positions outside the matrix would press nothing real and overrun the matrix words.
  if (!in_matrix(row, column)) {
    log_error(keyboard_log, "Bad row/column value (%d/%d) for keysym `%s'.", row, column, name);
    return;
  }
  keymap_add_entry(k, static_cast<int>(keynum), row, column, parse_number(f));
  keys_defined++;
}

int read_into(keymap_t *k, const char *name) {
  if (name == nullptr) return -1;
  // The depth test also keeps include_stack within its bounds.
  if (include_depth >= KEYMAP_MAX_INCLUDE_DEPTH || files_read >= KEYMAP_MAX_FILES_PER_LOAD) {
    log_error(keyboard_log, "Too many keymap files included at `%s'.", name);
    return -1;
  }
  char *path = nullptr;
  FILE *f = systemfile_open(name, &path, "rt");
  if (f == nullptr) {
    mem_free(path);
    return -1;
  }
  // A file that includes itself, directly or through others, would be read again and
  // again (and a few such lines multiply the reads).
  for (int i = 0; i < include_depth; i++) {
    if (path != nullptr && std::strcmp(include_stack[i], path) == 0) {
      log_error(keyboard_log, "Keymap `%s' includes itself.", path);
      mem_free(path);
      std::fclose(f);
      return -1;
    }
  }
  if (path == nullptr) path = mem_strdup(name);
  log_message(keyboard_log, "Loading keymap `%s'.", path);
  // The stack takes over the path and holds it while the file is open. The same file may therefore
  // be included twice in a row, but not from within itself.
  include_stack[include_depth++] = path;
  files_read++;

  char buffer[KEYMAP_LINE_MAX + 1];
  for (;;) {
    // Cleared first, so a line end after a NUL byte still shows the line was read whole.
    std::memset(buffer, 0, sizeof buffer);
    if (std::fgets(buffer, sizeof buffer, f) == nullptr) break;
    if (buffer[0] == '\0') break;
    // A last line that ends with the file instead of a newline is accepted through feof.
    if (std::memchr(buffer, '\n', sizeof buffer) == nullptr && !std::feof(f)) {
      // The rest of an overlong line would read as a line of its own.
      log_error(keyboard_log, "Line too long in keymap `%s'.", name);
      int ch;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
      }
      continue;
    }
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '\n') buffer[--len] = '\0';
    // Files written on DOS end their lines in CR LF.
    if (len > 0 && buffer[len - 1] == '\r') buffer[--len] = '\0';
    // A '#' starts a comment anywhere in the line, not just at its beginning.
    char *hash = std::strchr(buffer, '#');
    if (hash != nullptr) *hash = '\0';
    if (buffer[0] == '\0') continue;
    if (buffer[0] == '!') {
      parse_command(k, buffer);
      joystick_keyset_clear_pressed();
    } else {
      parse_key_line(k, buffer);
    }
  }
  include_depth--;
  mem_free(include_stack[include_depth]);
  include_stack[include_depth] = nullptr;
  std::fclose(f);
  // Rejected lines were logged where they were met and do not make the load fail.
  return 0;
}

keymap_t keymap_copy_settings(const keymap_t &from) {
  keymap_t k = from;
  // The struct copy brings the shift positions, vshift and the special keys, but also the old
  // table pointer. This call replaces that pointer with an empty table, so freeing one keymap
  // leaves the other's table alone.
  keymap_init_table(&k);
  return k;
}

// Loads into a fresh keymap; the result replaces the working keymap only when the file
// was read.
int load_and_swap(const char *name) {
  keymap_t fresh = keymap_copy_settings(keymap);
  keymap_target = &fresh;
  include_depth = 0;
  files_read = 0;
  keys_defined = 0;
  int rc = read_into(&fresh, name);
  keymap_target = nullptr;
  // A file without a single key (empty, or junk) would leave the keyboard dead.
  if (rc == 0 && keys_defined == 0) {
    log_error(keyboard_log, "Keymap `%s' defines no keys.", name);
    rc = -1;
  }
  if (rc < 0) {
    keymap_free_table(&fresh);
    return -1;
  }
  // The old table is freed first, then the struct copy hands over the new one. fresh must not be
  // freed after that, as both point to the same table.
  keymap_free_table(&keymap);
  keymap = fresh;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

void keyboard_init(void) {
  keyboard_log = log_open("Keyboard");
  if (keyboard_alarm == nullptr && maincpu_alarms != nullptr)
    keyboard_alarm = alarm_new(maincpu_alarms, "Keyboard", alarm_callback, nullptr);
  // Set before the next call, because keyboard_set_keymap_index reads a file only when this is
  // set.
  keyboard_initialised = 1;
  keyboard_set_keymap_index(keyboard_keymap_index, nullptr);
}

void keyboard_shutdown(void) {
  keymap_free_table(&keymap);
  keyboard_initialised = 0;
}

// ---------------------------------------------------------------------------------------
// Host key events

void keyboard_press_keysym(int keynum) {
  if (event_sink.replay_on()) return;
  if (is_restore_key(keynum)) {
    restore_key(1);
    return;
  }
  // The column and caps keys have no function on this machine: taken, not passed on.
  if (is_special(SPECIAL_COLUMN_KEY, keynum) || is_special(SPECIAL_CAPS_KEY, keynum)) return;
  if (offer_to_keysets(keynum, 1)) return;

  bool found = false;
  for (int i = 0; i < keymap.count; i++) {
    const keymap_entry_t &e = keymap.table[i];
    if (e.keynum != keynum || !entry_active(e)) continue;
    if (!key_down(e.row, e.column, e.flags)) continue;
    found = true;
    // KEYMAP_ALT_SHIFT says another entry for the key follows. With a shift held the search goes
    // on, and a later match replaces key_row and key_column; with none held the first entry
    // stands. If nothing later matches, the entry already found is used.
    if ((e.flags & KEYMAP_ALT_SHIFT) && (left_held || right_held)) continue;
    break;
  }
  if (!found) return;
  // Comes after key_down has dealt with the shifts, so an entry placed on a shift key's own
  // position ends up pressed even when its flags lifted both shifts.
  keyboard_set_key(key_row, key_column, 1);
  schedule_update();
}

void keyboard_release_keysym(int keynum) {
  if (event_sink.replay_on()) return;
  if (is_restore_key(keynum)) {
    restore_key(0);
    return;
  }
  if (is_special(SPECIAL_COLUMN_KEY, keynum) || is_special(SPECIAL_CAPS_KEY, keynum)) return;
  if (offer_to_keysets(keynum, 0)) return;

  bool found = false;
  for (int i = 0; i < keymap.count; i++) {
    const keymap_entry_t &e = keymap.table[i];
    if (e.keynum != keynum || !entry_active(e)) continue;
    if (!key_up(e.row, e.column, e.flags)) continue;
    found = true;
    keyboard_set_key(e.row, e.column, 0);
    // The shifts may have changed since the press, so the KEYMAP_ALT_SHIFT entries met on the way
    // are released too, up to the first entry without that flag.
    if (!(e.flags & KEYMAP_ALT_SHIFT)) break;
  }
  if (!found) return;
  schedule_update();
}

// ---------------------------------------------------------------------------------------
// Latch and visible matrix

int keyboard_set_key(int row, int column, int pressed) {
  if (!in_matrix(row, column)) return -1;
  matrix_set(&latch, row, column, pressed);
  return 0;
}

void keyboard_latch_apply(void) {
  // In net play the visible keys come from received events, so the local latch is not shown
  // directly.
  const matrix_t &src = event_sink.netplay_connected() ? peer_latch : latch;
  std::memcpy(keyboard_rows, src.rows, sizeof keyboard_rows);
  std::memcpy(keyboard_columns, src.columns, sizeof keyboard_columns);
  if (matrix_callback) matrix_callback(keyboard_rows);
}

void keyboard_record_event(void) {
  uint8_t rows[4 * KEYBOARD_ROWS];
  rows_to_bytes(keyboard_rows, rows);
  event_sink.capture(EVT_KEY_MATRIX, rows, sizeof rows);
}

void keyboard_clear_matrix(void) {
  std::memset(keyboard_rows, 0, sizeof keyboard_rows);
  std::memset(keyboard_columns, 0, sizeof keyboard_columns);
  std::memset(&latch, 0, sizeof latch);
}

void keyboard_clear_all(void) {
  keyboard_clear_matrix();
  joystick_clear_all_ports();
  joystick_keyset_clear_pressed();
  // Otherwise the next key_up would press a shift again that was held before the clear.
  left_held = right_held = virtual_held = 0;
}

void keyboard_set_matrix_callback(keyboard_matrix_callback_t callback) { matrix_callback = callback; }
void keyboard_set_alternative_map(int on) { alternative_map = on ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// Event handlers

int keyboard_matrix_replay(const void *data, size_t size) {
  if (data == nullptr || size != 4 * KEYBOARD_ROWS) return -1;
  matrix_from_bytes(&latch, static_cast<const uint8_t *>(data));
  keyboard_latch_apply();
  return 0;
}

int keyboard_restore_event_playback(const void *data, size_t size) {
  if (data == nullptr || size != 4) return -1;
  c64_restore_key_changed(get_le32(static_cast<const uint8_t *>(data)) != 0);
  return 0;
}

int keyboard_event_playback(const void *data, size_t size) {
  if (data == nullptr || size != 4 * KEYBOARD_ROWS) return -1;
  matrix_from_bytes(&peer_latch, static_cast<const uint8_t *>(data));
  // Clears the visible keys and the local latch but not peer_latch, so the state just received
  // still takes effect when the alarm fires.
  if (clear_requested) {
    keyboard_clear_all();
    clear_requested = 0;
  }
  if (keyboard_alarm != nullptr) alarm_set(keyboard_alarm, maincpu_clock + pending_delay);
  return 0;
}

int keyboard_set_event_delay(const void *data, size_t size) {
  if (data == nullptr || size != 4) return -1;
  pending_delay = get_le32(static_cast<const uint8_t *>(data));
  return 0;
}

void keyboard_request_clear(void) { clear_requested = 1; }

// ---------------------------------------------------------------------------------------
// Keymap files

int keymap_load(const char *name) {
  if (name == nullptr) return -1;
  return load_and_swap(name);
}

namespace {

// What every written keymap begins with: the format in comments.
constexpr char keymap_header[] =
    "# OKRA keyboard mapping file\n"
    "#\n"
    "# A keymap is read in as a patch to the current map.\n"
    "#\n"
    "# File format:\n"
    "# - comment lines start with '#'\n"
    "# - keyword lines start with '!keyword'\n"
    "# - normal lines have 'keysym/scancode row column shiftflag'\n"
    "#\n"
    "# Keywords and their lines are:\n"
    "# '!CLEAR'               clear whole table\n"
    "# '!INCLUDE filename'    read file as mapping file\n"
    "# '!LSHIFT row col'      left shift keyboard row/column\n"
    "# '!RSHIFT row col'      right shift keyboard row/column\n"
    "# '!VSHIFT shiftkey'     virtual shift key (RSHIFT or LSHIFT)\n"
    "# '!UNDEF keysym'        remove keysym from table\n"
    "#\n"
    "# Shiftflag can have the values:\n"
    "# 0      key is not shifted for this keysym/scancode\n"
    "# 1      key is shifted for this keysym/scancode\n"
    "# 2      left shift\n"
    "# 4      right shift\n"
    "# 8      key can be shifted or not with this keysym/scancode\n"
    "# 16     deshift key for this keysym/scancode\n"
    "# 32     another definition for this keysym/scancode follows\n"
    "# 256    key is used for an alternative keyboard mapping\n"
    "#\n"
    "# Negative row values:\n"
    "# 'keysym -1 n' joystick #1, direction n\n"
    "# 'keysym -2 n' joystick #2, direction n\n"
    "# 'keysym -3 0' first RESTORE key\n"
    "# 'keysym -3 1' second RESTORE key\n"
    "# 'keysym -4 0' 40/80 column key\n"
    "# 'keysym -4 1' CAPS (ASCII/DIN) key\n"
    "#\n"
    "#\n"
    "\n";

// The count leaves out the closing NUL; a change to the text's length needs a new number here.
static_assert(sizeof keymap_header - 1 == 1242, "the keymap header is 1242 bytes");

}  // namespace

int keymap_write_file(const char *name) {
  if (name == nullptr) return -1;
  FILE *f = std::fopen(name, "wt");
  if (f == nullptr) return -1;
  // Results are gathered in ok instead of returning early, so the file is closed after a failed
  // write as well. A partly written file stays on disk.
  int ok = std::fputs(keymap_header, f) >= 0;
  // !CLEAR has to come first, because it resets the entries, vshift and special keys that the
  // lines after it set.
  ok &= std::fprintf(f, "!CLEAR\n!LSHIFT %d %d\n!RSHIFT %d %d\n", keymap.lshift_row, keymap.lshift_column,
                     keymap.rshift_row, keymap.rshift_column) > 0;
  // A vshift of 0 needs no line, as !CLEAR leaves it at 0.
  if (keymap.vshift != 0) ok &= std::fprintf(f, "!VSHIFT %s\n", keymap.vshift == 1 ? "RSHIFT" : "LSHIFT") > 0;
  ok &= std::fputs("\n", f) >= 0;
  // Written in table order, because the press lookup depends on that order for KEYMAP_ALT_SHIFT
  // entries.
  for (int i = 0; i < keymap.count; i++) {
    const keymap_entry_t &e = keymap.table[i];
    ok &= std::fprintf(f, "%s %d %d %d\n", kbd_keynum_to_name(e.keynum), e.row, e.column, e.flags) > 0;
  }
  ok &= std::fputs("\n", f) >= 0;
  if (keymap.special[SPECIAL_RESTORE1] != -1 || keymap.special[SPECIAL_RESTORE2] != -1) {
    ok &= std::fputs("#\n# Restore key mappings\n#\n", f) >= 0;
    if (keymap.special[SPECIAL_RESTORE1] != -1)
      ok &= std::fprintf(f, "%s -3 0\n", kbd_keynum_to_name(keymap.special[SPECIAL_RESTORE1])) > 0;
    if (keymap.special[SPECIAL_RESTORE2] != -1)
      ok &= std::fprintf(f, "%s -3 1\n", kbd_keynum_to_name(keymap.special[SPECIAL_RESTORE2])) > 0;
    ok &= std::fputs("\n", f) >= 0;
  }
  if (keymap.special[SPECIAL_COLUMN_KEY] != -1)
    ok &= std::fprintf(f, "#\n# 40/80 column key mapping\n#\n%s -4 0\n\n",
                       kbd_keynum_to_name(keymap.special[SPECIAL_COLUMN_KEY])) > 0;
  if (keymap.special[SPECIAL_CAPS_KEY] != -1)
    ok &= std::fprintf(f, "#\n# CAPS (ASCII/DIN) key mapping\n#\n%s -4 1\n\n",
                       kbd_keynum_to_name(keymap.special[SPECIAL_CAPS_KEY])) > 0;
  // Buffered text may fail to reach the disk as late as here, so the result of the close counts.
  if (std::fclose(f) != 0) ok = 0;
  return ok ? 0 : -1;
}

int keymap_entry_count(void) { return keymap.count; }
// The pointer holds until a successful load or keyboard_shutdown frees the table. It is null
// before the first load; otherwise the entries end with key number 0.
const keymap_entry_t *keymap_entries(void) { return keymap.table; }

int keymap_special_key(int which) {
  if (which < 0 || which >= SPECIAL_COUNT) return -1;
  return keymap.special[which];
}

// ---------------------------------------------------------------------------------------
// Keymap settings

int keyboard_set_keymap_index(int index, void *) {
  if (index < 0 || index > 2) return -1;
  const char *name = nullptr;
  if (resource_read_string(keymap_resource_names[index], &name) < 0) return -1;
  // Before keyboard_init just the choice is stored, and keyboard_init reads the file later. After
  // a failed load the previous index and keymap stay in use.
  if (keyboard_initialised && keymap_load(name) < 0) {
    log_error(keyboard_log, "Cannot load keymap `%s'.", name ? name : "(null)");
    return -1;
  }
  keyboard_keymap_index = index;
  return 0;
}

int keyboard_set_keymap_file(const char *name, void *param) {
  // The pointer's value is itself the index and not an address.
  const intptr_t index = reinterpret_cast<intptr_t>(param);
  if (index < 0 || index >= c64_keymap_count()) return -1;
  int current = 0;
  if (resource_read_int("KeymapIndex", &current) < 0) return -1;
  char *&slot = keyboard_keymap_file[index];
  const bool changed = slot == nullptr || name == nullptr || std::strcmp(slot, name) != 0;
  // Copied before the old string is freed, as name may point to that very string.
  char *copy = mem_strdup(name ? name : "");
  mem_free(slot);
  slot = copy;
  // A new name for the selected keymap assigns KeymapIndex its present value again. A new name for
  // another keymap is just stored until that keymap is chosen.
  if (changed && index == current) resource_assign_int("KeymapIndex", current);
  return 0;
}

void keyboard_keymap_names_release(void) {
  for (char *&name : keyboard_keymap_file) {
    mem_free(name);
    // The null lets this run twice and makes keyboard_set_keymap_file treat the next name as
    // changed.
    name = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Snapshot

namespace {
constexpr uint8_t SNAP_MAJOR = 1;
constexpr uint8_t SNAP_MINOR = 0;

// The visible matrix, one dword per row and then per column.
constexpr unsigned int SNAP_WORDS = KEYBOARD_ROWS + KEYBOARD_COLUMNS;

template <class IO>
void keyboard_fields(IO &io, uint32_t (&words)[SNAP_WORDS]) {
  io.dwords(words, SNAP_WORDS);
}
}  // namespace

int keyboard_snapshot_write(snapshot_file_t *s) {
  uint32_t words[SNAP_WORDS];
  for (int r = 0; r < KEYBOARD_ROWS; r++) words[r] = static_cast<uint32_t>(keyboard_rows[r]);
  for (int c = 0; c < KEYBOARD_COLUMNS; c++) words[KEYBOARD_ROWS + c] = static_cast<uint32_t>(keyboard_columns[c]);
  return snapshot_write_module(s, "KEYBOARD", SNAP_MAJOR, SNAP_MINOR,
                               [&](snapshot_writer_t &io) { keyboard_fields(io, words); });
}

int keyboard_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "KEYBOARD", &major, &minor);
  // A snapshot without this module is accepted, and the keys stay as they are.
  if (m == nullptr) return 0;
  uint32_t words[SNAP_WORDS];
  snapshot_reader_t io(m, major, minor);
  keyboard_fields(io, words);
  if (!io.ok()) {
    snapshot_module_finish(m);
    return -1;
  }
  // The masks keep 8 bits of a row word and 16 of a column word, so stray high bits in the module
  // do not reach the visible matrix. The latch is left alone.
  for (int r = 0; r < KEYBOARD_ROWS; r++) keyboard_rows[r] = static_cast<int>(words[r] & 0xff);
  for (int c = 0; c < KEYBOARD_COLUMNS; c++)
    keyboard_columns[c] = static_cast<int>(words[KEYBOARD_ROWS + c] & 0xffff);
  return snapshot_module_finish(m);
}
