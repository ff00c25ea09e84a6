// The flip list: for each disk unit 8 to 11 a ring of disk image names the user steps
// through (each step attaches the next or previous image), filled from the images
// attached or from a flip-list file ("# Okra fliplist file", "UNIT %d" lines, names).
#pragma once

typedef struct fliplist_entry_s {
  struct fliplist_entry_s *next;
  struct fliplist_entry_s *prev;
  char *name;
  unsigned int unit;
} fliplist_entry_t;

int fliplist_resources_register(void);
int fliplist_options_register(void);
// Setter of FliplistName: a new name loads that file for all units (nothing attached).
int fliplist_set_file_name(const char *name, void *param);
void fliplist_release(void);

// The image attached last (the attach layer tells), and forgetting it at shutdown.
void fliplist_note_current(unsigned int unit, const char *name);
void fliplist_forget_current(void);

// The current image added to its unit's list (the argument is not used).
void fliplist_append_current(unsigned int unit);
// Removes the head (no name, or the head's name) or the first other entry of that name.
void fliplist_drop_entry(unsigned int unit, const char *name);
// Moves the head on (or back) and attaches its image.
void fliplist_attach_step(unsigned int unit, int forward);
const char *fliplist_next_name(unsigned int unit);
const char *fliplist_prev_name(unsigned int unit);
fliplist_entry_t *fliplist_iterate_begin(unsigned int unit);
fliplist_entry_t *fliplist_iterate_next(unsigned int unit);
const char *fliplist_entry_name(const fliplist_entry_t *entry);
void fliplist_clear_unit(unsigned int unit);
void fliplist_log_list(unsigned int unit);
// Unit -1 for all: 0 or -1.
int fliplist_read_file(int unit, const char *name, int attach);
int fliplist_write_file(int unit, const char *name);
