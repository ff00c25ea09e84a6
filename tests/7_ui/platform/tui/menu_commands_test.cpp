// The command menus with scripted keys: datasette buttons, snapshots (name prompt, the
// Replace question), net play settings with their limits, ROM files and the ROM set.
#include "platform/tui/menus.hpp"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/resources.hpp"
#include "platform/tui/tui_keys.hpp"
#include "storage/storage_component.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;

// The menus never touch these directly: the rows below hand their addresses to the store
// callbacks, and the tests read them to see what a menu entry really assigned.
int port = 0;
char *host = nullptr;
char *kernal_name = nullptr;

// A Kernal name that names no file is refused, as the ROM loader refuses it.
int set_kernal(const char *value, void *param) {
  // Returning -1 before store_string runs is what keeps the old name in place. The match is a
  // substring anywhere in the path, so "/tmp/x/missing" is refused; a null or empty value passes
  // on to store_string.
  if (value && *value && std::string(value).find("missing") != std::string::npos) return -1;
  return okra_test::store_string(value, param);
}

// Each variable's address appears twice in its row: once as the place the setting is read from and
// once as the callback's param. The row with a null name ends the table.
const resource_int_row_t int_rows[] = {
    {"NetworkServerPort", 6502, RESOURCE_EVENT_NONE, 0, &port, okra_test::store_int, &port},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};
// The host name takes any text, while KernalName goes through set_kernal so that a test can
// provoke a refusal by the choice of file name.
const resource_string_row_t string_rows[] = {
    {"NetworkServerName", "127.0.0.1", RESOURCE_EVENT_NONE, nullptr, &host, okra_test::store_string, &host},
    {"KernalName", "kernal", RESOURCE_EVENT_NONE, nullptr, &kernal_name, set_kernal, &kernal_name},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// Searches every recorded screen, not just the last, so a message that was shown and then
// overdrawn still counts. The text has to lie within a single screen.
bool seen(const std::string &text) {
  for (const std::string &s : tui_script().screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

// Compares whole labels in this one menu and returns null when none matches. It does not descend,
// so an entry further down is reached by chaining calls through submenu.
const tui_menu_item_t *find_item(const tui_menu_t *menu, const std::string &label) {
  for (const tui_menu_item_t *it = menu->first; it; it = it->next)
    if (it->label && label == it->label) return it;
  return nullptr;
}

// Gives each test registered settings, a scratch directory as the current one and a freshly built
// main menu. Tests swap in their own hooks after SetUp, and TearDown puts the global ones back.
class CommandMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are added between begin and finish, and the menu is built last, when the settings
    // its entries use exist. A failed ASSERT here makes GoogleTest skip the test body.
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(resource_add_int_table(int_rows), 0);
    ASSERT_EQ(resource_add_string_table(string_rows), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    // Symbolic links are resolved first because tests compare dir with the full paths the file
    // selector hands back.
    char real[PATH_MAX];
    ASSERT_NE(realpath(okra_test::scratch_dir().c_str(), real), nullptr);
    dir = real;
    // Relative names such as "s1.osn" now land in the scratch directory, which is also where the
    // selector finds the tests' files.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    menu = menus_build_main();
  }
  // All three are globals that outlive the fixture; a scripted key source or a test's hook left in
  // place would carry over into the next test.
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    storage_component = saved_storage;
    menus_machine_link = menus_machine_link_absent;
  }
  // Copied while the fixture is constructed, thus before a test body can replace a hook.
  const storage_component_t saved_storage = storage_component;
  // Queues keys, then the typed text, then after, and plays them through the main menu. The loop's
  // result is dropped, so tests that check for a resume call tui_menu_loop themselves.
  void run(std::initializer_list<int> keys, const std::string &typed = "", std::initializer_list<int> after = {}) {
    tui_script_start(keys);
    tui_script_type(typed);
    for (int k : after) tui_script().keys.push_back(k);
    tui_menu_loop(menu, 0);
  }
  tui_menu_t *menu = nullptr;
  std::string dir;
};

// The hook is a lambda without captures, so it can only record into a variable outside the test.
std::vector<int> datasette_commands;

TEST_F(CommandMenus, DatasetteButtonsPressTheDeckAndResume) {
  storage_component.datasette_command = [](int command) { datasette_commands.push_back(command); };
  // The order matters: the position of each letter is the command number expected from it, from
  // 't' giving 0 to 'o' giving 6.
  const int letters[] = {'t', 's', 'f', 'r', 'c', 'e', 'o'};
  for (int letter : letters) {
    // The first key opens the submenu and the second presses the button. No Esc follows, so a
    // result of 1 with no overruns shows that the button itself closed the menu.
    tui_script_start({'e', letter});
    EXPECT_EQ(tui_menu_loop(menu, 0), 1);
    EXPECT_EQ(tui_script().overruns, 0);
  }
  EXPECT_EQ(datasette_commands, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

struct snapshot_call_t {
  std::string path;
  int roms, disks;
};
std::vector<snapshot_call_t> snapshot_writes;
std::vector<std::string> snapshot_reads;

TEST_F(CommandMenus, WriteSnapshotNamesAsksBeforeReplacingAndSavesTheFlags) {
  // Writing a real file matters for the later steps: the Replace question appears only once
  // "s1.osn" exists.
  menus_machine_link.snapshot_write = [](const char *path, int roms, int disks) {
    snapshot_writes.push_back({path, roms, disks});
    return okra_test::write_file(path, "snapshot") ? 0 : -1;
  };
  // "Save _Disks:" comes first with the letter D, so "Do it!" is reached as the last entry.
  // Without a name nothing is written.
  run({'f', 'w', TUI_KEY_END, TUI_KEY_ENTER});
  EXPECT_TRUE(seen("Specify a file name first."));
  EXPECT_TRUE(snapshot_writes.empty());
  // A name without extension gets ".osn"; the flags start off and flip.
  run({'f', 'w', 'f'}, "s1", {TUI_KEY_ENTER, 'r', TUI_KEY_END, TUI_KEY_ENTER});
  ASSERT_EQ(snapshot_writes.size(), 1u);
  EXPECT_EQ(snapshot_writes[0].path, "s1.osn");
  EXPECT_EQ(snapshot_writes[0].roms, 1);
  EXPECT_EQ(snapshot_writes[0].disks, 0);
  EXPECT_TRUE(seen("Snapshot saved successfully."));
  // The entry keeps its name after the menu closes, which is why the next runs can go straight to
  // the last entry without typing it again.
  const tui_menu_t *write = find_item(find_item(menu, "Freeze Commands...")->submenu, "Write Snapshot")->submenu;
  EXPECT_STREQ(find_item(write, "File name:")->value, "s1.osn");
  // The file exists now: N keeps it, Y replaces it.
  run({'f', 'w', TUI_KEY_END, TUI_KEY_ENTER, 'n'});
  EXPECT_TRUE(seen("The specified file already exists.  Replace?  (Y/N)"));
  // Still one call: answering N stops before the hook is reached. The Y below raises the count to
  // 2.
  EXPECT_EQ(snapshot_writes.size(), 1u);
  run({'f', 'w', TUI_KEY_END, TUI_KEY_ENTER, 'y'});
  EXPECT_EQ(snapshot_writes.size(), 2u);
  // Esc at the prompt keeps the name.
  run({'f', 'w', 'f'}, "other", {TUI_KEY_ESC});
  EXPECT_STREQ(find_item(write, "File name:")->value, "s1.osn");
}

TEST_F(CommandMenus, LoadSnapshotThroughTheSelectorResumes) {
  ASSERT_TRUE(okra_test::write_file(dir + "/game.osn", "x"));
  ASSERT_TRUE(okra_test::write_file(dir + "/notes.txt", "x"));
  menus_machine_link.snapshot_read = [](const char *path) {
    snapshot_reads.push_back(path);
    return 0;
  };
  // The typed "ga" matches game.osn but not notes.txt, so Return takes the snapshot.
  tui_script_start({'f', 'l'});
  tui_script_type("ga");
  tui_script().keys.push_back(TUI_KEY_ENTER);
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  ASSERT_EQ(snapshot_reads.size(), 1u);
  EXPECT_EQ(snapshot_reads[0], dir + "/game.osn");
  // Without the application's link the load is reported as failed.
  menus_machine_link = menus_machine_link_absent;
  tui_script_start({'f', 'l'});
  tui_script_type("ga");
  tui_script().keys.push_back(TUI_KEY_ENTER);
  // A failed load returns 0, so the emulation is not resumed, unlike the 1 after the successful
  // load.
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_TRUE(seen("Cannot load snapshot."));
}

TEST_F(CommandMenus, NetplayPortIsClampedAndHostnameSet) {
  struct row_t {
    const char *typed;
    // One value above the range, one below it and one inside: 70000 drops to 65535, 0 rises to 1,
    // and 6464 stays.
    int port;
  } rows[] = {{"70000", 65535}, {"0", 1}, {"6464", 6464}};
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.typed);
    // Home selects the first entry wherever the cursor starts. The typed digits replace the old
    // port: appended to the 65535 of the first row, the 0 would be clamped to 65535 again, not to
    // 1.
    run({'n', TUI_KEY_HOME, TUI_KEY_ENTER}, row.typed, {TUI_KEY_ENTER});
    EXPECT_EQ(port, row.port);
    EXPECT_TRUE(seen("TPC Port set to : " + std::to_string(row.port)));
  }
  const tui_menu_t *netplay = find_item(menu, "Netplay Commands...")->submenu;
  EXPECT_STREQ(find_item(netplay, "TCP Port")->value, "6464");
  // The host name prompt starts with the current name.
  run({'n', TUI_KEY_HOME, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER, TUI_KEY_END, TUI_KEY_BACKSPACE}, "2", {TUI_KEY_ENTER});
  EXPECT_STREQ(host, "127.0.0.2");
  EXPECT_TRUE(seen("Hostname set to : 127.0.0.2"));
  // Without the application the server cannot start.
  run({'n', TUI_KEY_HOME, TUI_KEY_DOWN, TUI_KEY_ENTER});
  EXPECT_TRUE(seen("Error starting the netplay server."));
}

TEST_F(CommandMenus, RomFileEntriesAssignTheChosenPath) {
  ASSERT_TRUE(okra_test::write_file(dir + "/mykernal", std::string(8192, '\0')));
  // set_kernal refuses this file for its name alone; its content plays no part.
  ASSERT_TRUE(okra_test::write_file(dir + "/missing", "x"));
  run({'w', 'k'}, "myk", {TUI_KEY_ENTER});
  EXPECT_EQ(std::string(kernal_name), dir + "/mykernal");
  // A refused file is reported and the setting stays.
  run({'w', 'k'}, "mis", {TUI_KEY_ENTER});
  EXPECT_TRUE(seen("Could not load ROM file '" + dir + "/missing'"));
  EXPECT_EQ(std::string(kernal_name), dir + "/mykernal");
}

TEST_F(CommandMenus, SaveRomSetCancelledWritesNothing) {
  // Esc comes after the name has been typed, so a complete name alone must not create the file.
  run({'w', 's'}, "set.oqr", {TUI_KEY_ESC});
  EXPECT_FALSE(okra_test::file_exists(dir + "/set.oqr"));
  // An existing file is kept when the question is answered N.
  ASSERT_TRUE(okra_test::write_file(dir + "/keep.oqr", "mine"));
  run({'w', 's'}, "keep.oqr", {TUI_KEY_ENTER, 'n'});
  EXPECT_TRUE(seen("The specified file already exists.  Replace?  (Y/N)"));
  // The unchanged content, not just the file's presence, shows that nothing was written over it.
  EXPECT_EQ(okra_test::read_file(dir + "/keep.oqr"), "mine");
}

}  // namespace
