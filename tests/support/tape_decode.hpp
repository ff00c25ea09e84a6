// An independent reading of CBM blocks in TAP pulse data, for checking what the Kernal
// recorded: every block copy with its countdown, in tape order, without the repair and
// search rules of the image reader. Header only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace okra_test {

struct cbm_block_copy_t {
  bool first;                  // countdown $89..$81 (the repeat has $09..$01)
  std::vector<uint8_t> bytes;  // after the countdown, checksum included
};

// Pulse data of a version-1 TAP file (its bytes from offset 20 on).
inline std::vector<cbm_block_copy_t> cbm_block_copies(const std::string &file) {
  enum { S, M, L, X };
  std::vector<int> p;
  for (size_t i = 20; i < file.size();) {
    uint32_t c = static_cast<uint8_t>(file[i]);
    if (c == 0) {
      if (i + 3 >= file.size()) break;
      c = static_cast<uint8_t>(file[i + 1]) | static_cast<uint8_t>(file[i + 2]) << 8 |
          static_cast<uint32_t>(static_cast<uint8_t>(file[i + 3])) << 16;
      i += 4;
    } else {
      c *= 8;
      i++;
    }
    p.push_back(c < 288 || c > 800 ? X : c < 440 ? S : c < 592 ? M : L);
  }
  std::vector<cbm_block_copy_t> blocks;
  std::vector<uint8_t> current;
  auto bit_at = [&](size_t i) {
    if (p[i] == S && (p[i + 1] == M || p[i + 1] == L)) return 0;
    if ((p[i] == M || p[i] == L) && p[i + 1] == S) return 1;
    return -1;
  };
  for (size_t i = 0; i + 1 < p.size();) {
    if (p[i] == L && p[i + 1] == M && i + 20 <= p.size()) {
      int value = 0, parity = 1;
      bool ok = true;
      for (int b = 0; b < 9 && ok; b++) {
        const int bit = bit_at(i + 2 + 2 * b);
        if (bit < 0) ok = false;
        if (b < 8) {
          value |= bit << b;
          parity ^= bit;
        } else if (bit != parity) {
          ok = false;
        }
      }
      if (ok) {
        current.push_back(static_cast<uint8_t>(value));
        i += 20;
        continue;
      }
    } else if (p[i] == L && p[i + 1] == S) {
      if (current.size() >= 9) {
        cbm_block_copy_t b;
        b.first = (current[0] & 0x80) != 0;
        b.bytes.assign(current.begin() + 9, current.end());
        blocks.push_back(b);
      }
      current.clear();
      i += 2;
      continue;
    }
    i++;
  }
  return blocks;
}

}  // namespace okra_test
