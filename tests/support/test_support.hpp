// Helpers shared by the test programs: where the shared inputs live, scratch directories.
#pragma once

#include <string>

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

// The address of a label from a 64tass label file ("name = $1234"), or -1.
long asm_label(const std::string &lbl_file, const std::string &name);

}  // namespace okra_test

// Skips the current test when a shared ROM image or fixture is absent.
#define OKRA_REQUIRE_FILE(path)                                        \
  do {                                                                 \
    if (!okra_test::file_exists(path)) GTEST_SKIP() << "missing " << (path); \
  } while (0)
