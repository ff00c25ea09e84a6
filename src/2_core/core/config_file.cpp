// Configuration file reader and writer over the settings registry.
#include "core/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/settings_platform.hpp"

namespace {

// No real line comes near this; a longer one (a damaged file, a device that never ends
// a line) is refused rather than held in memory.
constexpr size_t max_line_length = size_t{1} << 22;

enum class line_kind { end, whole, too_long };

// One line with its line end, or its first max_line_length bytes when it is longer; the
// reader then stands inside the line.
line_kind read_raw_line(FILE *f, std::string &raw) {
  raw.clear();
  int c;
  while ((c = std::getc(f)) != EOF) {
    raw.push_back(static_cast<char>(c));
    if (c == '\n') return line_kind::whole;
    if (raw.size() >= max_line_length) return line_kind::too_long;
  }
  return raw.empty() ? line_kind::end : line_kind::whole;
}

// The rest of a line that was too long, up to and with its line end.
void skip_rest_of_line(FILE *f) {
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
  }
}

// Line end characters off the end, then spaces (not tabs) off both ends.
std::string trimmed(const std::string &raw) {
  size_t end = raw.size();
  while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == '\r')) end--;
  while (end > 0 && raw[end - 1] == ' ') end--;
  size_t begin = 0;
  while (begin < end && raw[begin] == ' ') begin++;
  return raw.substr(begin, end - begin);
}

bool is_section_header(const std::string &line) { return config_line_is_section(line.c_str()) == 1; }

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

char *machine_header(void) {
  const char *name = resource_machine_name();
  return mem_sprintf("[%s]\n", name ? name : "");
}

bool write_section(FILE *f) {
  char *header = machine_header();
  bool ok = std::fputs(header, f) >= 0;
  mem_free(header);
  for (int i = 0; ok && i < resource_count(); i++) {
    char *text = config_item_text(i, "\n");
    if (text) ok = std::fputs(text, f) >= 0;
    mem_free(text);
  }
  return ok && std::fputs("\n", f) >= 0;
}

bool write_raw(FILE *f, const std::string &raw) { return std::fwrite(raw.data(), 1, raw.size(), f) == raw.size(); }

// Copies the old file into the new one with this machine's section replaced (or
// appended when there was none). Lines of other sections are copied exactly, however
// long: a line longer than the reader's limit goes across in pieces.
bool copy_with_new_section(FILE *in, FILE *out) {
  std::string raw;
  bool ok = true;
  bool at_line_start = true;
  bool found = false;
  line_kind kind;
  while ((kind = read_raw_line(in, raw)) != line_kind::end) {
    if (at_line_start && kind == line_kind::whole && is_section_header(trimmed(raw))) {
      found = true;
      break;
    }
    ok = ok && write_raw(out, raw);
    at_line_start = raw.back() == '\n';
  }
  // A last line without its line end must not run into the header.
  if (!at_line_start) ok = ok && std::fputs("\n", out) >= 0;
  ok = ok && write_section(out);
  if (found) {
    // The old section's own lines are dropped up to the next header.
    at_line_start = true;
    bool copying = false;
    while ((kind = read_raw_line(in, raw)) != line_kind::end) {
      if (!copying && at_line_start && trimmed(raw).compare(0, 1, "[") == 0) copying = true;
      if (copying) ok = ok && write_raw(out, raw);
      at_line_start = raw.back() == '\n';
    }
  }
  return ok && !std::ferror(in);
}

// Every failed write says why; the caller only sees a result code.
void write_failure(const char *path, int err) {
  log_error(LOG_CHANNEL_DEFAULT, "Cannot write configuration file `%s': %s.", path,
            err ? std::strerror(err) : "write error");
}

mode_t new_file_mode(void) {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int config_line_is_section(const char *line) {
  size_t len = std::strlen(line);
  if (len < 2 || line[0] != '[' || line[len - 1] != ']') return 0;
  const char *machine = resource_machine_name();
  if (!machine) return 1;
  return (std::strlen(machine) == len - 2 && std::strncmp(line + 1, machine, len - 2) == 0) ? 1 : 0;
}

int config_item_read(FILE *f) {
  std::string raw;
  const line_kind kind = read_raw_line(f, raw);
  if (kind == line_kind::end) return 0;
  if (kind == line_kind::too_long) {
    skip_rest_of_line(f);
    log_error(LOG_CHANNEL_DEFAULT, "Line longer than %u characters.", static_cast<unsigned int>(max_line_length));
    return -1;
  }
  std::string line = trimmed(raw);
  if (line.empty()) return 1;
  if (line[0] == '[') return 0;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return -1;
  std::string name = line.substr(0, eq);
  std::string value = line.substr(eq + 1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);

  resource_record_t *rec = resource_lookup(name.c_str());
  if (!rec) {
    log_error(LOG_CHANNEL_DEFAULT, "Unknown resource `%s'.", name.c_str());
    return -2;
  }
  resource_value_t v = rec->kind == RESOURCE_INTEGER ? resource_text_to_int(value.c_str())
                                                     : resource_value_from_string(value.c_str());
  if (resource_record_assign_direct(rec, v) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot assign value to resource `%s'.", rec->name);
    return -1;
  }
  return 1;
}

char *config_item_text(int index, const char *line_end) {
  const resource_record_t *rec = resource_record_at(index);
  return rec ? resource_line_text(rec->name, line_end) : nullptr;
}

void config_item_write(FILE *f, int index) {
  char *text = config_item_text(index, "\n");
  if (text) std::fputs(text, f);
  mem_free(text);
}

int config_file_read(const char *path) {
  char *own_path = path ? nullptr : settings_default_file_name();
  if (!path) path = own_path;
  // Only a regular file: a pipe or a device would block start-up or never end.
  FILE *f = hostfs_fopen(path, "r");
  if (!f) {
    // No file at all is the usual first start and says nothing.
    if (errno != ENOENT)
      log_error(LOG_CHANNEL_DEFAULT, "Cannot read configuration file `%s': %s.", path, hostfs_error_text(errno));
    mem_free(own_path);
    return -1;
  }
  log_message(LOG_CHANNEL_DEFAULT, "Reading configuration file `%s'.", path);

  std::string raw;
  int line_no = 0;
  bool found = false;
  line_kind kind;
  while ((kind = read_raw_line(f, raw)) != line_kind::end) {
    line_no++;
    if (kind == line_kind::too_long) {
      skip_rest_of_line(f);
      continue;
    }
    if (is_section_header(trimmed(raw))) {
      found = true;
      break;
    }
  }
  if (!found) {
    std::fclose(f);
    mem_free(own_path);
    return -3;
  }

  bool failed = false;
  for (;;) {
    line_no++;
    int rc = config_item_read(f);
    if (rc == 0) break;
    if (rc == -1) {
      log_error(LOG_CHANNEL_DEFAULT, "%s: Invalid resource specification at line %d.", path, line_no);
      failed = true;
    } else if (rc == -2) {
      log_warning(LOG_CHANNEL_DEFAULT, "%s: Unknown resource specification at line %d.", path, line_no);
    }
  }
  std::fclose(f);
  mem_free(own_path);
  resource_run_global_callbacks(nullptr);
  return failed ? -2 : 0;
}

// The new contents go to a temporary file beside the old one, which is renamed into
// place only when it is complete: a failure at any step leaves the old file (or its
// backup) intact.
int config_file_write(const char *path) {
  char *own_path = path ? nullptr : settings_default_save_file_name();
  if (!path) path = own_path;
  char *backup = settings_backup_file_name(path);
  int result = 0;
  bool had_file = file_exists(path);
  struct stat old_st;
  std::string tmp_name = std::string(path) + ".tmpXXXXXX";
  int fd = -1;
  FILE *out = nullptr;
  FILE *in = nullptr;
  bool ok;

  if (had_file && access(path, W_OK) != 0) {
    write_failure(path, errno);
    result = -6;
    goto done;
  }
  if (file_exists(backup) && access(backup, W_OK) != 0) {
    write_failure(backup, errno);
    result = -6;
    goto done;
  }
  log_message(LOG_CHANNEL_DEFAULT, "Writing configuration file `%s'.", path);

  fd = mkstemp(tmp_name.data());
  if (fd < 0) {
    write_failure(path, errno);
    result = -4;
    goto done;
  }
  fchmod(fd, (had_file && stat(path, &old_st) == 0) ? (old_st.st_mode & 07777) : new_file_mode());
  out = fdopen(fd, "w");
  if (!out) {
    write_failure(path, errno);
    close(fd);
    unlink(tmp_name.c_str());
    result = -4;
    goto done;
  }
  errno = 0;
  if (had_file) {
    in = hostfs_fopen(path, "r");
    if (!in) {
      write_failure(path, errno);
      std::fclose(out);
      unlink(tmp_name.c_str());
      result = -3;
      goto done;
    }
    ok = copy_with_new_section(in, out);
    std::fclose(in);
  } else {
    ok = write_section(out);
  }
  ok = (std::fflush(out) == 0) && ok;
  ok = (fsync(fileno(out)) == 0 || errno == EINVAL) && ok;
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) {
    // The first failed call left its reason (a full disk, most likely).
    write_failure(path, errno);
    unlink(tmp_name.c_str());
    result = -4;
    goto done;
  }
  if (had_file) {
    if (file_exists(backup) && std::remove(backup) != 0) {
      write_failure(backup, errno);
      unlink(tmp_name.c_str());
      result = -5;
      goto done;
    }
    if (std::rename(path, backup) != 0) {
      write_failure(backup, errno);
      unlink(tmp_name.c_str());
      result = -7;
      goto done;
    }
  }
  if (std::rename(tmp_name.c_str(), path) != 0) {
    write_failure(path, errno);
    // Put the old file back; the new contents are lost but nothing old is.
    if (had_file) std::rename(backup, path);
    unlink(tmp_name.c_str());
    result = -4;
  }

done:
  mem_free(backup);
  mem_free(own_path);
  return result;
}
