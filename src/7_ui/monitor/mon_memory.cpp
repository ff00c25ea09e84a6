// The monitor's memory commands: listings in a radix or as text, character and sprite
// patterns, the text screen, the I/O regions, and writing, filling, moving, comparing and
// hunting. Every access goes through mon_mem_fetch and mon_mem_store, so in the current
// bank of the space and, for reads, with or without side effects as the flag says.
#include <cstring>
#include <vector>

#include "base/charset.hpp"
#include "base/lib.hpp"
#include "c64/c64mem.hpp"
#include "monitor/monitor.hpp"
#include "platform/mon_console.hpp"

namespace {

// Carries out the monitor's memory commands on ranges within an address space. The commands that
// take a range first pass it to mon_evaluate_address_range, treat a negative length as invalid,
// and then step through 16-bit locations that wrap from ffff to 0. Fill and hunt take their bytes
// from one shared list, which must be built by the mon_data_add calls beforehand and which they
// empty on every way out. The two pattern and listing displays leave the dot address just past
// what they showed.
constexpr int kDataMax = 256;

// byte and mask run in parallel, and entries from count on are stale. Hunting applies the mask;
// filling ignores it.
struct data_list_t {
  uint8_t byte[kDataMax];
  uint8_t mask[kDataMax];
  int count;
  bool overflow;  // the command line gave more than kDataMax bytes
};

data_list_t data;

void data_add(uint8_t b, uint8_t m) {
  if (data.count >= kDataMax) {
    // Extra bytes are dropped but remembered, so that data_usable can refuse the list later.
    data.overflow = true;
    return;
  }
  data.byte[data.count] = b;
  data.mask[data.count] = m;
  data.count++;
}

// A data list too long to keep is refused as a whole rather than used in part.
bool data_usable() {
  if (!data.overflow) return true;
  mon_printf("Data list longer than %d bytes.\n", kDataMax);
  // Emptied here because the caller returns at once, and the next command must not inherit the
  // bytes.
  mon_data_clear();
  return false;
}

void console_size(int *columns, int *lines) {
  text_console_t *c = monitor_window_console();
  *columns = c ? c->columns : 80;
  *lines = c ? c->lines : 25;
}

int round4(int n) { return n / 4 * 4; }

// Writes count characters and a terminator, so buf needs room for count + 1. Bytes outside
// printable ASCII become dots.
void to_text(char *buf, int space, uint16_t location, int count) {
  for (int i = 0; i < count; i++) {
    const uint8_t b = mon_mem_fetch(space, static_cast<uint16_t>(location + i));
    buf[i] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
  }
  buf[count] = '\0';
}

}  // namespace

void mon_data_add_number(int32_t value) {
  // Through unsigned, a saturated number counts as large and not as negative.
  const uint32_t v = static_cast<uint32_t>(value);
  data_add(static_cast<uint8_t>(v & 0xff), 0xff);
  // The low byte goes first: $1234 adds 34 and then 12, while $ff adds one byte. Bits above the
  // lowest 16 are not used.
  if (v > 255) data_add(static_cast<uint8_t>((v >> 8) & 0xff), 0xff);
}

// Bits outside the mask must be 0 in byte, because hunting masks memory only: byte a0 with mask f0
// matches a0 to af.
void mon_data_add_masked(uint8_t byte, uint8_t mask) { data_add(byte, mask); }

void mon_data_add_string(const char *text) {
  // The characters are added unconverted and without the terminator.
  for (const char *c = text; *c; c++) data_add(static_cast<uint8_t>(*c), 0xff);
}

void mon_data_clear(void) {
  data.count = 0;
  data.overflow = false;
}

// Radix 0 lists text, 1 hex, 2 decimal, 3 octal and 4 binary.
void mon_memory_display(int radix, uint32_t start, uint32_t end) {
  int columns = 0, lines = 0;
  console_size(&columns, &lines);
  int per_line = 40;
  switch (radix) {
    case 0: break;
    // Four hex bytes cost 17 columns: a gap, four cells of 3 and four text characters. 80 columns
    // give 272 / 17 = 16 bytes. A binary byte costs 10 columns and a decimal or octal one 5, text
    // included.
    case 1: per_line = round4((4 * columns - 48) / 17); break;
    case 4: per_line = round4((columns - 12) / 10); break;
    default: per_line = round4((columns - 12) / 5); break;
  }
  // A narrow console could give 0 or less, and the loop below would then never advance.
  if (per_line < 4) per_line = 4;
  // With 25 lines and 16 bytes a line this is 9 * 16 = 144 bytes.
  const long default_length = radix == 0 ? 128 : (lines - 6) / 2 * per_line;
  long length = mon_evaluate_address_range(&start, &end, false, default_length);
  if (length < 0) return;
  const int space = mon_addr_space(start);
  uint16_t loc = mon_addr_location(start);
  // Text is shown in whole lines of 40, so the default of 128 becomes 160.
  if (radix == 0) length = (length + 39) / 40 * 40;
  long shown = 0;
  while (shown < length && !mon_output_stopped()) {
    mon_printf(">%s:%04x ", mon_space_prefix(space), loc);
    int real = 0;
    if (radix == 0) {
      for (int i = 0; i < 40; i++)
        mon_printf("%c", petscii_to_ascii_char(mon_mem_fetch(space, static_cast<uint16_t>(loc + i)), 1));
      real = 40;
    } else {
      for (int i = 0; i < per_line; i++) {
        if (radix == 1 && i % 4 == 0) mon_printf(" ");
        if (shown + i < length) {
          const uint8_t b = mon_mem_fetch(space, static_cast<uint16_t>(loc + i));
          switch (radix) {
            case 1: mon_printf("%02x ", b); break;
            case 2: mon_printf("%3d ", b); break;
            case 3: mon_printf("%03o ", b); break;
            default:
              for (int bit = 7; bit >= 0; bit--) mon_printf("%c", (b >> bit) & 1 ? '1' : '0');
              mon_printf(" ");
              break;
          }
          real++;
        } else {
          // Blanks as wide as a cell keep the text column of a short last line in place.
          mon_printf(radix == 1 ? "   " : radix == 4 ? "         " : "    ");
        }
      }
      char text[64];
      to_text(text, space, loc, real);
      mon_printf("  %s", text);
    }
    mon_printf("\n");
    // Only the bytes really shown count, so the dot address ends up right after the last of them.
    shown += real;
    loc = static_cast<uint16_t>(loc + real);
  }
  mon_set_dot_address(mon_addr_make(space, loc));
}

void mon_memory_display_bitmap(uint32_t start, uint32_t end, int width, int height) {
  const int bytes_per_row = width / 8;
  // The bytes of one pattern, 8 for 8 by 8 dots and 63 for 24 by 21. It is a divisor below, so
  // width must be at least 8 and height at least 1.
  const long group = static_cast<long>(bytes_per_row) * height;
  long length = mon_evaluate_address_range(&start, &end, false, width * height / 8);
  if (length < 0) return;
  // Rounded up to whole patterns: 10 bytes of 8 by 8 patterns become 16.
  length = (length + group - 1) / group * group;
  const int space = mon_addr_space(start);
  uint16_t loc = mon_addr_location(start);
  long shown = 0;
  // A stop is noticed only between patterns; one that has begun is finished.
  while (shown < length && !mon_output_stopped()) {
    for (int row = 0; row < height; row++) {
      mon_printf(">%s:%04x ", mon_space_prefix(space), loc);
      for (int i = 0; i < bytes_per_row; i++) {
        const uint8_t b = mon_mem_fetch(space, static_cast<uint16_t>(loc + i));
        for (int bit = 7; bit >= 0; bit--) mon_printf("%c", (b >> bit) & 1 ? '.' : '*');
      }
      mon_printf("\n");
      loc = static_cast<uint16_t>(loc + bytes_per_row);
    }
    mon_printf("\n");
    shown += group;
  }
  mon_set_dot_address(mon_addr_make(space, loc));
}

void mon_show_screen(void) {
  uint16_t base = 0x400;
  uint8_t rows = 25, cols = 40;
  c64mem_screen_geometry(&base, &rows, &cols);
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const uint8_t code = mon_mem_fetch(MON_SPACE_COMPUTER, static_cast<uint16_t>(base + r * cols + c));
      // Screen memory holds screen codes, which have to become PETSCII before they can be turned
      // into ASCII.
      mon_printf("%c", petscii_to_ascii_char(screencode_to_petscii(code), 1));
    }
    mon_printf("\n");
  }
}

void mon_show_io_regions(void) {
  const int space = mon_default_space();
  mon_iface_t *m = mon_interface(space);
  if (!m || !m->mem_ioregion_list) return;
  void *list = m->mem_ioregion_list();
  // A separate pointer walks the list, so the head is kept for mon_ioregion_free, which is reached
  // even when output is stopped.
  for (mon_ioregion_t *r = static_cast<mon_ioregion_t *>(list); r && !mon_output_stopped(); r = r->next) {
    mon_printf("%s:\n", r->name);
    mon_memory_display(1, mon_addr_make(space, r->start), mon_addr_make(space, r->end));
  }
  mon_ioregion_free(list);
}

void mon_memory_fill(uint32_t start, uint32_t end) {
  if (!data_usable()) return;
  // The number of data bytes serves as the default length.
  const long length = mon_evaluate_address_range(&start, &end, false, data.count);
  if (length < 0) {
    mon_printf("Invalid range.\n");
    mon_data_clear();
    return;
  }
  // An empty list stores nothing, and the check keeps the remainder below from dividing by zero.
  // Three bytes over a range of five are stored as 1 2 3 1 2.
  if (data.count > 0) {
    const int space = mon_addr_space(start);
    const uint16_t loc = mon_addr_location(start);
    for (long i = 0; i < length; i++)
      mon_mem_store(space, static_cast<uint16_t>(loc + i), data.byte[i % data.count]);
  }
  mon_data_clear();
}

void mon_memory_move(uint32_t start, uint32_t end, uint32_t destination) {
  const long length = mon_evaluate_address_range(&start, &end, true, 65535);
  if (length < 1) {
    mon_printf("Invalid range.\n");
    return;
  }
  mon_addr_apply_default_space(&destination);
  const int space = mon_addr_space(start);
  const uint16_t loc = mon_addr_location(start);
  // The whole source is read before anything is stored, so overlapping ranges can't overwrite
  // bytes still to be copied.
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (long i = 0; i < length; i++) bytes[static_cast<size_t>(i)] = mon_mem_fetch(space, static_cast<uint16_t>(loc + i));
  const int dspace = mon_addr_space(destination);
  const uint16_t dloc = mon_addr_location(destination);
  for (long i = 0; i < length; i++) mon_mem_store(dspace, static_cast<uint16_t>(dloc + i), bytes[static_cast<size_t>(i)]);
}

void mon_memory_compare(uint32_t start, uint32_t end, uint32_t destination) {
  const long length = mon_evaluate_address_range(&start, &end, true, 65535);
  if (length < 0) {
    mon_printf("Invalid range.\n");
    return;
  }
  mon_addr_apply_default_space(&destination);
  // The spaces are taken separately, so the two ranges may lie in different ones.
  const int space = mon_addr_space(start), dspace = mon_addr_space(destination);
  const uint16_t loc = mon_addr_location(start), dloc = mon_addr_location(destination);
  for (long i = 0; i < length && !mon_output_stopped(); i++) {
    const uint16_t s = static_cast<uint16_t>(loc + i), d = static_cast<uint16_t>(dloc + i);
    const uint8_t a = mon_mem_fetch(space, s), b = mon_mem_fetch(dspace, d);
    if (a != b) mon_printf("$%04x $%04x: %02x %02x\n", s, d, a, b);
  }
}

void mon_memory_hunt(uint32_t start, uint32_t end) {
  if (!data_usable()) return;
  const long length = mon_evaluate_address_range(&start, &end, true, 65535);
  // An empty list would make the remainders below divide by zero, and a range shorter than the
  // list couldn't fill the first window.
  if (length < 0 || length < data.count || data.count == 0) {
    mon_printf("Invalid range.\n");
    mon_data_clear();
    return;
  }
  const int space = mon_addr_space(start);
  const uint16_t loc = mon_addr_location(start);
  // The window is a ring: the byte at offset j lies in slot j % count, so one step replaces one
  // byte. With three data bytes, offset 3 overwrites slot 0, and the match at i = 1 reads slots 1,
  // 2, 0.
  std::vector<uint8_t> window(static_cast<size_t>(data.count));
  for (int k = 0; k < data.count; k++) window[static_cast<size_t>(k)] = mon_mem_fetch(space, static_cast<uint16_t>(loc + k));
  for (long i = 0; i + data.count <= length && !mon_output_stopped(); i++) {
    bool match = true;
    for (int k = 0; k < data.count && match; k++)
      match = (window[static_cast<size_t>((i + k) % data.count)] & data.mask[k]) == data.byte[k];
    if (match) mon_printf("%04x\n", static_cast<uint16_t>(loc + i));
    // The check keeps the fetch within the range; after the last position there is no further byte
    // to load.
    if (i + data.count < length)
      window[static_cast<size_t>(i % data.count)] = mon_mem_fetch(space, static_cast<uint16_t>(loc + i + data.count));
  }
  mon_data_clear();
}
