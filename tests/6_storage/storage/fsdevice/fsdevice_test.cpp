// The file-system device driven through the bus dispatch as the Kernal drives it: files,
// listings, commands on channel 15, and the sandbox around the unit's directory.
#include "storage/fsdevice/fsdevice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/lib.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"
#include "storage/fsdrive.hpp"
#include "storage/serial_client.hpp"
#include "drive/drive_unit.hpp"
#include "support/cbmconvert.hpp"
#include "support/drive_support.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/storage_machine.hpp"
#include "support/tape_support.hpp"
#include "support/test_support.hpp"

namespace {

class FsDevice : public testing::Test {
 protected:
  void SetUp() override {
    base = okra_test::scratch_dir();
    root = base + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_file(base + "/victim", "keep me"));
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    ASSERT_EQ(okra_test::storage_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("FSDevice8Dir", (root + "/").c_str()), 0);
    okra_test::storage_start();
    char *cwd = getcwd(nullptr, 0);
    start_cwd = cwd;
    free(cwd);
  }
  void TearDown() override {
    char *cwd = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(cwd), start_cwd) << "the process's current directory changed";
    free(cwd);
    okra_test::storage_stop();
  }

  int open(unsigned int sa, const std::string &name) {
    serial_client_open(8, sa, reinterpret_cast<const uint8_t *>(name.data()), static_cast<unsigned int>(name.size()));
    return 0;
  }
  std::string read_all(unsigned int sa, int *last = nullptr, size_t limit = 100000) {
    std::string out;
    int st = 0;
    while (out.size() < limit) {
      uint8_t b = 0;
      st = serial_client_read_byte(8, sa, &b);
      if (st != 0 && st != 0x40) break;
      out.push_back(static_cast<char>(b));
      if (st == 0x40) break;
    }
    if (last) *last = st;
    return out;
  }
  std::string error_channel() { return read_all(15); }
  // A command on channel 15 and the answer.
  std::string command(const std::string &text) {
    open(15, text);
    const std::string answer = error_channel();
    serial_client_close(8, 15);
    return answer;
  }
  void save(const std::string &name, const std::string &data, unsigned int sa = 1) {
    open(sa, name);
    for (char c : data) serial_client_write_byte(8, sa, static_cast<uint8_t>(c));
    serial_client_close(8, sa);
  }
  std::string load(const std::string &name) {
    open(0, name);
    int st = 0;
    std::string d = read_all(0, &st);
    serial_client_close(8, 0);
    return st == 0x40 ? d : "<" + std::to_string(st) + ">";
  }
  // The listing as text lines: blocks, then the rest of the line.
  std::vector<std::string> listing(const std::string &name = "$") {
    open(0, name);
    const std::string d = read_all(0);
    serial_client_close(8, 0);
    std::vector<std::string> lines;
    size_t at = 2;
    while (at + 4 <= d.size() && (d[at] || d[at + 1])) {
      const unsigned int blocks = static_cast<uint8_t>(d[at + 2]) | static_cast<uint8_t>(d[at + 3]) << 8;
      size_t end = d.find('\0', at + 4);
      if (end == std::string::npos) break;
      lines.push_back(std::to_string(blocks) + "|" + d.substr(at + 4, end - at - 4));
      at = end + 1;
    }
    return lines;
  }
  std::string base, root, start_cwd;
};

TEST_F(FsDevice, BannerThenFilesAsP00AndPlain) {
  EXPECT_EQ(error_channel(), "73,OKRA FS DRIVER V2.0,00,00\r");
  EXPECT_EQ(error_channel(), "00, OK,00,00\r");
  save("NEW", "\x01\x08hello");
  EXPECT_EQ(okra_test::read_file(root + "/NEW.P00"), std::string("C64File\0NEW\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\x08hello", 33));
  EXPECT_EQ(load("NEW"), "\x01\x08hello");
  EXPECT_EQ(load("N*"), "\x01\x08hello");
  // Plain host files, found without regard to case.
  ASSERT_TRUE(okra_test::write_file(root + "/README.TXT", "text"));
  EXPECT_EQ(load("README.TXT"), "text");
  EXPECT_EQ(load("MISSING"), "<2>");
  EXPECT_EQ(error_channel(), "62,FILE NOT FOUND,00,00\r");
  // With P00 files off for new files, a plain file is written.
  ASSERT_EQ(resource_assign_int("FSDevice8SaveP00", 0), 0);
  save("RAW", "abc");
  EXPECT_EQ(okra_test::read_file(root + "/raw"), "abc");
  // Appending keeps what is there (secondary 1 always writes, as on the drive).
  save("RAW,S,A", "def", 2);
  EXPECT_EQ(okra_test::read_file(root + "/raw"), "abcdef");
  EXPECT_EQ(resource_assign_int("FSDevice8ConvertP00", 0), 0);
  EXPECT_EQ(resource_assign_int("FSDevice8HideCBMFiles", 1), -1);
}

TEST_F(FsDevice, ListingShowsContainersDirectoriesAndEmptyFiles) {
  save("MY PROG", "\x01\x08" + std::string(300, 'x'));
  ASSERT_EQ(mkdir((root + "/games").c_str(), 0755), 0);
  ASSERT_TRUE(okra_test::write_file(root + "/empty", ""));
  ASSERT_TRUE(okra_test::write_file(root + "/a_very_long_host_file_name.txt", "1"));
  ASSERT_EQ(symlink((base + "/victim").c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
  auto lines = listing();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "0|\x12\"ROOT            \" OKRA ");
  EXPECT_EQ(lines.back(), "0|BLOCKS FREE.             ");
  auto has = [&](const std::string &l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  // Lines of 31 bytes: the name in quotes, its type, "*" for an empty file.
  EXPECT_TRUE(has("2|   \"MY PROG\"          PRG  ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("0|   \"GAMES\"            DIR  ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("0|   \"EMPTY\"           *PRG  ")) << ::testing::PrintToString(lines);
  // A longer host name is cut to 16 characters.
  EXPECT_TRUE(has("1|   \"A\x7fVERY\x7fLONG\x7fHOST\" PRG  ")) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.size(), 6u) << "links and pipes are not listed: " << ::testing::PrintToString(lines);
  // A pattern, and "$" on another channel.
  lines = listing("$:MY*");
  EXPECT_EQ(lines.size(), 3u);
  open(2, "$");
  EXPECT_EQ(error_channel(), "60,WRITE FILE OPEN,00,00\r");
  serial_client_close(8, 2);
}

TEST_F(FsDevice, DirectoriesChangeOnlyBelowTheRoot) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(base.c_str(), (root + "/escape").c_str()), 0);
  const std::string unit_dir = fsdevice_get_path(8);
  for (const char *cmd : {"CD:..", "CD:../..", "CD:/ETC", "CD:SUB/../..", "CD:ESCAPE", "CD:MISSING", "/0:..",
                          "CD\x5f", "MD:../OUT", "MD:/TMP/OUT", "RD:..", "S:../VICTIM", "R:../X=VICTIM"}) {
    SCOPED_TRACE(cmd);
    const std::string answer = command(cmd);
    EXPECT_NE(answer.substr(0, 2), "00") << answer;
    EXPECT_EQ(fsdevice_get_path(8), unit_dir);
  }
  EXPECT_EQ(okra_test::read_file(base + "/victim"), "keep me");
  EXPECT_FALSE(okra_test::file_exists(base + "/out"));
  // A file name is one entry of the directory, never a path: as a P00 container the
  // name lives in the header of a file inside the root.
  save("../VICTIM", "contained");
  EXPECT_EQ(okra_test::read_file(base + "/victim"), "keep me");
  EXPECT_EQ(okra_test::read_file(root + "/VICTIM.P00").substr(26), "contained");
  EXPECT_EQ(load("../VICTIM"), "contained");
  ASSERT_EQ(resource_assign_int("FSDevice8SaveP00", 0), 0);
  save("../VICTIM", "overwritten");
  EXPECT_EQ(okra_test::read_file(base + "/victim"), "keep me");
  EXPECT_EQ(load("ESCAPE/VICTIM"), "<2>");
  // Inside the root every form works, and a file saved there stays there.
  EXPECT_EQ(command("CD:SUB"), "00, OK,00,00\r");
  EXPECT_EQ(std::string(fsdevice_get_path(8)), unit_dir + "sub/");
  save("INNER", "in");
  EXPECT_EQ(okra_test::read_file(root + "/sub/inner"), "in");
  EXPECT_EQ(command("CD\x5f"), "00, OK,00,00\r");
  EXPECT_EQ(fsdevice_get_path(8), unit_dir);
  EXPECT_EQ(command("/0:SUB"), "00, OK,00,00\r");
  EXPECT_EQ(command("CD:.."), "00, OK,00,00\r");
  EXPECT_EQ(command("MD:NEWDIR"), "00, OK,00,00\r");
  EXPECT_EQ(command("MD:NEWDIR"), "63,FILE EXISTS,00,00\r");
  EXPECT_EQ(command("RD:NEWDIR"), "00, OK,00,00\r");
  EXPECT_EQ(command("S:INNER"), "62,FILE NOT FOUND,00,00\r");
  EXPECT_EQ(command("R:RENAMED=SUB/INNER"), "62,FILE NOT FOUND,00,00\r");
}

TEST_F(FsDevice, RenameScratchAndOtherCommands) {
  ASSERT_EQ(resource_assign_int("FSDevice8SaveP00", 0), 0);
  save("ONE", "1");
  save("TWO", "2");
  EXPECT_EQ(command("R:TWO=ONE"), "63,FILE EXISTS,00,00\r");
  EXPECT_EQ(okra_test::read_file(root + "/two"), "2");
  EXPECT_EQ(command("R:THREE=ONE"), "00, OK,00,00\r");
  EXPECT_EQ(okra_test::read_file(root + "/three"), "1");
  EXPECT_EQ(command("S:THREE"), "01,FILES SCRATCHED,00,00\r");
  EXPECT_FALSE(okra_test::file_exists(root + "/three"));
  EXPECT_EQ(command("R:NOEQUALS"), "30,SYNTAX ERROR,00,00\r");
  EXPECT_EQ(command("UI"), "73,OKRA FS DRIVER V2.0,00,00\r");
  EXPECT_EQ(command("I:"), "00, OK,00,00\r");
  EXPECT_EQ(command("X"), "30,SYNTAX ERROR,00,00\r");
  // A memory read hands out exactly the bytes asked for, the last with end of data.
  open(15, std::string("M-R\x00\x05\x03", 6));
  int st = 0;
  std::string bytes;
  for (int i = 0; i < 3; i++) {
    uint8_t b;
    st = serial_client_read_byte(8, 15, &b);
    bytes.push_back(static_cast<char>(b));
    if (i < 2) {
      EXPECT_EQ(st, 0);
    }
  }
  EXPECT_EQ(st, 0x40);
  serial_client_close(8, 15);
  // A command longer than the buffer is refused (written as data: an OPEN name is cut).
  open(15, "");
  for (int i = 0; i < 600; i++) serial_client_write_byte(8, 15, 'A');
  EXPECT_EQ(error_channel(), "32,SYNTAX ERROR,00,00\r");
  serial_client_close(8, 15);
}

}  // namespace

namespace {

// Tape images of the directory read as files: the first file of the tape, a program's
// start address as its first two bytes. T64 and TAP (Kernal encoding), a T64 whose first
// record is unused, a TAP data file (no start address), a name found without regard to
// case; a file that is no tape image, or a tape with no file on it, is read as it is; a
// link to a tape outside the directory is not followed.
TEST_F(FsDevice, TapeImagesReadAsTheirFirstFile) {
  using okra_test::t64_archive;
  const std::vector<uint8_t> prog = okra_test::pattern_bytes(700, 1), second = okra_test::pattern_bytes(90, 2);
  const auto with_address = [](uint16_t start, const std::vector<uint8_t> &bytes) {
    return std::string{static_cast<char>(start & 0xff), static_cast<char>(start >> 8)} +
           std::string(bytes.begin(), bytes.end());
  };
  okra_test::tap_builder_t tap;
  tap.cbm_program("TAPED", 0x1000, prog).cbm_program("SECOND", 0x2000, second);
  // A data file: its header, then blocks of type 2 with 191 bytes each.
  okra_test::tap_builder_t data_tap;
  std::vector<uint8_t> block(192, 0);
  block[0] = 2;
  std::copy(second.begin(), second.end(), block.begin() + 1);
  data_tap.cbm_block(data_tap.cbm_header_bytes(4, 0x033c, 0x03fc, "DATA"), 1500);
  data_tap.cbm_block(block, 1500);
  const std::string empty_t64 = t64_archive({{"GONE", 0x0801, prog, 0}});
  struct case_t {
    const char *what, *host_name, *typed;
    std::string image, expected;
  };
  const case_t cases[] = {
      {"T64", "game.t64", "GAME.T64", t64_archive({{"FIRST", 0x0801, prog}, {"NEXT", 0xc000, second}}),
       with_address(0x0801, prog)},
      {"T64, first record unused", "skip.t64", "SKIP.T64",
       t64_archive({{"UNUSED", 0x0801, second, 0}, {"USED", 0x4000, prog}}), with_address(0x4000, prog)},
      {"TAP program, host name in capitals", "SONGS.TAP", "SONGS.TAP", tap.file(), with_address(0x1000, prog)},
      {"TAP data file", "data.tap", "DATA.TAP", data_tap.file(), std::string(block.begin() + 1, block.end())},
      {"not a tape image", "plain.t64", "PLAIN.T64", "C64 tape? no", "C64 tape? no"},
      {"tape with no file on it", "none.t64", "NONE.T64", empty_t64, empty_t64},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(okra_test::write_file(root + "/" + c.host_name, c.image));
    EXPECT_TRUE(load(c.typed) == c.expected) << load(c.typed).size();
    EXPECT_EQ(error_channel(), "00, OK,00,00\r");
  }
  // A tape file is read again from its start each time it is opened; a channel holding
  // one refuses a second open.
  EXPECT_TRUE(load("GAME.T64") == with_address(0x0801, prog));
  open(2, "GAME.T64");
  uint8_t b = 0;
  EXPECT_EQ(serial_client_read_byte(8, 2, &b), 0);
  EXPECT_EQ(b, 0x01);
  serial_client_close(8, 2);
  // The tape stays read-only.
  EXPECT_EQ(okra_test::read_file(root + "/game.t64"),
            t64_archive({{"FIRST", 0x0801, prog}, {"NEXT", 0xc000, second}}));
  // Debian's cbmconvert takes the same first file out of the archive.
  if (okra_test::have_cbmconvert()) {
    const std::string out = base + "/cbmconvert";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_file(out + "/game.t64", okra_test::read_file(root + "/game.t64")));
    ASSERT_EQ(okra_test::run_cbmconvert(out, {"-t", "-N", "game.t64"}), 0);
    EXPECT_TRUE(okra_test::read_file(out + "/first.prg") == load("GAME.T64"));
  }

  ASSERT_TRUE(okra_test::write_file(base + "/outside.t64", t64_archive({{"SECRET", 0x0801, prog}})));
  ASSERT_EQ(symlink((base + "/outside.t64").c_str(), (root + "/inside.t64").c_str()), 0);
  EXPECT_EQ(load("INSIDE.T64"), "<2>");
  EXPECT_EQ(error_channel(), "62,FILE NOT FOUND,00,00\r");
  EXPECT_EQ(load("../OUTSIDE.T64"), "<2>");
}

// The whole machine as a user has it (true drive emulation on, unit 8 a true 1541, unit
// 9 a host directory): BASIC loads a program from a T64 image in the directory and runs it.
class FsDeviceMachine : public okra_test::StorageMachine {};

TEST_F(FsDeviceMachine, BasicLoadsAndRunsAProgramFromATapeImage) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
  ASSERT_EQ(drive_units[0]->drive->enabled, 1) << "not the factory configuration";
  // 10 PRINT"FROM THE TAPE"
  const std::string line = "\x99\"FROM THE TAPE\"";
  std::vector<uint8_t> basic = {static_cast<uint8_t>(0x0801 + 5 + line.size()), 0x08, 10, 0};
  basic.insert(basic.end(), line.begin(), line.end());
  basic.insert(basic.end(), {0, 0, 0});
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_dir() + "/tapes.t64",
                                    okra_test::t64_archive({{"HELLO", 0x0801, basic}})));
  ASSERT_TRUE(type("LOAD\"TAPES.T64\",9", 30));
  EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR TAPES.T64", "LOADING"}));
  ASSERT_TRUE(type("RUN"));
  EXPECT_EQ(output(), std::vector<std::string>{"FROM THE TAPE"});
}

TEST(FsDeviceOptions, DirectoryOptionAppendsASlash) {
  ASSERT_EQ(okra_test::settings_begin(true), 0);
  ASSERT_EQ(fsdevice_resources_register(), 0);
  ASSERT_EQ(fsdevice_options_register(), 0);
  ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
  const char *words[] = {"okra", "-fs9", "/some/dir"};
  char *argv[3];
  for (int i = 0; i < 3; i++) argv[i] = const_cast<char *>(words[i]);
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  const char *dir = nullptr;
  ASSERT_EQ(resource_read_string("FSDevice9Dir", &dir), 0);
  EXPECT_STREQ(dir, "/some/dir/");
  EXPECT_STREQ(fsdevice_get_path(9), "/some/dir/");
  EXPECT_EQ(fsdevice_get_path(12), nullptr);
  int save = -1;
  ASSERT_EQ(resource_read_int("FSDevice11SaveP00", &save), 0);
  EXPECT_EQ(save, 0);
}

}  // namespace
