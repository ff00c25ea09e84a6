// The scratch directory of one fuzzing process: made on first use under $TMPDIR, removed
// with everything in it when the process exits, so runs leave nothing behind in /tmp.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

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

}  // namespace okra_fuzz
