// TAP tape images: opening, the pulse decoder for CBM and turbo files, the file list and
// the datasette's recording; see tap.hpp.
#include "storage/tape/tap.hpp"

#include <cstring>
#include <vector>

#include "base/lib.hpp"
#include "core/zfile.hpp"

namespace {

constexpr char magic_c64[] = "C64-TAPE-RAW";
constexpr char magic_c16[] = "C16-TAPE-RAW";

// Pulse windows in units of 8 cycles, both bounds inclusive.
struct window_t {
  int lo, hi;
  bool has(int u) const { return u >= lo && u <= hi; }
};
// These three are variables because tap_set_pulse_windows replaces them, for every open image at
// once. As set here they meet without a gap: 54 is short, 55 medium, 73 medium, 74 long.
window_t cbm_short = {36, 54};
window_t cbm_medium = {55, 73};
window_t cbm_long = {74, 100};
// Fixed, unlike the CBM windows. The 1-bit overlaps the CBM short pulse as first set, so a CBM
// leader reads as a row of turbo 1-bits.
constexpr window_t turbo_bit0 = {10, 34};
constexpr window_t turbo_bit1 = {35, 54};

// A CBM leader is at least this many short pulses; when either encoding may follow, a run
// this long counts as a CBM leader only if no turbo pilot has shown up first.
constexpr int cbm_leader_pulses = 32;
constexpr int either_leader_pulses = 1000;
constexpr int turbo_pilot_pulses = 1600;  // 200 pilot bytes
constexpr uint8_t turbo_pilot_byte = 2;

constexpr int sync_max_pulses = 100000;
constexpr int sync_max_tries = 51;
constexpr int max_first_copy_errors = 30;

enum pulse_t { END_OF_DATA = -1 };

enum cbm_byte_t { CBM_END_OF_BLOCK = -2, CBM_READ_ERROR = -3, CBM_END_OF_DATA = -1 };

enum block_result_t {
  BLOCK_OK,
  BLOCK_END_OF_DATA,
  BLOCK_COUNTDOWN_ERROR,
  BLOCK_TOO_LONG,
  BLOCK_TOO_MANY_ERRORS,
  BLOCK_UNRECOVERABLE,
  BLOCK_CHECKSUM_ERROR,
  BLOCK_WRONG_TYPE,
  BLOCK_INVALID_DATA,
  BLOCK_NO_PILOT,
};

enum leader_mode_t { LEADER_CBM, LEADER_TURBO, LEADER_EITHER };
enum leader_result_t { LEADER_FOUND_CBM, LEADER_FOUND_TURBO, LEADER_END_OF_DATA };

// The decoder reads the stream byte by byte through its own buffering and keeps the file
// offset itself, so that marks and returns need no ftell.
struct decoder_t {
  tap_image_t *tap;
  long pos;  // file offset of the next byte

  explicit decoder_t(tap_image_t *t) : tap(t), pos(0) {}

  bool seek(long offset) {
    if (offset < tap->data_offset) offset = tap->data_offset;
    if (std::fseek(tap->fd, offset, SEEK_SET) != 0) return false;
    pos = offset;
    return true;
  }
  int get() {
    const int c = std::getc(tap->fd);
    if (c == EOF) return -1;
    pos++;
    return c;
  }

  // One record in units; END_OF_DATA when the data runs out.
  int record_units() {
    const int b = get();
    if (b < 0) return END_OF_DATA;
    if (b != 0) return b;
    // Version 0 has no length after a zero byte, so an overlong pulse becomes 256 units, one more
    // than a byte can say.
    if (tap->version == 0) return 256;
    if (tap->version == 1 || tap->version == 2) {
      const int b0 = get(), b1 = get(), b2 = get();
      if (b0 < 0 || b1 < 0 || b2 < 0) return END_OF_DATA;
      return (b0 | b1 << 8 | b2 << 16) / 8;
    }
    return 0;
  }
  // One pulse (a whole wave) in units.
  int pulse() {
    const int u = record_units();
    // Version 2 records half waves, so two records make one pulse: 24 and 24 units add up to a
    // short pulse of 48. With the second half missing there is no pulse.
    if (u < 0 || tap->version != 2) return u;
    const int v = record_units();
    if (v < 0) return END_OF_DATA;
    return u + v;
  }

  // ---- Leader search

  leader_result_t find_leader(leader_mode_t mode) {
    // Both counters run over the same pulses, and the first to reach its target decides. The
    // stream is then put back to where that run began, so the caller can mark or read the leader
    // from there.
    const bool want_cbm = mode != LEADER_TURBO;
    const bool want_turbo = mode != LEADER_CBM;
    const int cbm_needed = mode == LEADER_CBM ? cbm_leader_pulses : either_leader_pulses;
    int cbm_count = 0;
    long cbm_start = pos;
    int turbo_count = 0;
    long turbo_start = pos;  // the pulse two after the 1-bit that began the counted run
    for (;;) {
      const long start = pos;
      const int u = pulse();
      if (u < 0) return LEADER_END_OF_DATA;
      if (want_turbo) {
        // The pilot byte 2 is sent as 00000010, highest bit first, so counting from its 1-bit each
        // eighth step must be another 1 and the seven between must be 0.
        if (turbo_count % 8 == 0) {
          if (turbo_bit1.has(u))
            turbo_count++;
          else
            turbo_count = 0;
        } else if (turbo_bit0.has(u)) {
          turbo_count++;
        } else if (turbo_bit1.has(u)) {
          // A 1 out of turn may itself be the pilot's 1-bit, so it begins a new run instead of
          // clearing the count.
          turbo_count = 1;
        } else {
          turbo_count = 0;
        }
        // Count 1 is the pilot's 1-bit and count 2 its last 0, so count 3 is the first bit of the
        // next byte. Turbo bytes have no start mark, and turbo_byte would read shifted values from
        // anywhere else.
        if (turbo_count == 3) turbo_start = start;
        if (turbo_count >= turbo_pilot_pulses) {
          seek(turbo_start);
          return LEADER_FOUND_TURBO;
        }
      }
      if (want_cbm) {
        if (cbm_short.has(u)) {
          if (cbm_count == 0) cbm_start = start;
          cbm_count++;
        } else {
          cbm_count = 0;
        }
        if (cbm_count >= cbm_needed) {
          seek(cbm_start);
          return LEADER_FOUND_CBM;
        }
      }
    }
  }

  // ---- CBM encoding

  bool is_medium_or_long(int u) const { return cbm_medium.has(u) || cbm_long.has(u); }

  // One bit from a pulse pair: 0, 1, CBM_READ_ERROR or CBM_END_OF_DATA.
  int cbm_bit() {
    const int a = pulse();
    if (a < 0) return CBM_END_OF_DATA;
    const int b = pulse();
    if (b < 0) return CBM_END_OF_DATA;
    // A long pulse is accepted in place of a medium one; two shorts, or two pulses that are not
    // short, make no bit.
    if (cbm_short.has(a) && is_medium_or_long(b)) return 0;
    if (is_medium_or_long(a) && cbm_short.has(b)) return 1;
    return CBM_READ_ERROR;
  }

  // A byte (0-255), CBM_END_OF_BLOCK, CBM_READ_ERROR or CBM_END_OF_DATA.
  int cbm_byte() {
    // Scanning ahead to a long pulse passes over leaders and the rest of a byte that failed, so
    // the next call finds a new start by itself.
    for (;;) {
      const int u = pulse();
      if (u < 0) return CBM_END_OF_DATA;
      if (cbm_long.has(u)) break;
    }
    const int mark = pulse();
    if (mark < 0) return CBM_END_OF_DATA;
    if (cbm_short.has(mark)) return CBM_END_OF_BLOCK;
    if (cbm_long.has(mark)) return CBM_READ_ERROR;
    // Bits come lowest first. Parity starts at 1, so value and check bit together hold an odd
    // number of ones: 0x00 needs a check bit of 1, 0x01 one of 0.
    int value = 0, parity = 1;
    for (int i = 0; i < 8; i++) {
      const int bit = cbm_bit();
      if (bit < 0) return bit;
      value |= bit << i;
      parity ^= bit;
    }
    const int p = cbm_bit();
    if (p < 0) return p;
    return p == parity ? value : CBM_READ_ERROR;
  }

  // Places the stream at the long pulse that starts the next readable byte.
  bool cbm_sync() {
    // True may also mean that a limit was reached without a readable byte; the reads that follow
    // must then find that out. False means the data ran out or a seek failed.
    int without_long = 0, tries = 0;
    for (;;) {
      const long start = pos;
      const int u = pulse();
      if (u < 0) return false;
      if (!cbm_long.has(u)) {
        if (++without_long > sync_max_pulses) return true;
        continue;
      }
      without_long = 0;
      const long after = pos;
      if (!seek(start)) return false;
      const int b = cbm_byte();
      if (b == CBM_END_OF_DATA) return false;
      if (b >= 0) return seek(start);
      if (++tries >= sync_max_tries) return true;
      if (!seek(after)) return false;
    }
  }

  struct error_list_t {
    int index[max_first_copy_errors];
    int count;
    bool usable;
  };

  // One recorded copy of a block; *first tells which copy it was.
  block_result_t cbm_copy(uint8_t *buf, int capacity, int *length, error_list_t *errors, bool *first) {
    if (!cbm_sync()) return BLOCK_END_OF_DATA;
    // The countdown is 0x89 down to 0x81 before the first copy and 0x09 down to 0x01 before the
    // repeat, so bit 7 tells them apart and must agree in all nine bytes.
    int bit7 = -1;
    for (int i = 0; i < 9; i++) {
      const int b = cbm_byte();
      if (b == CBM_END_OF_DATA) return BLOCK_END_OF_DATA;
      if (b < 0 || (b & 0x7f) != 9 - i) return BLOCK_COUNTDOWN_ERROR;
      if (bit7 < 0) bit7 = b & 0x80;
      if ((b & 0x80) != bit7) return BLOCK_COUNTDOWN_ERROR;
    }
    *first = bit7 != 0;
    if (*first) {
      errors->count = 0;
      errors->usable = true;
    }
    int index = 0;
    for (;;) {
      // A C16 block ends once the buffer is full, without reading its end mark. Otherwise the mark
      // is waited for, and anything else after a full buffer is BLOCK_TOO_LONG.
      if (tap->system == TAP_SYSTEM_C16 && index == capacity) break;
      const int b = cbm_byte();
      if (b == CBM_END_OF_DATA) return BLOCK_END_OF_DATA;
      if (b == CBM_END_OF_BLOCK) break;
      if (index >= capacity) return BLOCK_TOO_LONG;
      if (b >= 0) {
        buf[index++] = static_cast<uint8_t>(b);
        continue;
      }
      if (*first) {
        if (errors->count >= max_first_copy_errors) return BLOCK_TOO_MANY_ERRORS;
        errors->index[errors->count++] = index;
      } else {
        if (!errors->usable) return BLOCK_UNRECOVERABLE;
        // A byte unreadable in the repeat keeps its value from the first copy, unless it was
        // unreadable there too.
        for (int i = 0; i < errors->count; i++)
          if (errors->index[i] == index) return BLOCK_UNRECOVERABLE;
      }
      // An unreadable byte still takes its place, or the later offsets of the two copies would no
      // longer match.
      index++;
    }
    *length = index;
    return BLOCK_OK;
  }

  // Both copies of a block: a clean first copy is taken with its checksum tested and the
  // repeat passed over; otherwise the repeat mends the first copy's errors.
  block_result_t cbm_block(uint8_t *buf, int capacity, int *length) {
    error_list_t errors = {};
    errors.usable = false;
    bool first = true;
    *length = 0;
    block_result_t r = cbm_copy(buf, capacity, length, &errors, &first);
    if (r == BLOCK_OK && first && errors.count == 0) {
      // Moves to the repeat's first byte. The caller's next find_leader then runs past that copy,
      // since its bits pair each short pulse with a longer one and cannot form a leader.
      if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM || !cbm_sync()) return BLOCK_END_OF_DATA;
      uint8_t x = 0;
      // The checksum byte is part of the length and is the XOR of the bytes before it, so the
      // whole block gives 0.
      for (int i = 0; i < *length; i++) x ^= buf[i];
      return x == 0 ? BLOCK_OK : BLOCK_CHECKSUM_ERROR;
    }
    if (r == BLOCK_END_OF_DATA) return r;
    // The error list of a copy that broke off covers just its beginning. With it unusable, the
    // repeat must be read without a single error.
    if (r != BLOCK_OK) errors.usable = false;
    if (r == BLOCK_OK && !first) return r;  // only the repeat was there
    if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM) return BLOCK_END_OF_DATA;
    return cbm_copy(buf, capacity, length, &errors, &first);
  }

  bool cbm_header(tape_file_entry_t *entry) {
    uint8_t buf[255] = {};
    int length = 0;
    if (cbm_block(buf, sizeof buf, &length) != BLOCK_OK) return false;
    // Type 2 is a data block of a type 4 file and not a header; cbm_file collects those.
    if (buf[0] != 1 && buf[0] != 3 && buf[0] != 4) return false;
    entry->type = buf[0];
    entry->encoding = TAPE_ENCODING_CBM;
    entry->start_addr = static_cast<uint16_t>(buf[1] | buf[2] << 8);
    entry->end_addr = static_cast<uint16_t>(buf[3] | buf[4] << 8);
    std::memcpy(entry->name, buf + 5, 16);
    entry->name[16] = 0;
    return true;
  }

  bool cbm_file(tape_file_entry_t *entry, std::vector<uint8_t> *data) {
    if (!cbm_header(entry)) return false;
    if (entry->type == 1 || entry->type == 3) {
      // The end address is exclusive, and one more byte is read for the checksum: 0x0801 to 0x0810
      // gives 15 data bytes and a capacity of 16. Held as int, an end before the start shows as
      // negative.
      const int length = entry->end_addr - entry->start_addr;
      if (length < 0) return false;
      if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM) return false;
      // A block shorter than its header promises leaves zeros, never stale memory.
      std::vector<uint8_t> buf(static_cast<size_t>(length) + 1, 0);
      int got = 0;
      if (cbm_block(buf.data(), length + 1, &got) != BLOCK_OK) return false;
      data->assign(buf.begin(), buf.begin() + length);
      return true;
    }
    // Type 4 is stored as 193-byte blocks: the type 2, 191 data bytes and a checksum. The first
    // block that fails or has another type ends the file, so it succeeds even with no data.
    data->clear();
    for (;;) {
      if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM) break;
      uint8_t buf[193] = {};
      int got = 0;
      if (cbm_block(buf, sizeof buf, &got) != BLOCK_OK || buf[0] != 2) break;
      data->insert(data->end(), buf + 1, buf + 192);
    }
    return true;
  }

  bool cbm_skip(uint8_t type) {
    // Starts at the header's leader, where find_next_header left the tape. The calls go to the
    // header's first copy, on to the leader of its repeat, and to that repeat.
    if (!cbm_sync() || find_leader(LEADER_CBM) != LEADER_FOUND_CBM || !cbm_sync()) return false;
    if (type == 1 || type == 3) {
      for (int i = 0; i < 2; i++)
        if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM || !cbm_sync()) return false;
      return true;
    }
    if (type != 4) return true;
    for (;;) {
      // Taken before the leader, so that a following header, which also fails this test, is still
      // there for the next search.
      const long mark = pos;
      uint8_t buf[193] = {};
      int got = 0;
      if (find_leader(LEADER_CBM) != LEADER_FOUND_CBM || cbm_block(buf, sizeof buf, &got) != BLOCK_OK ||
          buf[0] != 2) {
        seek(mark);
        return true;
      }
    }
  }

  // ---- Turbo encoding

  // A byte, or -1 end of data, -2 an invalid pulse.
  int turbo_byte() {
    // One pulse a bit, highest bit first. Nothing here aligns the stream, so it must already stand
    // at a byte's first pulse.
    int value = 0;
    for (int i = 0; i < 8; i++) {
      const int u = pulse();
      if (u < 0) return -1;
      if (turbo_bit1.has(u))
        value = value << 1 | 1;
      else if (turbo_bit0.has(u))
        value <<= 1;
      else
        return -2;
    }
    return value;
  }

  // Reads pilot bytes and stops at the start of the first other byte.
  block_result_t turbo_skip_pilot() {
    for (;;) {
      const long start = pos;
      const int b = turbo_byte();
      if (b == -1) return BLOCK_END_OF_DATA;
      if (b < 0) return BLOCK_NO_PILOT;
      if (b != turbo_pilot_byte) return seek(start) ? BLOCK_OK : BLOCK_END_OF_DATA;
    }
  }

  // One routine for both kinds: a header has type 1 or 2 and ends without a checksum, a data block
  // has type 0 and carries one. With a null buf the data is walked through and the checksum read
  // but not compared, which is how turbo_skip passes a file.
  block_result_t turbo_block(bool header, uint8_t *buf, int length) {
    block_result_t r = turbo_skip_pilot();
    if (r != BLOCK_OK) return r;
    for (int i = 9; i >= 1; i--) {
      const int b = turbo_byte();
      if (b == -1) return BLOCK_END_OF_DATA;
      if (b != i) return BLOCK_COUNTDOWN_ERROR;
    }
    const int type = turbo_byte();
    if (type == -1) return BLOCK_END_OF_DATA;
    if (header ? (type != 1 && type != 2) : type != 0) return BLOCK_WRONG_TYPE;
    uint8_t x = 0;
    for (int i = 0; i < length; i++) {
      const int b = turbo_byte();
      if (b == -1) return BLOCK_END_OF_DATA;
      if (b < 0) return BLOCK_INVALID_DATA;
      if (buf) buf[i] = static_cast<uint8_t>(b);
      x ^= static_cast<uint8_t>(b);
    }
    if (header) return BLOCK_OK;
    const int sum = turbo_byte();
    if (sum == -1) return BLOCK_END_OF_DATA;
    if (sum < 0) return BLOCK_INVALID_DATA;
    if (buf && (x ^ sum) != 0) return BLOCK_CHECKSUM_ERROR;
    return BLOCK_OK;
  }

  bool turbo_header(tape_file_entry_t *entry) {
    uint8_t buf[193] = {};
    if (turbo_block(true, buf, sizeof buf) != BLOCK_OK) return false;
    entry->type = 1;
    entry->encoding = TAPE_ENCODING_TURBO;
    entry->start_addr = static_cast<uint16_t>(buf[0] | buf[1] << 8);
    entry->end_addr = static_cast<uint16_t>(buf[2] | buf[3] << 8);
    std::memcpy(entry->name, buf + 5, 16);
    entry->name[16] = 0;
    return true;
  }

  // The data block holds end - start + 1 bytes; a header whose end lies before its start
  // describes no file.
  int turbo_data_length(const tape_file_entry_t *entry) const {
    if (entry->end_addr < entry->start_addr) return -1;
    // The end is inclusive here, unlike in the CBM header: 0x0801 to 0x0810 is 16 bytes.
    return entry->end_addr - entry->start_addr + 1;
  }

  bool turbo_file(tape_file_entry_t *entry, std::vector<uint8_t> *data) {
    if (!turbo_header(entry)) return false;
    const int length = turbo_data_length(entry);
    if (length < 0) return false;
    data->assign(static_cast<size_t>(length), 0);
    return turbo_block(false, data->data(), length) == BLOCK_OK;
  }

  bool turbo_skip() {
    tape_file_entry_t entry = {};
    if (!turbo_header(&entry)) return false;
    const int length = turbo_data_length(&entry);
    if (length < 0) return false;
    return turbo_block(false, nullptr, length) == BLOCK_OK;
  }

  // ---- Files

  bool next_is_turbo() {
    if (tap->system == TAP_SYSTEM_C16) return false;
    // A peek: the stream returns to mark. It works at the start of a leader, where find_leader has
    // aligned a turbo pilot to a byte; a CBM leader gives 0xFF with the windows as first set.
    const long mark = pos;
    const int b = turbo_byte();
    seek(mark);
    return b == turbo_pilot_byte;
  }

  // Finds the next decodable header from the current position and leaves the stream and
  // the tape position at the start of its leader.
  bool find_next_header() {
    for (;;) {
      const leader_result_t l = find_leader(LEADER_EITHER);
      if (l == LEADER_END_OF_DATA) return false;
      const long mark = pos;
      bool found;
      if (l == LEADER_FOUND_TURBO) {
        found = turbo_header(tap->entry);
        if (!found) {
          // Reads past the pilot that led nowhere, or the next search would stop at it again.
          seek(mark);
          if (turbo_skip_pilot() == BLOCK_END_OF_DATA) return false;
        }
      } else {
        found = cbm_header(tap->entry);
        if (!found) {
          // The failed header may have been read far into later blocks, so the search goes back to
          // the leader and leaves it by pulse pairs.
          seek(mark);
          for (;;) {
            const int a = pulse();
            const int b = a < 0 ? -1 : pulse();
            if (b < 0) return false;
            if (!(a >= cbm_short.lo && b <= cbm_short.hi)) break;
          }
        }
      }
      if (found) {
        if (!seek(mark)) return false;
        tap->tape_position = static_cast<int32_t>(mark - tap->data_offset);
        return true;
      }
      // Each failed try moves on, so the search ends at the end of the data.
      if (pos <= mark && !seek(mark + 1)) return false;
    }
  }
};

void drop_decoded(tap_image_t *tap) {
  // tap_read tells two states apart by these fields: a null buffer with length 0 is not yet
  // decoded, with length 1 it failed to decode. Clearing them together returns to the first.
  mem_free(tap->decoded);
  tap->decoded = nullptr;
  tap->decoded_length = 0;
  tap->read_offset = 0;
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void tap_init(void) {}

void tap_set_pulse_windows(const uint32_t bounds[6]) {
  // Bounds come in cycles as low and high pairs and are rounded down to units: 440 becomes 55.
  cbm_short = {static_cast<int>(bounds[0] / 8), static_cast<int>(bounds[1] / 8)};
  cbm_medium = {static_cast<int>(bounds[2] / 8), static_cast<int>(bounds[3] / 8)};
  cbm_long = {static_cast<int>(bounds[4] / 8), static_cast<int>(bounds[5] / 8)};
}

tap_image_t *tap_open(const char *name, int *read_only) {
  if (name == nullptr || *name == 0) return nullptr;
  FILE *fd = nullptr;
  // *read_only is read as well as written: 0 asks for write access, and it becomes 1 if the file
  // opens just for reading.
  if (!*read_only) fd = zfile_open(name, "r+b");
  if (fd == nullptr) {
    fd = zfile_open(name, "rb");
    if (fd == nullptr) return nullptr;
    *read_only = 1;
  }
  uint8_t header[TAP_HEADER_SIZE];
  // Stays -1 unless the header, its magic and the seek to the end all succeed, so the one size
  // test below refuses each of these failures.
  long length = -1;
  if (std::fread(header, 1, sizeof header, fd) == sizeof header &&
      (std::memcmp(header, magic_c64, TAP_MAGIC_LEN) == 0 || std::memcmp(header, magic_c16, TAP_MAGIC_LEN) == 0) &&
      std::fseek(fd, 0, SEEK_END) == 0)
    length = std::ftell(fd);
  if (length - TAP_HEADER_SIZE <= 2 || length > INT32_MAX) {
    zfile_close(fd);
    return nullptr;
  }
  tap_image_t *tap = static_cast<tap_image_t *>(mem_calloc(1, sizeof(tap_image_t)));
  tap->file_name = mem_strdup(name);
  tap->fd = fd;
  tap->data_size = static_cast<int32_t>(length - TAP_HEADER_SIZE);
  tap->version = header[12];
  tap->system = header[13];
  std::memcpy(tap->magic, header, TAP_MAGIC_LEN);
  tap->current_file = -1;
  tap->data_offset = TAP_DATA_OFFSET;
  tap->entry = static_cast<tape_file_entry_t *>(mem_calloc(1, sizeof(tape_file_entry_t)));
  tap->read_only = *read_only;
  std::fseek(fd, TAP_DATA_OFFSET, SEEK_SET);
  return tap;
}

int tap_close(tap_image_t *tap) {
  if (tap == nullptr) return 0;
  int rc = 0;
  // Recording can move the end of the data, so the header's size field is brought up to date
  // before the file is closed.
  if (tap->changed && std::fseek(tap->fd, 16, SEEK_SET) == 0) {
    uint8_t size[4];
    put_le32(size, static_cast<uint32_t>(tap->data_size));
    if (std::fwrite(size, 1, 4, tap->fd) != 4) rc = -1;
  }
  if (tap->fd && zfile_close(tap->fd) < 0) rc = -1;
  mem_free(tap->file_name);
  mem_free(tap->decoded);
  mem_free(tap->entry);
  mem_free(tap);
  return rc;
}

int tap_create(const char *name) {
  uint8_t image[TAP_HEADER_SIZE + 4] = {};
  std::memcpy(image, magic_c64, TAP_MAGIC_LEN);
  // A version 1 image holding one zero record of length 0. Its four data bytes are enough for
  // tap_open, which refuses two or fewer.
  image[12] = 1;
  put_le32(image + 16, 4);
  FILE *f = std::fopen(name, "wb");
  if (f == nullptr) return -1;
  const size_t n = std::fwrite(image, 1, sizeof image, f);
  if (std::fclose(f) != 0 || n != sizeof image) return -1;
  return 0;
}

int tap_rewind(tap_image_t *tap) {
  drop_decoded(tap);
  tap->current_file = -1;
  tap->tape_position = 0;
  std::fseek(tap->fd, tap->data_offset, SEEK_SET);
  return 0;
}

int tap_seek_to_next_file(tap_image_t *tap, int wrap) {
  drop_decoded(tap);
  decoder_t d(tap);
  if (!d.seek(tap->data_offset + static_cast<long>(tap->tape_position))) return -1;
  bool found = true;
  if (tap->current_file >= 0) {
    const uint8_t type = tap->entry->type;
    found = d.next_is_turbo() ? d.turbo_skip() : d.cbm_skip(type);
  }
  // A file that cannot be skipped counts as the end of the tape. Without wrap, failure keeps the
  // old file number and position; after a wrap the first file found becomes number 0.
  if (!found || !d.find_next_header()) {
    if (!wrap) return -1;
    tap_rewind(tap);
    if (!d.seek(tap->data_offset) || !d.find_next_header()) return -1;
  }
  tap->current_file++;
  return 0;
}

const tape_file_entry_t *tap_current_entry(const tap_image_t *tap) { return tap->entry; }

int tap_read_current_file(tap_image_t *tap) {
  drop_decoded(tap);
  decoder_t d(tap);
  const long mark = tap->data_offset + static_cast<long>(tap->tape_position);
  if (!d.seek(mark)) {
    tap->decoded_length = 1;
    return -1;
  }
  std::vector<uint8_t> data;
  tape_file_entry_t entry = *tap->entry;
  const bool ok = d.next_is_turbo() ? d.turbo_file(&entry, &data) : d.cbm_file(&entry, &data);
  d.seek(mark);
  if (!ok) {
    tap->decoded_length = 1;
    return -1;
  }
  *tap->entry = entry;
  // An empty file still gets one byte, because tap_read takes a null buffer for a file not
  // decoded.
  tap->decoded = static_cast<uint8_t *>(mem_alloc(data.empty() ? 1 : data.size()));
  if (!data.empty()) std::memcpy(tap->decoded, data.data(), data.size());
  tap->decoded_length = static_cast<int32_t>(data.size());
  tap->read_offset = 0;
  return 0;
}

int tap_read(tap_image_t *tap, uint8_t *buf, int size) {
  if (tap->decoded == nullptr) {
    if (tap->decoded_length != 0) return -1;
    if (tap->current_file < 0 && tap_seek_to_next_file(tap, 0) < 0) return -1;
    if (tap_read_current_file(tap) < 0) return -1;
  }
  int n = tap->decoded_length - tap->read_offset;
  if (n > size) n = size;
  if (n <= 0) return 0;
  std::memcpy(buf, tap->decoded + tap->read_offset, static_cast<size_t>(n));
  tap->read_offset += n;
  return n;
}

// A gap below 8 cycles is not recorded; up to 2046 cycles it is one byte of gap / 8;
// longer, a zero byte and, in versions 1 and 2, the length in three bytes. A gap beyond
// 24 bits is kept at the longest length the record holds rather than cut to its low bits.
int tap_write_gap(tap_image_t *tap, uint32_t gap) {
  // Divided by 8 it would become a zero byte, which the decoder takes for the start of an overlong
  // pulse.
  if (gap < 8) return 0;
  uint8_t rec[4] = {0, 0, 0, 0};
  int n = 1;
  if (gap <= 2046) {
    rec[0] = static_cast<uint8_t>(gap / 8);
  } else if (tap->version == 1 || tap->version == 2) {
    const uint32_t g = gap > 0xffffff ? 0xffffff : gap;
    rec[1] = static_cast<uint8_t>(g);
    rec[2] = static_cast<uint8_t>(g >> 8);
    rec[3] = static_cast<uint8_t>(g >> 16);
    n = 4;
  }
  // The file's positions are 32-bit signed fields, as when it was opened.
  if (tap->tape_position > INT32_MAX - tap->data_offset - n) return -1;
  // The stream is shared with the decoder, which leaves it elsewhere, and C needs a seek between
  // reading and writing on one stream.
  if (std::fseek(tap->fd, tap->data_offset + static_cast<long>(tap->tape_position), SEEK_SET) != 0) return -1;
  if (std::fwrite(rec, 1, static_cast<size_t>(n), tap->fd) != static_cast<size_t>(n)) return -1;
  tap->tape_position += n;
  // Recording over old data leaves the size alone; past the end it grows with each record.
  if (tap->tape_position > tap->data_size) tap->data_size = tap->tape_position;
  tap->changed = 1;
  return n;
}
