// Cartridge images the tests build themselves: CRT headers and CHIP packets, 8 KB banks
// filled with a marker byte, and the probe program (tests/c64/cart/asm) placed into the
// bank the machine starts from, with the action lists it runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/ioarea.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace cart_fixture {

// What the probe does: op 1 store, 2 read, 3 read and record; see cart_probe.inc.
struct action_t {
  uint8_t op;
  uint16_t addr;
  uint8_t value;
};
inline action_t S(uint16_t addr, uint8_t value) { return {1, addr, value}; }
inline action_t R(uint16_t addr) { return {2, addr, 0}; }
inline action_t Q(uint16_t addr) { return {3, addr, 0}; }
using actions_t = std::vector<action_t>;

constexpr uint16_t kResults = 0x0b00, kNmis = 0x0bf0, kDone = 0x0bff;

inline std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }
inline std::string be32(uint32_t v) { return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xffff)); }

inline std::string crt_header(int type, uint32_t header_length = 0x40) {
  std::string h = "C64 CARTRIDGE   ";
  h += be32(header_length);
  h += std::string("\x01\x00", 2);
  h += be16(type);
  h += std::string("\x00\x00", 2);
  h += std::string(6, '\0');
  std::string name = "OKRA TEST";
  name.resize(32, '\0');
  return h + name;
}

inline std::string chip(int bank, int load, const std::string &data) {
  return "CHIP" + be32(static_cast<uint32_t>(data.size() + 16)) + be16(2) + be16(bank) + be16(load) +
         be16(static_cast<int>(data.size())) + data;
}

inline std::string fill(uint8_t marker, size_t size = 0x2000) { return std::string(size, static_cast<char>(marker)); }

// The assembled probe as bytes from its start address.
inline std::string probe_code(bool ultimax) {
  const std::string prg =
      okra_test::read_file(okra_test::asm_path(ultimax ? "cart_probe_ultimax.prg" : "cart_probe_roml.prg"));
  return prg.size() > 2 ? prg.substr(2) : std::string();
}
inline long probe_label(bool ultimax, const char *name) {
  return okra_test::asm_label(
      okra_test::asm_path(ultimax ? "cart_probe_ultimax.lbl" : "cart_probe_roml.lbl"), name);
}

inline void put_actions(std::string &bank, size_t at, const actions_t &list) {
  size_t p = at;
  for (const action_t &a : list) {
    bank[p++] = static_cast<char>(a.op);
    bank[p++] = static_cast<char>(a.addr & 0xff);
    bank[p++] = static_cast<char>(a.addr >> 8);
    bank[p++] = static_cast<char>(a.value);
  }
  bank[p] = 0;
}

// An 8 KB bank for $8000 with the probe at its start: the actions at $300, the NMI actions at
// $380, the marker everywhere else.
inline std::string roml_probe_bank(uint8_t marker, const actions_t &main, const actions_t &nmi = {}) {
  std::string b = fill(marker);
  const std::string code = probe_code(false);
  b.replace(0, code.size(), code);
  put_actions(b, 0x300, main);
  put_actions(b, 0x380, nmi);
  return b;
}

// An 8 KB bank for $E000 (Ultimax): the probe, its actions and the CPU vectors.
inline std::string ultimax_probe_bank(uint8_t marker, const actions_t &main, const actions_t &nmi = {}) {
  std::string b = fill(marker);
  const std::string code = probe_code(true);
  b.replace(0, 0x300, code.substr(0, 0x300));
  put_actions(b, 0x300, main);
  put_actions(b, 0x380, nmi);
  if (code.size() >= 0x2000) b.replace(0x1ffa, 6, code.substr(0x1ffa, 6));
  return b;
}

// The CPU vectors of the Ultimax probe put into a bank that the freeze maps at $E000.
inline void put_freeze_vectors(std::string &bank, size_t offset_of_1ffa) {
  const long nmi = probe_label(false, "nmi");
  bank[offset_of_1ffa] = static_cast<char>(nmi & 0xff);
  bank[offset_of_1ffa + 1] = static_cast<char>(nmi >> 8);
}

// The machine with the small test Kernal, no cartridge yet.
inline void start_machine() {
  ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "cart_kernal.prg"), 0);
  c64_harness::run_cycles(20000);
}

inline std::vector<uint8_t> results(size_t n) {
  return std::vector<uint8_t>(c64mem_ram + kResults, c64mem_ram + kResults + n);
}

}  // namespace cart_fixture
