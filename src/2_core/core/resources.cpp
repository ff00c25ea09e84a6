// Settings registry: records in registration order, a 1024-bucket hash over
// case-folded names, change callbacks and the net-play relevance rules.
#include "core/resources.hpp"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "core/event_sink.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/settings_platform.hpp"

namespace {

// Must stay a power of two, because resource_name_hash reduces its key with a mask of hash_buckets
// - 1, and that hash folds at 10 bits to match 1024.
constexpr int hash_buckets = 1024;
constexpr int initial_capacity = 100;

// The registry owns the records array, the names and the callback nodes. Buckets hold indices into
// records rather than pointers, and records in one bucket are chained through hash_next, so the
// chains stay valid when the array moves as it grows.
struct registry_t {
  char *machine_name;
  resource_record_t *records;
  int count;
  int capacity;
  int buckets[hash_buckets];
  resource_callback_node_t *global_callbacks;
};

registry_t reg = {nullptr, nullptr, 0, 0, {}, nullptr};
// Static initialisation leaves the buckets at 0, which is a valid record index. This flag keeps
// lookups away from them until reset_buckets has marked them empty with -1.
bool buckets_ready = false;

void reset_buckets() {
  for (int &b : reg.buckets) b = -1;
  buckets_ready = true;
}

// Folds only ASCII A to Z, independent of the locale, so the hash and the comparison agree on what
// counts as the same name.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool names_equal(const char *a, const char *b) {
  for (;; a++, b++) {
    int ca = lower(static_cast<unsigned char>(*a));
    int cb = lower(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    // Both characters are equal here, so a zero means both names ended together.
    if (ca == 0) return true;
  }
}

char *dup_or_null(const char *s) { return s ? mem_strdup(s) : nullptr; }

// The next link is read before the node is freed. The params belong to whoever registered them and
// are left alone.
void free_callbacks(resource_callback_node_t *node) {
  while (node) {
    resource_callback_node_t *next = node->next;
    mem_free(node);
    node = next;
  }
}

void run_callbacks(const resource_callback_node_t *node, const char *name) {
  for (; node; node = node->next) node->func(name, node->param);
}

// Appends a zeroed record and links it at the front of its hash chain, so of two records with the
// same name the later one is found. Growth goes 0, 100, 200, 400; it may move the array, so record
// pointers obtained earlier must not be kept across a registration.
resource_record_t *new_record(const char *name) {
  if (!buckets_ready) reset_buckets();
  if (reg.count == reg.capacity) {
    reg.capacity = reg.capacity ? reg.capacity * 2 : initial_capacity;
    reg.records = static_cast<resource_record_t *>(
        mem_realloc(reg.records, sizeof(resource_record_t) * static_cast<size_t>(reg.capacity)));
  }
  int index = reg.count++;
  resource_record_t *rec = &reg.records[index];
  // Realloc leaves new memory uninitialised; zeroing gives the record an empty callback list and
  // null pointers before the caller fills in its row.
  std::memset(rec, 0, sizeof *rec);
  rec->name = mem_strdup(name);
  unsigned int bucket = resource_name_hash(name);
  rec->hash_next = reg.buckets[bucket];
  reg.buckets[bucket] = index;
  return rec;
}

// Calls the setter. String values are handed over as a private copy: a setter frees
// its old string before copying the new one, and the caller's value may be that string.
int call_setter(const resource_record_t *rec, resource_value_t value) {
  if (rec->kind == RESOURCE_INTEGER) return rec->set_int(static_cast<int>(value), rec->param);
  const char *s = resource_value_to_string(value);
  char *copy = dup_or_null(s);
  int rc = rec->set_string(copy, rec->param);
  mem_free(copy);
  return rc;
}

// For a string this is the live pointer held by the setting's variable, not a copy, so it stays
// usable only until the setter replaces it.
resource_value_t current_value(const resource_record_t *rec) {
  if (rec->kind == RESOURCE_INTEGER) return *static_cast<int *>(rec->value_ptr);
  return resource_value_from_string(*static_cast<char **>(rec->value_ptr));
}

// The relevance rules (steps 2 to 4 of an assignment) for a known record.
int assign_with_rules(resource_record_t *rec, resource_value_t value) {
  // A strict setting may not change while net play is active; -2 tells this refusal apart from the
  // -1 used for unknown names and wrong kinds.
  if (rec->event_relevance == RESOURCE_EVENT_STRICT && event_sink.netplay_active()) return -2;
  // While connected, a shared change is queued for net play instead of being made here: the setter
  // and the callbacks do not run, and 0 means queued, not yet in effect.
  if (rec->event_relevance == RESOURCE_EVENT_SHARED && event_sink.netplay_connected()) {
    resource_change_send(rec, value);
    return 0;
  }
  int rc = call_setter(rec, value);
  // A setter reports refusal with a negative result, and then no callback runs. Otherwise the
  // record's own callbacks run before the global ones.
  if (rc >= 0) {
    run_callbacks(rec->callbacks, rec->name);
    run_callbacks(reg.global_callbacks, rec->name);
  }
  return rc;
}

resource_record_t *lookup_for_assign(const char *name) {
  resource_record_t *rec = name ? resource_lookup(name) : nullptr;
  if (!rec) log_warning(LOG_CHANNEL_DEFAULT, "Trying to assign value to unknown resource `%s'.", name ? name : "");
  return rec;
}

// A kind of -1 accepts either type. Otherwise the kind must match, because callers read value_ptr
// as an int or a string pointer on the strength of it.
resource_record_t *lookup_for_read(const char *name, int kind) {
  resource_record_t *rec = name ? resource_lookup(name) : nullptr;
  if (!rec) {
    log_warning(LOG_CHANNEL_DEFAULT, "Trying to read value from unknown resource `%s'.", name ? name : "");
    return nullptr;
  }
  if (kind >= 0 && rec->kind != kind) {
    log_warning(LOG_CHANNEL_DEFAULT, "Unknown resource type for `%s'", name);
    return nullptr;
  }
  return rec;
}

// Writes the bytes lowest first whatever the host's byte order, matching the decoding in
// resource_apply_change_data.
void put_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Appends text to a heap string of known length, dropping CR and LF: a string value
// holding a line break would end its line in the configuration file early.
void append_without_breaks(char *dst, size_t *len, const char *src) {
  for (; *src; src++) {
    if (*src == '\r' || *src == '\n') continue;
    dst[(*len)++] = *src;
  }
  dst[*len] = '\0';
}

}  // namespace

// XORs each folded character in at a shift that runs from 0 to 9 and starts over. Bits pushed past
// bit 9 are folded back in at the bottom, so they still count after the final mask. For "AB", 97
// is combined with 98 << 1 = 196, giving bucket 165, the same as for "ab".
unsigned int resource_name_hash(const char *name) {
  unsigned int key = 0;
  unsigned int shift = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    if (shift >= 10) shift = 0;
    unsigned int c = static_cast<unsigned int>(lower(*p));
    key ^= c << shift;
    // At shifts below 3 an 8-bit character still fits in 10 bits, so nothing needs folding back.
    if (shift >= 3) key ^= c >> (10 - shift);
    shift++;
  }
  return key & (hash_buckets - 1);
}

// Destroys what was registered before, so tables must be added after this call, not before it.
int resource_registry_create(const char *machine_name) {
  resource_registry_destroy();
  reg.machine_name = dup_or_null(machine_name);
  reset_buckets();
  return 0;
}

const char *resource_machine_name(void) { return reg.machine_name; }

// Frees what the records own but keeps the array and its count. Lookups skip records without a
// name, so the settings can no longer be found, though their indices still exist.
void resource_free_names(void) {
  for (int i = 0; i < reg.count; i++) {
    resource_record_t *rec = &reg.records[i];
    mem_free(rec->name);
    rec->name = nullptr;
    // Only string records own their factory and strict values; in integer records the same fields
    // hold plain numbers that must not be freed.
    if (rec->kind == RESOURCE_STRING) {
      mem_free(reinterpret_cast<char *>(rec->factory_value));
      mem_free(reinterpret_cast<char *>(rec->strict_value));
      rec->factory_value = 0;
      rec->strict_value = 0;
    }
    free_callbacks(rec->callbacks);
    rec->callbacks = nullptr;
  }
}

void resource_registry_destroy(void) {
  // Must come before the array is freed, since it walks the records to release their strings and
  // callbacks.
  resource_free_names();
  mem_free(reg.records);
  mem_free(reg.machine_name);
  free_callbacks(reg.global_callbacks);
  reg.records = nullptr;
  reg.machine_name = nullptr;
  reg.global_callbacks = nullptr;
  reg.count = 0;
  reg.capacity = 0;
  // The old indices would point into the freed array, so the buckets are emptied along with it.
  reset_buckets();
}

// Reads rows up to the one with a null name. A row lacking its variable or setter stops the table
// with -1, and the rows before it stay registered. No setter is called: the variable keeps its
// initial value until something is assigned.
int resource_add_int_table(const resource_int_row_t *rows) {
  for (; rows->name; rows++) {
    if (!rows->value_ptr || !rows->set_func) {
      settings_printf("Inconsistent resource declaration '%s'.\n", rows->name);
      return -1;
    }
    resource_record_t *rec = new_record(rows->name);
    rec->kind = RESOURCE_INTEGER;
    rec->factory_value = rows->factory_value;
    rec->event_relevance = rows->event_relevance;
    rec->strict_value = rows->strict_value;
    rec->value_ptr = rows->value_ptr;
    rec->set_int = rows->set_func;
    rec->param = rows->param;
  }
  return 0;
}

int resource_add_string_table(const resource_string_row_t *rows) {
  for (; rows->name; rows++) {
    if (!rows->factory_value || !rows->value_ptr || !rows->set_func) {
      settings_printf("Inconsistent resource declaration '%s'.\n", rows->name);
      return -1;
    }
    resource_record_t *rec = new_record(rows->name);
    rec->kind = RESOURCE_STRING;
    // The record keeps its own copies of both default strings, released in resource_free_names. A
    // factory value is required, while a strict value may be null.
    rec->factory_value = resource_value_from_string(mem_strdup(rows->factory_value));
    rec->event_relevance = rows->event_relevance;
    rec->strict_value = resource_value_from_string(dup_or_null(rows->strict_value));
    rec->value_ptr = rows->value_ptr;
    rec->set_string = rows->set_func;
    rec->param = rows->param;
  }
  return 0;
}

// Returns a pointer into the records array, valid until the next registration or destruction. Case
// is ignored, and an unknown or null name gives null without a log message.
resource_record_t *resource_lookup(const char *name) {
  if (!name || !buckets_ready) return nullptr;
  for (int i = reg.buckets[resource_name_hash(name)]; i >= 0; i = reg.records[i].hash_next) {
    if (reg.records[i].name && names_equal(reg.records[i].name, name)) return &reg.records[i];
  }
  return nullptr;
}

int resource_kind_of(const char *name) {
  const resource_record_t *rec = resource_lookup(name);
  return rec ? rec->kind : -1;
}

int resource_count(void) { return reg.count; }

// Indices follow registration order, from 0 to resource_count() - 1; others give null.
resource_record_t *resource_record_at(int index) {
  return (index >= 0 && index < reg.count) ? &reg.records[index] : nullptr;
}

// The caller must pass a value that fits the record's kind, as no type is checked here;
// resource_assign_int and resource_assign_string do check it.
int resource_assign_value(const char *name, resource_value_t value) {
  resource_record_t *rec = lookup_for_assign(name);
  if (!rec) return -1;
  return assign_with_rules(rec, value);
}

int resource_assign_int(const char *name, int value) {
  resource_record_t *rec = lookup_for_assign(name);
  if (!rec) return -1;
  if (rec->kind != RESOURCE_INTEGER) return -1;
  return assign_with_rules(rec, value);
}

int resource_assign_string(const char *name, const char *value) {
  resource_record_t *rec = lookup_for_assign(name);
  if (!rec) return -1;
  if (rec->kind != RESOURCE_STRING) return -1;
  return assign_with_rules(rec, resource_value_from_string(value));
}

// The arguments for the format follow the value: a format of "Unit%d" with value 3 and argument 8
// assigns 3 to "Unit8". The built name is temporary and is freed after the assignment.
int resource_assign_int_fmt(const char *name_fmt, int value, ...) {
  va_list ap;
  va_start(ap, value);
  char *name = mem_vsprintf(name_fmt, ap);
  va_end(ap);
  int rc = resource_assign_int(name, value);
  mem_free(name);
  return rc;
}

int resource_assign_string_fmt(const char *name_fmt, const char *value, ...) {
  va_list ap;
  va_start(ap, value);
  char *name = mem_vsprintf(name_fmt, ap);
  va_end(ap);
  int rc = resource_assign_string(name, value);
  mem_free(name);
  return rc;
}

// Any nonzero value counts as on and becomes 0; zero becomes 1.
int resource_toggle_bool(const char *name, int *new_value) {
  resource_record_t *rec = name ? resource_lookup(name) : nullptr;
  if (!rec) {
    log_warning(LOG_CHANNEL_DEFAULT, "Trying to toggle boolean value of unknown resource `%s'.", name ? name : "");
    return -1;
  }
  if (rec->kind != RESOURCE_INTEGER) return -1;
  // Tested here as well as in assign_with_rules, so that new_value is not written when the toggle
  // is refused.
  if (rec->event_relevance == RESOURCE_EVENT_STRICT && event_sink.netplay_active()) return -2;
  int value = *static_cast<int *>(rec->value_ptr) ? 0 : 1;
  // Reports the value requested, written before the assignment runs; the return code tells whether
  // that was accepted.
  if (new_value) *new_value = value;
  return assign_with_rules(rec, value);
}

// Hands the current value to the setter again, so its side effects and the callbacks run once
// more. For a string this relies on call_setter's private copy, since the value passed is the
// setting's own string. The net-play rules still apply.
int resource_reassign(const char *name) {
  resource_record_t *rec = lookup_for_assign(name);
  if (!rec) return -1;
  return assign_with_rules(rec, current_value(rec));
}

// Reads leading white space, one optional sign and decimal digits, and stops at the first other
// character: " -12x" gives -12, while null, empty or non-numeric text gives 0.
int resource_text_to_int(const char *text) {
  const char *p = text ? text : "";
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Saturate instead of overflowing: a huge number in a file must not be undefined.
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN exactly; a positive
    // 2147483648 is brought down to INT_MAX below.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

namespace {

// Whether the number the text begins with fits an int: beyond it, the value that would
// be stored is not the one the user gave.
bool text_number_fits_int(const char *text) {
  const char *p = text ? text : "";
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  // The negative range reaches one further: "-2147483648" fits, while "2147483648" does not.
  return negative ? -v >= INT_MIN : v <= INT_MAX;
}

}  // namespace

// Calls the setter directly, without the strict and shared rules of assign_with_rules, so the
// value takes effect locally even during net play. An integer out of range is refused with -1
// before the setter sees it.
int resource_assign_text(const char *name, const char *text) {
  resource_record_t *rec = lookup_for_assign(name);
  if (!rec) return -1;
  if (rec->kind == RESOURCE_INTEGER && !text_number_fits_int(text)) return -1;
  resource_value_t value = rec->kind == RESOURCE_INTEGER ? resource_text_to_int(text) : resource_value_from_string(text);
  int rc = call_setter(rec, value);
  if (rc >= 0) {
    run_callbacks(rec->callbacks, rec->name);
    run_callbacks(reg.global_callbacks, rec->name);
  }
  return rc;
}

// Skips the net-play rules and runs only the record's own callbacks. The global ones are left to
// the caller, which lets the bulk assignments below run them once instead of once per record.
int resource_record_assign_direct(resource_record_t *rec, resource_value_t value) {
  int rc = call_setter(rec, value);
  if (rc >= 0) run_callbacks(rec->callbacks, rec->name);
  return rc;
}

int resource_read_value(const char *name, resource_value_t *out) {
  const resource_record_t *rec = lookup_for_read(name, -1);
  if (!rec) return -1;
  *out = current_value(rec);
  return 0;
}

int resource_read_int(const char *name, int *out) {
  const resource_record_t *rec = lookup_for_read(name, RESOURCE_INTEGER);
  if (!rec) return -1;
  *out = *static_cast<int *>(rec->value_ptr);
  return 0;
}

// Hands out the setting's own string, which may be null. The caller must not free it, and must
// copy it to keep it past a later assignment.
int resource_read_string(const char *name, const char **out) {
  const resource_record_t *rec = lookup_for_read(name, RESOURCE_STRING);
  if (!rec) return -1;
  *out = *static_cast<char **>(rec->value_ptr);
  return 0;
}

int resource_read_int_fmt(const char *name_fmt, int *out, ...) {
  va_list ap;
  va_start(ap, out);
  char *name = mem_vsprintf(name_fmt, ap);
  va_end(ap);
  int rc = resource_read_int(name, out);
  mem_free(name);
  return rc;
}

int resource_read_string_fmt(const char *name_fmt, const char **out, ...) {
  va_list ap;
  va_start(ap, out);
  char *name = mem_vsprintf(name_fmt, ap);
  va_end(ap);
  int rc = resource_read_string(name, out);
  mem_free(name);
  return rc;
}

// For a string the result points to the record's own copy, which the caller must not free.
int resource_read_factory_value(const char *name, resource_value_t *out) {
  const resource_record_t *rec = lookup_for_read(name, -1);
  if (!rec) return -1;
  *out = rec->factory_value;
  return 0;
}

// Works in registration order and stops at the first setter that refuses, leaving the earlier
// records changed and the global callbacks not run. On success those run once with a null name,
// meaning no single setting.
int resource_assign_factory_all(void) {
  for (int i = 0; i < reg.count; i++) {
    resource_record_t *rec = &reg.records[i];
    if (resource_record_assign_direct(rec, rec->factory_value) < 0) return -1;
  }
  run_callbacks(reg.global_callbacks, nullptr);
  return 0;
}

// Same procedure as for the factory values, but only strict settings are touched; the others keep
// their values.
int resource_assign_strict_all(void) {
  for (int i = 0; i < reg.count; i++) {
    resource_record_t *rec = &reg.records[i];
    if (rec->event_relevance != RESOURCE_EVENT_STRICT) continue;
    if (resource_record_assign_direct(rec, rec->strict_value) < 0) return -1;
  }
  run_callbacks(reg.global_callbacks, nullptr);
  return 0;
}

// Lays out the name with its terminating zero, then the value: four bytes, lowest first, for an
// integer, or a zero-terminated string. "RAMInitStartValue" set to 255 takes 17 + 5 = 22 bytes,
// ending in ff 00 00 00. The caller frees the result with mem_free.
void *resource_change_data_build(const resource_record_t *rec, resource_value_t value, size_t *size) {
  size_t name_len = std::strlen(rec->name);
  unsigned char *data;
  if (rec->kind == RESOURCE_INTEGER) {
    *size = name_len + 5;
    data = static_cast<unsigned char *>(mem_alloc(*size));
    std::memcpy(data, rec->name, name_len + 1);
    put_le32(data + name_len + 1, static_cast<uint32_t>(static_cast<int>(value)));
  } else {
    const char *s = resource_value_to_string(value);
    // The layout has no form for a null string, so it travels as an empty one.
    if (!s) s = "";
    size_t len = std::strlen(s);
    *size = name_len + len + 2;
    data = static_cast<unsigned char *>(mem_alloc(*size));
    std::memcpy(data, rec->name, name_len + 1);
    std::memcpy(data + name_len + 1, s, len + 1);
  }
  return data;
}

void resource_change_send(const resource_record_t *rec, resource_value_t value) {
  size_t size = 0;
  void *data = resource_change_data_build(rec, value, &size);
  event_sink.netplay_queue(EVT_RESOURCE_CHANGE, data, size);
  mem_free(data);
}

// The payload arrives from the net-play peer. Only shared resources are taken: the
// peer may not set local-only settings such as file names that are written to.
void resource_apply_change_data(const void *payload, size_t size) {
  const char *p = static_cast<const char *>(payload);
  if (!p || size == 0) return;
  // The name must end inside the payload, or the lookup would read past it.
  const void *nul = std::memchr(p, 0, size);
  if (!nul) return;
  size_t name_len = static_cast<size_t>(static_cast<const char *>(nul) - p);
  resource_record_t *rec = resource_lookup(p);
  if (!rec) return;
  if (rec->event_relevance != RESOURCE_EVENT_SHARED) {
    log_warning(LOG_CHANNEL_DEFAULT, "Ignoring change of resource `%s' that is not shared.", rec->name);
    return;
  }
  const unsigned char *v = reinterpret_cast<const unsigned char *>(p) + name_len + 1;
  // Cannot wrap: the terminator was found within size, so name_len + 1 is at most size.
  size_t rest = size - name_len - 1;
  resource_value_t value;
  if (rec->kind == RESOURCE_INTEGER) {
    if (rest < 4) return;
    uint32_t u = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 | static_cast<uint32_t>(v[2]) << 16 |
                 static_cast<uint32_t>(v[3]) << 24;
    // Going through int32_t restores the sign: ff ff ff ff becomes -1.
    value = static_cast<int32_t>(u);
  } else {
    // The string must also end within the remaining bytes. It is then used in place, as
    // call_setter makes the copy.
    if (!std::memchr(v, 0, rest)) return;
    value = resource_value_from_string(reinterpret_cast<const char *>(v));
  }
  // Applies the change directly; going through assign_with_rules while connected would queue it
  // again instead of setting it.
  if (resource_record_assign_direct(rec, value) >= 0) run_callbacks(reg.global_callbacks, rec->name);
}

// Visits shared settings in registration order, each in the layout that resource_apply_change_data
// reads. The payload is freed after the visit, so the visitor must copy what it wants to keep.
void resource_for_each_shared(void (*visit)(const void *payload, size_t size, void *context),
                              void *context) {
  for (int i = 0; i < reg.count; i++) {
    const resource_record_t *rec = &reg.records[i];
    if (rec->event_relevance != RESOURCE_EVENT_SHARED) continue;
    size_t size = 0;
    void *data = resource_change_data_build(rec, current_value(rec), &size);
    visit(data, size, context);
    mem_free(data);
  }
}

// Gives name=5 for an integer and name="text" for a string, followed by line_end. The caller frees
// the text; an unknown name gives null.
char *resource_line_text(const char *name, const char *line_end) {
  const resource_record_t *rec = resource_lookup(name);
  if (!rec) return nullptr;
  if (!line_end) line_end = "";
  if (rec->kind == RESOURCE_INTEGER) return mem_sprintf("%s=%d%s", rec->name, *static_cast<int *>(rec->value_ptr), line_end);
  const char *s = *static_cast<char **>(rec->value_ptr);
  // A null string is written without quotes, which keeps it distinct from an empty one, written as
  // "".
  if (!s) return mem_sprintf("%s=%s", rec->name, line_end);
  // The extra 4 covers the equals sign, two quotes and the final zero. Dropping line breaks can
  // only make the text shorter.
  size_t cap = std::strlen(rec->name) + std::strlen(s) + std::strlen(line_end) + 4;
  char *text = static_cast<char *>(mem_alloc(cap));
  size_t len = 0;
  text[0] = '\0';
  append_without_breaks(text, &len, rec->name);
  text[len++] = '=';
  text[len++] = '"';
  append_without_breaks(text, &len, s);
  text[len++] = '"';
  text[len] = '\0';
  std::memcpy(text + len, line_end, std::strlen(line_end) + 1);
  return text;
}

int resource_write_line(FILE *f, const char *name) {
  char *text = resource_line_text(name, "\n");
  if (!text) return -1;
  int rc = std::fputs(text, f) < 0 ? -1 : 0;
  mem_free(text);
  return rc;
}

// A null name watches all settings through the global list. New nodes go to the front, so the
// callback added last runs first, and adding the same one twice makes it run twice.
int resource_watch(const char *name, resource_callback_func_t func, void *param) {
  if (!func) return -1;
  resource_callback_node_t **head;
  if (name) {
    resource_record_t *rec = resource_lookup(name);
    if (!rec) return -1;
    head = &rec->callbacks;
  } else {
    head = &reg.global_callbacks;
  }
  resource_callback_node_t *node = static_cast<resource_callback_node_t *>(mem_alloc(sizeof *node));
  node->func = func;
  node->param = param;
  node->next = *head;
  *head = node;
  return 0;
}

// Lets code that assigns records directly announce the change itself; a null name stands for a
// bulk change, as in resource_assign_factory_all.
void resource_run_global_callbacks(const char *name) { run_callbacks(reg.global_callbacks, name); }
