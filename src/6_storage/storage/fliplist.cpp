// Flip list rings, their file and stepping.
#include "storage/fliplist.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "host/platform.hpp"
#include "storage/attach.hpp"

namespace {

// Keeps a ring of disk image names for each of the units 8 to 11, so that a user can step through
// the disks of a program. The head of a ring is its current position: stepping moves the head and
// attaches the image found there. Images enter a ring either from the noted current image or from
// a flip list file, which is also read whenever the file name setting changes. The rings are
// shared by all functions here and indexed by unit minus 8, so a unit has to pass `unit_ok` before
// it is used as an index.
constexpr unsigned int FIRST_UNIT = 8, UNITS = 4;
const char magic[] = "# Okra fliplist file";

// Null stands for an empty list; otherwise the entries form a closed ring in which no link is
// null.
fliplist_entry_t *heads[UNITS];
// The entry that the next `fliplist_iterate_next` will hand out, one for each unit.
fliplist_entry_t *cursor[UNITS];
char *current_name;
unsigned int current_unit;
char *file_name_setting;
// Owned here, and the resource table points straight at it, so it has to outlive the registration.
char *default_name;

// Takes a signed number so that negative units are refused as well.
bool unit_ok(int unit) { return unit >= static_cast<int>(FIRST_UNIT) && unit < static_cast<int>(FIRST_UNIT + UNITS); }

resource_string_row_t string_resources[] = {
    {"FliplistName", "", RESOURCE_EVENT_NONE, nullptr, &file_name_setting, fliplist_set_file_name, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t cmdline_options[] = {
    {"-flipname", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "FliplistName", 0, "<name>",
     "Specify name of the flip list file image"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// A new entry inserted before the head, made the head.
void insert(unsigned int unit, const char *name) {
  auto *e = static_cast<fliplist_entry_t *>(mem_calloc(1, sizeof(fliplist_entry_t)));
  e->name = mem_strdup(name);
  e->unit = unit;
  fliplist_entry_t *&head = heads[unit - FIRST_UNIT];
  if (head == nullptr) {
    e->next = e->prev = e;
  } else {
    e->next = head;
    e->prev = head->prev;
    // The old last entry is reached through `head->prev`, so it must be linked before that pointer
    // is changed.
    head->prev->next = e;
    head->prev = e;
  }
  head = e;
}

void unlink_entry(unsigned int unit, fliplist_entry_t *e) {
  fliplist_entry_t *&head = heads[unit - FIRST_UNIT];
  // An entry that is its own neighbour is the last one, and the list becomes empty.
  if (e->next == e) {
    head = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // Removing the head makes the following entry the new position.
    if (head == e) head = e->next;
  }
  mem_free(e->name);
  mem_free(e);
}

}  // namespace

int fliplist_resources_register(void) {
  // Frees the name of an earlier registration before a new one is fetched.
  mem_free(default_name);
  default_name = platform_default_fliplist_name();
  string_resources[0].factory_value = default_name ? default_name : "";
  return resource_add_string_table(string_resources);
}

int fliplist_options_register(void) { return cmdline_options_add(cmdline_options); }

int fliplist_set_file_name(const char *name, void *) {
  // Compared before the setting is replaced. Setting the same name again does not reload the file,
  // so lists changed since then are kept.
  const bool changed = file_name_setting == nullptr || name == nullptr || std::strcmp(file_name_setting, name) != 0;
  replace_string(&file_name_setting, name);
  // The result is ignored, so a missing or unreadable file does not stop the setting from being
  // accepted.
  if (changed) fliplist_read_file(-1, file_name_setting, 0);
  return 0;
}

void fliplist_release(void) {
  for (unsigned int unit = FIRST_UNIT; unit < FIRST_UNIT + UNITS; unit++) fliplist_clear_unit(unit);
  mem_free(file_name_setting);
  file_name_setting = nullptr;
  mem_free(default_name);
  default_name = nullptr;
  fliplist_forget_current();
}

void fliplist_note_current(unsigned int unit, const char *name) {
  replace_string(&current_name, name);
  current_unit = unit;
}

void fliplist_forget_current(void) {
  mem_free(current_name);
  current_name = nullptr;
}

// The argument is not used: the image goes to `current_unit`. Nothing happens without a noted name
// or with a unit outside 8 to 11.
void fliplist_append_current(unsigned int) {
  if (current_name == nullptr || *current_name == '\0' || !unit_ok(static_cast<int>(current_unit))) return;
  insert(current_unit, current_name);
  log_message(LOG_CHANNEL_DEFAULT, "Adding `%s' to fliplist[%u]", current_name, current_unit);
  fliplist_log_list(current_unit);
}

void fliplist_drop_entry(unsigned int unit, const char *name) {
  if (!unit_ok(static_cast<int>(unit))) return;
  fliplist_entry_t *head = heads[unit - FIRST_UNIT];
  if (head == nullptr) return;
  // A null name removes the head. Otherwise the search runs once round the ring and takes out the
  // first match only, so duplicates further on stay.
  if (name == nullptr || std::strcmp(head->name, name) == 0) {
    log_message(LOG_CHANNEL_DEFAULT, "Removing `%s' from fliplist[%u]", head->name, unit);
    unlink_entry(unit, head);
  } else {
    fliplist_entry_t *e = head->next;
    while (e != head && std::strcmp(e->name, name) != 0) e = e->next;
    // Back at the head, which was already compared, means that the name is not in the list.
    if (e == head) {
      log_message(LOG_CHANNEL_DEFAULT, "Cannot remove `%s'; not found in fliplist[%u]", name, unit);
      return;
    }
    unlink_entry(unit, e);
  }
  fliplist_log_list(unit);
}

void fliplist_attach_step(unsigned int unit, int forward) {
  if (!unit_ok(static_cast<int>(unit))) return;
  fliplist_entry_t *&head = heads[unit - FIRST_UNIT];
  if (head == nullptr) return;
  // The head moves before the attach and stays moved whatever the attach does. In a ring C, B, A
  // with head C, forward attaches B and backward attaches A.
  head = forward ? head->next : head->prev;
  // The name is copied: the attach tells the flip list, which may change the lists.
  char *name = mem_strdup(head->name);
  attach_disk(head->unit, name);
  mem_free(name);
}

// Looks ahead without moving the head. The name belongs to the entry and is valid only as long as
// that entry exists; a single entry is its own successor.
const char *fliplist_next_name(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit)) || heads[unit - FIRST_UNIT] == nullptr) return nullptr;
  return heads[unit - FIRST_UNIT]->next->name;
}

const char *fliplist_prev_name(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit)) || heads[unit - FIRST_UNIT] == nullptr) return nullptr;
  return heads[unit - FIRST_UNIT]->prev->name;
}

// Returns the head and sets the cursor to the entry behind it. For a ring C, B, A the walk gives C
// here, then B, A and null from `fliplist_iterate_next`. The ring must not change during the walk.
fliplist_entry_t *fliplist_iterate_begin(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit))) return nullptr;
  fliplist_entry_t *head = heads[unit - FIRST_UNIT];
  cursor[unit - FIRST_UNIT] = head ? head->next : nullptr;
  return head;
}

fliplist_entry_t *fliplist_iterate_next(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit))) return nullptr;
  fliplist_entry_t *e = cursor[unit - FIRST_UNIT];
  // The cursor stays on the head once the round is complete, so further calls keep returning null.
  if (e == nullptr || e == heads[unit - FIRST_UNIT]) return nullptr;
  cursor[unit - FIRST_UNIT] = e->next;
  return e;
}

const char *fliplist_entry_name(const fliplist_entry_t *entry) { return entry ? entry->name : nullptr; }

void fliplist_clear_unit(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit))) return;
  while (heads[unit - FIRST_UNIT] != nullptr) unlink_entry(unit, heads[unit - FIRST_UNIT]);
  // The entries are gone, so the cursor must not point at one of them any more.
  cursor[unit - FIRST_UNIT] = nullptr;
}

void fliplist_log_list(unsigned int unit) {
  if (!unit_ok(static_cast<int>(unit))) return;
  log_message(LOG_CHANNEL_DEFAULT, "Fliplist[%u] contains:", unit);
  fliplist_entry_t *head = heads[unit - FIRST_UNIT];
  if (head == nullptr) {
    log_message(LOG_CHANNEL_DEFAULT, "\tnothing");
    return;
  }
  fliplist_entry_t *e = head;
  // The test comes after the body because the walk starts at the entry that also ends it.
  do {
    log_message(LOG_CHANNEL_DEFAULT, "\tUnit %u %s (n: %s, p:%s)", e->unit, e->name, e->next->name, e->prev->name);
    e = e->next;
  } while (e != head);
}

int fliplist_write_file(int unit, const char *name) {
  if (name == nullptr || *name == '\0') return -1;
  FILE *f = nullptr;
  // A negative unit stands for all four lists.
  const int first = unit < 0 ? static_cast<int>(FIRST_UNIT) : unit;
  const int last = unit < 0 ? static_cast<int>(FIRST_UNIT + UNITS - 1) : unit;
  bool failed = false;
  for (int u = first; u <= last; u++) {
    if (!unit_ok(u) || heads[u - FIRST_UNIT] == nullptr) continue;
    // The file is opened at the first list with entries. When there is none, an existing file
    // stays untouched and the result is still 0.
    if (f == nullptr) {
      f = std::fopen(name, "wb");
      if (f == nullptr) return -1;
      // Write errors are only noted, so the loop runs on and the file still gets closed.
      if (std::fprintf(f, "%s\n\n", magic) < 0) failed = true;
    }
    if (std::fprintf(f, "UNIT %d\n", u) < 0) failed = true;
    fliplist_entry_t *head = heads[u - FIRST_UNIT], *e = head;
    do {
      if (std::fprintf(f, "%s\n", e->name) < 0) failed = true;
      e = e->next;
    } while (e != head);
  }
  // A file that could not be written completely is a failure, not a success.
  if (f != nullptr && std::fclose(f) != 0) failed = true;
  return failed ? -1 : 0;
}

int fliplist_read_file(int unit, const char *name, int attach) {
  if (name == nullptr || *name == '\0') return -1;
  FILE *f = std::fopen(name, "rb");
  if (f == nullptr) return -1;
  char buffer[1024];
  // Compares only the 20 characters of the magic, so the kind of line ending does not matter. The
  // lists are cleared after this check, and a foreign file leaves them as they were.
  if (std::fgets(buffer, sizeof buffer, f) == nullptr || std::strncmp(buffer, magic, sizeof magic - 1) != 0) {
    log_message(LOG_CHANNEL_DEFAULT, "File %s is not a fliplist file", name);
    std::fclose(f);
    return -1;
  }
  const bool all = unit < 0;
  if (all) {
    for (unsigned int u = FIRST_UNIT; u < FIRST_UNIT + UNITS; u++) fliplist_clear_unit(u);
  } else if (unit_ok(unit)) {
    fliplist_clear_unit(static_cast<unsigned int>(unit));
  } else {
    std::fclose(f);
    return -1;
  }
  // With a single unit given, the UNIT lines are skipped without effect and every name in the file
  // goes to that unit.
  int current = all ? -1 : unit;
  bool read[UNITS] = {};
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    // A longer line is read on in pieces of the buffer's size, each one a name.
    if (std::strncmp(buffer, "UNIT ", 5) == 0) {
      // Text without a number gives 0, which is no valid unit, so the names below it are passed
      // over.
      if (all) current = std::atoi(buffer + 5);
      continue;
    }
    size_t n = std::strlen(buffer);
    // Strips line ends and trailing blanks, while blanks inside or before a name stay. The empty
    // line after the magic shrinks to nothing and is skipped.
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ' || buffer[n - 1] == '\t'))
      buffer[--n] = '\0';
    if (n == 0) continue;
    // Reached only when all lists are read and a name comes before any UNIT line.
    if (current < 0) {
      log_message(LOG_CHANNEL_DEFAULT, "Fliplist has inconsistent view for unit, assuming 8.\n");
      current = static_cast<int>(FIRST_UNIT);
    }
    // Names for units without a list are passed over.
    if (!unit_ok(current)) continue;
    // Each name goes in before the head, so the last one read for a unit becomes its head.
    insert(static_cast<unsigned int>(current), buffer);
    read[current - FIRST_UNIT] = true;
  }
  std::fclose(f);
  if (unit_ok(current)) current_unit = static_cast<unsigned int>(current);
  for (unsigned int u = 0; u < UNITS; u++)
    if (read[u]) fliplist_log_list(FIRST_UNIT + u);
  // Only the unit named last in the file, or the one asked for, gets an image attached, and only
  // after the file is closed and all lists are complete.
  if (attach && unit_ok(current)) fliplist_attach_step(static_cast<unsigned int>(current), 1);
  return 0;
}
