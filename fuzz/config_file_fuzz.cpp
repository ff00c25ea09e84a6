// Feeds arbitrary bytes to the configuration file reader and, split into words, to the
// option parser; received settings payloads go to the change-data reader. Nothing may
// crash, and settings keep values their setters accepted.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/cmdline.hpp"
#include "core/config_file.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "fuzz_work_dir.hpp"

namespace {

// Backing variables of the settings below. They live as long as the process, so values set by one
// input are still there when the next one runs.
int digit = 0;
int plain = 0;
int shared = 0;
char *text = nullptr;

// Refuses values outside 0 to 9 before storing, so digit keeps its old value. The +digit option
// carries 12 and always ends up here with -1.
int set_digit(int value, void *) {
  if (value < 0 || value > 9) return -1;
  digit = value;
  return 0;
}
// Serves two rows: the last field of each row passes the address of the variable to write.
int set_plain(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}
// text owns its copy; the old one is freed first, and a null value leaves text null.
int set_text(const char *value, void *) {
  mem_free(text);
  text = value ? mem_strdup(value) : nullptr;
  return 0;
}

const resource_int_row_t int_rows[] = {
    {"Digit", 3, RESOURCE_EVENT_NONE, 0, &digit, set_digit, nullptr},
    {"Plain", 0, RESOURCE_EVENT_STRICT, 0, &plain, set_plain, &plain},
    {"Shared", 0, RESOURCE_EVENT_SHARED, 0, &shared, set_plain, &shared},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};
const resource_string_row_t string_rows[] = {
    {"Text", "", RESOURCE_EVENT_SHARED, nullptr, &text, set_text, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};
// No help options here: they end the process.
const cmdline_option_row_t options[] = {
    {"-digit", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Digit", 0, "<d>", "d"},
    {"+digit", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "Digit", 12, nullptr, "d"},
    {"-plain", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Plain", 0, "<p>", "p"},
    {"-text", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Text", 0, "<t>", "t"},
    {"-8", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, cmdline_attach, reinterpret_cast<void *>(8), nullptr, 0, "<n>",
     "n"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

bool ready = false;

// Runs once per process. The registry has to exist before the tables join it, and both tables
// before the factory values are assigned.
void setup() {
  resource_registry_create("C64");
  resource_add_int_table(int_rows);
  resource_add_string_table(string_rows);
  resource_assign_factory_all();
  cmdline_options_create();
  cmdline_options_add(options);
  ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!ready) setup();
  static const std::string path = okra_fuzz::work_dir("config") + "/input";
  const std::string input(reinterpret_cast<const char *>(data), size);

  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  config_file_read(path.c_str());
  // The same bytes again under a section header with the registry's name, so that lines before any
  // header of their own are also tried inside that section.
  std::string with_header = "[C64]\n" + input;
  f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(with_header.data(), 1, with_header.size(), f);
  std::fclose(f);
  config_file_read(path.c_str());
  // Only set_digit writes digit, so a value out of range means its refusal was bypassed.
  if (digit < 0 || digit > 9) __builtin_trap();

  // Words split at NUL bytes.
  std::vector<std::string> words{"okra"};
  // "-digit", NUL, "7" gives okra, -digit, 7; two NULs in a row give an empty argument.
  std::string word;
  for (char c : input) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no NUL to close it. Empty input thus still yields one empty argument, and
  // argc is 2.
  words.push_back(word);
  std::vector<char *> argv;
  // The pointers lead into the strings of words, which must not grow or change from here on.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Counted from words, so the closing null pointer is left out.
  int argc = static_cast<int>(words.size());
  cmdline_process_args(&argc, argv.data());
  if (digit < 0 || digit > 9) __builtin_trap();

  resource_apply_change_data(data, size);
  cmdline_attach_requests_clear();
  std::remove(path.c_str());
  return 0;
}
