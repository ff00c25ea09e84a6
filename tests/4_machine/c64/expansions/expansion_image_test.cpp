// The image files of the RAM expansions on the whole machine with the real ROMs: switching
// an expansion off writes its RAM back into the file it was read from, the file keeps its
// permission bits, and an image named through a symbolic link is written into the link's
// target with the link left in place.
#include "c64/expansions/expansion_image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/georam.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/expansions/plus60k.hpp"
#include "c64/expansions/ramcart.hpp"
#include "c64/expansions/reu.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

struct expansion_t {
  const char *enable;     // the on/off setting
  const char *file;       // the image name setting
  const char *size_name;  // the size setting, or null for a fixed size
  int size_kb;
  const uint8_t *(*ram)(void);
};

const expansion_t expansions[] = {
    {"REU", "REUfilename", "REUsize", 128, reu_ram},
    {"GEORAM", "GEORAMfilename", "GEORAMsize", 64, georam_ram},
    {"RAMCART", "RAMCARTfilename", "RAMCARTsize", 64, ramcart_ram},
    {"C64_256K", "C64_256Kfilename", nullptr, 256, c64_256k_ram},
    {"PLUS60K", "PLUS60Kfilename", nullptr, 60, plus60k_ram},
    {"PLUS256K", "PLUS256Kfilename", nullptr, 256, plus256k_ram},
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 13 + i / 251) & 0xff);
  return s;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Each expansion reads a 0664 image through a link; the file is then changed behind its
// back, so only a write-back into the link's target brings the RAM's bytes back there.
// A plain 0640 image keeps its mode too.
TEST(ExpansionImage, WriteBackKeepsModeAndFollowsLinks) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  h::run_seconds(0.5);
  const std::string dir = okra_test::scratch_dir();
  for (const expansion_t &x : expansions) {
    SCOPED_TRACE(x.enable);
    const size_t size = static_cast<size_t>(x.size_kb) * 1024;
    const std::string data = pattern(size);
    const std::string target = dir + "/" + x.enable + ".img", link = dir + "/" + x.enable + ".link";
    ASSERT_TRUE(okra_test::write_file(target, data));
    ASSERT_EQ(chmod(target.c_str(), 0664), 0);
    ASSERT_EQ(symlink((std::string(x.enable) + ".img").c_str(), link.c_str()), 0);
    if (x.size_name) {
      ASSERT_EQ(resource_assign_int(x.size_name, x.size_kb), 0);
    }
    ASSERT_EQ(resource_assign_string(x.file, link.c_str()), 0);
    ASSERT_EQ(resource_assign_int(x.enable, 1), 0);
    h::run_seconds(0.1);
    ASSERT_TRUE(okra_test::write_file(target, std::string(size, '\x55')));
    // The expansions that hold the computer's own RAM have it changed by the running
    // machine: what is written back is the RAM as it is now.
    const std::string ram(reinterpret_cast<const char *>(x.ram()), size);
    ASSERT_NE(ram, std::string(size, '\x55'));
    ASSERT_EQ(resource_assign_int(x.enable, 0), 0);
    EXPECT_TRUE(is_link(link)) << "the link was replaced by a file";
    EXPECT_TRUE(okra_test::read_file(target) == ram) << "the RAM did not reach the link's target";
    EXPECT_EQ(mode_of(target), 0664u);

    const std::string plain = dir + "/" + x.enable + ".plain";
    ASSERT_TRUE(okra_test::write_file(plain, data));
    ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
    ASSERT_EQ(resource_assign_string(x.file, plain.c_str()), 0);
    ASSERT_EQ(resource_assign_int(x.enable, 1), 0);
    const std::string again(reinterpret_cast<const char *>(x.ram()), size);
    ASSERT_EQ(resource_assign_int(x.enable, 0), 0);
    EXPECT_TRUE(okra_test::read_file(plain) == again);
    EXPECT_EQ(mode_of(plain), 0640u);
  }
}
