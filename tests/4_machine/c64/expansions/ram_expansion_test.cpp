// The settings and options made from a RAM expansion's descriptor: their names, their
// order and what the options set, for an expansion with every part and one with the least.
#include "c64/expansions/ram_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lib.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "support/settings_support.hpp"

namespace {

// These variables are the storage behind both descriptors below: the descriptors hold their
// addresses, and the store functions write to them, ignoring their second argument. Since both
// descriptors share enabled and file_name, a change made through one is seen through the other.
int enabled = 0, read_only = 0, size_kb = 0;
char *file_name = nullptr;

int store_enabled(int v, void *) { return okra_test::store_int(v, &enabled); }
int store_read_only(int v, void *) { return okra_test::store_int(v, &read_only); }
int store_size(int v, void *) { return okra_test::store_int(v, &size_kb); }
int store_file(const char *v, void *) { return okra_test::store_string(v, &file_name); }

// Names are built by joining: the amount's suffix "size" gives the setting TESTXsize and the
// option -txsize. The extra part yields a setting, TESTX_RO, but no option.
const ram_expansion_t full = {
    .setting = "TESTX",
    .option = "tx",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &enabled,
    .set_enabled = store_enabled,
    .file_name = &file_name,
    .set_file_name = store_file,
    .extra = {.suffix = "_RO", .factory = 0, .value = &read_only, .set = store_read_only},
    .amount = {.suffix = "size",
               .factory = 64,
               .value = &size_kb,
               .set = store_size,
               .option_arg = "<size in KB>",
               .option_help = "Size of the test unit"},
    .enable_help = "Enable the test unit",
    .disable_help = "Disable the test unit",
    .image_help = "Specify name of test image",
};

// The members left out, extra and amount among them, are zero-initialized, so their suffixes are
// null. Only the file name and the on/off setting remain, with three options.
const ram_expansion_t least = {
    .setting = "TESTY",
    .option = "ty",
    .enabled = &enabled,
    .set_enabled = store_enabled,
    .file_name = &file_name,
    .set_file_name = store_file,
    .enable_help = "Enable",
    .disable_help = "Disable",
    .image_help = "Image",
};

// The caller takes the count before registering, so the names from that index on are the new ones,
// in registration order.
std::vector<std::string> settings_from(int first) {
  std::vector<std::string> names;
  for (int i = first; i < resource_count(); i++) names.push_back(resource_record_at(i)->name);
  return names;
}

// Joins each new row into one line for comparison; a null param_name, as on a switch without an
// argument, shows as "-".
std::vector<std::string> options_from(int first) {
  std::vector<std::string> lines;
  const cmdline_option_row_t *rows = cmdline_options_rows();
  for (int i = first; i < cmdline_options_count(); i++)
    lines.push_back(std::string(rows[i].name) + " " + rows[i].resource_name + " " +
                    (rows[i].param_name ? rows[i].param_name : "-") + " " + rows[i].description);
  return lines;
}

// The words are taken by value because argv needs writable characters that live through the call.
// The program name goes in before the pointers are taken, as an insertion can move the strings.
// {"+tx"} gives argc 2 and three pointers, the last null and not counted.
int parse(std::vector<std::string> words) {
  words.insert(words.begin(), "okra");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  return cmdline_process_args(&argc, argv.data());
}

TEST(RamExpansion, SettingsAndOptionsFollowTheDescriptor) {
  ASSERT_EQ(okra_test::settings_begin(), 0);
  const int settings0 = resource_count(), options0 = cmdline_options_count();
  ASSERT_EQ(ram_expansion_resources_register(&full), 0);
  ASSERT_EQ(ram_expansion_options_register(&full), 0);
  EXPECT_EQ(settings_from(settings0), (std::vector<std::string>{"TESTXfilename", "TESTX", "TESTX_RO", "TESTXsize"}));
  EXPECT_EQ(options_from(options0), (std::vector<std::string>{
                                        "-tx TESTX - Enable the test unit",
                                        "+tx TESTX - Disable the test unit",
                                        "-tximage TESTXfilename <name> Specify name of test image",
                                        "-txsize TESTXsize <size in KB> Size of the test unit",
                                    }));
  // Counted again so that the second comparison starts after the entries of the full descriptor.
  const int settings1 = resource_count(), options1 = cmdline_options_count();
  ASSERT_EQ(ram_expansion_resources_register(&least), 0);
  ASSERT_EQ(ram_expansion_options_register(&least), 0);
  EXPECT_EQ(settings_from(settings1), (std::vector<std::string>{"TESTYfilename", "TESTY"}));
  EXPECT_EQ(options_from(options1).size(), 3u);
  ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
  // The variable started at 0, so 64 can only be the descriptor's factory value.
  EXPECT_EQ(size_kb, 64);

  ASSERT_EQ(parse({"-tx", "-txsize", "256", "-tximage", "unit.img"}), 0);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(size_kb, 256);
  EXPECT_STREQ(file_name, "unit.img");
  // The switch was 1 just before, so the 0 comes from this option.
  ASSERT_EQ(parse({"+tx"}), 0);
  EXPECT_EQ(enabled, 0);
  // The expansion without a size has no size option.
  EXPECT_LT(parse({"-tysize", "128"}), 0);
}

}  // namespace
