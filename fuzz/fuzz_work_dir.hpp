// The scratch directory of one fuzzing process: made on first use under $TMPDIR, removed
// with everything in it when the process exits, so runs leave nothing behind in /tmp.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace okra_fuzz {

// `tag` names the fuzzer in the directory's name. The path is kept on the heap: the exit
// handler runs after static objects have been destroyed.
inline const std::string &work_dir(const char *tag) {
  static const std::string *dir = nullptr;
  if (!dir) {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/okra-" + tag + "-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = new std::string(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
  }
  return *dir;
}

// The directory "tmp" in the work directory, made the one for every temporary file of the
// program (TMPDIR, with "temp" and "tmp" unset), so that a fuzzer can see what is left.
inline const std::string &private_temp_dir(const char *tag) {
  static const std::string dir = [tag] {
    std::string d = work_dir(tag) + "/tmp";
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    unsetenv("temp");
    unsetenv("tmp");
    setenv("TMPDIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

inline bool dir_is_empty(const std::string &path) {
  DIR *d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

// The size of a file, or -1 when there is none.
inline long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace okra_fuzz
