// The printers from BASIC with the real ROMs: OPEN/PRINT#/CLOSE on units 4 and 5 through
// the Kernal serial traps, the userport printer strobed through CIA2, the settings and
// options, and the slot callbacks' reports.
#include <string>
#include <vector>

#include "c64/c64cia2.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "storage/printer/printer.hpp"
#include "core/sysfile.hpp"
#include "storage/attach.hpp"
#include "support/netpbm.hpp"
#include "support/storage_machine.hpp"
#include "video/gfxoutput/gfxoutput.hpp"

namespace {

namespace h = c64_harness;

class PrinterE2E : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    boot();
    out_ = okra_test::scratch_path("printer.out");
    ASSERT_EQ(resource_assign_string("PrinterTextDevice1", out_.c_str()), 0);
  }
  std::string out_;
};

TEST_F(PrinterE2E, PrintToUnit4WritesTheBytesToTheTextOutput) {
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  ASSERT_TRUE(type("OPEN4,4:PRINT#4,\"HELLO\":CLOSE4"));
  EXPECT_EQ(okra_test::read_file(out_), "HELLO\r\n") << h::log_text() << h::screen_text();
  // No OPEN reached the bus (no name), so the first byte opened the printer; without a
  // secondary address the Kernal sends no CLOSE either, so the printer stays open.
  EXPECT_NE(h::log_text().find("Auto-opening printer #4."), std::string::npos);
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"AB\";:CLOSE4"));
  EXPECT_EQ(okra_test::read_file(out_), "HELLO\r\nAB");
  // That job closed on the bus: the next one starts the file again.
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"C\":CLOSE4"));
  EXPECT_EQ(okra_test::read_file(out_), "C\r\n");
}

TEST_F(PrinterE2E, Unit5PrintsToItsOwnChosenDevice) {
  const std::string other = okra_test::scratch_path("second.out");
  ASSERT_EQ(resource_assign_string("PrinterTextDevice2", other.c_str()), 0);
  ASSERT_EQ(resource_assign_int("Printer5TextDevice", 1), 0);
  ASSERT_EQ(resource_assign_int("Printer5", 1), 0);
  ASSERT_TRUE(type("OPEN1,5,0,\"NAME\":PRINT#1,\"X\";:CLOSE1"));
  // The name belongs to the OPEN; the printer prints only the data.
  EXPECT_EQ(okra_test::read_file(other), "X");
  EXPECT_FALSE(okra_test::file_exists(out_));
}

TEST_F(PrinterE2E, UnitWithoutPrinterIsNotPresent) {
  ASSERT_TRUE(type("OPEN4,4:PRINT#4,\"HELLO\":CLOSE4"));
  EXPECT_NE(h::screen_text().find("DEVICE NOT PRESENT"), std::string::npos) << h::screen_text();
  EXPECT_FALSE(okra_test::file_exists(out_));
}

TEST_F(PrinterE2E, SlotCallbacksReportDoubleOpenCloseAndFlush) {
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  serial_slot_t *s = serial_slot_of_unit(4);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->inuse);
  EXPECT_STREQ(s->name, "Printer #4 device");
  s->flushf(nullptr, 4);
  EXPECT_NE(h::log_text().find("Flush printer #4 while being closed - ignoring."), std::string::npos);
  EXPECT_EQ(s->openf(nullptr, nullptr, 0, 4, nullptr), 0);
  EXPECT_EQ(s->openf(nullptr, nullptr, 0, 4, nullptr), 0);
  EXPECT_NE(h::log_text().find("Open printer #4 while still open - ignoring."), std::string::npos);
  uint8_t b = 0;
  EXPECT_EQ(s->getf(nullptr, &b, 4), 0x80);
  EXPECT_EQ(s->putf(nullptr, 'Q', 4), 0);
  EXPECT_EQ(s->closef(nullptr, 4), 0);
  EXPECT_EQ(okra_test::read_file(out_), "Q");
  s->closef(nullptr, 4);
  EXPECT_NE(h::log_text().find("Close printer #4 while being closed - ignoring."), std::string::npos);
  // Switching the printer off frees the unit; an open printer is flushed and closed first.
  EXPECT_EQ(s->openf(nullptr, nullptr, 0, 4, nullptr), 0);
  EXPECT_EQ(s->putf(nullptr, 'Z', 4), 0);
  ASSERT_EQ(resource_assign_int("Printer4", 0), 0);
  EXPECT_FALSE(serial_slot_of_unit(4)->inuse);
  EXPECT_EQ(okra_test::read_file(out_), "Z");
}

TEST_F(PrinterE2E, OutputThatCannotOpenIsReported) {
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", "/nonexistent-dir/x.out"), 0);
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  ASSERT_TRUE(type("OPEN4,4:PRINT#4,\"HELLO\":CLOSE4"));
  EXPECT_NE(h::log_text().find("Couldn't open device #4."), std::string::npos);
}

// Printer output that cannot be written (a full disk, a device that refuses it) is told
// to the user, and a file of it is removed rather than left cut short; it used to be lost
// without a word.
std::vector<std::string> reported;
void record_report(const char *text) { reported.push_back(text); }

TEST_F(PrinterE2E, OutputThatCannotBeWrittenIsReported) {
  const std::string file = out_;
  struct row_t {
    const char *name;
    std::string device;
    bool is_file;
  } rows[] = {{"a file on a full disk", file, true}, {"a device that takes nothing", "/dev/full", false}};
  const attach_hooks_t saved_hooks = attach_hooks;
  attach_hooks.report_error = record_report;
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    reported.clear();
    ASSERT_EQ(resource_assign_string("PrinterTextDevice1", r.device.c_str()), 0);
    {
      okra_test::full_disk_t full(10);
      ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"A LINE LONGER THAN THE DISK HOLDS\":CLOSE4"));
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rfind("Cannot write the printer output to `" + r.device + "': ", 0), 0u) << reported[0];
    EXPECT_EQ(reported[0].find("The unfinished printout was removed.") != std::string::npos, r.is_file);
    if (r.is_file) EXPECT_FALSE(okra_test::file_exists(file));
  }
  // With room again the next job prints as before.
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", file.c_str()), 0);
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"OK\":CLOSE4"));
  EXPECT_EQ(okra_test::read_file(file), "OK\r\n");
  attach_hooks = saved_hooks;
}

// The userport printer: a byte on port B, PA2 pulsed, and the program waits for the FLAG
// edge of the busy line in CIA2's ICR before the next byte.
TEST_F(PrinterE2E, UserportPrinterPrintsWhatBasicStrobes) {
  ASSERT_EQ(resource_assign_int("PrinterUserport", 1), 0);
  ASSERT_TRUE(type("NEW"));
  enter("10 POKE56579,255:A$=\"HELLO\"+CHR$(13)");
  enter("20 FORI=1TOLEN(A$):POKE56577,ASC(MID$(A$,I,1))");
  enter("30 POKE56576,PEEK(56576)AND251:POKE56576,PEEK(56576)OR4:WAIT56589,16:NEXT");
  ASSERT_TRUE(type("RUN"));
  ASSERT_EQ(resource_assign_int("PrinterUserport", 0), 0);
  EXPECT_EQ(okra_test::read_file(out_), "HELLO\r\n");
}

int busy_ones = 0;
void counting_busy(int flag) {
  if (flag) busy_ones++;
  c64_printer_busy(flag);
}

TEST_F(PrinterE2E, UserportStrobeEdgeGivesOneFlagEdge) {
  ASSERT_EQ(resource_assign_int("PrinterUserport", 1), 0);
  printer_userport_set_busy_handler(counting_busy);
  c64cia2_read(0x0d);
  c64cia2_store(0x03, 0xff);
  c64cia2_store(0x01, 0x41);
  c64cia2_store(0x02, 0x3f);
  c64cia2_store(0x00, 0x03);  // PA2 low: no byte yet
  EXPECT_EQ(c64cia2_read(0x0d) & 0x10, 0);
  c64cia2_store(0x00, 0x07);  // PA2 0 -> 1: the strobe falls
  EXPECT_EQ(busy_ones, 1);
  EXPECT_EQ(c64cia2_read(0x0d) & 0x10, 0x10);
  EXPECT_EQ(c64cia2_read(0x0d) & 0x10, 0);
  c64cia2_store(0x00, 0x07);  // no change, no byte
  EXPECT_EQ(busy_ones, 1);
  ASSERT_EQ(resource_assign_int("PrinterUserport", 0), 0);
  EXPECT_EQ(okra_test::read_file(out_), "A");
  // Off: strobes print nothing.
  c64cia2_store(0x00, 0x03);
  c64cia2_store(0x00, 0x07);
  EXPECT_EQ(busy_ones, 1);
}

TEST_F(PrinterE2E, SelectionSettingsRefuseUnknownNames) {
  const char *v = nullptr;
  EXPECT_LT(resource_assign_string("Printer4Driver", "foo"), 0);
  ASSERT_EQ(resource_read_string("Printer4Driver", &v), 0);
  EXPECT_STREQ(v, "ascii");
  EXPECT_EQ(resource_assign_string("Printer4Driver", "mps803"), 0);
  EXPECT_LT(resource_assign_string("PrinterUserportOutput", "paper"), 0);
  EXPECT_EQ(resource_assign_string("PrinterUserportOutput", "graphics"), 0);
  EXPECT_LT(resource_assign_int("Printer4", 2), 0);
  EXPECT_LT(resource_assign_int("Printer5TextDevice", 3), 0);
  EXPECT_LT(resource_assign_int("Printer5TextDevice", -1), 0);
}

TEST_F(PrinterE2E, OptionsSetTheSettingsAndRefuseBadValues) {
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(printer_options_register(), 0);
  struct row_t {
    std::vector<const char *> args;
    int result;
  };
  const row_t rows[] = {
      {{"-pr4drv", "mps803"}, 0},  {{"-pr4drv", "foo"}, -1},      {{"-device4", "2"}, -1},
      {{"-device5", "1"}, 0},      {{"-pruser"}, 0},              {{"-pr4txtdev", "3"}, -1},
      {{"-prtxtdev3", "x.out"}, 0}, {{"-pruseroutput", "graphics"}, 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.args[0]);
    std::vector<char *> argv = {const_cast<char *>("okra")};
    for (const char *a : r.args) argv.push_back(const_cast<char *>(a));
    int argc = static_cast<int>(argv.size());
    EXPECT_EQ(cmdline_process_args(&argc, argv.data()) < 0 ? -1 : 0, r.result);
  }
  int v = 0;
  ASSERT_EQ(resource_read_int("Printer5", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(serial_slot_of_unit(5)->inuse);
  ASSERT_EQ(resource_read_int("PrinterUserport", &v), 0);
  EXPECT_EQ(v, 1);
}

// An MPS-803 page from BASIC, saved as a BMP through the graphics output and read back
// by netpbm: a character ROM of the test's own where "A" is a box.
TEST_F(PrinterE2E, Mps803PageFromBasicIsABmpWithTheDots) {
  if (!okra_test::have_bmptopnm()) GTEST_SKIP() << "netpbm is not installed";
  std::string rom(3584, '\0');
  const uint8_t box[7] = {0xfc, 0x84, 0x84, 0x84, 0x84, 0x84, 0xfc};
  for (int r = 0; r < 7; r++) rom[65 * 7 + r] = static_cast<char>(box[r]);
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("mps803"), rom));
  ASSERT_EQ(resource_assign_string("Directory", (okra_test::c64_rom_dir() + ";" + okra_test::scratch_dir()).c_str()), 0);
  printer_init();
  ASSERT_EQ(gfxoutput_register_drivers(), 0);
  const std::string base = okra_test::scratch_path("page");
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", base.c_str()), 0);
  ASSERT_EQ(resource_assign_string("Printer4Driver", "mps803"), 0);
  ASSERT_EQ(resource_assign_string("Printer4Output", "graphics"), 0);
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"AA\":PRINT#4,\"A\":CLOSE4"));
  okra_test::dot_picture_t page;
  ASSERT_TRUE(okra_test::read_bmp_dots(base + "01.bmp", &page)) << h::log_text();
  EXPECT_EQ(page.width, 480u);
  EXPECT_EQ(page.height, 594u);
  EXPECT_FALSE(okra_test::file_exists(base + "02.bmp"));
  // Two boxes on the first text line, one on the second (10 dot rows further down).
  auto expect_box = [&](unsigned int x0, unsigned int y0) {
    for (unsigned int y = 0; y < 7; y++)
      for (unsigned int x = 0; x < 6; x++) {
        const bool edge = y == 0 || y == 6 || x == 0 || x == 5;
        EXPECT_EQ(page.dark(x0 + x, y0 + y), edge) << "box at " << x0 << "," << y0 << " dot " << x << "," << y;
      }
  };
  expect_box(0, 0);
  expect_box(6, 0);
  expect_box(0, 10);
  unsigned int dark = 0;
  for (const auto &row : page.rows)
    for (char c : row) dark += c == '*';
  EXPECT_EQ(dark, 3u * 22u);
}

// An NL-10 page from BASIC: the page stays in the printer across jobs until a form feed
// (CHR$(12)) ends it; a ROM of the test's own where glyph 0x41 is one top-pin dot.
TEST_F(PrinterE2E, Nl10PageFromBasicIsABmpOfTheWholePage) {
  if (!okra_test::have_bmptopnm()) GTEST_SKIP() << "netpbm is not installed";
  std::string rom(32768, '\0');
  rom.replace(0x3c7c, 20, std::string("STAR NL-10C VER 1.1\0", 20));
  for (int g = 0; g < 200; g++) rom[12 * g] = static_cast<char>(0x8a);
  rom[12 * 0x41 + 1] = static_cast<char>(0x80);
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("nl10-cbm"), rom));
  ASSERT_EQ(resource_assign_string("Directory", (okra_test::c64_rom_dir() + ";" + okra_test::scratch_dir()).c_str()), 0);
  printer_init();
  ASSERT_EQ(gfxoutput_register_drivers(), 0);
  const std::string base = okra_test::scratch_path("nl");
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", base.c_str()), 0);
  ASSERT_EQ(resource_assign_string("Printer4Driver", "nl10"), 0);
  ASSERT_EQ(resource_assign_string("Printer4Output", "graphics"), 0);
  ASSERT_EQ(resource_assign_int("Printer4", 1), 0);
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,\"A\":CLOSE4"));
  ASSERT_TRUE(type("OPEN4,4,0:PRINT#4,CHR$(12);:CLOSE4", 30));
  okra_test::dot_picture_t page;
  ASSERT_TRUE(okra_test::read_bmp_dots(base + "01.bmp", &page)) << h::log_text();
  EXPECT_EQ(page.width, 2432u);
  EXPECT_EQ(page.height, 3172u);
  // Two empty rows open the page; the top pin's cross is centred one row below the line.
  EXPECT_TRUE(page.dark(16, 2));
  EXPECT_TRUE(page.dark(15, 3) && page.dark(16, 3) && page.dark(17, 3));
  EXPECT_TRUE(page.dark(16, 4));
  unsigned int dark = 0;
  for (const auto &row : page.rows)
    for (char c : row) dark += c == '*';
  EXPECT_EQ(dark, 5u);
}

}  // namespace
