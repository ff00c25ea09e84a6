#include "host/disk_tools.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "host/platform.hpp"

namespace {

// Whether `program` is an executable file in one of PATH's directories.
bool on_path(const char *program) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + program;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// zip2disk takes no "--": a relative name starting with '-' is given as "./-...", so no
// name can be read as an option.
std::string as_operand(const std::string &name) { return !name.empty() && name[0] == '-' ? "./" + name : name; }

int run(std::vector<std::string> words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return platform_spawn_tool(argv[0], argv.data(), nullptr, nullptr);
}

void remove_file(const std::string &name) {
  if (unlink(name.c_str()) != 0 && errno != ENOENT)
    log_error(LOG_CHANNEL_DEFAULT, "Cannot unlink `%s': %s", name.c_str(), std::strerror(errno));
}

// Removes a private directory of the tool's and whatever it left there.
void remove_dir(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) remove_file(dir + "/" + e->d_name);
    closedir(d);
  }
  if (rmdir(dir.c_str()) != 0 && errno != ENOENT)
    log_error(LOG_CHANNEL_DEFAULT, "Cannot remove `%s': %s", dir.c_str(), std::strerror(errno));
}

}  // namespace

disk_tool_result_t disk_tool_unpack_zipcode(const char *name, char **image) {
  if (!on_path(DISK_TOOL_ZIPCODE)) return DISK_TOOL_MISSING;
  // zip2disk is given the set's name without the part prefix: "dir/x" for "dir/1!x".
  const std::string full = name;
  const size_t slash = full.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (full.size() < base + 3 || full[base + 1] != '!') return DISK_TOOL_FAILED;
  const std::string set = full.substr(0, base) + full.substr(base + 2);

  char *out = platform_temp_file_name();
  if (out == nullptr) return DISK_TOOL_FAILED;
  if (run({DISK_TOOL_ZIPCODE, as_operand(set), out}) != 0) {
    remove_file(out);
    mem_free(out);
    return DISK_TOOL_FAILED;
  }
  *image = out;
  return DISK_TOOL_OK;
}

disk_tool_result_t disk_tool_unpack_lynx(const char *name, char **image) {
  if (!on_path(DISK_TOOL_LYNX)) return DISK_TOOL_MISSING;
  // cbmconvert makes its image itself and refuses to write into an existing empty file,
  // so it writes into a private directory beside the temporary file, whose place the
  // image then takes.
  char *out = platform_temp_file_name();
  if (out == nullptr) return DISK_TOOL_FAILED;
  std::string dir = out;
  const size_t slash = dir.rfind('/');
  dir = (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/okraXXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    remove_file(out);
    mem_free(out);
    return DISK_TOOL_FAILED;
  }
  const std::string made = dir + "/image.d64";
  // -i0: everything on one image; a Lynx archive that does not fit fails.
  const int rc = run({DISK_TOOL_LYNX, "-i0", "-l", "-D4", made, "--", name});
  bool ok = rc == 0 && access(made.c_str(), F_OK) == 0;
  if (ok && rename(made.c_str(), out) != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot rename `%s': %s", made.c_str(), std::strerror(errno));
    ok = false;
  }
  remove_dir(dir);
  if (!ok) {
    remove_file(out);
    mem_free(out);
    return DISK_TOOL_FAILED;
  }
  *image = out;
  return DISK_TOOL_OK;
}
