// System-file search path and ROM image loading.
#include "core/sysfile.hpp"

#include <unistd.h>

#include <cerrno>

#include <string>

#include "core/cmdline.hpp"
#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/pathsearch.hpp"
#include "core/resources.hpp"
#include "base/util.hpp"
#include "host/platform.hpp"

namespace {

char *default_path;   // the platform's path for this machine
char *directory;      // value of "Directory"
char *search_path;    // expanded, absolute elements joined with ";"

std::string current_dir() {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string join(const std::string &dir, const char *name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int set_directory(const char *value, void *param) { return systemfile_set_path(value, param); }

const resource_string_row_t string_resources[] = {
    {"Directory", "$$", RESOURCE_EVENT_NONE, nullptr, &directory, set_directory, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t cmdline_options[] = {
    {"-directory", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "Directory", 0,
     "<path>", "Define search path to locate system files"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int systemfile_setup(const char *machine_name) {
  mem_free(default_path);
  default_path = mem_strdup(platform_default_sysfile_pathlist(machine_name));
  return 0;
}

int systemfile_resources_register(void) { return resource_add_string_table(string_resources); }

int systemfile_options_register(void) { return cmdline_options_add(cmdline_options); }

int systemfile_set_path(const char *value, void *param) {
  (void)param;
  std::string v = value != nullptr ? value : "";
  char *copy = mem_strdup(v.c_str());
  mem_free(directory);
  directory = copy;

  std::string expanded;
  const std::string dflt = default_path != nullptr ? default_path : "";
  for (size_t pos = 0;;) {
    size_t hit = v.find("$$", pos);
    expanded += v.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) break;
    expanded += dflt;
    pos = hit + 2;
  }

  // Relative elements are fixed now, against the directory current at this moment.
  std::string result;
  const std::string cwd = current_dir();
  size_t start = 0;
  for (;;) {
    size_t end = expanded.find(';', start);
    std::string element = expanded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!result.empty() || start > 0) result += ';';
    result += platform_path_is_relative(element.c_str()) ? join(cwd, element.c_str()) : element;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  mem_free(search_path);
  search_path = mem_strdup(result.c_str());
  return 0;
}

const char *systemfile_search_path(void) { return search_path; }

FILE *systemfile_open(const char *name, char **full_path, const char *mode) {
  if (full_path != nullptr) *full_path = nullptr;
  if (name == nullptr || *name == '\0') {
    log_error(LOG_CHANNEL_DEFAULT, "Missing name for system file.");
    return nullptr;
  }
  char *found = path_find_file(name, search_path != nullptr ? search_path : "", HOSTFS_ACCESS_READ);
  // The files the program ships (keymaps and the like) sit in its own directories, which
  // are searched after the user's: naming a ROM directory does not lose them.
  if (found == nullptr && default_path != nullptr) found = path_find_file(name, default_path, HOSTFS_ACCESS_READ);
  if (found == nullptr) return nullptr;
  // Only regular files: a directory would read as junk of a made-up length, a pipe
  // blocks and a device never ends.
  FILE *f = hostfs_fopen(found, mode);
  if (f == nullptr && errno != ENOENT)
    log_error(LOG_CHANNEL_DEFAULT, "Cannot open system file `%s': %s.", found, hostfs_error_text(errno));
  if (f != nullptr && full_path != nullptr)
    *full_path = found;
  else
    mem_free(found);
  return f;
}

int systemfile_locate(const char *name, char **full_path) {
  FILE *f = systemfile_open(name, full_path, "r");
  if (f == nullptr) return -1;
  std::fclose(f);
  return 0;
}

int systemfile_load_rom(const char *name, uint8_t *buffer, int min_size, int max_size) {
  char *path = nullptr;
  FILE *f = systemfile_open(name, &path, "rb");
  if (f == nullptr) return -1;
  log_message(LOG_CHANNEL_DEFAULT, "Loading system file `%s'.", path);

  int result = -1;
  long length = stream_length(f);
  if (length < 0 || length < min_size) {
    log_error(LOG_CHANNEL_DEFAULT, "ROM %s: short file.", path);
  } else {
    if (length == static_cast<long>(max_size) + 2) {
      log_warning(LOG_CHANNEL_DEFAULT, "ROM `%s': two bytes too large - removing assumed start address.", path);
      std::fseek(f, 2, SEEK_SET);
      length = max_size;
    }
    if (length > max_size) {
      log_warning(LOG_CHANNEL_DEFAULT, "ROM `%s': long file, discarding end.", path);
      length = max_size;
    }
    // A smaller image sits at the top of the ROM area (a 16 KB drive ROM in a 32 KB slot).
    size_t got = std::fread(buffer + (max_size - length), 1, static_cast<size_t>(length), f);
    if (got >= static_cast<size_t>(min_size)) result = static_cast<int>(got);
  }
  std::fclose(f);
  mem_free(path);
  return result;
}

void systemfile_release(void) {
  mem_free(search_path);
  search_path = nullptr;
  mem_free(default_path);
  default_path = nullptr;
}

void systemfile_resources_release(void) {
  mem_free(directory);
  directory = nullptr;
}
