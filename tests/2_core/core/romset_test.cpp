/*
 * Checks how ROM sets, meaning groups of ROM-name settings, are saved to and loaded from single
 * files, and how named sets are kept in an archive. The fixture builds a settings registry backed
 * by plain variables, so a test changes a setting by name, calls a romset function and then looks
 * at the variable, at a file in the scratch directory or at the captured log. Single files hold
 * bare setting lines, while archive files hold a name followed by a block in braces. The archive
 * lives in memory between calls, so the order of store, read, remove and empty calls within a test
 * matters.
 */
#include "core/romset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

// Log lines reach the console logger while no log stream is open.
namespace {
// A reference to the shared list of captured lines, not a copy. Tests clear it just before the
// call whose messages they check, so that an older line cannot satisfy the search.
std::vector<std::string> &logged = okra_test::console_lines();
}  // namespace

namespace {

// Storage behind the settings registered below. Loading or applying a set is judged by these
// variables, which shows that the value went through the setting's store function.
char *chargen = nullptr, *kernal = nullptr, *basic = nullptr;
int romset_chargen = 0, romset_kernal = 0, romset_basic = 0;
int drive_type = 0;

// The factory values double as expected text in the tests: "kernal" is what a file holds when no
// test has changed KernalName. The row with a null name ends the table.
const resource_string_row_t rom_rows[] = {
    {"ChargenName", "chargen", RESOURCE_EVENT_NONE, nullptr, &chargen, okra_test::store_string, &chargen},
    {"KernalName", "kernal", RESOURCE_EVENT_NONE, nullptr, &kernal, okra_test::store_string, &kernal},
    {"BasicName", "basic", RESOURCE_EVENT_NONE, nullptr, &basic, okra_test::store_string, &basic},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// A Romset...Name flag of 1 puts the setting of that name into a saved ROM set file, and 0 leaves
// it out. Drive8Type is here as an integer setting, so that an archive item that is not a string
// can be applied too.
const resource_int_row_t flag_rows[] = {
    {"RomsetChargenName", 0, RESOURCE_EVENT_NONE, 0, &romset_chargen, okra_test::store_int, &romset_chargen},
    {"RomsetKernalName", 0, RESOURCE_EVENT_NONE, 0, &romset_kernal, okra_test::store_int, &romset_kernal},
    {"RomsetBasicName", 0, RESOURCE_EVENT_NONE, 0, &romset_basic, okra_test::store_int, &romset_basic},
    {"Drive8Type", 1541, RESOURCE_EVENT_NONE, 0, &drive_type, okra_test::store_int, &drive_type},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// Ends with a null pointer instead of carrying a count. Its order is also the order of the lines
// in the written sets.
const char *const rom_list[] = {"ChargenName", "KernalName", "BasicName", nullptr};

// Looks for a part of a line, so a caller may leave out the end of a message that it does not want
// to fix.
bool logged_contains(const std::string &text) {
  for (const std::string &l : logged)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Gives a test registered settings at their factory values, an archive set up by romset_setup and
// an empty log. A fatal failure in SetUp keeps the test body from running.
class RomsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(systemfile_setup("C64"), 0);
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(romset_resources_register(), 0);
    ASSERT_EQ(resource_add_string_table(rom_rows), 0);
    ASSERT_EQ(resource_add_int_table(flag_rows), 0);
    // Comes after all the tables are added, so that the factory values reach their rows as well.
    ASSERT_EQ(resource_assign_factory_all(), 0);
    romset_setup();
    dir = okra_test::scratch_dir();
    logged.clear();
  }
  void TearDown() override { romset_release(); }
  std::string path(const char *name) const { return dir + "/" + name; }
  std::string dir;
};

// Takes ownership of the string: the text is copied before the buffer is released. A null pointer
// becomes "(null)", so a comparison fails with readable output instead of building a string from
// null.
std::string text_and_free(char *s) {
  std::string t = s ? s : "(null)";
  mem_free(s);
  return t;
}

}  // namespace

TEST_F(RomsetTest, FactorySettings) {
  const char *s = nullptr;
  int i = 0;
  EXPECT_EQ(resource_read_string("RomsetArchiveName", &s), 0);
  EXPECT_STREQ(s, "default");
  EXPECT_EQ(resource_read_string("RomsetArchiveActive", &s), 0);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(resource_read_string("RomsetFileName", &s), 0);
  EXPECT_STREQ(s, "default");
  EXPECT_EQ(resource_read_int("RomsetSourceFile", &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(resources_set_int("RomsetSourceFile", 0), 0);
  // The 0 stored just before differs from the factory value 1. Reading 0 at the end therefore
  // shows that the refused 2 and -1 neither changed the setting nor reset it.
  EXPECT_EQ(resources_set_int("RomsetSourceFile", 2), -1);
  EXPECT_EQ(resources_set_int("RomsetSourceFile", -1), -1);
  EXPECT_EQ(resource_read_int("RomsetSourceFile", &i), 0);
  EXPECT_EQ(i, 0);
}

TEST_F(RomsetTest, SavedFileHoldsOnlyMemberSettingsAndLoadsBack) {
  // Only this flag is raised, so ChargenName and BasicName stay out of the file although rom_list
  // names them.
  ASSERT_EQ(resources_set_int("RomsetKernalName", 1), 0);
  ASSERT_EQ(romset_write_file(path("x").c_str(), rom_list), 0);
  // The path was given as "x", so the writer added the extension. The file ends its lines with a
  // bare newline, while the list text of the same set uses carriage return and newline.
  EXPECT_EQ(okra_test::read_file(path("x.oqr")), "KernalName=\"kernal\"\n");
  EXPECT_TRUE(logged_contains("Romset: Saving ROM set to file '" + path("x.oqr") + "'"));
  EXPECT_EQ(text_and_free(romset_list_text(rom_list)), "KernalName=\"kernal\"\r\n");
  // An existing extension is not added twice.
  ASSERT_EQ(romset_write_file(path("y.oqr").c_str(), rom_list), 0);
  EXPECT_TRUE(okra_test::file_exists(path("y.oqr")));
  EXPECT_FALSE(okra_test::file_exists(path("y.oqr.oqr")));

  // Moves the setting away from the saved value, otherwise the read could do nothing and the check
  // would still pass.
  ASSERT_EQ(resources_set_string("KernalName", "other"), 0);
  EXPECT_EQ(romset_read_file(path("x.oqr").c_str()), 0);
  EXPECT_STREQ(kernal, "kernal");
}

TEST_F(RomsetTest, ReadingFilesWithBadLines) {
  struct row {
    const char *name;
    std::string text;
    int result;
    const char *kernal_after;
    const char *message;
  };
  const row rows[] = {
      {"all valid", "KernalName=\"k1\"\nBasicName=\"b1\"\n", 0, "k1", nullptr},
      {"unknown setting", "Nonsense=1\nKernalName=\"k2\"\n", 0, "k2",
       "Romset: Warning - %s: Unknown resource specification at line 0."},
      {"malformed line", "BasicName=\"b3\"\nno equals sign\nKernalName=\"k3\"\n", 1, "k3",
       "Romset: Error - %s: Invalid resource specification at line 1."},
      {"empty file", "", 0, "kernal", nullptr},
      {"section header ends it", "[C64]\nKernalName=\"k4\"\n", 0, "kernal", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Puts the start value back for each row, so that "kernal" afterwards means that the file set
    // nothing.
    ASSERT_EQ(resources_set_string("KernalName", "kernal"), 0);
    std::string p = path("r.oqr");
    okra_test::write_file(p, r.text);
    logged.clear();
    EXPECT_EQ(romset_read_file(p.c_str()), r.result);
    EXPECT_STREQ(kernal, r.kernal_after);
    if (r.message) {
      // The %s in the expected message stands for the path, which is known only at run time. The
      // formatted text is allocated and has to be released here.
      char *msg = mem_sprintf(r.message, p.c_str());
      EXPECT_TRUE(logged_contains(msg)) << msg;
      mem_free(msg);
    }
  }
  logged.clear();
  // A missing name and a file that cannot be opened both give -1, which keeps them apart from the
  // 1 for a malformed line.
  EXPECT_EQ(romset_read_file(nullptr), -1);
  EXPECT_TRUE(logged_contains("Romset: Error - ROM set filename is NULL!"));
  EXPECT_EQ(romset_read_file(path("absent.oqr").c_str()), -1);
  EXPECT_TRUE(logged_contains("Could not open file '" + path("absent.oqr") + "' for reading ("));
}

// The file names "a" twice with "ab" in between. The later block replaces the contents of "a" but
// keeps its place at index 0, and "ab" stays a set of its own because whole names are compared.
// Comments, empty lines, an indented brace and carriage returns are accepted.
TEST_F(RomsetTest, ArchiveReadKeepsOneSetPerNameAndApplies) {
  std::string p = path("a.oqk");
  okra_test::write_file(p,
                        "# comment\n"
                        "\n"
                        "a\n"
                        "{\n"
                        "\tKernalName=\"first\"\n"
                        "}\n"
                        "ab\r\n"
                        "  {\r\n"
                        "\tKernalName=\"ab\"\r\n"
                        "\tDrive8Type=1571\r\n"
                        "}\r\n"
                        "a\n"
                        "{\n"
                        "\tKernalName=\"later\"\n"
                        "\tBasicName=\"b\"\n"
                        "\tNoEquals\n"
                        "\tUnknownSetting=\"x\"\n"
                        "}\n");
  // With 1 as the second argument the read also applies a set, which is why kernal and basic have
  // changed below without a separate call.
  ASSERT_EQ(romset_archive_read(p.c_str(), 1), 0);
  ASSERT_EQ(romset_archive_size(), 2);
  EXPECT_STREQ(romset_archive_name_at(0), "a");
  EXPECT_STREQ(romset_archive_name_at(1), "ab");
  EXPECT_EQ(romset_archive_name_at(2), nullptr);
  EXPECT_EQ(romset_archive_name_at(-1), nullptr);
  // The first set named in the file was applied, with the items of its later block.
  EXPECT_STREQ(kernal, "later");
  EXPECT_STREQ(basic, "b");
  // The archive keeps items as text without checking them: NoEquals and UnknownSetting come back
  // unchanged, and neither made the read fail.
  EXPECT_EQ(text_and_free(romset_archive_text()),
            "a\r\n{\r\n\tKernalName=\"later\"\r\n\tBasicName=\"b\"\r\n\tNoEquals\r\n\tUnknownSetting=\"x\"\r\n}\r\n"
            "ab\r\n{\r\n\tKernalName=\"ab\"\r\n\tDrive8Type=1571\r\n}\r\n");
  // Applying through the setting: quotes removed, integers converted.
  ASSERT_EQ(resources_set_string("RomsetArchiveActive", "ab"), 0);
  EXPECT_STREQ(kernal, "ab");
  EXPECT_EQ(drive_type, 1571);
  EXPECT_EQ(romset_archive_apply("missing"), -1);
}

// A set holds the values from the moment it was stored, here "k". Naming the active set again does
// nothing, so "changed" survives. An unknown name is accepted and becomes the active one, after
// which "s" counts as a change and is applied again.
TEST_F(RomsetTest, SameActiveNameIsNotAppliedAgain) {
  ASSERT_EQ(resources_set_string("KernalName", "k"), 0);
  ASSERT_EQ(romset_archive_store("s", rom_list), 0);
  ASSERT_EQ(resources_set_string("RomsetArchiveActive", "s"), 0);
  ASSERT_EQ(resources_set_string("KernalName", "changed"), 0);
  ASSERT_EQ(resources_set_string("RomsetArchiveActive", "s"), 0);
  EXPECT_STREQ(kernal, "changed");
  ASSERT_EQ(resources_set_string("RomsetArchiveActive", "none"), 0);  // unknown: nothing
  EXPECT_STREQ(kernal, "changed");
  ASSERT_EQ(resources_set_string("RomsetArchiveActive", "s"), 0);
  EXPECT_STREQ(kernal, "k");
}

TEST_F(RomsetTest, ArchiveParseErrors) {
  struct row {
    const char *name;
    std::string text;
    int line;
  };
  const row rows[] = {
      {"missing brace", "good\n{\n\tKernalName=\"g\"\n}\nbad\nKernalName=\"x\"\n", 6},
      {"end inside braces", "good\n{\n\tKernalName=\"g\"\n}\ncut\n{\n\tKernalName=\"x\"\n", 7},
      {"name at the end", "good\n{\n}\nlonely\n", 4},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Sets survive from one read to the next. Without this, "good" from the row before would
    // satisfy the checks on size and name.
    romset_archive_empty();
    std::string p = path("e.oqk");
    okra_test::write_file(p, r.text);
    logged.clear();
    EXPECT_EQ(romset_archive_read(p.c_str(), 1), -1);
    EXPECT_TRUE(logged_contains("Romset: Warning - Parse error at line " + std::to_string(r.line)));
    // The complete sets before the error stay; the broken one is not half-made.
    ASSERT_EQ(romset_archive_size(), 1);
    EXPECT_STREQ(romset_archive_name_at(0), "good");
  }
  EXPECT_EQ(romset_archive_read(path("absent.oqk").c_str(), 0), -1);
  EXPECT_TRUE(logged_contains("Could not open file '" + path("absent.oqk") + "' for reading (No such file or directory)!"));
}

TEST_F(RomsetTest, StoreWriteRemove) {
  ASSERT_EQ(resources_set_string("ChargenName", "c"), 0);
  ASSERT_EQ(romset_archive_store("one", rom_list), 0);
  ASSERT_EQ(romset_archive_store("two", rom_list), 0);
  // Changed between the two ways of storing "one": its second version gets "b2", while "two" keeps
  // the "basic" it was stored with.
  ASSERT_EQ(resources_set_string("BasicName", "b2"), 0);
  ASSERT_EQ(romset_archive_store("one", rom_list), 0);  // replaced in place
  ASSERT_EQ(romset_archive_size(), 2);
  EXPECT_STREQ(romset_archive_name_at(0), "one");

  ASSERT_EQ(romset_archive_write(path("arch").c_str()), 0);
  std::string expect_one = "one\n{\n\tChargenName=\"c\"\n\tKernalName=\"kernal\"\n\tBasicName=\"b2\"\n}\n";
  std::string expect_two = "two\n{\n\tChargenName=\"c\"\n\tKernalName=\"kernal\"\n\tBasicName=\"basic\"\n}\n";
  EXPECT_EQ(okra_test::read_file(path("arch.oqk")), expect_one + expect_two);
  // Writes one set to exactly the path given, whereas the archive writer above turned "arch" into
  // "arch.oqk". A name that is not in the archive gives -1.
  ASSERT_EQ(romset_archive_entry_write("two", path("two.txt").c_str()), 0);
  EXPECT_EQ(okra_test::read_file(path("two.txt")), expect_two);
  EXPECT_EQ(romset_archive_entry_write("three", path("three.txt").c_str()), -1);

  EXPECT_EQ(romset_archive_remove("one"), 0);
  EXPECT_EQ(romset_archive_remove("one"), -1);
  ASSERT_EQ(romset_archive_size(), 1);
  // Removing a set closes the gap, so "two" moves from index 1 to 0. Indexes must not be kept
  // across a removal.
  EXPECT_STREQ(romset_archive_name_at(0), "two");

  // What was written reads back into the same sets.
  romset_archive_empty();
  EXPECT_EQ(romset_archive_size(), 0);
  ASSERT_EQ(romset_archive_read(path("arch.oqk").c_str(), 0), 0);
  ASSERT_EQ(romset_archive_size(), 2);
  EXPECT_EQ(text_and_free(romset_archive_text()),
            "one\r\n{\r\n\tChargenName=\"c\"\r\n\tKernalName=\"kernal\"\r\n\tBasicName=\"b2\"\r\n}\r\n"
            "two\r\n{\r\n\tChargenName=\"c\"\r\n\tKernalName=\"kernal\"\r\n\tBasicName=\"basic\"\r\n}\r\n");
  // Many sets: the table grows past its first four entries.
  for (int i = 0; i < 9; i++) ASSERT_EQ(romset_archive_store(std::to_string(i).c_str(), rom_list), 0);
  // Two sets read back and nine new ones make 11. The names "0" to "8" take the indexes 2 to 10.
  EXPECT_EQ(romset_archive_size(), 11);
  EXPECT_STREQ(romset_archive_name_at(10), "8");
}

// The directory no/dir does not exist under the scratch directory, so opening fails. The message
// names the path with the added extension, not the one passed in.
TEST_F(RomsetTest, WritingToAnUnwritablePathFails) {
  EXPECT_EQ(romset_write_file(path("no/dir/x").c_str(), rom_list), -1);
  EXPECT_EQ(romset_archive_write(path("no/dir/x").c_str()), -1);
  EXPECT_TRUE(logged_contains("Could not open file '" + path("no/dir/x.oqk") + "' for writing!"));
}
