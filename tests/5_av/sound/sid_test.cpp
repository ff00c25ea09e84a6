/*
 * Exercises the SID layer inside an emulated C64: settings, register access, the second chip's
 * window, snapshots and the sound that comes out. A test starts a machine, usually picks an engine
 * and installs a sound core, then drives the chip by direct stores, through the memory map or with
 * a running 6502 program. Results are read from the register files, the sound core's counters and
 * samples, or the bytes of a snapshot file. The clock, the settings and the counters are global,
 * so counter checks compare with a value taken just before the action.
 */
#include "sound/sid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "c64/mouse.hpp"
#include "core/snapshot.hpp"
#include "sound/sid_engine.hpp"
#include "support/sid_sound_core.hpp"
#include "support/snapshot_support.hpp"
#include "support/spectrum.hpp"

namespace {

namespace h = c64_harness;
namespace core = sid_sound_core;

// The machine with the tone-playing Kernal, not yet started.
void start_machine() { ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "sid_test_tones.prg"), 0); }

// The start value is one that no test expects, so a read that leaves v untouched can't pass for a
// real setting.
int setting(const char *name) {
  int v = -12345;
  resource_read_int(name, &v);
  return v;
}

// The words are taken by value because argv needs pointers to writable characters that live
// through the call. The first entry stands for the program name.
int parse(std::vector<std::string> words) {
  std::vector<char *> argv;
  static std::string prog = "okra";
  argv.push_back(prog.data());
  for (auto &w : words) argv.push_back(w.data());
  int argc = static_cast<int>(argv.size());
  return cmdline_process_args(&argc, argv.data());
}

// The flag tells a module that is absent from one that is there with no data.
struct module_info_t {
  bool present = false;
  uint8_t major = 0, minor = 0;
  std::string data;
};

// A module of a snapshot file as stored.
module_info_t module_of(const std::string &path, const char *name) {
  const std::string file = okra_test::read_file(path);
  module_info_t m;
  size_t off = 37;
  while (off + 22 <= file.size()) {
    uint32_t size = 0;
    // The size is stored low byte first; a SID module with 34 data bytes has 38 00 00 00, which is
    // 56 = 22 + 34. Each char goes through uint8_t first, since a signed char of 0x80 or more
    // would spread its sign over the upper bytes.
    for (int i = 0; i < 4; i++) size |= static_cast<uint32_t>(static_cast<uint8_t>(file[off + 18 + i])) << (8 * i);
    // A size below the header length could keep the walk on the same spot for good, and one past
    // the end would read outside the file. Either one ends the search as not found.
    if (size < 22 || off + size > file.size()) break;
    // The comparison stops at the terminating zero, so "SID" doesn't match "SIDEXTENDED".
    if (std::strncmp(file.data() + off, name, 16) == 0) {
      m.present = true;
      m.major = static_cast<uint8_t>(file[off + 16]);
      m.minor = static_cast<uint8_t>(file[off + 17]);
      m.data = file.substr(off + 22, size - 22);
      return m;
    }
    off += size;
  }
  return m;
}

// A snapshot file holding one "SID" module with the given version and data, and
// optionally a "SIDEXTENDED" one.
std::string write_sid_file(const char *name, uint8_t major, uint8_t minor, const std::string &data,
                           const std::string *extended = nullptr) {
  // Only EXPECT_ checks can be used here: an ASSERT_ returns without a value, and this function
  // has to return the path.
  const std::string path = okra_test::scratch_path(name);
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  EXPECT_NE(f, nullptr);
  snapshot_module_handle_t *m = snapshot_module_new(f, "SID", major, minor);
  snapshot_module_put_bytes(m, reinterpret_cast<const uint8_t *>(data.data()), static_cast<unsigned>(data.size()));
  snapshot_module_finish(m);
  if (extended) {
    m = snapshot_module_new(f, "SIDEXTENDED", 1, 0);
    snapshot_module_put_bytes(m, reinterpret_cast<const uint8_t *>(extended->data()),
                              static_cast<unsigned>(extended->size()));
    snapshot_module_finish(m);
  }
  EXPECT_EQ(snapshot_file_close(f), 0);
  return path;
}

int write_snapshot(const std::string &path) { return okra_test::snapshot_write(path, sid_snapshot_write); }

int read_snapshot(const std::string &path) { return okra_test::snapshot_read(path, sid_snapshot_read); }

// Returns a copy, so a saved set of registers stays as it was while later stores change the live
// file.
std::vector<uint8_t> registers(int chip) { return std::vector<uint8_t>(sid_register_file(chip), sid_register_file(chip) + 32); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings and options

TEST(SidSettings, RangesRefusalsAndOptions) {
  // The ASSERT_ inside start_machine only leaves that function. This wrapper is what stops the
  // test itself when the machine doesn't start.
  ASSERT_NO_FATAL_FAILURE(start_machine());
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(c64_machine_options_register(), 0);
  // The factory values have to be read before the rows below begin to change them.
  EXPECT_EQ(setting("SidEngine"), 1);
  EXPECT_EQ(setting("SidFilters"), 1);
  EXPECT_EQ(setting("SidExactPassband"), 90);
  EXPECT_EQ(setting("SidExactGain"), 97);

  struct row_t {
    const char *name;
    int value, result, stored;
  } rows[] = {
      {"SidEngine", 2, -1, 1},           {"SidEngine", -1, -1, 1},         {"SidEngine", 0, 0, 0},
      {"SidExactPassband", 95, 0, 90},   {"SidExactPassband", -5, 0, 0},   {"SidExactGain", 50, 0, 90},
      {"SidExactGain", 120, 0, 100},     {"SidExactSampling", 7, 0, 7},    {"SidModel", 9, 0, 9},
      {"SidStereoAddressStart", 0xd000, -1, 0xde00}, {"SidStereoAddressStart", 0xd7e0, 0, 0xd7e0},
  };
  // The rows build on each other. A refused value returns -1 and leaves what was there, so engine
  // 2 and -1 both still show 1. Passband and gain accept any number here but pull it into range:
  // 95 is stored as 90, and a gain of 50 as 90.
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value));
    EXPECT_EQ(resource_assign_int(r.name, r.value), r.result);
    EXPECT_EQ(setting(r.name), r.stored);
  }
  // The window is 32 bytes with an exclusive end: 0xD7E0 + 0x20 = 0xD800.
  EXPECT_EQ(sid_stereo_start, 0xd7e0);
  EXPECT_EQ(sid_stereo_end, 0xd800);

  // The refused option must leave the 0 that the last engine row stored.
  EXPECT_LT(parse({"-sidengine", "2"}), 0);
  EXPECT_EQ(setting("SidEngine"), 0);
  // The address is given in decimal: 56832 is 0xDE00. A leading plus switches an option off, so
  // the filters end at 0.
  EXPECT_EQ(parse({"-sidengine", "1", "-exactpass", "95", "-exactgain", "50", "-sidstereo", "-sidstereoaddress",
                   "56832", "+sidfilters", "-sidmodel", "1", "-exactsamp", "2"}),
            0);
  EXPECT_EQ(setting("SidEngine"), 1);
  EXPECT_EQ(setting("SidExactPassband"), 90);
  EXPECT_EQ(setting("SidExactGain"), 90);
  EXPECT_EQ(setting("SidStereo"), 1);
  EXPECT_EQ(setting("SidStereoAddressStart"), 0xde00);
  EXPECT_EQ(setting("SidFilters"), 0);
  EXPECT_EQ(setting("SidModel"), 1);
  EXPECT_EQ(setting("SidExactSampling"), 2);
  EXPECT_EQ(sid_sound_channels(), 2);
}

// Engine and chip settings ask the sound core to reopen or reinitialise, as each needs.
TEST(SidSettings, ChangesReachTheSoundCore) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  core::install();
  struct row_t {
    const char *name;
    int value;
    bool reopen;
  } rows[] = {{"SidEngine", 0, true},        {"SidStereo", 1, true},       {"SidFilters", 0, false},
              {"SidModel", 1, false},        {"SidExactSampling", 1, false}, {"SidExactPassband", 50, false},
              {"SidExactGain", 95, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Only the differences count, since earlier rows have already moved both counters. Each row
    // expects exactly one of the two to rise by one and the other to stay.
    const int reopens = core::core.reopens, reinits = core::core.reinits;
    ASSERT_EQ(resource_assign_int(r.name, r.value), 0);
    EXPECT_EQ(core::core.reopens - reopens, r.reopen ? 1 : 0);
    EXPECT_EQ(core::core.reinits - reinits, r.reopen ? 0 : 1);
  }
}

// ---------------------------------------------------------------------------------------
// Register access

TEST(SidAccess, SoundOffReadsSilentValuesAndFilesEveryStore) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  maincpu_clock = 1000;
  const uint8_t a = sid_read(0xd41b);
  maincpu_clock += 5;
  const uint8_t b = sid_read(0xd41b);
  EXPECT_NE(a, b);
  // The cast keeps the difference right when the byte wraps between the reads: from 0xFE to 0x03
  // is still 5.
  EXPECT_EQ(static_cast<uint8_t>(b - a), 5);
  // The value is the low byte of the clock one cycle on: 1005 + 1 = 1006 = 0x3EE gives 0xEE.
  EXPECT_EQ(sid_read(0xd41c), static_cast<uint8_t>(maincpu_clock + 1));
  EXPECT_EQ(sid_read(0xd419), 0xff);
  EXPECT_EQ(sid_read(0xd41a), 0xff);
  EXPECT_EQ(sid_read(0xd405), 0x00);

  // The chip repeats every 32 bytes over $D400-$D7FF, read-only registers included.
  sid_store(0xd7e5, 0x5a);
  sid_store(0xd43b, 0x77);
  // The low five address bits select the register: 0xD7E5 falls on 0x05 and 0xD43B on 0x1B. The
  // latter is read-only on the chip, yet the stored byte is still filed.
  EXPECT_EQ(sid_register_file(0)[0x05], 0x5a);
  EXPECT_EQ(sid_register_file(0)[0x1b], 0x77);
  EXPECT_EQ(registers(1), std::vector<uint8_t>(32, 0));

  // The paddles read the mouse when it is on, on the first chip only.
  mouse_enabled = 1;
  EXPECT_EQ(sid_read(0xd419), mouse_pot_x());
  EXPECT_EQ(sid_read(0xd41a), mouse_pot_y());
  // The flag is global, so it is cleared again before anything else reads the paddles.
  mouse_enabled = 0;

  // A machine reset clears both register files.
  sid_reset();
  EXPECT_EQ(registers(0), std::vector<uint8_t>(32, 0));
}

// The CPU reaches the SID through the memory map: a store by a 6502 program is filed.
TEST(SidAccess, MemoryMapReachesTheGlue) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  h::run_cycles(200000);
  EXPECT_EQ(c64mem_ram[0x02], 1);  // the sawtooth plays
  EXPECT_EQ(sid_register_file(0)[0x04], 0x21);
  // 7493 is 0x1D45, stored as 0x45 and 0x1D. At the PAL clock it gives 7493 x 985248 / 2^24, about
  // 440 Hz.
  EXPECT_EQ(sid_register_file(0)[0x00], 7493 & 0xff);
  EXPECT_EQ(sid_register_file(0)[0x01], 7493 >> 8);
}

// Every store the engine is handed, in order.
struct stored_t {
  cpu_clock_t clock;
  uint16_t reg;
  uint8_t byte;
  int chip;
};
// Global because the sound core's hooks are plain functions with no argument to carry a context.
std::vector<stored_t> stores;
// Notes the clock at the moment of the call, so a store made at a shifted time shows up as such.
void record_store(uint16_t reg, uint8_t byte, int chip) { stores.push_back({maincpu_clock, reg, byte, chip}); }
// The answer encodes who was asked: register 0x18 gives 0x18 on chip 0 and 0x58 on chip 1.
int record_read(uint16_t reg, int chip) { return chip * 0x40 + reg; }

// Starts as a copy of the recording core and replaces only store and read. The remaining hooks
// keep feeding the counters in core::core, which the snapshot test with the sound off relies on.
const sound_core_t recorder = [] {
  sound_core_t r = core::record;
  r.store = record_store;
  r.read = record_read;
  return r;
}();

TEST(SidAccess, ReadModifyWriteStoresTheOldValueFirst) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  sound_core_install(&recorder);
  sid_set_enabled(1);
  maincpu_clock = 5000;
  // This read has to come first: it supplies the old value that the read-modify-write store writes
  // back.
  EXPECT_EQ(sid_read(0xd418), 0x18);  // the engine answers, and the glue remembers it
  stores.clear();
  // A 6502 read-modify-write instruction writes the unchanged byte back one cycle before the new
  // one. With the flag set, a single sid_store must therefore reach the engine twice, at 4999 with
  // 0x18 and at 5000 with 0x19.
  maincpu_rmw_active = 1;
  sid_store(0xd418, 0x19);
  maincpu_rmw_active = 0;
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].clock, 4999u);
  EXPECT_EQ(stores[0].byte, 0x18);
  EXPECT_EQ(stores[1].clock, 5000u);
  EXPECT_EQ(stores[1].byte, 0x19);
  EXPECT_EQ(stores[1].reg, 0x18);
  // With the flag clear the same call adds just one entry, taking the list from two to three.
  sid_store(0xd418, 0x1a);
  EXPECT_EQ(stores.size(), 3u);

  // A sound core that cannot make samples gives the silent values.
  sound_core_install(nullptr);
  EXPECT_EQ(sid_read(0xd419), 0xff);
  EXPECT_EQ(sid_read(0xd405), 0x00);
}

// Both addresses lie in the 32-byte window at base: store_addr is its register 0x05 and osc3_addr
// its register 0x1B.
struct stereo_row_t {
  const char *name;
  int base;
  uint16_t store_addr, osc3_addr;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const stereo_row_t &r, std::ostream *os) { *os << r.name; }

class SidStereoWindow : public testing::TestWithParam<stereo_row_t> {};

// With the second SID on, its window reaches chip 1 (OSC3 of a running sawtooth answers);
// off, the same addresses are chip 0's (in the SID area) or nobody's (in I/O1).
TEST_P(SidStereoWindow, SecondChipAnswersInItsWindowOnly) {
  const stereo_row_t &r = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_machine());
  ASSERT_EQ(resource_assign_int("SidEngine", 0), 0);
  ASSERT_EQ(resource_assign_int("SidStereoAddressStart", r.base), 0);
  ASSERT_EQ(resource_assign_int("SidStereo", 1), 0);
  core::install();
  h::run_cycles(1000);  // the reset builds the memory map
  // Voice 3 of chip 1: a fast sawtooth with its envelope open.
  const uint16_t v3 = static_cast<uint16_t>(r.base + 14);
  // Offsets +0 and +1 set the frequency to 0x4000 and +6 sets sustain 15. The control byte goes
  // last, because its gate bit starts the envelope with what has been set by then.
  c64mem_store_byte(v3 + 0, 0x00);
  c64mem_store_byte(v3 + 1, 0x40);
  c64mem_store_byte(v3 + 6, 0xf0);
  c64mem_store_byte(v3 + 4, 0x21);
  // Register 0x05 belongs to voice 1, so this store leaves the running voice 3 alone.
  c64mem_store_byte(r.store_addr, 0x99);
  EXPECT_EQ(sid_register_file(1)[r.store_addr & 0x1f], 0x99);
  EXPECT_EQ(sid_register_file(0)[r.store_addr & 0x1f], 0x00);
  std::vector<uint8_t> seen;
  for (int i = 0; i < 20; i++) {
    // In 37 cycles the accumulator moves by 0x4000 x 37 = 606208, about nine steps of the top byte
    // that OSC3 shows, so successive reads differ.
    maincpu_clock += 37;
    seen.push_back(c64mem_read_byte(r.osc3_addr));
  }
  EXPECT_NE(std::count(seen.begin(), seen.end(), seen[0]), 20) << "chip 1's OSC3 does not move";
  EXPECT_EQ(c64mem_read_byte(0xd41b), 0) << "chip 0 plays nothing";

  ASSERT_EQ(resource_assign_int("SidStereo", 0), 0);
  core::open_core();  // the sound core reopens with one channel
  const std::vector<uint8_t> before = registers(1);
  c64mem_store_byte(r.store_addr, 0x42);
  EXPECT_EQ(registers(1), before);
  // A window at 0xD420 overlaps the area where chip 0 repeats, so with stereo off 0xD425 lands on
  // chip 0's register 5. An address such as 0xDE05 then reaches neither chip.
  const bool in_sid_area = r.base < 0xd800;
  EXPECT_EQ(sid_register_file(0)[r.store_addr & 0x1f], in_sid_area ? 0x42 : 0x00);
}

// The lambda turns each row's name into the test's suffix. GoogleTest accepts only letters, digits
// and underscores there, and no two rows may share a name.
INSTANTIATE_TEST_SUITE_P(Bases, SidStereoWindow,
                         testing::Values(stereo_row_t{"DE00", 0xde00, 0xde05, 0xde1b},
                                         stereo_row_t{"D420", 0xd420, 0xd425, 0xd43b},
                                         stereo_row_t{"DFE0", 0xdfe0, 0xdfe5, 0xdffb}),
                         [](const testing::TestParamInfo<stereo_row_t> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Snapshots

TEST(SidSnapshot, SoundOffWritesOneByteAndRestoringClosesTheSound) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  sound_core_install(&recorder);
  sid_set_enabled(0);
  const std::string path = okra_test::scratch_path("off.osn");
  ASSERT_EQ(write_snapshot(path), 0);
  const module_info_t sid = module_of(path, "SID");
  ASSERT_TRUE(sid.present);
  EXPECT_EQ(sid.major, 1);
  EXPECT_EQ(sid.minor, 0);
  // The length is given explicitly because a string built from a plain literal would stop at the
  // zero and compare as empty. The single byte is the flag saying that sound is off.
  EXPECT_EQ(sid.data, std::string(1, '\0'));
  EXPECT_FALSE(module_of(path, "SIDEXTENDED").present);
  const int closes = core::core.closes;
  EXPECT_EQ(read_snapshot(path), 0);
  EXPECT_EQ(core::core.closes, closes + 1);
}

TEST(SidSnapshot, SoundOnRoundTripsTheRegistersAndTheEngineState) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  ASSERT_EQ(resource_assign_int("SidEngine", 0), 0);
  core::install();
  // The factor 7 gives each of the 25 registers its own value, from 1 to 169, so a swapped or
  // shifted register can't go unnoticed.
  for (int r = 0; r < 25; r++) sid_store(static_cast<uint16_t>(0xd400 + r), static_cast<uint8_t>(r * 7 + 1));
  const std::vector<uint8_t> saved = registers(0);
  const std::string path = okra_test::scratch_path("on.osn");
  ASSERT_EQ(write_snapshot(path), 0);
  const module_info_t sid = module_of(path, "SID");
  // One byte for the sound flag, one for the engine and 32 for the registers.
  ASSERT_EQ(sid.data.size(), 34u);
  EXPECT_EQ(sid.data[0], 1);
  EXPECT_EQ(sid.data[1], 0);
  EXPECT_EQ(sid.data.substr(2), std::string(saved.begin(), saved.end()));
  const module_info_t ext = module_of(path, "SIDEXTENDED");
  ASSERT_TRUE(ext.present);
  EXPECT_EQ(ext.data.size(), 94u);  // the fields listed for the module, in order

  // Both the registers and the engine are moved away from the saved state, so the checks after the
  // read can only pass if the snapshot brings them back.
  for (int r = 0; r < 32; r++) sid_store(static_cast<uint16_t>(0xd400 + r), 0xee);
  ASSERT_EQ(resource_assign_int("SidEngine", 1), 0);
  // Taken after the engine change, which may open the sound itself; only the opening done by the
  // restore is to be counted.
  const int opens = core::core.opens;
  ASSERT_EQ(read_snapshot(path), 0);
  EXPECT_EQ(registers(0), saved);
  EXPECT_EQ(setting("SidEngine"), 0);
  EXPECT_EQ(core::core.opens, opens + 1);  // the engine reopened on the restored registers

  const std::string again = okra_test::scratch_path("again.osn");
  // No cycle runs between restoring and writing again, so equal bytes show that the whole saved
  // state came through.
  ASSERT_EQ(write_snapshot(again), 0);
  EXPECT_EQ(module_of(again, "SID").data, sid.data);
  EXPECT_EQ(module_of(again, "SIDEXTENDED").data, ext.data);
}

// SIDEXTENDED 1.0 byte for byte: the engine's chip state, field by field.
TEST(SidSnapshot, ExtendedModuleBytesKeepTheirLayout) {
  start_machine();
  ASSERT_EQ(resource_assign_int("SidEngine", 0), 0);
  core::install();
  for (int r = 0; r < 25; r++) sid_store(static_cast<uint16_t>(0xd400 + r), static_cast<uint8_t>(r * 11 + 3));
  // Lets the chip run, so that more than freshly opened state goes into the comparison.
  h::run_cycles(20000);
  sid_engine_state_t st;
  // Cleared first, so a field the engine doesn't fill in has a known value when it is compared.
  std::memset(&st, 0, sizeof st);
  sid_engine_get_state(0, &st);
  const std::string path = okra_test::scratch_path("ext.osn");
  ASSERT_EQ(write_snapshot(path), 0);
  // The expected bytes are put together field by field in file order. The order and widths are the
  // format: the registers, bus value and its time take 37 bytes, the two dword groups 24, and the
  // remaining groups 33, for 94 in all.
  okra_test::module_bytes_t want;
  want.raw(st.registers, 32).byte(st.bus_value).dword(st.bus_value_ttl);
  want.dwords(st.accumulator, 3).dwords(st.noise_register, 3).words(st.rate_counter, 3).words(st.exp_counter, 3);
  want.raw(st.envelope_counter, 3).raw(st.envelope_state, 3).raw(st.hold_zero, 3);
  want.words(st.rate_period, 3).words(st.exp_period, 3);
  const module_info_t ext = module_of(path, "SIDEXTENDED");
  EXPECT_EQ(ext.major, 1);
  EXPECT_EQ(ext.minor, 0);
  EXPECT_EQ(okra_test::to_hex(std::vector<uint8_t>(ext.data.begin(), ext.data.end())), okra_test::to_hex(want.bytes));
}

// A null message means that no particular log text is checked for the row.
struct damaged_row_t {
  const char *name;
  uint8_t major, minor;
  std::string data;
  bool accepted;
  const char *message;
};

void PrintTo(const damaged_row_t &r, std::ostream *os) { *os << r.name; }

class SidSnapshotDamaged : public testing::TestWithParam<damaged_row_t> {};

// A module that cannot be a SID's is refused and leaves the chip as it was; the older
// layouts are accepted.
TEST_P(SidSnapshotDamaged, RefusedWithTheChipUnchanged) {
  const damaged_row_t &r = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_machine());
  ASSERT_EQ(resource_assign_int("SidEngine", 0), 0);
  core::install();
  // 0x33 occurs in none of the modules below, so even a partly loaded one would show in the
  // registers.
  for (int i = 0; i < 32; i++) sid_store(static_cast<uint16_t>(0xd400 + i), 0x33);
  const std::vector<uint8_t> before = registers(0);
  const std::string path = write_sid_file("damaged.osn", r.major, r.minor, r.data);
  const int opens = core::core.opens;
  EXPECT_EQ(read_snapshot(path), r.accepted ? 0 : -1);
  if (!r.accepted) {
    EXPECT_EQ(registers(0), before);
    EXPECT_EQ(core::core.opens, opens);
    EXPECT_EQ(setting("SidEngine"), 0);
    EXPECT_NE(h::log_text().find("Failed reading SID snapshot"), std::string::npos);
  }
  if (r.message) {
    EXPECT_NE(h::log_text().find(r.message), std::string::npos) << h::log_text();
  }
}

// Builds the complete 34-byte layout: sound flag, engine number and 32 equal register bytes.
std::string sid_data(uint8_t sound, uint8_t engine, uint8_t fill = 0x11) {
  std::string d;
  d.push_back(static_cast<char>(sound));
  d.push_back(static_cast<char>(engine));
  d.append(32, static_cast<char>(fill));
  return d;
}

// The data length helps to select the layout: 32 bytes are bare registers, a single zero means
// sound off, and 34 bytes are complete. Twenty bytes of 1 announce sound on and then run out. For
// versions, anything above 1.0 is refused in either number, while 0.0 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Modules, SidSnapshotDamaged,
    testing::Values(damaged_row_t{"EngineSeven", 1, 0, sid_data(1, 7), false, nullptr},
                    damaged_row_t{"Empty", 1, 0, "", false, nullptr},
                    damaged_row_t{"Truncated", 1, 0, std::string(20, '\1'), false, nullptr},
                    damaged_row_t{"NewerMajor", 2, 0, sid_data(1, 0), false,
                                  "SID: Snapshot module version (2.0) newer than 1.0."},
                    damaged_row_t{"NewerMinor", 1, 1, sid_data(1, 0), false,
                                  "SID: Snapshot module version (1.1) newer than 1.0."},
                    damaged_row_t{"OldLayout", 1, 0, std::string(32, '\x22'), true, nullptr},
                    damaged_row_t{"SoundOffByte", 1, 0, std::string(1, '\0'), true, nullptr},
                    damaged_row_t{"Complete", 0, 0, sid_data(1, 0), true, nullptr}),
    [](const testing::TestParamInfo<damaged_row_t> &i) { return std::string(i.param.name); });

TEST(SidSnapshot, MissingModuleFailsAndABadExtendedModuleDoesNot) {
  ASSERT_NO_FATAL_FAILURE(start_machine());
  ASSERT_EQ(resource_assign_int("SidEngine", 0), 0);
  core::install();
  const std::string path = okra_test::scratch_path("none.osn");
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_EQ(snapshot_file_close(f), 0);
  EXPECT_EQ(read_snapshot(path), -1);
  EXPECT_NE(h::log_text().find("Failed reading SID snapshot"), std::string::npos);

  // An envelope state that does not exist, and a module cut short.
  std::string ext(94, '\0');
  // The sum skips the fields before the envelope states: registers, bus value and time,
  // accumulators, noise registers, rate counters, exponential counters and envelope counters. Byte
  // 76 is the first voice's state.
  ext[32 + 1 + 4 + 12 + 12 + 6 + 6 + 3] = 9;
  const std::string bad = write_sid_file("badext.osn", 1, 0, sid_data(1, 0, 0x44), &ext);
  // The extended module only adds to the restore. A bad one is logged, but the read still succeeds
  // and the registers take the 0x44 from the SID module.
  EXPECT_EQ(read_snapshot(bad), 0);
  EXPECT_EQ(sid_register_file(0)[3], 0x44);
  EXPECT_NE(h::log_text().find("impossible chip state"), std::string::npos);
  // Sixty bytes end one short of the third noise register. The new fill value 0x45 shows that the
  // registers came from this file and not from the one before.
  const std::string cut = ext.substr(0, 60);
  const std::string short_ext = write_sid_file("shortext.osn", 1, 0, sid_data(1, 0, 0x45), &cut);
  EXPECT_EQ(read_snapshot(short_ext), 0);
  EXPECT_EQ(sid_register_file(0)[3], 0x45);
}

// ---------------------------------------------------------------------------------------
// End to end: a 6502 program plays, the engine's samples are analysed.

struct tone_row_t {
  const char *name;
  int engine;
  int sampling;  // ExactSID's method
};

void PrintTo(const tone_row_t &r, std::ostream *os) { *os << r.name; }

class SidTones : public testing::TestWithParam<tone_row_t> {
 protected:
  // Runs until the program's phase byte reaches `phase`, then records `seconds` of sound.
  std::vector<int16_t> record_phase(int phase, double seconds) {
    // Waits for at most 100 x 0.05 = 5 seconds of emulated time. It can only wait forwards, so
    // phases have to be recorded in rising order; one that has already passed fails the check
    // below.
    for (int i = 0; i < 100 && c64mem_ram[0x02] < phase; i++) h::run_seconds(0.05);
    EXPECT_EQ(c64mem_ram[0x02], phase);
    // Flushing before clearing drops sound still held back from the time before the recording. The
    // flush after the run collects its last samples.
    core::flush();
    core::clear();
    h::run_seconds(seconds);
    core::flush();
    EXPECT_EQ(c64mem_ram[0x02], phase) << "the phase ended while recording";
    return core::core.samples[0];
  }
};

// The sawtooth peaks at 440 Hz, the pulse at 1 kHz with the filter open and after the
// cutoff was swept down; the sweep takes the third harmonic down far more than the
// fundamental.
TEST_P(SidTones, PeaksAtThePlayedFrequencyAndTheFilterCuts) {
  const tone_row_t &r = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_machine());
  if (r.engine == SID_ENGINE_EXACTSID) {
    uint8_t regs[32] = {};
    // Opening returns null when the engine isn't part of the build, and the row is then skipped
    // and not failed. The probe is closed before the real sound core opens its own.
    sid_sound_t *probe = exactsid_engine.open(regs);
    if (!probe) GTEST_SKIP() << "the ExactSID engine is not built";
    exactsid_engine.close(probe);
  }
  ASSERT_EQ(resource_assign_int("SidEngine", r.engine), 0);
  ASSERT_EQ(resource_assign_int("SidExactSampling", r.sampling), 0);
  core::install(44100);

  const std::vector<int16_t> saw = record_phase(1, 0.4);
  // 0.4 seconds at 44100 Hz is about 17640 samples, so the bound leaves some room.
  ASSERT_GT(saw.size(), 16384u);
  EXPECT_NEAR(okra_test::peak_frequency(saw, 44100, 50, 10000), 440.0, 3.0);

  const std::vector<int16_t> open = record_phase(2, 0.4);
  EXPECT_NEAR(okra_test::peak_frequency(open, 44100, 50, 10000), 1000.0, 4.0);
  const std::vector<int16_t> low = record_phase(3, 0.4);
  EXPECT_NEAR(okra_test::peak_frequency(low, 44100, 50, 10000), 1000.0, 4.0);

  // Compares the energy around 3 kHz with that around 1 kHz within one recording, so a change in
  // overall loudness cancels out. These are energies, hence the factor 10 before the logarithm.
  auto third_to_first_db = [](const std::vector<int16_t> &s) {
    return 10 * std::log10(okra_test::band_energy(s, 44100, 2900, 3100) /
                           okra_test::band_energy(s, 44100, 900, 1100));
  };
  const double open_db = third_to_first_db(open), low_db = third_to_first_db(low);
  // 10 dB means that the sweep cuts the third harmonic at least ten times as much in energy as the
  // fundamental.
  EXPECT_LT(low_db, open_db - 10.0) << "open " << open_db << " dB, swept " << low_db << " dB";
}

INSTANTIATE_TEST_SUITE_P(Engines, SidTones,
                         testing::Values(tone_row_t{"FastSID", SID_ENGINE_FASTSID, 0},
                                         tone_row_t{"ExactSIDFast", SID_ENGINE_EXACTSID, 0},
                                         tone_row_t{"ExactSIDInterpolate", SID_ENGINE_EXACTSID, 1},
                                         tone_row_t{"ExactSIDResample", SID_ENGINE_EXACTSID, 2},
                                         tone_row_t{"ExactSIDFastResample", SID_ENGINE_EXACTSID, 3}),
                         [](const testing::TestParamInfo<tone_row_t> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Reads answered by the engine while sound is on

struct engine_read_row_t {
  const char *name;
  int engine;
  // Cycles after a store (a read sees the clock one cycle on): the byte still read, and 0.
  // The VIC-II's catch-up before a read may add stolen cycles after a long jump of the
  // clock, hence the margins for the engine's 16384 cycles.
  cpu_clock_t still_there, gone;
};

void PrintTo(const engine_read_row_t &r, std::ostream *os) { *os << r.name; }

class SidEngineReads : public testing::TestWithParam<engine_read_row_t> {};

// Through the memory map: the written byte lingers on the bus for the engine's time, the
// paddles read released, ENV3 climbs during an attack and OSC3 moves with the oscillator.
TEST_P(SidEngineReads, BusValueEnv3AndOsc3) {
  const engine_read_row_t &r = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_machine());
  if (r.engine == SID_ENGINE_EXACTSID) {
    uint8_t regs[32] = {};
    sid_sound_t *probe = exactsid_engine.open(regs);
    if (!probe) GTEST_SKIP() << "the ExactSID engine is not built";
    exactsid_engine.close(probe);
  }
  ASSERT_EQ(resource_assign_int("SidEngine", r.engine), 0);
  core::install();
  h::run_cycles(1000);  // the reset builds the memory map
  const cpu_clock_t t = maincpu_clock;
  c64mem_store_byte(0xd405, 0xa7);
  // Setting the clock skips the cycles between store and read without running the CPU. For FastSID
  // 12 is the last cycle with the byte whole, as the read sees 13; the lowest set bit of 0xA7
  // would show the first loss.
  maincpu_clock = t + r.still_there;
  EXPECT_EQ(c64mem_read_byte(0xd405), 0xa7);

  maincpu_clock = t + r.gone;
  EXPECT_EQ(c64mem_read_byte(0xd405), 0x00);
  EXPECT_EQ(c64mem_read_byte(0xd419), 0xff);
  EXPECT_EQ(c64mem_read_byte(0xd41a), 0xff);

  c64mem_store_byte(0xd40e, 0x00);
  c64mem_store_byte(0xd40f, 0x20);
  c64mem_store_byte(0xd413, 0x90);  // attack 9: a quarter of a second
  c64mem_store_byte(0xd414, 0xf0);
  // The gate comes last, so the attack starts with its rate and the sustain level already set.
  c64mem_store_byte(0xd412, 0x21);
  int env = 0, moves = 0, osc = -1;
  // Twenty jumps of 5000 cycles are about a tenth of a second, well short of the quarter second
  // the attack needs. ENV3 must therefore climb clearly but stay below 255.
  for (int i = 0; i < 20; i++) {
    maincpu_clock += 5000;
    const int e = c64mem_read_byte(0xd41c), o = c64mem_read_byte(0xd41b);
    EXPECT_GE(e, env);
    env = e;
    // The start value -1 is no byte, so the first read counts as a move. Later, 0x2000 x 5000
    // shifts the top byte by about 113 per jump after the wraps, so repeated values should be
    // rare.
    if (o != osc) moves++;
    osc = o;
  }
  EXPECT_GT(env, 40);
  EXPECT_LT(env, 255);
  EXPECT_GT(moves, 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, SidEngineReads,
                         testing::Values(engine_read_row_t{"FastSID", SID_ENGINE_FASTSID, 12, 104},
                                         engine_read_row_t{"ExactSID", SID_ENGINE_EXACTSID, 15000, 17500}),
                         [](const testing::TestParamInfo<engine_read_row_t> &i) { return std::string(i.param.name); });
