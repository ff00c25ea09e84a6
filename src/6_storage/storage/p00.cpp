// P00 containers: header, host names and the container operations.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/fileio.hpp"

namespace {

// Keeps CBM files inside host files that carry the real name in a header before the data. As the
// host name is a shortened form, looking up a CBM name means reading the headers in the directory:
// p00_find does that, and renaming, scratching and opening an existing file by CBM name go through
// it. New containers get a free host name from p00_new_file_name, and the letter after the dot
// holds the file type. An open container is a handle that owns its host stream until p00_close.
const uint8_t magic[8] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
// The position of a letter is the file type number: D is 0, S 1, P 2, U 3 and R 4.
// p00_type_of_name and p00_file_name both depend on this order.
const char type_letters[] = "DSPUR";

// Opens a container and checks its header; the stream, or null.
hostfile_t *open_container(const char *host, const hostdir_t *dir, int kind, uint8_t *name,
                           unsigned int *record_length) {
  FILE *f = hostdir_fopen(dir, host, kind);
  if (f == nullptr) return nullptr;
  // From here on the stream is closed through the wrapper, also when the header is bad.
  hostfile_t *h = fileio_wrap_stream(f, dir, host);
  if (p00_read_header(h, name, record_length) != 0) {
    hostfile_close(h);
    return nullptr;
  }
  return h;
}

// The header's name as a 16-byte CBM name (zero bytes become the padding).
void header_cbm_name(const uint8_t *header_name, uint8_t *out) {
  for (unsigned int i = 0; i < CBMDISK_NAME_LENGTH; i++)
    out[i] = header_name[i] == 0 ? CBMDISK_NAME_PAD : header_name[i];
}

void header_name_of(const char *cbm_name, uint8_t *out) {
  // Names longer than 16 bytes are cut, and the zeros fill up shorter ones.
  std::memset(out, 0, P00_NAME_SIZE);
  const size_t n = std::strlen(cbm_name);
  std::memcpy(out, cbm_name, n < CBMDISK_NAME_LENGTH ? n : CBMDISK_NAME_LENGTH);
}

// Takes over h, which p00_close closes later. The name buffer has one byte more than the longest
// name, so 16 characters still end in a zero.
fileio_handle_t *new_handle(hostfile_t *h, const uint8_t *name, unsigned int type) {
  auto *handle = static_cast<fileio_handle_t *>(mem_calloc(1, sizeof(fileio_handle_t)));
  handle->name = static_cast<char *>(mem_calloc(1, CBMDISK_NAME_LENGTH + 1));
  std::memcpy(handle->name, name, CBMDISK_NAME_LENGTH);
  // Other writers fill the name up with shifted spaces instead of zeros.
  unsigned int length = static_cast<unsigned int>(std::strlen(handle->name));
  while (length > 0 && static_cast<uint8_t>(handle->name[length - 1]) == CBMDISK_NAME_PAD) handle->name[--length] = 0;
  handle->length = length;
  handle->type = type;
  handle->format = FILEIO_FORMAT_P00;
  handle->fd = h;
  return handle;
}

}  // namespace

// Fails on a short file or a wrong signature before name or record_length is touched;
// record_length may be null. On success the stream stands just behind the header, at the first
// data byte, so p00_open can hand it straight to a reader.
int p00_read_header(hostfile_t *file, uint8_t *name, unsigned int *record_length) {
  if (file == nullptr) return -1;
  uint8_t header[P00_HEADER_SIZE];
  if (hostfile_seek(file, 0) != 0) return -1;
  if (hostfile_read(file, header, sizeof header) != sizeof header) return -1;
  if (std::memcmp(header, magic, sizeof magic) != 0) return -1;
  std::memcpy(name, header + 8, P00_NAME_SIZE);
  if (record_length) *record_length = header[25];
  return 0;
}

// Overwrites the header in place and leaves the data behind it alone. The 16 name bytes from
// offset 8 end just before the zero at 24, and the record length follows at 25.
int p00_write_header(hostfile_t *file, const uint8_t *name, unsigned int record_length) {
  if (file == nullptr) return -1;
  uint8_t header[P00_HEADER_SIZE] = {};
  std::memcpy(header, magic, sizeof magic);
  std::memcpy(header + 8, name, CBMDISK_NAME_LENGTH);
  header[24] = 0;
  header[25] = static_cast<uint8_t>(record_length);
  if (hostfile_seek(file, 0) != 0) return -1;
  if (hostfile_write(file, header, sizeof header) != sizeof header) return -1;
  // Flushing here brings a write error to light while the caller can still undo its step.
  return std::fflush(file->stream) == 0 ? 0 : -1;
}

// Wants a type letter in either case and two digits after the last dot: GAME.P00 and game.p07 both
// give 2, GAME.PRG gives -1.
int p00_type_of_name(const char *name) {
  if (name == nullptr) return -1;
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) return -1;
  const char *ext = dot + 1;
  if (std::strlen(ext) != 3) return -1;
  if (!std::isdigit(static_cast<unsigned char>(ext[1])) || !std::isdigit(static_cast<unsigned char>(ext[2]))) return -1;
  const char *letter = std::strchr(type_letters, std::toupper(static_cast<unsigned char>(ext[0])));
  if (letter == nullptr || *letter == '\0') return -1;
  return static_cast<int>(letter - type_letters);
}

// Spaces and dashes become underscores, lower case becomes upper case, and whatever is not a
// letter or digit is dropped. "MY GAME-1" turns into MY_GAME_1, nine characters, which
// p00_name_reduce shortens to MY_GAME1. The caller frees the result.
char *p00_name_from_cbm(const char *name, unsigned int length) {
  char *out = static_cast<char *>(mem_calloc(1, CBMDISK_NAME_LENGTH + 2));
  unsigned int n = 0;
  for (unsigned int i = 0; i < length && i < CBMDISK_NAME_LENGTH && name[i]; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ' ' || c == '-')
      out[n++] = '_';
    else if (c >= 'a' && c <= 'z')
      out[n++] = static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out[n++] = static_cast<char>(c);
  }
  // A name made up of dropped characters still needs a host name.
  if (n == 0) out[n++] = '_';
  out[n] = '\0';
  if (n > 8) p00_name_reduce(out, n);
  return out;
}

namespace {

// Removes the last character of `name` that the test picks, while it is longer than 8.
template <typename Pick>
void remove_last(char *name, unsigned int &length, Pick pick) {
  while (length > 8) {
    int at = -1;
    for (int i = static_cast<int>(length) - 1; i >= 0; i--) {
      if (pick(name[i])) {
        at = i;
        break;
      }
    }
    if (at < 0) return;
    // The count takes in the terminating zero, so the name stays a string after each removal.
    std::memmove(name + at, name + at + 1, length - static_cast<unsigned int>(at));
    length--;
  }
}

}  // namespace

// Gives up underscores first, then vowels, then other letters, each from the end. ADVENTURELAND
// loses A, E, U, E and A and becomes DVNTRLND. If more than eight characters are still left, the
// rest is cut off.
void p00_name_reduce(char *name, unsigned int length) {
  remove_last(name, length, [](char c) { return c == '_'; });
  remove_last(name, length, [](char c) { return c != '\0' && std::strchr("AEIOU", c) != nullptr; });
  remove_last(name, length, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  if (length > 8) name[8] = '\0';
}

// A type above 4 has no letter and gives the base with a bare dot, which p00_type_of_name turns
// down.
char *p00_file_name(const char *name, unsigned int type) {
  char *base = p00_name_from_cbm(name, static_cast<unsigned int>(std::strlen(name)));
  char *out = type <= 4 ? mem_sprintf("%s.%c00", base, type_letters[type]) : mem_sprintf("%s.", base);
  mem_free(base);
  return out;
}

// Counts the two digits up from 00 to a free name, so CBM names that shorten alike can share a
// directory: GAME.P00, then GAME.P01. Null when 00 to 98 are all taken.
char *p00_new_file_name(const char *name, const hostdir_t *dir, unsigned int type) {
  char *host = p00_file_name(name, type);
  if (type > 4) return host;
  const size_t n = std::strlen(host);
  for (int number = 0; number <= 98; number++) {
    host[n - 2] = static_cast<char>('0' + number / 10);
    host[n - 1] = static_cast<char>('0' + number % 10);
    if (!hostdir_exists(dir, host)) return host;
  }
  mem_free(host);
  return nullptr;
}

// Returns the first container in listing order whose header name fits the pattern, or null; the
// caller frees it. The file type is not compared, and a file with a bad header is passed over.
char *p00_find(const char *name, const hostdir_t *dir) {
  hostdir_list_t *list = hostdir_list_open(dir);
  if (list == nullptr) return nullptr;
  uint8_t *pattern = cbmdisk_pad_name(name, static_cast<unsigned int>(std::strlen(name)));
  char *found = nullptr;
  while (const char *entry = hostdir_list_next(list)) {
    if (p00_type_of_name(entry) < 0) continue;
    uint8_t header_name[P00_NAME_SIZE];
    hostfile_t *h = open_container(entry, dir, HOSTFILE_READ, header_name, nullptr);
    if (h == nullptr) continue;
    hostfile_close(h);
    uint8_t cbm[CBMDISK_NAME_LENGTH];
    header_cbm_name(header_name, cbm);
    if (cbmdisk_match_wildcard(pattern, cbm)) {
      found = mem_strdup(entry);
      break;
    }
  }
  mem_free(pattern);
  hostdir_list_close(list);
  return found;
}

fileio_handle_t *p00_open(const char *name, const hostdir_t *dir, unsigned int command, unsigned int type) {
  const unsigned int kind = command & FILEIO_COMMAND_MASK;
  char *host = nullptr;
  if (command & FILEIO_COMMAND_HOST_NAME)
    host = mem_strdup(name);
  else if (kind == HOSTFILE_WRITE)
    host = p00_new_file_name(name, dir, type);
  else if (kind == HOSTFILE_READ || kind == HOSTFILE_APPEND || kind == HOSTFILE_APPEND_READ)
    host = p00_find(name, dir);
  if (host == nullptr) return nullptr;
  // The type comes from the host name, so the type argument has no effect on an existing
  // container. A write with a type above 4 ends here, as its host name has no letter.
  const int host_type = p00_type_of_name(host);
  if (host_type < 0) {
    mem_free(host);
    return nullptr;
  }
  fileio_handle_t *handle = nullptr;
  uint8_t header_name[P00_NAME_SIZE];
  if (kind == HOSTFILE_WRITE) {
    // A new container is always a new file: nothing that exists is emptied.
    FILE *f = hostdir_fopen(dir, host, HOSTFILE_WRITE | HOSTDIR_CREATE_NEW);
    if (f != nullptr) {
      hostfile_t *h = fileio_wrap_stream(f, dir, host);
      header_name_of(name, header_name);
      if (p00_write_header(h, header_name, 0) == 0) {
        handle = new_handle(h, header_name, static_cast<unsigned int>(host_type));
      } else {
        // A file without a complete header could not be found by p00_find later, so it is removed
        // again.
        hostfile_close(h);
        hostdir_remove(dir, host);
      }
    }
  } else {
    // Appending reads and checks the header first and then writes at the end, so the
    // container keeps its contents.
    const int open_kind = kind == HOSTFILE_READ ? HOSTFILE_READ : HOSTFILE_APPEND_READ;
    hostfile_t *h = open_container(host, dir, open_kind, header_name, nullptr);
    if (h != nullptr) {
      // A reader starts right behind the header, but appended bytes have to go after the last one.
      if (kind != HOSTFILE_READ && std::fseek(h->stream, 0, SEEK_END) != 0) {
        hostfile_close(h);
      } else {
        handle = new_handle(h, header_name, static_cast<unsigned int>(host_type));
      }
    }
  }
  mem_free(host);
  return handle;
}

void p00_close(fileio_handle_t *handle) {
  if (handle == nullptr) return;
  hostfile_close(handle->fd);
  mem_free(handle->name);
  mem_free(handle);
}

// The new name is looked up first, so one that matches a container is refused, even if that is the
// container to be renamed.
int p00_rename(const char *old_name, const char *new_name, const hostdir_t *dir) {
  char *existing = p00_find(new_name, dir);
  if (existing != nullptr) {
    mem_free(existing);
    return FILEIO_FILE_EXISTS;
  }
  char *old_host = p00_find(old_name, dir);
  if (old_host == nullptr) return FILEIO_FILE_FAILED;
  // The old file still exists while the new host name is chosen: renaming "GAME!" in GAME.P00 to
  // "GAME" gives GAME.P01.
  const int type = p00_type_of_name(old_host);
  // The new host name is found before anything changes, so a failure leaves the
  // container as it was.
  char *new_host = type < 0 ? nullptr : p00_new_file_name(new_name, dir, static_cast<unsigned int>(type));
  if (new_host == nullptr) {
    mem_free(old_host);
    return FILEIO_FILE_FAILED;
  }
  uint8_t old_header_name[P00_NAME_SIZE];
  unsigned int record_length = 0;
  hostfile_t *h = open_container(old_host, dir, HOSTFILE_APPEND_READ, old_header_name, &record_length);
  int result = FILEIO_FILE_FAILED;
  if (h != nullptr) {
    uint8_t header_name[P00_NAME_SIZE];
    header_name_of(new_name, header_name);
    if (p00_write_header(h, header_name, record_length) == 0) {
      result = hostdir_rename(dir, old_host, new_host);
      // Puts the old name back into the header when the host refuses the rename, so header and
      // host name keep belonging together.
      if (result != HOSTFILE_STATUS_OK) p00_write_header(h, old_header_name, record_length);
    }
    hostfile_close(h);
  }
  mem_free(old_host);
  mem_free(new_host);
  return result;
}

// Removes one container per call, the first match, even when a pattern fits several.
int p00_scratch(const char *name, const hostdir_t *dir) {
  char *host = p00_find(name, dir);
  if (host == nullptr) return FILEIO_FILE_FAILED;
  const int result = hostdir_remove(dir, host);
  mem_free(host);
  return result;
}
