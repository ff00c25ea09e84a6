// The monitor's commands that reach outside emulated memory: program load and save on
// host files or on the virtual drives 8 to 11, raw sectors and DOS commands of drive 8,
// the host directory, label files, and recording and playing back command files. File
// names are host paths the user typed; a played file only ever feeds monitor command
// lines to the parser, and a label file only `add_label` lines.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "core/sysfile.hpp"
#include "drive/c64drive.hpp"
#include "drive/driveimage.hpp"
#include "monitor/monitor.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

constexpr int kPlaybackLineMax = 254;

struct open_file_t {
  FILE *host = nullptr;
  vdrive_unit_t *vdrive = nullptr;
  unsigned int secondary = 0;
  bool at_end = false;  // the previous drive read gave the last byte
  // A host file written is built beside its name and takes its place only when all of it
  // was written: a full disk leaves the old file, not a cut one.
  bool replacing = false;
  file_replace_t replace = {};
  std::string bytes;
};

// A regular file (or none yet) is replaced as a whole; a device or pipe is written as it
// is, opened without waiting for a reader.
bool host_file_replaceable(const char *name) {
  struct stat st;
  return stat(name, &st) != 0 || S_ISREG(st.st_mode);
}

struct record_state_t {
  FILE *file = nullptr;
  std::string name;
};
record_state_t rec;

bool file_open(open_file_t &f, const char *name, bool write, int device) {
  f = open_file_t{};
  if (device == 0) {
    if (write && host_file_replaceable(name)) {
      f.replacing = file_replace_begin(&f.replace, name) == 0;
      return f.replacing;
    }
    f.host = hostfs_fopen(name, write ? "wb" : "rb");
    return f.host != nullptr;
  }
  if (device < 8 || device > 11) return false;
  f.vdrive = vdrive_of_unit(static_cast<unsigned int>(device));
  if (!f.vdrive) return false;
  f.secondary = write ? 1 : 0;
  return vdrive_iec_open_channel(f.vdrive, reinterpret_cast<const uint8_t *>(name),
                                 static_cast<unsigned int>(std::strlen(name)), f.secondary, nullptr) == 0;
}

bool file_read(open_file_t &f, uint8_t *byte) {
  if (f.host) {
    const int c = std::fgetc(f.host);
    if (c == EOF) return false;
    *byte = static_cast<uint8_t>(c);
    return true;
  }
  if (f.at_end) {
    *byte = 199;
    return false;
  }
  const int status = vdrive_iec_read_byte(f.vdrive, byte, f.secondary);
  if (status != 0 && status != 0x40) return false;
  f.at_end = status != 0;
  return true;
}

bool file_write(open_file_t &f, uint8_t byte) {
  if (f.replacing) {
    f.bytes += static_cast<char>(byte);
    return true;
  }
  if (f.host) return std::fputc(byte, f.host) != EOF;
  return vdrive_iec_write_byte(f.vdrive, byte, f.secondary) == 0;
}

// The replacing write as one piece: false (the temporary file gone, the old file as it
// was) when any of it failed.
bool replace_write(file_replace_t *r, const std::string &bytes, bool ok) {
  ok = ok && write_all(r->fd, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  if (!ok) {
    file_replace_abort(r);
    return false;
  }
  return file_replace_commit(r) == 0;
}

bool file_close(open_file_t &f, bool ok = true) {
  if (f.replacing) ok = replace_write(&f.replace, f.bytes, ok);
  if (f.host) ok = std::fclose(f.host) == 0 && ok;
  if (f.vdrive) ok = vdrive_iec_close_channel(f.vdrive, f.secondary) == 0 && ok;
  f = open_file_t{};
  return ok;
}

vdrive_unit_t *drive8_with_image() {
  vdrive_unit_t *v = vdrive_of_unit(8);
  return v && v->image ? v : nullptr;
}

// One line of a played file without its line end; false at the end of the file.
// *too_long: more than kPlaybackLineMax characters (the rest of the line is read too).
bool read_play_line(FILE *f, std::string &line, bool *too_long) {
  line.clear();
  *too_long = false;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kPlaybackLineMax + 1)
      line += static_cast<char>(c);
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *too_long = line.size() > kPlaybackLineMax;
  return true;
}

// A label file's line: exactly one `add_label` command (labels hold no ";").
bool is_label_line(const std::string &line) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos) return false;
  const size_t e = line.find_first_of(" \t", p);
  const std::string word = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
  if (strcasecmp(word.c_str(), "al") != 0 && strcasecmp(word.c_str(), "add_label") != 0) return false;
  return line.find(';') == std::string::npos;
}

struct label_sink_t {
  open_file_t *f;
  int space;
  bool ok;
};

void write_label(uint16_t location, const char *name, void *data) {
  label_sink_t *s = static_cast<label_sink_t *>(data);
  char *line = mem_sprintf("al %s:%04x %s\n", mon_space_prefix(s->space), location, name);
  for (const char *c = line; *c && s->ok; c++) s->ok = file_write(*s->f, static_cast<uint8_t>(*c));
  mem_free(line);
}

}  // namespace

void mon_file_reset(void) {
  if (rec.file) std::fclose(rec.file);
  rec = record_state_t{};
}

void mon_load(const char *name, int device, uint32_t address, bool binary) {
  open_file_t f;
  if (!file_open(f, name, false, device)) {
    mon_printf("Cannot open %s.\n", name);
    return;
  }
  uint8_t lo = 0, hi = 0;
  if (!binary && (!file_read(f, &lo) || !file_read(f, &hi))) {
    mon_printf("Cannot read the load address of %s.\n", name);
    file_close(f);
    return;
  }
  if (mon_addr_space_valid(address)) {
    mon_addr_apply_default_space(&address);
  } else if (binary) {
    mon_printf("No LOAD address given.\n");
    file_close(f);
    return;
  } else if (lo == 1) {
    uint16_t start = 0, end = 0;
    c64mem_basic_bounds_get(&start, &end);
    address = mon_addr_make(MON_SPACE_COMPUTER, start);
  } else {
    address = mon_addr_make(mon_default_space(), static_cast<unsigned int>(lo | (hi << 8)));
  }
  const int space = mon_addr_space(address);
  const uint16_t loc = mon_addr_location(address);
  mon_printf("Loading %s", name);
  mon_printf(" from %04X\n", loc);
  unsigned long count = 0;
  uint8_t b = 0;
  while (file_read(f, &b)) {
    mon_mem_store(space, static_cast<uint16_t>(loc + count), b);
    count++;
  }
  mon_printf("%x bytes\n", static_cast<unsigned int>(count));
  if (!binary && space == MON_SPACE_COMPUTER && (loc & 0xff) == 1)
    c64mem_basic_bounds_set(loc, static_cast<uint16_t>(loc + count));
  file_close(f);
}

void mon_save(const char *name, int device, uint32_t start, uint32_t end, bool binary) {
  const long length = mon_evaluate_address_range(&start, &end, true, -1);
  if (length < 0) {
    mon_printf("Invalid range.\n");
    return;
  }
  if (mon_addr_location(end) < mon_addr_location(start)) {
    mon_printf("Start address must be below end address.\n");
    return;
  }
  open_file_t f;
  if (!file_open(f, name, true, device)) {
    mon_printf("Cannot open %s.\n", name);
    return;
  }
  mon_printf("Saving file `%s'...\n", name);
  const int space = mon_addr_space(start);
  const uint16_t loc = mon_addr_location(start);
  bool ok = true;
  if (!binary) ok = file_write(f, static_cast<uint8_t>(loc & 0xff)) && file_write(f, static_cast<uint8_t>(loc >> 8));
  for (long i = 0; ok && i < length; i++) ok = file_write(f, mon_mem_fetch(space, static_cast<uint16_t>(loc + i)));
  if (!file_close(f, ok)) ok = false;
  if (!ok) mon_printf("Saving for `%s' failed.\n", name);
}

void mon_block_command(bool write, int track, int sector, uint32_t address) {
  vdrive_unit_t *v = drive8_with_image();
  if (!v) {
    mon_printf("No disk attached\n");
    return;
  }
  // A true drive may hold a changed track of this disk in its memory.
  c64_drive_write_back();
  mon_addr_apply_default_space(&address);
  const int space = mon_addr_space(address);
  const uint16_t loc = mon_addr_location(address);
  uint8_t buf[256] = {};
  const unsigned int t = static_cast<unsigned int>(track), s = static_cast<unsigned int>(sector);
  if (!write) {
    const int r = disk_image_get_sector(v->image, buf, t, s);
    // Errors 20 to 29 are a damaged sector on the disk and come with the sector's bytes.
    if (r < 0 || (r > 0 && (r < 20 || r > 29))) {
      mon_printf("Error reading track %d sector %d\n", track, sector);
      return;
    }
    if (!mon_addr_space_valid(address)) {
      for (int line = 0; line < 16; line++) {
        mon_printf(">%04x", line * 16);
        for (int i = 0; i < 16; i++) {
          if (i % 4 == 0) mon_printf(" ");
          mon_printf(" %02x", buf[line * 16 + i]);
        }
        mon_printf("\n");
      }
      return;
    }
    for (int i = 0; i < 256; i++) mon_mem_store(space, static_cast<uint16_t>(loc + i), buf[i]);
    mon_printf("Read track %d sector %d into address $%04x\n", track, sector, loc);
    return;
  }
  for (int i = 0; i < 256; i++) buf[i] = mon_mem_fetch(space, static_cast<uint16_t>(loc + i));
  if (disk_image_put_sector(v->image, buf, t, s) != 0) {
    mon_printf("Error writing track %d sector %d\n", track, sector);
    return;
  }
  driveimage_reload_unit(8);
  mon_printf("Write data from address $%04x to track %d sector %d\n", loc, track, sector);
}

void mon_disk_command(const char *text) {
  vdrive_unit_t *v = vdrive_of_unit(8);
  if (!v) {
    mon_printf("No disk attached\n");
    return;
  }
  // The command works on the disk as a running true drive left it (its changed track and
  // its block-allocation map), and the drive then sees what the command changed.
  c64_drive_write_back();
  if (driveimage_unit_running(8)) vdrive_bam_reload_unit(8);
  vdrive_command_run(v, reinterpret_cast<const uint8_t *>(text), static_cast<unsigned int>(std::strlen(text)));
  driveimage_reload_unit(8);
}

void mon_change_dir(const char *directory) {
  if (hostfs_chdir(directory) == 0)
    mon_printf("Changing to directory: `%s'\n", directory);
  else
    mon_printf("Cannot change to directory `%s':\n", directory);
}

void mon_save_labels(int space, const char *name) {
  if (space == MON_SPACE_DEFAULT) space = mon_default_space();
  open_file_t f;
  if (!file_open(f, name, true, 0)) {
    mon_printf("Saving for `%s' failed.\n", name);
    return;
  }
  mon_printf("Saving symbol table to `%s'...\n", name);
  label_sink_t sink{&f, space, true};
  mon_labels_each(space, write_label, &sink);
  if (!file_close(f, sink.ok)) mon_printf("Saving for `%s' failed.\n", name);
}

bool mon_recording(void) { return rec.file != nullptr; }

void mon_record_start(const char *name) {
  if (rec.file) {
    mon_printf("Recording already in progress. Use 'stop' to end recording.\n");
    return;
  }
  FILE *f = hostfs_fopen(name, "wb");
  if (!f) {
    mon_printf("Cannot create `%s'.\n", name);
    return;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  rec.file = f;
  rec.name = name;
}

void mon_record_line(const char *line) {
  if (!rec.file) return;
  if (std::fputs(line, rec.file) < 0 || std::fputc('\n', rec.file) == EOF) {
    mon_printf("Error while recording commands. Output file closed.\n");
    std::fclose(rec.file);
    rec = record_state_t{};
  }
}

void mon_record_stop(void) {
  if (!rec.file) {
    mon_printf("No file is currently being recorded.\n");
    return;
  }
  std::fclose(rec.file);
  mon_printf("Closed file %s.\n", rec.name.c_str());
  rec = record_state_t{};
}

void mon_playback(const char *name, bool labels_only) {
  FILE *f = hostfs_fopen(name, "r");
  if (!f) f = systemfile_open(name, nullptr, "r");
  if (!f) {
    mon_printf("Playback for `%s' failed.\n", name);
    return;
  }
  std::string line;
  bool too_long = false;
  int number = 0;
  while (read_play_line(f, line, &too_long)) {
    number++;
    if (too_long) {
      mon_printf("Line %d of `%s' is longer than %d characters: skipped.\n", number, name, kPlaybackLineMax);
      continue;
    }
    if (line == "stop") break;
    if (labels_only && !is_label_line(line)) {
      if (line.find_first_not_of(" \t") != std::string::npos)
        mon_printf("Line %d of `%s' is not a label: skipped.\n", number, name);
      continue;
    }
    mon_execute_line(line.c_str());
  }
  std::fclose(f);
}
