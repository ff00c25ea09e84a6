// Tape images for tests, benchmarks and fuzz seeds: an encoder of the CBM ROM loader's pulse
// format (and of a simple turbo format) into TAP files, and T64 archives built from files.
// Written from the tape format itself, independently of the reader under test. Header only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace okra_test {

// Pulse lengths in units of 8 cycles, as a Kernal recording shows them.
constexpr int tap_short = 0x30;
constexpr int tap_medium = 0x42;
constexpr int tap_long = 0x56;
constexpr int turbo_zero = 0x1a;
constexpr int turbo_one = 0x28;

struct tap_builder_t {
  uint8_t version = 1;
  uint8_t system = 0;
  bool c16 = false;
  bool long_form = false;  // every pulse as a version-1 four-byte record
  std::vector<uint8_t> data;

  // One pulse of `units` * 8 cycles (a whole wave; split into two half-waves in version 2).
  tap_builder_t &pulse(int units) {
    if (version == 2) {
      record(units * 8 / 2);
      record(units * 8 - units * 8 / 2);
    } else {
      record(units * 8);
    }
    return *this;
  }
  // One record of `cycles` (below 2048 cycles and not in the long form: one byte).
  tap_builder_t &record(uint32_t cycles) {
    if (!long_form && cycles / 8 > 0 && cycles / 8 < 256) {
      data.push_back(static_cast<uint8_t>(cycles / 8));
    } else {
      data.push_back(0);
      if (version != 0) {
        data.push_back(static_cast<uint8_t>(cycles));
        data.push_back(static_cast<uint8_t>(cycles >> 8));
        data.push_back(static_cast<uint8_t>(cycles >> 16));
      }
    }
    return *this;
  }
  tap_builder_t &pulses(int units, int count) {
    for (int i = 0; i < count; i++) pulse(units);
    return *this;
  }

  // ---- CBM encoding: a byte is a (long, medium) marker, eight bits least significant
  // first and an odd parity bit; a bit is (short, medium) for 0 and (medium, short) for 1.
  // A corrupt byte has a (short, short) pair in place of its first bit.
  void cbm_bit(int bit) {
    if (bit)
      pulse(tap_medium).pulse(tap_short);
    else
      pulse(tap_short).pulse(tap_medium);
  }
  void cbm_byte(uint8_t b, bool corrupt = false) {
    pulse(tap_long).pulse(tap_medium);
    int parity = 1;
    for (int i = 0; i < 8; i++) {
      const int bit = b >> i & 1;
      parity ^= bit;
      if (corrupt && i == 0)
        pulse(tap_short).pulse(tap_short);
      else
        cbm_bit(bit);
    }
    cbm_bit(parity);
  }
  // One copy of a block: countdown, the bytes, their checksum, the end mark.
  void cbm_copy(const std::vector<uint8_t> &bytes, bool first, const std::set<size_t> &corrupt = {},
                bool bad_checksum = false) {
    for (int i = 9; i >= 1; i--) cbm_byte(static_cast<uint8_t>(i | (first ? 0x80 : 0)));
    uint8_t x = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
      cbm_byte(bytes[i], corrupt.count(i) != 0);
      x ^= bytes[i];
    }
    cbm_byte(static_cast<uint8_t>(bad_checksum ? x ^ 0xff : x), corrupt.count(bytes.size()) != 0);
    pulse(tap_long).pulse(tap_short);
  }
  // A block as the Kernal writes it: leader, first copy, a gap, the repeat, a trailer.
  void cbm_block(const std::vector<uint8_t> &bytes, int leader, const std::set<size_t> &corrupt_first = {},
                 const std::set<size_t> &corrupt_repeat = {}, bool bad_checksum = false) {
    pulses(tap_short, leader);
    cbm_copy(bytes, true, corrupt_first, bad_checksum);
    pulses(tap_short, 79);
    cbm_copy(bytes, false, corrupt_repeat, bad_checksum);
    pulses(tap_short, 79);
  }
  static std::vector<uint8_t> cbm_header_bytes(uint8_t type, uint16_t start, uint16_t end, const std::string &name) {
    std::vector<uint8_t> h(192, 0x20);
    h[0] = type;
    h[1] = static_cast<uint8_t>(start);
    h[2] = static_cast<uint8_t>(start >> 8);
    h[3] = static_cast<uint8_t>(end);
    h[4] = static_cast<uint8_t>(end >> 8);
    for (size_t i = 0; i < 16; i++) h[5 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0x20;
    return h;
  }
  // A program (header type 1 or 3) loaded to `start`.
  tap_builder_t &cbm_program(const std::string &name, uint16_t start, const std::vector<uint8_t> &bytes,
                             uint8_t type = 3, int leader = 1500, int data_leader = 1500) {
    cbm_block(cbm_header_bytes(type, start, static_cast<uint16_t>(start + bytes.size()), name), leader);
    cbm_block(bytes, data_leader);
    return *this;
  }

  // ---- Turbo encoding: bytes most significant bit first, a pilot of 2s, countdown 9..1,
  // the block type (1 header, 0 data), the bytes and, for data, their checksum.
  void turbo_byte(uint8_t b) {
    for (int i = 7; i >= 0; i--) pulse(b >> i & 1 ? turbo_one : turbo_zero);
  }
  void turbo_block(uint8_t type, const std::vector<uint8_t> &bytes, bool checksum) {
    for (int i = 0; i < 256; i++) turbo_byte(2);
    for (int i = 9; i >= 1; i--) turbo_byte(static_cast<uint8_t>(i));
    turbo_byte(type);
    uint8_t x = 0;
    for (uint8_t b : bytes) {
      turbo_byte(b);
      x ^= b;
    }
    if (checksum) turbo_byte(x);
  }
  // Its header holds start and end with end the last byte (the data block has end - start + 1).
  tap_builder_t &turbo_program(const std::string &name, uint16_t start, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> h(193, 0x20);
    const uint16_t end = static_cast<uint16_t>(start + bytes.size() - 1);
    h[0] = static_cast<uint8_t>(start);
    h[1] = static_cast<uint8_t>(start >> 8);
    h[2] = static_cast<uint8_t>(end);
    h[3] = static_cast<uint8_t>(end >> 8);
    h[4] = 0;
    for (size_t i = 0; i < 16; i++) h[5 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0x20;
    pulses(tap_short, 20);
    turbo_block(1, h, false);
    turbo_block(0, bytes, true);
    pulses(tap_short, 20);
    return *this;
  }

  std::string file() const {
    std::string f(c16 ? "C16-TAPE-RAW" : "C64-TAPE-RAW");
    f.push_back(static_cast<char>(version));
    f.push_back(static_cast<char>(system));
    f.append(2, '\0');
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; i++) f.push_back(static_cast<char>(n >> (8 * i)));
    f.append(reinterpret_cast<const char *>(data.data()), data.size());
    return f;
  }
};

// A T64 archive of the files (name, start, bytes), each record in use, "C64S tape image file".
struct t64_file_t {
  std::string name;
  uint16_t start;
  std::vector<uint8_t> bytes;
  uint8_t entry_type = 1;
};

inline std::string t64_archive(const std::vector<t64_file_t> &files, const std::string &tape_name = "OKRA TEST TAPE",
                               int directory = -1) {
  const size_t records = directory < 0 ? files.size() : static_cast<size_t>(directory);
  std::string out("C64S tape image file");
  out.resize(32, '\0');
  auto le16 = [&](unsigned int v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  le16(0x0100);
  le16(static_cast<unsigned int>(records));
  le16(static_cast<unsigned int>(files.size()));
  le16(0);
  std::string tn = tape_name;
  tn.resize(24, ' ');
  out += tn;
  uint32_t offset = static_cast<uint32_t>(64 + 32 * records);
  for (size_t i = 0; i < records; i++) {
    if (i >= files.size()) {
      out.append(32, '\0');
      continue;
    }
    const t64_file_t &f = files[i];
    out.push_back(static_cast<char>(f.entry_type));
    out.push_back(static_cast<char>(0x82));
    le16(f.start);
    le16(static_cast<unsigned int>(f.start + f.bytes.size()));
    le16(0);
    le16(offset & 0xffff);
    le16(offset >> 16);
    le16(0);
    le16(0);
    std::string n = f.name;
    n.resize(16, ' ');
    out += n;
    offset += static_cast<uint32_t>(f.bytes.size());
  }
  for (const t64_file_t &f : files) out.append(reinterpret_cast<const char *>(f.bytes.data()), f.bytes.size());
  return out;
}

// Bytes that are not all alike, for file contents.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace okra_test
