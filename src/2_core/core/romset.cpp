// ROM set files and archives.
#include "core/romset.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_file.hpp"
#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "base/util.hpp"

namespace {

// Keeps named ROM sets in memory as lists of setting lines, and moves them between archive files,
// single set files and the settings registry. Archive reading and romset_archive_store both fill
// the table through fresh_set and add_item, which copy their text; romset_archive_apply goes the
// other way, splitting each item and assigning it through the registry. Changing the
// RomsetArchiveActive setting calls romset_archive_apply too, so sets must be in the table before
// that setting can have an effect. Set files bypass the table: they are read straight into the
// settings and written from the current values. The table, its names and its items belong to this
// code until romset_archive_remove or romset_archive_empty frees them.
struct romset_entry_t {
  char *name;
  int num_items;
  char **items;
};

log_channel_t romset_log = LOG_CHANNEL_NONE;

char *archive_name = nullptr;
char *archive_active = nullptr;
char *file_name = nullptr;
int source_file = 1;

// The first num_sets entries are in use and max_sets are allocated. Growth may move the array, so
// a pointer to an entry holds only until the next new set.
romset_entry_t *sets = nullptr;
int num_sets = 0;
int max_sets = 0;

// The copy is made before the old string is freed, so a caller may pass the slot's own current
// string.
void replace_string(char **slot, const char *value) {
  char *copy = value ? mem_strdup(value) : nullptr;
  mem_free(*slot);
  *slot = copy;
}

int romset_set_archive_name(const char *value, void *) {
  replace_string(&archive_name, value);
  return 0;
}

int set_archive_active(const char *value, void *) {
  // This must be worked out before replace_string frees the old string. When the value is that
  // same string it compares equal, so it is not used again after the free.
  bool changed = !archive_active || !value || strcmp(archive_active, value) != 0;
  replace_string(&archive_active, value);
  // The result is ignored: a name with no set in the table is still accepted as the setting's
  // value. Setting the same name again does not apply the set a second time.
  if (changed && value) romset_archive_apply(value);
  return 0;
}

int set_file_name(const char *value, void *) {
  replace_string(&file_name, value);
  return 0;
}

int set_source_file(int value, void *) {
  // Refusing here leaves source_file as it was, and the negative result reaches whoever assigned
  // the setting.
  if (value != 0 && value != 1) return -1;
  source_file = value;
  return 0;
}

const resource_string_row_t string_rows[] = {
    {"RomsetArchiveName", "default", RESOURCE_EVENT_NONE, nullptr, &archive_name, romset_set_archive_name, nullptr},
    {"RomsetArchiveActive", "", RESOURCE_EVENT_NONE, nullptr, &archive_active, set_archive_active, nullptr},
    {"RomsetFileName", "default", RESOURCE_EVENT_NONE, nullptr, &file_name, set_file_name, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_rows[] = {
    {"RomsetSourceFile", 1, RESOURCE_EVENT_NONE, 0, &source_file, set_source_file, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// A setting of the list belongs to a set file when its "Romset" flag is set.
bool is_member(const char *name) {
  int flag = 0;
  // For KernalName the flag read is RomsetKernalName. A flag that is not registered counts as not
  // set.
  return resource_read_int_fmt("Romset%s", &flag, name) == 0 && flag != 0;
}

// Names are compared exactly here, with regard to case, unlike setting names in the registry.
romset_entry_t *find_set(const char *name) {
  for (int i = 0; i < num_sets; i++)
    if (strcmp(sets[i].name, name) == 0) return &sets[i];
  return nullptr;
}

void clear_items(romset_entry_t *set) {
  for (int i = 0; i < set->num_items; i++) mem_free(set->items[i]);
  mem_free(set->items);
  // The entry stays usable after this: a null list with count 0 is what add_item grows from.
  set->items = nullptr;
  set->num_items = 0;
}

void add_item(romset_entry_t *set, const char *text) {
  set->items = static_cast<char **>(mem_realloc(set->items, sizeof(char *) * (set->num_items + 1)));
  set->items[set->num_items++] = mem_strdup(text);
}

// The set of that name, emptied, or a new one at the end (the table grows by 4).
romset_entry_t *fresh_set(const char *name) {
  romset_entry_t *set = find_set(name);
  // Refilling in place keeps the set's position in the table and its name string.
  if (set) {
    clear_items(set);
    return set;
  }
  // With both counts at 0 the first set allocates 4 entries; the fifth set makes it 8.
  if (num_sets == max_sets) {
    max_sets += 4;
    sets = static_cast<romset_entry_t *>(mem_realloc(sets, sizeof(romset_entry_t) * max_sets));
  }
  set = &sets[num_sets++];
  set->name = mem_strdup(name);
  set->num_items = 0;
  set->items = nullptr;
  return set;
}

// One archive line: leading blanks and tabs skipped, the line end removed (a CR too, from
// files made on DOS). False at the end of the file.
bool read_archive_line(FILE *f, std::string &line) {
  char buf[256];
  if (!fgets(buf, sizeof buf, f)) return false;
  // The tab that set_text puts before each item is dropped here, so items are held without it and
  // a write followed by a read gives the same item text.
  const char *p = buf + strspn(buf, " \t");
  size_t len = strlen(p);
  while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r')) len--;
  line.assign(p, len);
  return true;
}

void append(std::string &out, const char *a, const char *b = "", const char *c = "") {
  out += a;
  out += b;
  out += c;
}

// With eol "\n" a set named A with one item gives "A\n{\n\tKernalName=\"kernal\"\n}\n", the layout
// romset_archive_read parses.
std::string set_text(const romset_entry_t &set, const char *eol) {
  std::string out;
  append(out, set.name, eol);
  append(out, "{", eol);
  for (int i = 0; i < set.num_items; i++) append(out, "\t", set.items[i], eol);
  append(out, "}", eol);
  return out;
}

// Writes the text and closes the file: 0, or -1 when any of it failed to reach the file.
int write_and_close(FILE *f, const std::string &text) {
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered text may reach the disk only at the close, so a failing fclose counts as a failed
  // write. The file is closed in either case.
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace

int romset_resources_register(void) {
  // If the string table is refused, the integer table is not registered at all.
  if (resource_add_string_table(string_rows) < 0) return -1;
  return resource_add_int_table(int_rows);
}

void romset_setup(void) { romset_log = log_open("Romset"); }

void romset_release(void) {
  romset_archive_empty();
  mem_free(archive_name);
  mem_free(archive_active);
  mem_free(file_name);
  // Nulling the pointers lets a second release, or a later setter call, start from empty slots.
  archive_name = archive_active = file_name = nullptr;
}

void romset_resources_release(void) { romset_release(); }

int romset_read_file(const char *path) {
  if (!path) {
    log_error(romset_log, "ROM set filename is NULL!");
    return -1;
  }
  FILE *f = systemfile_open(path, nullptr, "rt");
  if (!f) {
    log_warning(romset_log, "Could not open file '%s' for reading (%s)!", path, strerror(errno));
    return -1;
  }
  log_message(romset_log, "Loading ROM set from file '%s'", path);
  int result = 0;
  // An invalid line does not stop the loop, so later lines are still assigned. An unknown setting
  // only gives a warning and leaves the result at 0.
  for (int line = 0;; line++) {
    int r = config_item_read(f);
    if (r == 0) break;
    if (r == -1) {
      log_error(romset_log, "%s: Invalid resource specification at line %d.", path, line);
      result = 1;
    } else if (r == -2) {
      log_warning(romset_log, "%s: Unknown resource specification at line %d.", path, line);
    }
  }
  fclose(f);
  return result;
}

int romset_write_file(const char *path, const char *const *list) {
  if (!path) return -1;
  // The new name is owned here and is freed on each way out below.
  char *full = with_extension(path, "oqr");
  FILE *f = fopen(full, "wt");
  if (!f) {
    log_warning(romset_log, "Could not open file '%s' for writing (%s)!", full, strerror(errno));
    mem_free(full);
    return -1;
  }
  log_message(romset_log, "Saving ROM set to file '%s'", full);
  std::string text;
  // A null list is taken as an empty one, which still creates the file.
  for (const char *const *p = list; p && *p; p++) {
    if (!is_member(*p)) continue;
    char *line = resource_line_text(*p, "\n");
    if (line) text += line;
    mem_free(line);
  }
  int result = write_and_close(f, text);
  if (result < 0) log_warning(romset_log, "Could not write file '%s' (%s)!", full, strerror(errno));
  mem_free(full);
  return result;
}

char *romset_list_text(const char *const *list) {
  std::string text;
  for (const char *const *p = list; p && *p; p++) {
    if (!is_member(*p)) continue;
    char *line = resource_line_text(*p, "\r\n");
    if (line) text += line;
    mem_free(line);
  }
  // The result is a separate copy that the caller must free.
  return mem_strdup(text.c_str());
}

int romset_archive_read(const char *path, int select_first) {
  if (!path) return -1;
  FILE *f = hostfs_fopen(path, "rt");
  if (!f) {
    log_warning(romset_log, "Could not open file '%s' for reading (%s)!", path, hostfs_error_text(errno));
    return -1;
  }
  log_message(romset_log, "Loading ROM set archive from file '%s'", path);
  std::string line, first;
  int lines = 0;
  int result = 0;
  while (read_archive_line(f, line)) {
    lines++;
    if (line.empty() || line[0] == '#') continue;
    // The name is copied because line is reused for the brace and the items.
    std::string name = line;
    bool open = read_archive_line(f, line);
    // Only lines really read are counted, so at the end of the file the warning names the last
    // line there was.
    if (open) lines++;
    if (!open || line.empty() || line[0] != '{') {
      log_warning(romset_log, "Parse error at line %d", lines);
      result = -1;
      break;
    }
    // A set is replaced only by a complete block: one cut short leaves it as it was.
    std::vector<std::string> items;
    bool closed = false;
    while (read_archive_line(f, line)) {
      lines++;
      if (!line.empty() && line[0] == '}') {
        closed = true;
        break;
      }
      // Lines are kept as they are, even blank ones; romset_archive_apply later passes over those
      // without an equals sign.
      items.push_back(line);
    }
    if (!closed) {
      log_warning(romset_log, "Parse error at line %d", lines);
      result = -1;
      break;
    }
    // A name that occurs twice in the file ends up as one set holding the items of the later
    // block.
    romset_entry_t *set = fresh_set(name.c_str());
    for (const std::string &item : items) add_item(set, item.c_str());
    if (first.empty()) first = name;
  }
  fclose(f);
  // A parse error suppresses this step, though sets completed before it stay in the table. The set
  // is applied directly, so RomsetArchiveActive keeps its value.
  if (result == 0 && select_first && !first.empty()) romset_archive_apply(first.c_str());
  return result;
}

int romset_archive_write(const char *path) {
  if (!path) return -1;
  char *full = with_extension(path, "oqk");
  FILE *f = fopen(full, "wt");
  if (!f) {
    log_warning(romset_log, "Could not open file '%s' for writing!", full);
    mem_free(full);
    return -1;
  }
  log_message(romset_log, "Saving ROM set archive to file '%s'", full);
  std::string text;
  for (int i = 0; i < num_sets; i++) text += set_text(sets[i], "\n");
  int result = write_and_close(f, text);
  if (result < 0) log_warning(romset_log, "Could not write file '%s'!", full);
  mem_free(full);
  return result;
}

int romset_archive_entry_write(const char *name, const char *path) {
  romset_entry_t *set = name ? find_set(name) : nullptr;
  if (!set || !path) return -1;
  FILE *f = fopen(path, "wt");
  if (!f) {
    log_warning(romset_log, "Could not open file '%s' for writing", path);
    return -1;
  }
  // Only this set's block is written, so the result is itself an archive with one set.
  return write_and_close(f, set_text(*set, "\n"));
}

char *romset_archive_text(void) {
  std::string text;
  for (int i = 0; i < num_sets; i++) text += set_text(sets[i], "\r\n");
  return mem_strdup(text.c_str());
}

int romset_archive_apply(const char *name) {
  romset_entry_t *set = name ? find_set(name) : nullptr;
  if (!set) return -1;
  for (int i = 0; i < set->num_items; i++) {
    const char *item = set->items[i];
    // The split is at the first equals sign, so a value may contain further ones.
    const char *eq = strchr(item, '=');
    if (!eq) continue;
    std::string setting(item, static_cast<size_t>(eq - item));
    std::string value;
    // Quotes are dropped wherever they stand: KernalName="kernal" becomes the setting KernalName
    // with the value kernal.
    for (const char *p = eq + 1; *p; p++)
      if (*p != '"') value += *p;
    // The kind decides how the text is converted. An unknown setting is skipped, and a refused
    // assignment does not stop the rest or change the result 0.
    switch (resource_kind_of(setting.c_str())) {
      case RESOURCE_INTEGER:
        resources_set_int(setting.c_str(), resource_text_to_int(value.c_str()));
        break;
      case RESOURCE_STRING:
        resources_set_string(setting.c_str(), value.c_str());
        break;
      default:
        break;
    }
  }
  return 0;
}

int romset_archive_store(const char *name, const char *const *list) {
  if (!name) return -1;
  romset_entry_t *set = fresh_set(name);
  // Unlike in romset_write_file, the "Romset" flags are not consulted: each setting of the list
  // that yields a line is stored.
  for (const char *const *p = list; p && *p; p++) {
    char *line = resource_line_text(*p, "");
    if (line) add_item(set, line);
    mem_free(line);
  }
  return 0;
}

int romset_archive_remove(const char *name) {
  romset_entry_t *set = name ? find_set(name) : nullptr;
  if (!set) return -1;
  clear_items(set);
  mem_free(set->name);
  int index = static_cast<int>(set - sets);
  // The later entries move down one place and keep their order: removing index 1 of 5 moves 3
  // entries. The vacated last entry still holds old pointers, but fresh_set overwrites it before
  // it is used again.
  memmove(set, set + 1, sizeof(romset_entry_t) * (num_sets - index - 1));
  num_sets--;
  return 0;
}

void romset_archive_empty(void) {
  for (int i = 0; i < num_sets; i++) {
    clear_items(&sets[i]);
    mem_free(sets[i].name);
  }
  mem_free(sets);
  sets = nullptr;
  // Both counts must return to 0 with the null table, so that the next fresh_set allocates anew.
  num_sets = max_sets = 0;
}

int romset_archive_size(void) { return num_sets; }

const char *romset_archive_name_at(int index) {
  if (index < 0 || index >= num_sets) return nullptr;
  return sets[index].name;
}
