// The emulated keyboard matrix and the keymaps that turn host key numbers into matrix
// positions. Host key events change a latch; the `Keyboard` alarm copies it into the
// visible matrix a random 0 to 16383 cycles later and records the change, or net play
// carries it to the peer. Keymap files ("okb") are found through the system-file path.
#pragma once

#include <cstddef>
#include <cstdint>

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

#define KEYBOARD_ROWS 16
#define KEYBOARD_COLUMNS 8

// The visible matrix: word r holds the pressed columns of row r, word c the pressed rows
// of column c; both describe the same keys. Written only in the main loop, read by the
// CIA1 glue.
extern int keyboard_rows[KEYBOARD_ROWS];
extern int keyboard_columns[KEYBOARD_COLUMNS];

// Keymap entry flags.
#define KEYMAP_UNSHIFTED 0x00
#define KEYMAP_SHIFTED 0x01       // the virtual shift is held while the key is down
#define KEYMAP_LEFT_SHIFT 0x02    // the key is the left shift
#define KEYMAP_RIGHT_SHIFT 0x04   // the key is the right shift
#define KEYMAP_ALLOW_SHIFT 0x08   // the shift keys keep their state
#define KEYMAP_DESHIFT 0x10       // both shift keys are released first
#define KEYMAP_ALT_SHIFT 0x20     // a later definition serves while a shift is held
#define KEYMAP_ALT_MAP 0x100      // used only while the alternative mapping is on

typedef struct keymap_entry_s {
  int32_t keynum;  // 0 ends the table
  int32_t row;
  int32_t column;
  int32_t flags;
} keymap_entry_t;

typedef void (*keyboard_matrix_callback_t)(const int *rows);

// Life cycle.
void keyboard_init(void);
void keyboard_shutdown(void);

// Host key events (from the platform's event pump, in the main loop).
void keyboard_press_keysym(int keynum);
void keyboard_release_keysym(int keynum);

// The latch and the visible matrix.
int keyboard_set_key(int row, int column, int pressed);  // 0, or -1 outside the matrix
void keyboard_latch_apply(void);
void keyboard_record_event(void);
void keyboard_clear_matrix(void);
void keyboard_clear_all(void);

void keyboard_set_matrix_callback(keyboard_matrix_callback_t callback);
void keyboard_set_alternative_map(int on);

// Event handlers of playback and net play: 0, or -1 for data of the wrong size (dropped).
int keyboard_matrix_replay(const void *data, size_t size);
int keyboard_restore_event_playback(const void *data, size_t size);
int keyboard_event_playback(const void *data, size_t size);
int keyboard_set_event_delay(const void *data, size_t size);
void keyboard_request_clear(void);

// Keymaps. keymap_load reads a whole keymap into a fresh table and makes it current only
// when the file was read. 0, or -1 when the file is not found (or no name is given).
int keymap_load(const char *name);
int keymap_write_file(const char *name);

// Read-only view of the current keymap (tests, UI).
int keymap_entry_count(void);
const keymap_entry_t *keymap_entries(void);
// Special keys: 0 first RESTORE, 1 second RESTORE, 2 40/80 column key, 3 CAPS key;
// -1 when none.
int keymap_special_key(int which);

// The keymap settings, registered by the machine: KeymapIndex selects KeymapSymFile (0),
// KeymapPosFile (1) or KeymapSymDeFile (2). Setters of the machine's rows; the file
// setter takes its index as the parameter.
extern int keyboard_keymap_index;
extern char *keyboard_keymap_file[3];
int keyboard_set_keymap_index(int index, void *param);
int keyboard_set_keymap_file(const char *name, void *param);
void keyboard_keymap_names_release(void);

// The "KEYBOARD" module.
int keyboard_snapshot_write(snapshot_file_t *s);
int keyboard_snapshot_read(snapshot_file_t *s);
