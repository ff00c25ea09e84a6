// Command-line option registry, parser, help and the start-up routine's own options.
#include "core/cmdline.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline_media.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/settings_platform.hpp"

// Keeps a growable table of option rows, matches command-line words against it and turns each
// match into a resource assignment or a handler call. Tables have to be registered before parsing,
// because a word is looked up only among the rows present at that moment. The attach handlers
// merely record names in a shared request record; cmdline_attach_images acts on that record later,
// so no image is attached while words are still being parsed. sid_player_mode is read at
// registration, at the PSID check and at attaching, so it must be settled before the first of
// these.
int console_mode = 0;
int sid_player_mode = 0;

namespace {

constexpr int initial_capacity = 100;

struct option_registry_t {
  // Only the first count rows hold valid data; capacity is the number of rows allocated.
  cmdline_option_row_t *rows;
  int count;
  int capacity;
};

option_registry_t opts = {nullptr, 0, 0};

// Command-line attach requests, kept until cmdline_attach_images.
struct attach_requests_t {
  // The names in this record are owned copies, replaced through replace_string; null means nothing
  // was requested.
  char *autostart_name;
  int autostart_mode;
  char *disk_name[4];  // units 8 to 11
  char *tape_name;
};

attach_requests_t requests = {nullptr, 0, {nullptr, nullptr, nullptr, nullptr}, nullptr};

// Stores a private copy of value, or null. The old string is freed first, so value must not point
// into the string the slot already holds.
void replace_string(char **slot, const char *value) {
  mem_free(*slot);
  *slot = value ? mem_strdup(value) : nullptr;
}

// Ends the process, so words to the right of the help option are never looked at, while options to
// its left have already taken effect.
int help_handler(const char *, void *) {
  cmdline_show_options();
  std::exit(0);
}

int console_handler(const char *, void *) {
  console_mode = 1;
  return 0;
}

// Runs at its place among the words, so it can reset what options to its left assigned, while
// options to its right still apply.
int default_handler(const char *, void *) { return resource_assign_factory_all(); }

// Serves both "-autostart" and "-autoload": the mode travels as a small integer inside the pointer
// parameter, 0 to run and 1 to load only. When both are given, the later one replaces name and
// mode together.
int autostart_handler(const char *arg, void *param) {
  replace_string(&requests.autostart_name, arg);
  requests.autostart_mode = static_cast<int>(reinterpret_cast<intptr_t>(param));
  return 0;
}

void *int_param(intptr_t v) { return reinterpret_cast<void *>(v); }

const cmdline_option_row_t common_options[] = {
    {"-help", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, help_handler, nullptr, nullptr, 0, nullptr,
     "Show a list of the available options and exit normally"},
    {"-?", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, help_handler, nullptr, nullptr, 0, nullptr,
     "Show a list of the available options and exit normally"},
    {"-h", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, help_handler, nullptr, nullptr, 0, nullptr,
     "Show a list of the available options and exit normally"},
    {"-console", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, console_handler, nullptr, nullptr, 0, nullptr,
     "Console mode (for music playback)"},
    {"-core", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DoCoreDump", 1, nullptr,
     "Allow production of core dumps"},
    {"+core", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DoCoreDump", 0, nullptr,
     "Do not produce core dumps"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// Filled at registration: handler parameters are not constant expressions.
cmdline_option_row_t normal_options[] = {
    {"-default", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, default_handler, nullptr, nullptr, 0, nullptr,
     "Restore default (factory) settings"},
    {"-autostart", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, autostart_handler, nullptr, nullptr, 0, "<name>",
     "Attach and autostart tape/disk image <name>"},
    {"-autoload", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, autostart_handler, nullptr, nullptr, 0, "<name>",
     "Attach and autoload tape/disk image <name>"},
    {"-1", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, nullptr, nullptr, 0, "<name>",
     "Attach <name> as a tape image"},
    {"-8", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, nullptr, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #8"},
    {"-9", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, nullptr, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #9"},
    {"-10", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, nullptr, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #10"},
    {"-11", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, nullptr, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #11"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

const cmdline_option_row_t empty_options[] = {
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller checks with is_hex_digit first; any other character would fall through to the
// upper-case formula.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

// Starting goes through destroy, so a repeated call also drops earlier rows and pending attach
// requests.
int cmdline_options_create(void) {
  cmdline_options_destroy();
  return 0;
}

// Appends a table up to its null-name row. Names and resource names are duplicated, but the
// parameter name and description pointers are shared, so those strings must outlive the registry.
// Duplicate names are not refused; the lookup returns the one registered first.
int cmdline_options_add(const cmdline_option_row_t *rows) {
  for (; rows->name; rows++) {
    if (opts.count == opts.capacity) {
      // Grows 0, 100, 200, 400 and so on. The reallocation may move the array, so row pointers
      // obtained before an add must not be used after it.
      opts.capacity = opts.capacity ? opts.capacity * 2 : initial_capacity;
      opts.rows = static_cast<cmdline_option_row_t *>(
          mem_realloc(opts.rows, sizeof(cmdline_option_row_t) * static_cast<size_t>(opts.capacity)));
    }
    cmdline_option_row_t *row = &opts.rows[opts.count++];
    *row = *rows;
    row->name = mem_strdup(rows->name);
    row->resource_name = rows->resource_name ? mem_strdup(rows->resource_name) : nullptr;
  }
  return 0;
}

// Frees only the strings that cmdline_options_add duplicated and empties the registry, but keeps
// the row array so later adds can reuse it.
void cmdline_options_free_names(void) {
  for (int i = 0; i < opts.count; i++) {
    mem_free(const_cast<char *>(opts.rows[i].name));
    mem_free(const_cast<char *>(opts.rows[i].resource_name));
    opts.rows[i].name = nullptr;
    opts.rows[i].resource_name = nullptr;
  }
  opts.count = 0;
}

void cmdline_options_destroy(void) {
  // Must come before the array is freed, since the owned strings are reached through its rows.
  cmdline_options_free_names();
  cmdline_attach_requests_clear();
  mem_free(opts.rows);
  opts.rows = nullptr;
  opts.count = 0;
  opts.capacity = 0;
}

int cmdline_options_count(void) { return opts.count; }

const cmdline_option_row_t *cmdline_options_rows(void) { return opts.rows; }

// Scans in registration order. An exact name wins at once, and a single longer name is accepted as
// an abbreviation: "-cons" finds "-console", while "-co" also fits "-core" and is ambiguous. Order
// matters: "-1" is registered ahead of "-10" and "-11", so the exact row is met before two longer
// ones can clash.
const cmdline_option_row_t *cmdline_option_lookup(const char *word, int *ambiguous) {
  if (ambiguous) *ambiguous = 0;
  size_t len = std::strlen(word);
  const cmdline_option_row_t *match = nullptr;
  for (int i = 0; i < opts.count; i++) {
    const cmdline_option_row_t *row = &opts.rows[i];
    if (std::strncmp(row->name, word, len) != 0) continue;
    // Reading index len stays inside the name, because its first len characters have just matched
    // the word.
    if (row->name[len] == '\0') return row;
    if (match) {
      if (ambiguous) *ambiguous = 1;
      return nullptr;
    }
    match = row;
  }
  return match;
}

// Handles words from left to right and stops at the first that is not an option. On an error it
// returns at once with argv and *argc unchanged, but the effects of options already handled
// remain.
int cmdline_process_args(int *argc, char **argv) {
  int i = 1;
  while (i < *argc) {
    const char *word = argv[i];
    if (word[0] != '-' && word[0] != '+') break;
    // A lone sign would be a prefix of every option starting with it, so it is rejected before the
    // lookup.
    if (word[1] == '\0') {
      settings_printf("Invalid option '%s'.\n", word);
      return -1;
    }
    // A second "-" ends the options; the word itself is dropped and the words after it are kept as
    // plain arguments.
    if (word[1] == '-') {
      i++;
      break;
    }
    int ambiguous = 0;
    const cmdline_option_row_t *row = cmdline_option_lookup(word, &ambiguous);
    if (ambiguous) {
      settings_printf("Option '%s' is ambiguous.\n", word);
      return -1;
    }
    if (!row) {
      settings_printf("Unknown option '%s'.\n", word);
      return -1;
    }
    if (row->need_arg && i == *argc - 1) {
      settings_printf("Option '%s' requires a parameter.\n", row->name);
      return -1;
    }
    // The next word is taken as the argument whatever it looks like, even if it begins with "-".
    const char *arg = row->need_arg ? argv[i + 1] : nullptr;
    int rc;
    if (row->kind == CMDLINE_SET_RESOURCE) {
      rc = row->need_arg ? resource_assign_text(row->resource_name, arg)
                         : resource_assign_value(row->resource_name, row->resource_value);
    } else if (row->kind == CMDLINE_CALL_FUNCTION && row->handler) {
      rc = row->handler(arg, row->handler_param);
    } else {
      settings_printf("Invalid type for option '%s'.\n", row->name);
      return -1;
    }
    // Only negative results refuse an option; zero and positive ones both count as success.
    if (rc < 0) {
      if (row->need_arg)
        settings_printf("Argument '%s' not valid for option `%s'.\n", arg, row->name);
      else
        settings_printf("Option '%s' not valid.\n", row->name);
      return -1;
    }
    i += row->need_arg ? 2 : 1;
  }
  int remaining = 0;
  // Moves the leftovers down in place. The target index never passes i, so no word is overwritten
  // before it is copied. With "prog -core game.d64", i is 2, argv[1] becomes "game.d64" and *argc
  // becomes 1.
  for (; i < *argc; i++) argv[1 + remaining++] = argv[i];
  *argc = remaining;
  return 0;
}

int cmdline_parse_and_check(int argc, char **argv) {
  int count = argc;
  if (cmdline_process_args(&count, argv) < 0) {
    settings_printf("Error parsing command-line options, bailing out. For help use '-help'\n");
    return -1;
  }
  int first = 1;
  // The first plain word serves as the autostart name only if no option has set one; the mode then
  // stays as it was, 0 unless changed. If a name is already set, that word counts as an extra
  // argument and the start fails.
  if (count > 0 && !requests.autostart_name) {
    replace_string(&requests.autostart_name, argv[1]);
    first = 2;
    count--;
  }
  if (count > 0) {
    std::string extra;
    for (int k = 0; k < count; k++) {
      extra += ' ';
      extra += argv[first + k];
    }
    settings_printf("Extra arguments on command-line: %s\n", extra.c_str());
    return -1;
  }
  return 0;
}

void cmdline_show_options(void) { settings_print_cmdline_help(opts.count, opts.rows); }

// Builds one entry per row, such as "-8 <name>", a line break, a tab and the description. The
// result is a fresh allocation that the caller owns.
char *cmdline_options_help_text(void) {
  std::string text = "\n";
  for (int i = 0; i < opts.count; i++) {
    const cmdline_option_row_t *row = &opts.rows[i];
    text += row->name;
    if (row->need_arg && row->param_name) {
      text += ' ';
      text += row->param_name;
    }
    text += "\n\t";
    text += row->description ? row->description : "";
    text += '\n';
  }
  return mem_strdup(text.c_str());
}

int main_options_register(void) {
  if (cmdline_options_add(common_options) < 0) return -1;
  // In this mode the autostart, drive and tape options are not registered, so those words are
  // reported as unknown.
  if (sid_player_mode) return cmdline_options_add(empty_options);
  // The indices follow the row order of normal_options, so inserting or moving a row there means
  // changing them here. They must be filled before the add, which copies the rows. Row 3 gets unit
  // 1 for the tape, and rows 4 to 7 get units 8 to 11.
  normal_options[1].handler_param = int_param(0);
  normal_options[2].handler_param = int_param(1);
  normal_options[3].handler_param = int_param(1);
  for (int k = 0; k < 4; k++) normal_options[4 + k].handler_param = int_param(8 + k);
  return cmdline_options_add(normal_options);
}

// Only records the name; a later request for the same unit replaces the earlier one. Units 8 to 11
// map to slots 0 to 3.
int cmdline_attach(const char *name, void *param) {
  int unit = static_cast<int>(reinterpret_cast<intptr_t>(param));
  if (unit == 1) {
    replace_string(&requests.tape_name, name);
  } else if (unit >= 8 && unit <= 11) {
    replace_string(&requests.disk_name[unit - 8], name);
  } else {
    settings_printf("cmdline_attach(): unexpected unit number %d?!\n", unit);
  }
  return 0;
}

const char *cmdline_autostart_name(void) { return requests.autostart_name; }

int cmdline_autostart_mode(void) { return requests.autostart_mode; }

const char *cmdline_disk_name(int unit) {
  return (unit >= 8 && unit <= 11) ? requests.disk_name[unit - 8] : nullptr;
}

const char *cmdline_tape_name(void) { return requests.tape_name; }

void cmdline_attach_requests_clear(void) {
  replace_string(&requests.autostart_name, nullptr);
  requests.autostart_mode = 0;
  for (char *&disk : requests.disk_name) replace_string(&disk, nullptr);
  replace_string(&requests.tape_name, nullptr);
}

// Succeeds without loading anything outside SID player mode or when no name was given.
int cmdline_check_psid(void) {
  if (!sid_player_mode || !requests.autostart_name) return 0;
  if (cmdline_media_load_psid(requests.autostart_name) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "`%s' is not a valid PSID file.", requests.autostart_name);
    return -1;
  }
  return 0;
}

// Takes every hex digit that follows, not just two, and the mask keeps the low eight bits: "141"
// gives 0x41. With no digit the byte is 0 and the returned pointer is unchanged.
const char *cmdline_decode_hex_escape(const char *text, unsigned char *out) {
  unsigned int byte = 0;
  for (; is_hex_digit(*text); text++) byte = ((byte << 4) + static_cast<unsigned int>(hex_value(*text))) & 0xff;
  *out = static_cast<unsigned char>(byte);
  return text;
}

// Returns a new string that the caller frees. "A$20X" becomes "A X", but in "$20B" the B is a
// digit too, giving the single byte 0x0B.
char *cmdline_decode_escapes(const char *text) {
  // Decoding never lengthens the text.
  char *out = static_cast<char *>(mem_alloc(std::strlen(text) + 1));
  size_t n = 0;
  while (*text) {
    if (*text == '$') {
      unsigned char byte;
      text = cmdline_decode_hex_escape(text + 1, &byte);
      out[n++] = static_cast<char>(byte);
    } else {
      out[n++] = *text++;
    }
  }
  out[n] = '\0';
  return out;
}

void cmdline_attach_images(void) {
  if (sid_player_mode) return;
  char *name = requests.autostart_name;
  if (name) {
    const char *colon = std::strchr(name, ':');
    bool started = false;
    if (colon) {
      std::string image(name, static_cast<size_t>(colon - name));
      // The text before the first colon counts as an image only if such a host file exists, so
      // "game.d64:intro" starts "intro" from the image, while a name that merely contains a colon
      // is passed on whole.
      if (cmdline_media_file_exists(image.c_str())) {
        char *file = mem_strdup(colon + 1);
        // Conversion comes before decoding, so bytes written as "$" escapes reach the autostart
        // call exactly as given.
        cmdline_media_petscii_convert(file);
        char *decoded = cmdline_decode_escapes(file);
        cmdline_media_autostart(image.c_str(), decoded, 0, requests.autostart_mode);
        mem_free(decoded);
        mem_free(file);
        started = true;
      }
    }
    if (!started) cmdline_media_autostart(name, nullptr, 0, requests.autostart_mode);
  }
  for (int unit = 8; unit <= 11; unit++) {
    const char *disk = requests.disk_name[unit - 8];
    // A failed attach is logged and the loop goes on, so one bad image does not stop the other
    // drives or the tape.
    if (disk && cmdline_media_attach_disk(unit, disk) < 0)
      log_error(LOG_CHANNEL_DEFAULT, "Cannot attach disk image `%s' to unit %d.", disk, unit);
  }
  if (requests.tape_name && cmdline_media_attach_tape(requests.tape_name) < 0)
    log_error(LOG_CHANNEL_DEFAULT, "Cannot attach tape image `%s'.", requests.tape_name);
  // Freed last because name still points to it above. Disk and tape names stay available to their
  // getters until the requests are cleared.
  replace_string(&requests.autostart_name, nullptr);
}
