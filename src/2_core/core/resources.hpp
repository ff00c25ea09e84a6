// Settings registry: every user-visible setting ("resource") is a named integer or
// string with a factory value and a setter owned by the component that uses it.
// Names match without regard to case; lookups go through a fixed 1024-bucket hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>


// How a change behaves while net play runs.
typedef enum resource_event_relevance_e {
  RESOURCE_EVENT_NONE = 0,    // local only
  RESOURCE_EVENT_SHARED = 1,  // sent to the connected peer instead of applied here
  RESOURCE_EVENT_STRICT = 2,  // refused (-2) while net play is not idle
} resource_event_relevance_t;

// Kind of a registered resource (resource_kind_of).
#define RESOURCE_INTEGER 0
#define RESOURCE_STRING 1

// A value of either kind: an int, or a pointer to a NUL-terminated string.
typedef intptr_t resource_value_t;

inline resource_value_t resource_value_from_int(int v) { return static_cast<resource_value_t>(v); }
inline resource_value_t resource_value_from_string(const char *s) {
  return reinterpret_cast<resource_value_t>(s);
}
inline const char *resource_value_to_string(resource_value_t v) {
  return reinterpret_cast<const char *>(v);
}

// Setters store the value into the component's variable themselves (strings copied
// into storage they own); 0 or more accepts, negative refuses.
typedef int (*resource_set_int_func_t)(int value, void *param);
typedef int (*resource_set_string_func_t)(const char *value, void *param);

// Change callback: resource name (null for "many changed at once"), parameter.
typedef void (*resource_callback_func_t)(const char *name, void *param);

// One row of a component's integer table; a row with a null name ends the table.
typedef struct resource_int_row_s {
  const char *name;
  int factory_value;
  resource_event_relevance_t event_relevance;
  int strict_value;
  int *value_ptr;
  resource_set_int_func_t set_func;
  void *param;
} resource_int_row_t;

// One row of a component's string table; a row with a null name ends the table.
typedef struct resource_string_row_s {
  const char *name;
  const char *factory_value;  // required
  resource_event_relevance_t event_relevance;
  const char *strict_value;
  char **value_ptr;
  resource_set_string_func_t set_func;
  void *param;
} resource_string_row_t;

typedef struct resource_callback_node_s {
  resource_callback_func_t func;
  void *param;
  struct resource_callback_node_s *next;
} resource_callback_node_t;

// One registered resource. String factory and strict values are own copies.
typedef struct resource_record_s {
  char *name;
  int kind;  // RESOURCE_INTEGER or RESOURCE_STRING
  resource_value_t factory_value;
  resource_event_relevance_t event_relevance;
  resource_value_t strict_value;
  void *value_ptr;  // int * or char **
  resource_set_int_func_t set_int;
  resource_set_string_func_t set_string;
  void *param;
  resource_callback_node_t *callbacks;
  int hash_next;  // next record index in the same bucket, -1 none
} resource_record_t;

// Registry life cycle. The machine name names the configuration-file section.
int resource_registry_create(const char *machine_name);
void resource_free_names(void);
void resource_registry_destroy(void);

// The machine name given at creation (null before or without one).
const char *resource_machine_name(void);

// Registration: 0, or -1 at the first inconsistent row (earlier rows stay).
int resource_add_int_table(const resource_int_row_t *rows);
int resource_add_string_table(const resource_string_row_t *rows);

// Lookup.
unsigned int resource_name_hash(const char *name);
resource_record_t *resource_lookup(const char *name);
int resource_kind_of(const char *name);  // 0, 1, or -1 unknown

// Records in registration order (index 0 .. count - 1).
int resource_count(void);
resource_record_t *resource_record_at(int index);

// Assignment with the event-relevance rules: -1 unknown or wrong kind, -2 locked by
// net play, 0 when sent to the peer, else the setter's result.
int resource_assign_value(const char *name, resource_value_t value);
int resource_assign_int(const char *name, int value);
int resource_assign_string(const char *name, const char *value);
int resource_assign_int_fmt(const char *name_fmt, int value, ...) __attribute__((format(printf, 1, 3)));
int resource_assign_string_fmt(const char *name_fmt, const char *value, ...)
    __attribute__((format(printf, 1, 3)));
int resource_toggle_bool(const char *name, int *new_value);
int resource_reassign(const char *name);

// Assignment of option text without the relevance rules: integers as signed decimal.
int resource_assign_text(const char *name, const char *text);
// Signed decimal conversion of option and configuration text: leading blanks and a
// sign allowed, stops at the first other character, 0 without digits, saturating.
int resource_text_to_int(const char *text);

// Assignment bypassing the relevance rules (configuration file, received changes):
// the setter is called, then the resource's own callbacks on success.
int resource_record_assign_direct(resource_record_t *rec, resource_value_t value);

// Reading: 0, or -1 for an unknown name or a kind that does not match.
int resource_read_value(const char *name, resource_value_t *out);
int resource_read_int(const char *name, int *out);
int resource_read_string(const char *name, const char **out);
int resource_read_int_fmt(const char *name_fmt, int *out, ...) __attribute__((format(printf, 1, 3)));
int resource_read_string_fmt(const char *name_fmt, const char **out, ...)
    __attribute__((format(printf, 1, 3)));
int resource_read_factory_value(const char *name, resource_value_t *out);

// Walks over every resource.
int resource_assign_factory_all(void);
int resource_assign_strict_all(void);

// Net-play support: resource-change payloads (event type 16).
// Hands the change payload of every shared resource, in registration order, to visit.
void resource_for_each_shared(void (*visit)(const void *payload, size_t size, void *context),
                              void *context);
void resource_apply_change_data(const void *payload, size_t size);
void *resource_change_data_build(const resource_record_t *rec, resource_value_t value, size_t *size);
void resource_change_send(const resource_record_t *rec, resource_value_t value);

// The resource's line as the configuration file writes it.
char *resource_line_text(const char *name, const char *line_end);
int resource_write_line(FILE *f, const char *name);

// Change callbacks: per resource, or global when name is null. Newest first.
int resource_watch(const char *name, resource_callback_func_t func, void *param);

// Runs the global change callbacks (name is passed on; null for "all").
void resource_run_global_callbacks(const char *name);

// Short names used by components.
inline int resources_set_int(const char *name, int value) { return resource_assign_int(name, value); }
inline int resources_get_int(const char *name, int *out) { return resource_read_int(name, out); }
inline int resources_set_string(const char *name, const char *value) {
  return resource_assign_string(name, value);
}
inline int resources_get_string(const char *name, const char **out) { return resource_read_string(name, out); }
