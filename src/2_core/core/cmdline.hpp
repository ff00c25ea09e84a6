// Command-line option registry and parser. Every component registers a table of
// options; an option either sets a resource or calls a handler of its component.
// Option words match case-sensitively, and a unique prefix selects its option.
#pragma once

#include "core/resources.hpp"

// Kind of an option row.
#define CMDLINE_SET_RESOURCE 0
#define CMDLINE_CALL_FUNCTION 1

// Argument flag of an option row.
#define CMDLINE_NO_ARG 0
#define CMDLINE_NEED_ARG 1

// Handler: (argument or null, parameter) → 0, or negative to refuse.
typedef int (*cmdline_option_handler_t)(const char *arg, void *param);

// One row of a component's table; a row with a null name ends the table.
typedef struct cmdline_option_row_s {
  const char *name;  // begins with "-" or "+"
  int kind;          // CMDLINE_SET_RESOURCE or CMDLINE_CALL_FUNCTION
  int need_arg;
  cmdline_option_handler_t handler;
  void *handler_param;
  const char *resource_name;
  resource_value_t resource_value;  // assigned when the option takes no argument
  const char *param_name;           // argument name for the help text, or null
  const char *description;
} cmdline_option_row_t;

// Registry life cycle.
int cmdline_options_create(void);
int cmdline_options_add(const cmdline_option_row_t *rows);
void cmdline_options_free_names(void);
void cmdline_options_destroy(void);

// Registered rows in registration order (names and resource names are own copies).
int cmdline_options_count(void);
const cmdline_option_row_t *cmdline_options_rows(void);

// Lookup of a word ("-" or "+" included); *ambiguous is set when two longer names
// match before an exact one.
const cmdline_option_row_t *cmdline_option_lookup(const char *word, int *ambiguous);

// Parses words 1.. of argv; on success argv[1..] hold the remaining words and *argc
// their number (the program name not counted). 0 or -1.
int cmdline_process_args(int *argc, char **argv);
// The start-up's parse step: options, autostart name, extra-argument check.
int cmdline_parse_and_check(int argc, char **argv);

// Help output.
void cmdline_show_options(void);
char *cmdline_options_help_text(void);

// The start-up routine's own options ("main").
int main_options_register(void);

// Command-line attach requests.
int cmdline_attach(const char *name, void *unit);
int cmdline_check_psid(void);
void cmdline_attach_images(void);
const char *cmdline_autostart_name(void);
int cmdline_autostart_mode(void);  // 0 run, 1 load only
const char *cmdline_disk_name(int unit);  // units 8 to 11, null when none
const char *cmdline_tape_name(void);
// Forgets every attach request.
void cmdline_attach_requests_clear(void);

// Process-wide mode flags, set by the start-up pre-scan and by "-console"/"-sidtune".
// Console mode: no text UI, no video output, no status bar, no menus.
extern int console_mode;
// SID player mode: the machine only plays PSID/RSID tunes.
extern int sid_player_mode;

// "$" escapes: "$" and the hex digits after it become one byte.
char *cmdline_decode_escapes(const char *text);
const char *cmdline_decode_hex_escape(const char *text, unsigned char *out);
