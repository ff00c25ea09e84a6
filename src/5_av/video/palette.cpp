// Palettes and palette files.
#include "video/palette.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/sysfile.hpp"
#include "base/util.hpp"

namespace {

// Creates, copies, loads and saves colour palettes. Loading parses the text file into a temporary
// palette of the same size and copies it to the caller's only after the last line has passed every
// check. Saving writes the same format, with entry names as comment lines that loading skips.
// Messages go to this channel, which palette_init opens.
log_channel_t palette_log = LOG_CHANNEL_NONE;

// White space as the file format counts it: spaces, tabs, line ends, vertical tabs,
// form feeds.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty string counts as blank too, which palette_read uses to accept a line that ends right
// after its fourth number.
bool is_blank_line(const char *s) {
  for (; *s; s++)
    if (!is_space(*s)) return false;
  return true;
}

// Reads the file into tmp and, when the whole file is valid, copies it to dest.
int palette_read(FILE *f, const char *file_name, palette_t *tmp, palette_t *dest) {
  char buf[1024];
  unsigned int line_num = 0, entry = 0;
  for (;;) {
    if (read_trimmed_line(buf, sizeof buf, f) < 0) {
      // A negative result before any line was read means an empty or unreadable file. Later it is
      // taken as the end of the file, and the entry count decides whether the palette is complete.
      if (line_num == 0) {
        log_error(palette_log, "Could not read from palette file.");
        return -1;
      }
      if (entry < tmp->num_entries) {
        log_error(palette_log, "%s: too few entries, %u found, %u expected.", file_name, entry,
                  tmp->num_entries);
        return -1;
      }
      if (palette_copy(dest, tmp) < 0) {
        log_error(palette_log, "Failed to copy palette.");
        return -1;
      }
      return 0;
    }
    line_num++;
    // Skipped lines are counted already, so the line numbers in messages match the file.
    if (buf[0] == '#' || is_blank_line(buf)) continue;

    long values[4];
    const char *p = buf;
    for (int i = 0; i < 4; i++) {
      char *end;
      while (is_space(*p)) p++;
      if (parse_long_base(p, &end, 16, &values[i]) < 0) {
        log_error(palette_log, "%s, %u: number expected.", file_name, line_num);
        return -1;
      }
      // The three colours take a full byte, dither only one hexadecimal digit: "FF 80 00 4" is
      // valid, "FF 80 00 10" is not.
      long limit = i == 3 ? 0xf : 0xff;
      if (values[i] < 0 || values[i] > limit) {
        log_error(palette_log, "%s, %u: invalid value %lx.", file_name, line_num, values[i]);
        return -1;
      }
      p = end;
    }
    if (!is_blank_line(p)) {
      log_error(palette_log, "%s, %u: garbage at end of line.", file_name, line_num);
      return -1;
    }
    if (entry == tmp->num_entries) {
      log_error(palette_log, "%s: too many entries, %u expected.", file_name, tmp->num_entries);
      return -1;
    }
    if (palette_set_entry(tmp, entry, static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]),
                          static_cast<uint8_t>(values[2]), static_cast<uint8_t>(values[3])) < 0) {
      log_error(palette_log, "Failed to set palette entry.");
      return -1;
    }
    entry++;
  }
}

}  // namespace

// When names are given, the array must hold at least num_entries of them. The palette keeps its
// own copies, which palette_free releases.
palette_t *palette_create(unsigned int num_entries, const char *const *entry_names) {
  auto *p = static_cast<palette_t *>(mem_calloc(1, sizeof(palette_t)));
  p->num_entries = num_entries;
  p->entries = static_cast<palette_entry_t *>(mem_calloc(num_entries ? num_entries : 1, sizeof(palette_entry_t)));
  if (entry_names)
    for (unsigned int i = 0; i < num_entries; i++) p->entries[i].name = mem_strdup(entry_names[i]);
  return p;
}

void palette_free(palette_t *p) {
  if (!p) return;
  for (unsigned int i = 0; i < p->num_entries; i++) mem_free(p->entries[i].name);
  mem_free(p->entries);
  mem_free(p);
}

// Dither is stored unchecked; the limit of 15 is enforced by palette_read for files only.
int palette_set_entry(palette_t *p, unsigned int number, uint8_t red, uint8_t green, uint8_t blue,
                      uint8_t dither) {
  if (!p || number >= p->num_entries) return -1;
  palette_entry_t *e = &p->entries[number];
  e->red = red;
  e->green = green;
  e->blue = blue;
  e->dither = dither;
  return 0;
}

int palette_copy(palette_t *dest, const palette_t *src) {
  if (dest->num_entries != src->num_entries) {
    log_error(palette_log, "Number of entries of src and dest palette do not match.");
    return -1;
  }
  for (unsigned int i = 0; i < src->num_entries; i++) {
    dest->entries[i].red = src->entries[i].red;
    dest->entries[i].green = src->entries[i].green;
    dest->entries[i].blue = src->entries[i].blue;
    dest->entries[i].dither = src->entries[i].dither;
  }
  return 0;
}

int palette_load(const char *file_name, palette_t *palette_return) {
  if (!file_name || !palette_return) return -1;
  char *complete_path = nullptr;
  FILE *f = systemfile_open(file_name, &complete_path, "r");
  if (!f) {
    // The first try may have left a path behind; it is released before the second search stores
    // its own.
    mem_free(complete_path);
    complete_path = nullptr;
    char *with_ext = mem_strdup(file_name);
    add_extension_in_place(&with_ext, "opa");
    f = systemfile_open(with_ext, &complete_path, "r");
    mem_free(with_ext);
    if (!f) {
      mem_free(complete_path);
      return -1;
    }
  }
  log_message(palette_log, "Loading palette `%s'.", complete_path ? complete_path : file_name);
  mem_free(complete_path);

  // Created with the caller's entry count, so the file is checked against that size and
  // palette_copy finds equal counts.
  palette_t *tmp = palette_create(palette_return->num_entries, nullptr);
  int rc = palette_read(f, file_name, tmp, palette_return);
  fclose(f);
  palette_free(tmp);
  return rc;
}

int palette_save(const char *file_name, const palette_t *palette) {
  FILE *f = fopen(file_name, "wb");
  if (!f) return -1;
  // A write that fails (a full disk) must not be reported as saved.
  bool ok = fputs("#\n# OKRA Palette file\n#\n", f) >= 0 && fputs("# Syntax:\n# Red Green Blue Dither\n#\n\n", f) >= 0;
  // The loop stops at the first failed print. A black entry named Black gives the lines "# Black"
  // and "00 00 00 0".
  for (unsigned int i = 0; ok && i < palette->num_entries; i++) {
    const palette_entry_t *e = &palette->entries[i];
    ok = fprintf(f, "# %s\n%02X %02X %02X %01X\n\n", e->name ? e->name : "", e->red, e->green, e->blue,
                 e->dither) >= 0;
  }
  if (ferror(f)) ok = false;
  // fclose flushes what is still buffered, so an error may appear only here.
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

void palette_init(void) {
  if (palette_log == LOG_CHANNEL_NONE) palette_log = log_open("Palette");
}
