// Running Debian's cbmconvert, the independent reader and writer of CBM disk images that
// the disk tests cross-check against.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace okra_test {

// Runs a program of the cbmconvert package (cbmconvert, disk2zip, zip2disk) with the
// arguments in `cwd`; its exit status, or -1.
inline int run_cbm_tool(const std::string &cwd, const char *program, const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program, argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs cbmconvert with the arguments in `cwd`; its exit status, or -1.
inline int run_cbmconvert(const std::string &cwd, const std::vector<std::string> &args) {
  return run_cbm_tool(cwd, "cbmconvert", args);
}

inline bool have_cbmconvert() {
  return file_exists("/usr/bin/cbmconvert") || file_exists("/usr/local/bin/cbmconvert");
}

}  // namespace okra_test
