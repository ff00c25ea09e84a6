// The C64 memory map: the 32 configurations, the processor port, the special pages, the
// watched view, the "C64MEM" snapshot module and the monitor's banks.
#include "c64/c64mem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c64/maincpu.hpp"
#include "core/snapshot.hpp"
#include "core/monitor_iface.hpp"
#include "support/snapshot_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<int> motor_calls, write_calls, reu_calls;
std::vector<uint16_t> idle_stores;
uint8_t bus_byte = 0x5a;
uint8_t cia1_icr = 0x81;

uint8_t test_bus(void) { return bus_byte; }
void test_motor(int on) { motor_calls.push_back(on); }
void test_write(int level) { write_calls.push_back(level); }
void test_reu(int trigger) { reu_calls.push_back(trigger); }
void test_idle_store(uint16_t addr, uint8_t value) {
  idle_stores.push_back(addr);
  c64mem_ram[addr] = value;
}
// A CIA1 whose interrupt register clears on a read but not on a peek.
uint8_t cia1_read(uint16_t addr) {
  if ((addr & 0x0f) != 0x0d) return 0;
  const uint8_t v = cia1_icr;
  cia1_icr = 0;
  return v;
}
uint8_t cia1_peek(uint16_t addr) { return (addr & 0x0f) == 0x0d ? cia1_icr : 0; }
void no_store(uint16_t, uint8_t) {}
uint8_t vic_peek(uint16_t addr) { return (addr & 0x3f) == 0x18 ? 0x14 : 0; }
uint8_t cia2_peek(uint16_t addr) { return (addr & 0x0f) == 0 ? 0x02 : 0; }  // VIC bank 1
uint8_t ultimax_open(uint16_t) { return 0xff; }

class C64Mem : public ::testing::Test {
 protected:
  void SetUp() override {
    c64mem_hooks.vicii_phi1_value = test_bus;
    c64mem_hooks.vicii_read_phi1 = test_bus;
    c64mem_hooks.datasette_motor_line = test_motor;
    c64mem_hooks.datasette_write_line = test_write;
    c64mem_hooks.reu_dma = test_reu;
    c64mem_hooks.vicii_ram_store_idle = test_idle_store;
    for (int i = 0; i < C64_BASIC_ROM_SIZE; i++) c64mem_basic_rom[i] = 0xb0;
    for (int i = 0; i < C64_KERNAL_ROM_SIZE; i++) c64mem_kernal_rom[i] = 0xe0;
    for (int i = 0; i < C64_CHARGEN_ROM_SIZE; i++) c64mem_chargen_rom[i] = 0xc0;
    std::memset(c64mem_ram, 0x11, sizeof c64mem_ram);
    c64mem_set_io_slot(C64MEM_IO_VICII, vic_peek, vic_peek, no_store);
    c64mem_hooks.cart_ultimax_low_read = ultimax_open;
    c64mem_hooks.cart_ultimax_a000_read = ultimax_open;
    c64mem_hooks.cart_ultimax_c000_read = ultimax_open;
    c64mem_build_tables();
    motor_calls.clear();
    write_calls.clear();
  }
  void set_config(int config) {
    c64mem_pport.dir = 0x07;
    c64mem_pport.data = static_cast<uint8_t>(config & 7);
    c64mem_exrom = (config & 8) ? 1 : 0;
    c64mem_game = (config & 16) ? 1 : 0;
    c64mem_reconfigure();
  }
};

// What each range answers in each configuration, from the machine's banking chart:
// R RAM, C character ROM, B BASIC, K Kernal, I I/O, L ROML, H ROMH, U Ultimax I/O, - open.
// Ranges: $1000, $8000, $A000, $C000, $D000, $E000.
const char *const kChart[32] = {
    "RRRRRR", "RRRRCR", "RRRRCK", "RRBRCK", "RRRRRR", "RRRRIR", "RRRRIK", "RRBRIK",
    "RRRRRR", "RRRRCR", "RRRRCK", "RLBRCK", "RRRRRR", "RRRRIR", "RRRRIK", "RLBRIK",
    "-L--UH", "-L--UH", "-L--UH", "-L--UH", "-L--UH", "-L--UH", "-L--UH", "-L--UH",
    "RRRRRR", "RRRRCR", "RRHRCK", "RLHRCK", "RRRRRR", "RRRRIR", "RRHRIK", "RLHRIK",
};

char kind_of(c64mem_read_func_t f, int page) {
  const c64mem_hooks_t &h = c64mem_hooks;
  if (f == c64mem_ram_read) return 'R';
  if (f == c64mem_chargen_read) return 'C';
  if (f == c64mem_basic_read) return 'B';
  if (f == c64mem_kernal_read) return 'K';
  if (f == h.cart_roml_read && page >= 0x80 && page < 0xa0) return 'L';
  if (f == h.cart_romh_read && (page >= 0xe0 || (page >= 0xa0 && page < 0xc0))) return 'H';
  if (f == h.cart_ultimax_io_read && page >= 0xd0 && page < 0xe0) return 'U';
  if (page >= 0xd0 && page < 0xe0 && f == h.io[C64MEM_IO_VICII].read) return 'I';
  return '-';
}

TEST_F(C64Mem, ThirtyTwoConfigurationsAnswerAsTheChartSays) {
  const int pages[6] = {0x10, 0x80, 0xa0, 0xc0, 0xd0, 0xe0};
  for (int c = 0; c < 32; c++) {
    SCOPED_TRACE(c);
    std::string got;
    for (int p : pages) got += kind_of(c64mem_get_read_hook(c, p), p);
    EXPECT_EQ(got, kChart[c]);
    // The $D000 I/O pages: colour RAM from $D800.
    if (kChart[c][4] == 'I') {
      EXPECT_EQ(c64mem_get_read_hook(c, 0xd8), c64mem_color_ram_read);
    }
    // Page 0 and its copy for wrapped indexing.
    EXPECT_EQ(c64mem_get_read_hook(c, 0), c64mem_page0_read);
    EXPECT_EQ(c64mem_get_read_hook(c, 256), c64mem_page0_read);
    EXPECT_EQ(c64mem_get_write_hook(0, c, 256), c64mem_page0_store);
  }
}

TEST_F(C64Mem, StandardFetchLimits) {
  struct row {
    int config;
    int page;
    int limit;
  };
  const row rows[] = {
      {0, 0x00, -1},     {0, 0x01, 0xfffd}, {0, 0xe0, 0xfffd},  {1, 0x10, 0xcffd},
      {1, 0xd5, 0xdffd}, {3, 0x9f, 0x9ffd}, {3, 0xa0, 0xbffd},  {5, 0xd0, -1},
      {7, 0xd0, -1},     {7, 0xc0, 0xcffd}, {10, 0xa0, -1},     {11, 0x80, -1},
      {11, 0x7f, 0x7ffd}, {14, 0x90, 0x9ffd}, {15, 0xe0, 0xfffd}, {16, 0x0f, 0x0ffd},
      {20, 0x10, -1},    {23, 0xe0, -1},    {31, 0x01, 0x7ffd}, {7, 256, -1},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(::testing::Message() << rw.config << " $" << std::hex << rw.page);
    EXPECT_EQ(c64mem_get_limit(rw.config, rw.page), rw.limit);
  }
  c64mem_limits_clear();
  EXPECT_EQ(c64mem_get_limit(0, 0x10), -1);
  c64mem_limits_fill_low();
  EXPECT_EQ(c64mem_get_limit(0, 0x05), 0xfffd);
  EXPECT_EQ(c64mem_get_limit(0, 0x10), -1);
}

TEST_F(C64Mem, KernalPagesFetchFromTheTrapCopy) {
  EXPECT_EQ(c64mem_get_read_base(7, 0xe1), c64mem_kernal_trap_rom + 0x100);
  EXPECT_EQ(c64mem_get_read_base(7, 0xa1), c64mem_basic_rom + 0x100);
  EXPECT_EQ(c64mem_get_read_base(1, 0xd2), c64mem_chargen_rom + 0x200);
  EXPECT_EQ(c64mem_get_read_base(7, 0xd0), nullptr);
  c64mem_kernal_trap_rom[0x100] = 0x00;  // a trap's $00
  EXPECT_EQ(c64mem_read_byte(0xe100), 0xe0);  // data reads see the image
  EXPECT_TRUE(c64mem_kernal_visible(0xe000));
  EXPECT_FALSE(c64mem_kernal_visible(0xdfff));
}

TEST_F(C64Mem, PortAfterTheTableBuild) {
  EXPECT_EQ(c64mem_config, 7);
  EXPECT_EQ(c64mem_read_byte(0x0000), 0x00);
  EXPECT_EQ(c64mem_read_byte(0x0001), 0x1f);  // $3F with the input bit 5 reading 0
}

TEST_F(C64Mem, PortStoresSwitchTheConfiguration) {
  c64mem_store_byte(0x0000, 0x2f);
  c64mem_store_byte(0x0001, 0x35);
  EXPECT_EQ(c64mem_config, 5);
  EXPECT_EQ(c64mem_read_byte(0xa000), 0x11);
  EXPECT_EQ(c64mem_read_byte(0xe000), 0x11);
  EXPECT_EQ(c64mem_get_read_hook(5, 0xd0), c64mem_read_tab_cur[0xd0]);
  // The RAM below the port gets the VIC-II's bus byte, also when the value is unchanged.
  EXPECT_EQ(c64mem_ram[0x0001], 0x5a);
  bus_byte = 0x77;
  c64mem_store_byte(0x0001, 0x35);
  EXPECT_EQ(c64mem_ram[0x0001], 0x77);
  EXPECT_EQ(c64mem_config, 5);
  bus_byte = 0x5a;
}

TEST_F(C64Mem, PortReadBackAndDatasetteLines) {
  c64mem_cassette_sense(1);
  EXPECT_EQ(c64mem_read_byte(0x0001) & 0x10, 0);  // a pressed key reads 0
  c64mem_store_byte(0x0000, 0x2f);  // bit 4 input, bit 5 output
  c64mem_store_byte(0x0001, 0x17);  // bit 5 low: motor on
  ASSERT_FALSE(motor_calls.empty());
  EXPECT_EQ(motor_calls.back(), 1);
  c64mem_store_byte(0x0001, 0x37);  // bit 5 high: motor off
  EXPECT_EQ(motor_calls.back(), 0);
  c64mem_cassette_sense(0);
  EXPECT_NE(c64mem_read_byte(0x0001) & 0x10, 0);
  // Write line: bit 3 as output follows the data bit.
  c64mem_store_byte(0x0000, 0x2f | 0x08);
  c64mem_store_byte(0x0001, 0x30);
  ASSERT_FALSE(write_calls.empty());
  EXPECT_EQ(write_calls.back(), 0);
}

TEST_F(C64Mem, StoresUnderRomReachTheRam) {
  set_config(3);
  c64mem_store_byte(0xd020, 0x42);
  EXPECT_EQ(c64mem_ram[0xd020], 0x42);
  EXPECT_EQ(c64mem_read_byte(0xd020), 0xc0);  // character ROM
  c64mem_store_byte(0xe000, 0x43);
  EXPECT_EQ(c64mem_ram[0xe000], 0x43);
  EXPECT_EQ(c64mem_read_byte(0xe000), 0xe0);
}

TEST_F(C64Mem, WrappedIndexedStoreLandsInPageZero) {
  // STA $FFFF,Y with Y = 1: the CPU hands $10000 to the tables; entry 256 is page 0's.
  c64mem_cpu_store(0xffff + 1, 0x2f);
  EXPECT_EQ(c64mem_pport.dir, 0x2f);
  c64mem_cpu_store(0xffff + 3, 0x99);
  EXPECT_EQ(c64mem_ram[0x0002], 0x99);
  EXPECT_EQ(c64mem_cpu_read(0xffff + 3), 0x99);
}

TEST_F(C64Mem, PageFFStores) {
  idle_stores.clear();
  c64mem_set_vic_bank(3);
  c64mem_store_byte(0xffff, 1);
  EXPECT_EQ(idle_stores, std::vector<uint16_t>{0xffff});
  c64mem_set_vic_bank(0);
  c64mem_store_byte(0xffff, 2);
  EXPECT_EQ(idle_stores.size(), 1u);
  EXPECT_EQ(c64mem_ram[0xffff], 2);
  reu_calls.clear();
  c64mem_store_byte(0xff00, 3);  // Kernal visible: the store goes to the RAM below
  EXPECT_EQ(reu_calls, std::vector<int>{-1});
  EXPECT_EQ(c64mem_ram[0xff00], 3);
}

TEST_F(C64Mem, ColorRamReadsTheBusInTheHighNibble) {
  c64mem_store_byte(0xd800, 0xf3);
  EXPECT_EQ(c64mem_color_ram[0], 0x03);
  EXPECT_EQ(c64mem_read_byte(0xd800), 0x53);
}

TEST_F(C64Mem, PowerOnFillUsesTheRamPatternAndClearsCartridgeRam) {
  static uint8_t cart_ram[0x8000];
  c64mem_hooks.cart_ram = cart_ram;
  c64mem_power_on_fill();
  c64mem_hooks.cart_ram = nullptr;
  EXPECT_EQ(c64mem_ram[0x003f], 0x00);
  EXPECT_EQ(c64mem_ram[0x0040], 0xff);
  EXPECT_EQ(c64mem_ram[0x0080], 0x00);
  EXPECT_EQ(cart_ram[0], 0xff);
  EXPECT_EQ(cart_ram[0x7fff], 0xff);
}

TEST_F(C64Mem, BasicBounds) {
  c64mem_basic_bounds_set(0x0801, 0x0900);
  const uint8_t *r = c64mem_ram;
  EXPECT_EQ(r[0x2b], 0x01);
  EXPECT_EQ(r[0x2c], 0x08);
  EXPECT_EQ(r[0xac], 0x01);
  EXPECT_EQ(r[0xad], 0x08);
  for (int a : {0x2d, 0x2f, 0x31, 0xae}) {
    EXPECT_EQ(r[a], 0x00);
    EXPECT_EQ(r[a + 1], 0x09);
  }
  uint16_t start = 0, end = 0;
  c64mem_basic_bounds_get(&start, &end);
  EXPECT_EQ(start, 0x0801);
  EXPECT_EQ(end, 0x0900);
  c64mem_basic_bounds_get(nullptr, &end);
}

TEST_F(C64Mem, WatchTablesFollowTheVicBank) {
  c64mem_watch_switch(1);
  EXPECT_EQ(c64mem_read_tab_cur[0x10], c64mem_watch_read);
  c64mem_set_vic_bank(3);
  EXPECT_EQ(c64mem_store_tab_cur[0xff], c64mem_watch_store);
  idle_stores.clear();
  c64mem_cpu_store(0xffff, 5);  // dispatched through bank 3's table
  EXPECT_EQ(idle_stores, std::vector<uint16_t>{0xffff});
  EXPECT_EQ(c64mem_cpu_read(0x1234), 0x11);
  c64mem_watch_switch(0);
  EXPECT_EQ(c64mem_read_tab_cur[0x10], c64mem_ram_read);
}

TEST_F(C64Mem, WriteHookIsRam) {
  EXPECT_TRUE(c64mem_write_hook_is_ram(0, 7, 0x10));
  EXPECT_TRUE(c64mem_write_hook_is_ram(0, 7, 0xff));
  EXPECT_FALSE(c64mem_write_hook_is_ram(0, 7, 0xd0));
  EXPECT_FALSE(c64mem_write_hook_is_ram(0, 7, 0x00));
  EXPECT_FALSE(c64mem_write_hook_is_ram(4, 7, 0x10));
}

// ---- Snapshot

class C64MemSnapshot : public C64Mem {
 protected:
  std::string file = okra_test::scratch_dir() + "/mem.vsf";
  void write() {
    ASSERT_EQ(okra_test::snapshot_write(file, [](snapshot_file_t *s) { return c64mem_snapshot_write(s, 0); }), 0);
  }
  int read(const std::string &f) {
    return okra_test::snapshot_read(f, c64mem_snapshot_read);
  }
};

TEST_F(C64MemSnapshot, RoundTripRestoresRamAndPort) {
  c64mem_store_byte(0x0000, 0x2f);
  c64mem_store_byte(0x0001, 0x35);
  c64mem_ram[0x1234] = 0xab;
  write();
  EXPECT_EQ(okra_test::read_file(file).size(), 37u + 65565u);
  c64mem_build_tables();
  c64mem_ram[0x1234] = 0;
  ASSERT_EQ(read(file), 0);
  EXPECT_EQ(c64mem_ram[0x1234], 0xab);
  EXPECT_EQ(c64mem_pport.dir, 0x2f);
  EXPECT_EQ(c64mem_pport.data, 0x35);
  EXPECT_EQ(c64mem_config, 5);
}

// The module as it has always been stored: the port and line bytes, the RAM, the port's
// read-back bytes.
TEST_F(C64MemSnapshot, ModuleBytesKeepTheirLayout) {
  c64mem_store_byte(0x0000, 0x2f);
  c64mem_store_byte(0x0001, 0x35);
  for (unsigned int i = 2; i < C64_RAM_SIZE; i++) c64mem_ram[i] = static_cast<uint8_t>(i ^ (i >> 8));
  write();
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(okra_test::read_file(file), "C64MEM");
  ASSERT_EQ(data.size(), 4u + C64_RAM_SIZE + 3u);
  // $01 and $00, EXROM and GAME released.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), (std::vector<uint8_t>{0x35, 0x2f, 0, 0}));
  EXPECT_TRUE(std::equal(c64mem_ram, c64mem_ram + C64_RAM_SIZE, data.begin() + 4));
  // The output latch, then what $01 and $00 read.
  EXPECT_EQ(std::vector<uint8_t>(data.end() - 3, data.end()), (std::vector<uint8_t>{0x35, 0x35, 0x2f}));
}

TEST_F(C64MemSnapshot, BadModulesChangeNothing) {
  write();
  const std::string good = okra_test::read_file(file);
  std::vector<std::string> bad;
  for (size_t keep : {size_t{0}, size_t{3}, size_t{100}, size_t{65540}, size_t{65542}}) {
    std::string d = good.substr(0, 37 + 22 + keep);
    okra_test::snapshot_set_module_size(d, okra_test::snapshot_first_module, keep);
    bad.push_back(d);
  }
  std::string v1 = good;
  v1[37 + 16] = 1;
  bad.push_back(v1);
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(i);
    const std::string f = file + ".bad";
    ASSERT_TRUE(okra_test::write_file(f, bad[i]));
    std::memset(c64mem_ram + 2, 0x66, sizeof c64mem_ram - 2);
    EXPECT_EQ(read(f), -1);
    EXPECT_EQ(c64mem_ram[0x8000], 0x66);
    EXPECT_EQ(c64mem_config, 7);
  }
}

TEST_F(C64MemSnapshot, CartridgeLineBytesAreNormalised) {
  write();
  std::string d = okra_test::read_file(file);
  d[37 + 22 + 2] = 5;    // EXROM
  d[37 + 22 + 3] = 0x7f;  // GAME
  ASSERT_TRUE(okra_test::write_file(file, d));
  ASSERT_EQ(read(file), 0);
  EXPECT_EQ(c64mem_exrom, 1);
  EXPECT_EQ(c64mem_game, 1);
  EXPECT_EQ(c64mem_config, 31);
}

// ---- Monitor view

TEST_F(C64Mem, MonitorBanks) {
  EXPECT_EQ(c64mem_monitor_bank_by_name("default"), 1);
  EXPECT_EQ(c64mem_monitor_bank_by_name("cpu"), 0);
  EXPECT_EQ(c64mem_monitor_bank_by_name("cart"), 4);
  EXPECT_EQ(c64mem_monitor_bank_by_name("CPU"), -1);
  EXPECT_EQ(c64mem_monitor_bank_by_name(nullptr), -1);
  const char **banks = c64mem_monitor_banks();
  EXPECT_STREQ(banks[0], "default");
  EXPECT_EQ(banks[6], nullptr);

  const int def = c64mem_monitor_bank_by_name("default");
  EXPECT_EQ(c64mem_monitor_bank_read(def, 0xe000), 0x11);  // RAM under the Kernal
  EXPECT_EQ(c64mem_monitor_bank_read(0, 0xe000), 0xe0);
  EXPECT_EQ(c64mem_monitor_bank_read(2, 0xd000), 0xc0);

  static uint8_t roml[0x2000];
  roml[0x1000] = 0x9a;
  c64mem_hooks.cart_roml_image = roml;
  EXPECT_EQ(c64mem_monitor_bank_read(3, 0x9000), 0x9a);
  EXPECT_EQ(c64mem_monitor_bank_read(3, 0x1000), 0x11);
  c64mem_hooks.cart_roml_image = nullptr;

  c64mem_monitor_bank_store(2, 0xe000, 0x55);
  EXPECT_EQ(c64mem_ram[0xe000], 0x11);
  c64mem_monitor_bank_store(2, 0x1000, 0x55);
  EXPECT_EQ(c64mem_ram[0x1000], 0x55);
}

TEST_F(C64Mem, MonitorPeekLeavesChipFlags) {
  c64mem_set_io_slot(C64MEM_IO_CIA1, cia1_read, cia1_peek, no_store);
  cia1_icr = 0x81;
  EXPECT_EQ(c64mem_monitor_bank_peek(3, 0xdc0d), 0x81);
  EXPECT_EQ(cia1_icr, 0x81);
  EXPECT_EQ(c64mem_monitor_bank_read(3, 0xdc0d), 0x81);
  EXPECT_EQ(cia1_icr, 0);
  EXPECT_EQ(c64mem_monitor_io_read(0x1000), 0xff);
  // The CPU sees the chip too, in every I/O configuration.
  cia1_icr = 0x82;
  EXPECT_EQ(c64mem_read_byte(0xdc0d), 0x82);
}

TEST_F(C64Mem, ScreenGeometryAndRegions) {
  c64mem_set_io_slot(C64MEM_IO_VICII, vic_peek, vic_peek, no_store);
  c64mem_set_io_slot(C64MEM_IO_CIA2, cia2_peek, cia2_peek, no_store);
  uint16_t addr = 0;
  uint8_t rows = 0, cols = 0;
  c64mem_screen_geometry(&addr, &rows, &cols);
  EXPECT_EQ(addr, 0x4400);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(cols, 40);
  mon_ioregion_t *list = static_cast<mon_ioregion_t *>(c64mem_monitor_io_regions());
  std::vector<std::string> names;
  for (mon_ioregion_t *r = list; r; r = r->next) names.push_back(r->name);
  EXPECT_EQ(names, (std::vector<std::string>{"VIC-II", "SID", "CIA1", "CIA2"}));
  EXPECT_EQ(list->end, 0xd02e);
  mon_ioregion_free(list);
}

// The port read as data by real code on the real Kernal: $00 is the direction register;
// $01 the data register where the direction is out and the input lines elsewhere: bits 0-2
// and the cassette sense (no datasette here) pulled up, the motor bit low, and bits 6 and
// 7, which have no pin, holding a 1 driven on them for a while before it leaks away.
class C64MemPortProgram : public okra_test::StorageMachine {};

TEST_F(C64MemPortProgram, DataReadsOfThePortFollowItsLines) {
  OKRA_REQUIRE_C64_ROMS();
  boot();
  load_asm("c64mem_test_port");
  ASSERT_TRUE(type("SYS49152", 20));
  ASSERT_EQ(c64mem_ram[label("done")], 0xaa);
  struct row {
    const char *what;
    uint8_t dir, port;  // $00 and $01 as read
  };
  const row rows[] = {
      {"the Kernal's values", 0x2f, 0x37},
      {"LORAM, HIRAM, CHAREN driven low", 0x2f, 0x30},
      {"motor bit an input", 0x0f, 0x17},
      {"bits 0-2 inputs", 0x08, 0x17},
      {"bits 6 and 7 driven high", 0xef, 0xf7},
      {"bits 6 and 7 let go", 0x2f, 0xf7},
      {"a tenth of a second later", 0x2f, 0xf7},
      {"six tenths later", 0x2f, 0x37},
      {"bit 6 driven high, bit 7 low", 0xef, 0x77},
      {"let go", 0x2f, 0x77},
      {"a 1 written to input bit 7", 0x2f, 0x77},
      {"six tenths later", 0x2f, 0x37},
  };
  const uint8_t *r = c64mem_ram + label("results");
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(testing::Message() << "step " << i << ": " << rows[i].what);
    const uint8_t *got = r + 8 * i;
    for (int mode = 0; mode < 4; mode++) EXPECT_EQ(got[mode], rows[i].port) << "read mode " << mode;
    EXPECT_EQ(got[4], rows[i].dir);
  }
  // Back at the Kernal's values the machine goes on.
  EXPECT_TRUE(type("PRINT PEEK(0);PEEK(1)"));
  EXPECT_EQ(output(), std::vector<std::string>{" 47  55"});
}

// A 1 held on bit 6 or 7 leaks away after the fall-off time, counted from when the bit was
// let go; a 0 there, or a bit driven again, has nothing to lose.
TEST_F(C64Mem, FloatingBitsFallOffAfterTheirTime) {
  c64mem_build_tables();
  maincpu_clock = 1000;
  c64mem_page0_store(0, 0xef);
  c64mem_page0_store(1, 0xf7);
  c64mem_page0_store(0, 0x2f);  // both let go at 1000
  maincpu_clock = 1000 + C64MEM_PORT_FALL_OFF_CYCLES / 2;
  c64mem_page0_store(0, 0x6f);  // bit 6 driven again: high, from the data register
  c64mem_page0_store(0, 0x2f);  // and let go again here
  maincpu_clock = 1000 + C64MEM_PORT_FALL_OFF_CYCLES - 1;
  EXPECT_EQ(c64mem_page0_read(1), 0xf7);
  maincpu_clock += 1;
  EXPECT_EQ(c64mem_page0_read(1), 0x77);  // bit 7 gone, bit 6 let go later
  maincpu_clock = 1000 + C64MEM_PORT_FALL_OFF_CYCLES / 2 + C64MEM_PORT_FALL_OFF_CYCLES;
  EXPECT_EQ(c64mem_page0_read(1), 0x37);
  // Driven again after falling off, they read high while outputs.
  c64mem_page0_store(0, 0xef);
  EXPECT_EQ(c64mem_page0_read(1), 0xf7);
  // A clock the guard lowered below the start counts as past the fall-off.
  c64mem_page0_store(0, 0x2f);
  maincpu_clock -= 100;
  EXPECT_EQ(c64mem_page0_read(1), 0x37);
}

}  // namespace
