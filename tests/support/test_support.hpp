// Helpers shared by the test programs: where the shared inputs live, scratch directories.
#pragma once

#include <string>
#include <vector>

namespace okra_test {

// Path of a file below the shared inputs directory (ROM images, fixtures).
std::string shared_path(const std::string &rel);

// Path of an assembled test program or label file from the build's asm directory.
std::string asm_path(const std::string &file);

// True when the file exists and can be read.
bool file_exists(const std::string &path);

// Reads a whole file; empty when absent.
std::string read_file(const std::string &path);

// Writes a whole file; false on failure.
bool write_file(const std::string &path, const std::string &data);

// A fresh empty directory for this test process, removed at exit.
std::string scratch_dir();
// A path inside it.
std::string scratch_path(const std::string &name);

// The directory holding the C64's own ROM images ("kernal", "basic", "chargen").
std::string c64_rom_dir();
// The ROM directories as a user names them: the computer's and the drives', so that the
// true drive of unit 8, on by factory setting, runs its DOS.
std::string user_rom_dir();

// The built program linked (or copied) into `dir`, so that the okrarc and okra.log it uses
// are the test's: its path, or "" when it could not be put there.
std::string program_in(const std::string &dir);
// Starts the program `words[0]` with the words as its command line, its standard output
// and error going to dir/stdout and dir/stderr: its process id, or -1.
int spawn_program(const std::vector<std::string> &words, const std::string &dir);

// What a shell command prints on standard output.
std::string sh(const std::string &cmd);
// True when the tool is on the PATH.
bool have(const char *tool);

// The address of a label from a 64tass label file ("name = $1234"), or -1.
long asm_label(const std::string &lbl_file, const std::string &name);

// A full disk for as long as it lives: files of this process cannot grow past `bytes`
// (the file size limit, its signal ignored), so writes beyond fail as on a full disk.
class full_disk_t {
 public:
  explicit full_disk_t(unsigned long bytes);
  ~full_disk_t();
  full_disk_t(const full_disk_t &) = delete;
  full_disk_t &operator=(const full_disk_t &) = delete;

 private:
  unsigned long old_soft_;
  void (*old_handler_)(int);
};

}  // namespace okra_test

// Every skip for a shared ROM image or fixture that is absent begins with this: the
// suite's wrapper (test.sh) counts the tests that skipped with it, apart from those that
// skip for other reasons (a missing tool, running as root).
#define OKRA_SHARED_INPUT_MISSING "missing ROM image or fixture: "

// Skips the current test when a shared ROM image or fixture is absent.
#define OKRA_REQUIRE_FILE(path)                                                                  \
  do {                                                                                           \
    if (!okra_test::file_exists(path)) GTEST_SKIP() << OKRA_SHARED_INPUT_MISSING << (path);     \
  } while (0)

// Skips the current test unless all three C64 ROM images are there.
#define OKRA_REQUIRE_C64_ROMS()                                 \
  do {                                                          \
    OKRA_REQUIRE_FILE(okra_test::c64_rom_dir() + "/kernal");   \
    OKRA_REQUIRE_FILE(okra_test::c64_rom_dir() + "/basic");    \
    OKRA_REQUIRE_FILE(okra_test::c64_rom_dir() + "/chargen");  \
  } while (0)

// Skips the current test unless the C64 ROM images and the 1541's DOS are there.
#define OKRA_REQUIRE_USER_ROMS()                                         \
  do {                                                                   \
    OKRA_REQUIRE_C64_ROMS();                                             \
    OKRA_REQUIRE_FILE(okra_test::shared_path("roms/DRIVES/dos1541"));    \
  } while (0)
