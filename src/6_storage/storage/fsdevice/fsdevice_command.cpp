// Commands of the file-system device's channel 15.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/charset.hpp"
#include "base/lib.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdevice/fsdevice_internal.hpp"
#include "storage/vdrive/vdrive.hpp"

namespace {

// Turns a finished channel 15 command line into work on the unit's directories and files, and
// returns a DOS result number. The line is split at its first colon into a command word and an
// argument. Directory commands use an ASCII copy and have their paths walked by the resolver,
// which starts in the unit's current directory and stays within its root. Rename and scratch use
// the bytes as typed and act on the opened current directory.
unsigned int change_dir(unsigned int unit, const std::string &path) {
  char *relative = nullptr;
  const int rc = fsdevice_resolve(unit, path.c_str(), &relative);
  if (rc != 0) return static_cast<unsigned int>(rc);
  const int result = fsdevice_change_dir(unit, relative);
  mem_free(relative);
  return static_cast<unsigned int>(result);
}

// The directory a path's last entry is to be made or removed in, and that entry: 0, or a
// DOS error.
int parent_and_entry(unsigned int unit, const std::string &path, hostdir_t **parent, std::string *entry) {
  // Trailing slashes go first, so "games/new/" splits into "games" and "new" instead of ending in
  // an empty entry.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t cut = p.rfind('/');
  const std::string dir_part = cut == std::string::npos ? "" : p.substr(0, cut);
  *entry = cut == std::string::npos ? p : p.substr(cut + 1);
  // The last entry does not pass through the resolver, so it is checked here before mkdir or rmdir
  // can see it.
  if (!hostdir_name_ok(entry->c_str())) return 62;
  char *relative = nullptr;
  const int rc = fsdevice_resolve(unit, dir_part.c_str(), &relative);
  if (rc != 0) return rc;
  *parent = fsdevice_open_relative(unit, relative);
  mem_free(relative);
  // On 0 the caller owns the opened parent and must close it; on an error there is nothing to
  // close.
  return *parent ? 0 : 62;
}

unsigned int make_dir(unsigned int unit, const std::string &path) {
  hostdir_t *parent = nullptr;
  std::string entry;
  const int rc = parent_and_entry(unit, path, &parent, &entry);
  if (rc != 0) return static_cast<unsigned int>(rc);
  const int result = hostdir_mkdir(parent, entry.c_str(), 0770);
  // errno is saved first because closing the parent may overwrite it.
  const int err = errno;
  hostdir_close(parent);
  if (result == 0) return 0;
  if (err == EEXIST) return 63;
  if (err == EACCES || err == EPERM) return 81;
  if (err == ENOENT) return 62;
  return 31;
}

unsigned int remove_dir(unsigned int unit, const std::string &path) {
  hostdir_t *parent = nullptr;
  std::string entry;
  const int rc = parent_and_entry(unit, path, &parent, &entry);
  if (rc != 0) return static_cast<unsigned int>(rc);
  const int result = hostdir_rmdir(parent, entry.c_str());
  // Kept before the close for the same reason as in make_dir.
  const int err = errno;
  hostdir_close(parent);
  if (result == 0) return 0;
  if (err == EPERM || err == EACCES) return 81;
  // Other failures share this number, for instance a directory that still has entries.
  return 80;
}

}  // namespace

// The tests run in order and the first match returns, so a word that no branch takes ends at 30. A
// line of nothing but carriage returns counts as empty and succeeds.
unsigned int fsdevice_command_run(vdrive_unit_s *vdrive, const uint8_t *bytes, unsigned int length) {
  const unsigned int unit = vdrive->unit;
  while (length > 0 && bytes[length - 1] == '\r') length--;
  if (length == 0) return 0;
  // Typed bytes as sent, and an ASCII copy for the command words and paths.
  std::string typed(reinterpret_cast<const char *>(bytes), length);
  // Memory read comes before the text handling because its parameters are binary: a zero address
  // byte would cut the ASCII copy short.
  if (typed.size() >= 3 && typed.compare(0, 3, "M-R") == 0) {
    // The low byte comes first, so 0x34 0x12 gives 0x1234; a byte that was not sent counts as 0.
    const uint16_t address =
        static_cast<uint16_t>((typed.size() > 3 ? static_cast<uint8_t>(typed[3]) : 0) |
                              ((typed.size() > 4 ? static_cast<uint8_t>(typed[4]) : 0) << 8));
    const unsigned int count = typed.size() > 5 ? static_cast<uint8_t>(typed[5]) : 1;
    return static_cast<unsigned int>(vdrive_command_read_drive_memory(vdrive, address, count == 0 ? 1 : count));
  }
  std::string text = typed;
  // Only this copy ends at the first zero byte; typed keeps the whole line for the checks that
  // need raw bytes.
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  char *ascii_c = mem_strdup(text.c_str());
  petscii_convert_string(ascii_c, CONVERT_TO_ASCII);
  std::string ascii = ascii_c;
  mem_free(ascii_c);
  const size_t lead = ascii.find_first_not_of(' ');
  ascii = lead == std::string::npos ? "" : ascii.substr(lead);
  const size_t colon = ascii.find(':');
  const bool has_argument = colon != std::string::npos;
  const std::string word = has_argument ? ascii.substr(0, colon) : ascii;
  const std::string argument = has_argument ? ascii.substr(colon + 1) : "";
  // The typed line is split separately so that "S:OLD*" passes on "OLD*" unconverted.
  const size_t typed_colon = typed.find(':');
  const std::string typed_argument = typed_colon == std::string::npos ? "" : typed.substr(typed_colon + 1);

  if (strcasecmp(word.c_str(), "cd") == 0) return change_dir(unit, argument);
  // The left arrow is 0x5f in PETSCII, so it is compared in the typed bytes, before conversion.
  if (typed.size() >= 3 && typed.compare(0, 2, "CD") == 0 && static_cast<uint8_t>(typed[2]) == 0x5f)
    return change_dir(unit, "..");
  if (!word.empty() && word[0] == '/') {
    if (!has_argument) return 30;
    const size_t comma = argument.find(',');
    if (comma == std::string::npos) return change_dir(unit, argument);
    const std::string rest = typed_argument.substr(typed_argument.find(',') + 1);
    // After the name come exactly four bytes, a comma and a "c", six bytes in all. A zero among
    // them, or any other length, gives 30.
    if (rest.size() == 6 && rest[4] == ',' && (rest[5] == 'c' || rest[5] == 'C') &&
        rest.find('\0') == std::string::npos && rest.substr(0, 4).find('\0') == std::string::npos)
      return make_dir(unit, argument.substr(0, comma));
    return 30;
  }
  if (strcasecmp(word.c_str(), "md") == 0) return make_dir(unit, argument);
  if (strcasecmp(word.c_str(), "rd") == 0) return remove_dir(unit, argument);
  // This is the banner's number; channels and the current directory stay as they are.
  if (strcasecmp(word.c_str(), "ui") == 0) return 73;
  if (strcasecmp(word.c_str(), "i") == 0 && has_argument) return 0;
  // The directory is fetched only here, as the commands above do not need it. A null is answered
  // with 74 once the arguments have passed their checks.
  hostdir_t *dir = fsdevice_current_dir(unit);
  if (strcasecmp(word.c_str(), "r") == 0 && has_argument) {
    // The new name stands first: "R:NEW=OLD" renames OLD to NEW. Either side being empty gives 30.
    const size_t eq = typed_argument.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 >= typed_argument.size()) return 30;
    if (dir == nullptr) return 74;
    const std::string new_name = typed_argument.substr(0, eq);
    const std::string old_name = typed_argument.substr(eq + 1);
    switch (fileio_rename(old_name.c_str(), new_name.c_str(), dir, fsdevice_formats(unit))) {
      case FILEIO_FILE_EXISTS: return 63;
      case FILEIO_FILE_FAILED: return 62;
      case FILEIO_FILE_PERMISSION: return 81;
      default: return 0;
    }
  }
  if (strcasecmp(word.c_str(), "s") == 0 && has_argument) {
    if (typed_argument.empty()) return 30;
    if (dir == nullptr) return 74;
    switch (fileio_scratch(typed_argument.c_str(), dir, fsdevice_formats(unit))) {
      // Result 1 is the DOS "files scratched" message, not an error.
      case FILEIO_FILE_SCRATCHED: return 1;
      case FILEIO_FILE_FAILED: return 62;
      case FILEIO_FILE_PERMISSION: return 81;
      default: return 0;
    }
  }
  return 30;
}
