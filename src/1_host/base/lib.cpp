// Memory helpers and the program's own printf-style formatter.
#include "base/lib.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Wraps the C heap so that running out of memory ends the process, and builds formatted text on
// top of that. mem_vsprintf walks the format once, copying plain runs and decoding each conversion
// into flags, width, precision and length before it fetches the argument. out_number and
// out_padded then lay out the field in an out_buffer_t, which grows through mem_realloc. The
// finished block belongs to the caller, who releases it with mem_free.
void *mem_alloc(size_t size) {
  void *p = std::malloc(size);
  if (!p && size) std::exit(-1);
  return p;
}

void *mem_calloc(size_t count, size_t size) {
  void *p = std::calloc(count, size);
  // calloc also fails when count * size overflows, which may wrap to 0: test the factors.
  if (!p && count && size) std::exit(-1);
  return p;
}

// The block may move, so the old pointer is dead after the call and the result must replace it. A
// null block makes this a plain allocation.
void *mem_realloc(void *block, size_t size) {
  // realloc(block, 0) frees and may answer null, which is not running out of memory;
  // a one-byte block keeps "never null" true for the caller.
  void *p = std::realloc(block, size ? size : 1);
  if (!p) std::exit(-1);
  return p;
}

void mem_free(void *block) { std::free(block); }

// Null ends the program here instead of giving null back, so callers with optional text must test
// or substitute it first.
char *mem_strdup(const char *str) {
  if (!str) std::exit(-1);
  size_t n = std::strlen(str) + 1;
  char *p = static_cast<char *>(mem_alloc(n));
  std::memcpy(p, str, n);
  return p;
}

namespace {

// Output buffer: starts at 10 bytes and doubles whenever it is full.
struct out_buffer_t {
  char *data;
  // Never exceeds size, so size - len cannot wrap. No terminator is stored until the whole format
  // is done.
  size_t len;
  size_t size;
};

// Doubling relies on a non-zero starting size. With size 10, len 8 and need 15 the room goes 2,
// 12, 32, so the size ends at 40.
void out_grow(out_buffer_t &out, size_t need) {
  while (out.size - out.len < need) out.size *= 2;
  out.data = static_cast<char *>(mem_realloc(out.data, out.size));
}

inline void out_char(out_buffer_t &out, char c) {
  if (out.len == out.size) out_grow(out, 1);
  out.data[out.len++] = c;
}

// The count is signed because callers pass whatever width is left over; a field already full gives
// zero or less and adds nothing.
void out_repeat(out_buffer_t &out, char c, long count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  if (out.size - out.len < n) out_grow(out, n);
  std::memset(out.data + out.len, c, n);
  out.len += n;
}

void out_text(out_buffer_t &out, const char *s, size_t n) {
  if (out.size - out.len < n) out_grow(out, n);
  std::memcpy(out.data + out.len, s, n);
  out.len += n;
}

enum : unsigned {
  FLAG_LEFT = 1,
  FLAG_PLUS = 2,
  FLAG_SPACE = 4,
  FLAG_ALT = 8,
  FLAG_ZERO = 16,
};

const char digits_lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char digits_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Reads a run of decimal digits, saturating instead of overflowing.
int read_decimal(const char *&p) {
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = INT_MAX;
    p++;
  }
  return static_cast<int>(v);
}

// One number: magnitude, sign and base already decided by the conversion.
void out_number(out_buffer_t &out, unsigned long long value, bool negative, bool is_signed,
                unsigned base, bool upper, unsigned flags, long width, long precision) {
  // Left-justified fields are filled on the right, where zeros would change the number, so "-"
  // overrides "0".
  if (flags & FLAG_LEFT) flags &= ~FLAG_ZERO;
  const char pad = (flags & FLAG_ZERO) ? '0' : ' ';

  char sign = 0;
  if (is_signed) {
    if (negative) sign = '-';
    else if (flags & FLAG_PLUS) sign = '+';
    else if (flags & FLAG_SPACE) sign = ' ';
  }
  // Sign, prefix and digits are each taken off the width, leaving only the fill. "%#08x" of 255
  // goes 8, 6, 4 and gives "0x0000ff".
  if (sign) width--;

  const char *prefix = "";
  if (flags & FLAG_ALT) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    else if (base == 8) prefix = "0";
  }
  size_t prefix_len = std::strlen(prefix);
  width -= static_cast<long>(prefix_len);

  // 64 binary digits at most.
  char tmp[64];
  int ndigits = 0;
  const char *digits = upper ? digits_upper : digits_lower;
  // Digits come out lowest first and are printed backwards later. The test at the end gives zero
  // its one digit, even with precision 0.
  do {
    tmp[ndigits++] = digits[value % base];
    value /= base;
  } while (value);

  // From here precision is the full digit count, including leading zeros: "%.5d" of 42 keeps 5 and
  // later adds three zeros. An absent precision (-1) rises to ndigits.
  if (precision < ndigits) precision = ndigits;
  width -= precision;

  // Blanks must come before the sign and prefix but zeros after them, hence two separate fill
  // steps. Clearing width keeps the later ones from filling again.
  if (!(flags & (FLAG_ZERO | FLAG_LEFT))) {
    out_repeat(out, ' ', width);
    width = 0;
  }
  if (sign) out_char(out, sign);
  out_text(out, prefix, prefix_len);
  if (!(flags & FLAG_LEFT)) {
    out_repeat(out, pad, width);
    width = 0;
  }
  out_repeat(out, '0', precision - ndigits);
  while (ndigits) out_char(out, tmp[--ndigits]);
  out_repeat(out, ' ', width);
}

// Text of "c" and "s": blanks pad to the width, on the right when left-justified.
void out_padded(out_buffer_t &out, const char *s, size_t n, unsigned flags, long width) {
  // Negative when the text is longer than the width; out_repeat then adds nothing and the text is
  // never cut.
  long fill = width - static_cast<long>(n);
  if (!(flags & FLAG_LEFT)) out_repeat(out, ' ', fill);
  out_text(out, s, n);
  if (flags & FLAG_LEFT) out_repeat(out, ' ', fill);
}

enum length_t { LEN_NONE, LEN_SHORT, LEN_LONG, LEN_LONG_LONG };

}  // namespace

char *mem_vsprintf(const char *fmt, va_list args) {
  out_buffer_t out{static_cast<char *>(mem_alloc(10)), 0, 10};
  va_list ap;
  // Arguments are read from a copy, so the caller's list is not advanced and its va_end stays the
  // caller's job.
  va_copy(ap, args);

  const char *p = fmt ? fmt : "";
  while (*p) {
    if (*p != '%') {
      // Copy the plain run up to the next conversion in one piece.
      const char *q = p;
      while (*q && *q != '%') q++;
      out_text(out, p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    p++;

    unsigned flags = 0;
    // Flags may come in any order and repeat. Leading zeros are used up here, so "%08d" yields
    // FLAG_ZERO and then width 8.
    for (;; p++) {
      if (*p == '-') flags |= FLAG_LEFT;
      else if (*p == '+') flags |= FLAG_PLUS;
      else if (*p == ' ') flags |= FLAG_SPACE;
      else if (*p == '#') flags |= FLAG_ALT;
      else if (*p == '0') flags |= FLAG_ZERO;
      else break;
    }

    long width = -1;
    if (*p == '*') {
      p++;
      int w = va_arg(ap, int);
      // A negative "*" width means left-justified with its magnitude: -6 acts like "%-6".
      if (w < 0) {
        flags |= FLAG_LEFT;
        width = -static_cast<long>(w);
      } else {
        width = w;
      }
    } else if (*p >= '0' && *p <= '9') {
      width = read_decimal(p);
    }

    long precision = -1;
    if (*p == '.') {
      p++;
      if (*p == '*') {
        p++;
        int v = va_arg(ap, int);
        precision = v < 0 ? 0 : v;
      } else {
        precision = read_decimal(p);
      }
    }

    // Only one length letter is taken. In "%lld" the second "l" becomes the conversion, so the
    // output is "%ld" and no argument is read.
    length_t length = LEN_NONE;
    if (*p == 'h') {
      length = LEN_SHORT;
      p++;
    } else if (*p == 'l') {
      length = LEN_LONG;
      p++;
    } else if (*p == 'L') {
      length = LEN_LONG_LONG;
      p++;
    }

    const char conv = *p;
    if (!conv) {
      // A "%" at the very end of the format.
      out_char(out, '%');
      break;
    }
    p++;

    switch (conv) {
      case '%':
        out_char(out, '%');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        out_padded(out, &c, 1, flags, width);
        break;
      }
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (!s) s = "<NULL>";
        // With a precision at most that many bytes are examined, so the text need not be
        // terminated within them.
        size_t n = precision < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(precision));
        out_padded(out, s, n, flags, width);
        break;
      }
      case 'd':
      case 'i': {
        long long v;
        // Variadic calls promote short to int, so it is fetched as int and cut back to 16 bits:
        // 70000 prints as 4464.
        if (length == LEN_SHORT) v = static_cast<short>(va_arg(ap, int));
        else if (length == LEN_LONG) v = va_arg(ap, long);
        else if (length == LEN_LONG_LONG) v = va_arg(ap, long long);
        else v = va_arg(ap, int);
        bool negative = v < 0;
        // Negate in unsigned arithmetic so the most negative value survives.
        unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(v)
                                          : static_cast<unsigned long long>(v);
        out_number(out, mag, negative, true, 10, false, flags, width, precision);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        if (length == LEN_SHORT) v = static_cast<unsigned short>(va_arg(ap, unsigned int));
        else if (length == LEN_LONG) v = va_arg(ap, unsigned long);
        else if (length == LEN_LONG_LONG) v = va_arg(ap, unsigned long long);
        else v = va_arg(ap, unsigned int);
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        out_number(out, v, false, false, base, conv == 'X', flags, width, precision);
        break;
      }
      case 'p': {
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
        // Without a width 0x1a2b prints as "00001a2b"; longer addresses are shown whole.
        if (width < 0) {
          width = 8;
          flags |= FLAG_ZERO;
        }
        out_number(out, v, false, false, 16, false, flags, width, precision);
        break;
      }
      default:
        // Unknown conversion (floating point among them): shown as written, no argument.
        out_char(out, '%');
        out_char(out, conv);
        break;
    }
  }
  va_end(ap);

  out_char(out, '\0');
  // Gives back the unused tail of the buffer. The terminator makes len at least 1, so this is
  // never a zero-size request.
  return static_cast<char *>(mem_realloc(out.data, out.len));
}

char *mem_sprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *p = mem_vsprintf(fmt, ap);
  va_end(ap);
  return p;
}

void mem_shutdown(void) {}
