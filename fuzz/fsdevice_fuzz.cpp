// Drives the file-system device on unit 8 with arbitrary bus traffic through the bus
// dispatch: opens with any name, reads, writes, closes and channel-15 commands (cd, md,
// rd, rename, scratch, "/" and the rest), over a directory that holds a subdirectory, a
// P00 container, a T64 tape image, a link leading out and a pipe. Every operation must end, and nothing
// outside the unit's directory may change: a file beside it keeps its bytes, no entry
// appears beside it, and the process's current directory stays.
//
// Input: records of [operation, secondary address, length, bytes].
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/serial_client.hpp"
#include "fuzz_work_dir.hpp"

namespace {

std::string base, root, start_cwd;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

int entries_of(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

void write(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

std::string read(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "<none>";
  std::string s;
  int c;
  while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  fclose(f);
  return s;
}

void fresh_root() {
  nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/SUB").c_str(), 0755) != 0) abort();
  write(root + "/FILE.P00", std::string("C64File\0FILE\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26) + "\x01\x08" "data");
  write(root + "/plain", "plain bytes");
  // A tape image read as a file: a T64 with one program of 4 bytes at $0801.
  std::string t64("C64S tape image file");
  t64.resize(32, '\0');
  t64 += std::string("\x00\x01\x01\x00\x01\x00\x00\x00", 8) + std::string(24, ' ');
  t64 += std::string("\x01\x82\x01\x08\x05\x08\x00\x00\x60\x00\x00\x00\x00\x00\x00\x00", 16) + "PROGRAM         ";
  write(root + "/TAPE.T64", t64 + "\x0b\x08\x0a\x00");
  if (symlink((base + "/outside").c_str(), (root + "/OUT") .c_str()) != 0) abort();
  if (symlink(base.c_str(), (root + "/UP").c_str()) != 0) abort();
  if (mkfifo((root + "/PIPE").c_str(), 0644) != 0) abort();
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  base = okra_fuzz::work_dir("fsdevice");
  root = base + "/root";
  write(base + "/outside", "must stay");
  char *cwd = getcwd(nullptr, 0);
  start_cwd = cwd;
  free(cwd);
  resource_registry_create("C64");
  attach_resources_register();
  fsdevice_resources_register();
  resource_assign_factory_all();
  resource_assign_string("FSDevice8Dir", (root + "/").c_str());
  serial_devices_init();
  fsdrive_init();
  fsdevice_init();
  attach_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  fresh_root();
  // Back to the root and the factory formats.
  resource_assign_string("FSDevice8Dir", (root + "/").c_str());
  resource_assign_int("FSDevice8SaveP00", 1);
  resource_assign_int("FSDevice8ConvertP00", 1);
  resource_assign_int("FSDevice8HideCBMFiles", 0);
  size_t at = 0;
  unsigned int steps = 0;
  while (at + 3 <= size && steps++ < 64) {
    const unsigned int op = data[at] % 7, sa = data[at + 1] % 16, length_byte = data[at + 2];
    at += 3;
    unsigned int len = length_byte;
    if (len > size - at) len = static_cast<unsigned int>(size - at);
    const uint8_t *bytes = data + at;
    at += len;
    uint8_t b;
    switch (op) {
      case 0: serial_client_open(8, sa, bytes, len); break;
      case 1:
        for (unsigned int i = 0; i < 4u * len + 1; i++)
          if (serial_client_read_byte(8, sa, &b) != 0) break;
        break;
      case 2:
        for (unsigned int i = 0; i < len; i++) serial_client_write_byte(8, sa, bytes[i]);
        break;
      case 3: serial_client_close(8, sa); break;
      case 4: serial_client_open(8, 15, bytes, len); serial_client_close(8, 15); break;
      case 5: resource_assign_int("FSDevice8SaveP00", len ? bytes[0] & 1 : 1); break;
      default: resource_assign_int("FSDevice8ConvertP00", len ? bytes[0] & 1 : 0); break;
    }
  }
  for (unsigned int sa = 0; sa < 16; sa++) serial_client_close(8, sa);
  if (read(base + "/outside") != "must stay") abort();
  if (entries_of(base) != 4) abort();  // ".", "..", outside, root
  char *cwd = getcwd(nullptr, 0);
  if (start_cwd != cwd) abort();
  free(cwd);
  return 0;
}
