// Screenshots through the driver registry, from a raster with the VIC-II's PAL geometry:
// picture size, conversion modes, driver lookup, and failed writes reported as failures.
#include "video/screenshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "gfxoutput/shot_support.hpp"
#include "platform/vga.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"
#include "video_test_env.hpp"

namespace {

// The fill callback receives only a record and a canvas, so it finds the raster through this
// global, and the fixture zeroes it and sets it up again.
raster_t raster;
video_chip_info_t info;

// Accepts only the canvas that belongs to the raster. The -1 for another canvas makes
// screenshot_save fail with the geometry error that AnotherCanvasHasNoGeometry looks for.
int fill(screenshot_t *s, canvas_t *canvas) {
  if (canvas != raster.canvas) return -1;
  raster_fill_screenshot(&raster, s);
  return 0;
}

class Screenshot : public video_test::Env {
 protected:
  void RegisterMore() override {
    // Both structs are cleared before their addresses go to the registration below, so nothing
    // from an earlier test remains and no registered value is wiped afterwards.
    std::memset(&raster, 0, sizeof raster);
    std::memset(&info, 0, sizeof info);
    info.ext_palette = 1;
    info.palette_file_default = "default";
    info.single_size_x = info.single_size_y = 1;
    info.single_size_render_mode = RENDER_MODE_PAL_1X1;
    ASSERT_EQ(video_color_resources_register(), 0);
    ASSERT_EQ(raster_resources_register("VICII", &raster, &info), 0);
  }
  void SetUp() override {
    video_test::Env::SetUp();
    gfxoutput_init();
    screenshot_init();
    ASSERT_EQ(gfxoutput_register_drivers(), 0);
    screenshot_set_fill_func(fill);
    ASSERT_EQ(raster_init(&raster, 1), 0);
    // PAL, normal borders: 384 x 312, lines 16-287 shown, 104 + 16 extra pixels.
    raster_set_geometry(&raster, 384, 272, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 104, 16);
    palette_t *p = palette_create(16, nullptr);
    // Red and blue both change with the index, so each of the 16 entries is a distinct colour and
    // a wrong index shows up as a wrong pixel. Index 14, for example, is (238, 128, 241).
    for (unsigned int i = 0; i < 16; i++) palette_set_entry(p, i, static_cast<uint8_t>(i * 17), 0x80, static_cast<uint8_t>(255 - i), 0);
    canvas_set_palette(raster.canvas, p);
    console_mode = 1;  // no display needed
    ASSERT_EQ(raster_realize(&raster), 0);
    console_mode = 0;
    // A recognisable picture: index (x / 8 + y) % 16, the first shown line all 14, the
    // last shown line all 15.
    const canvas_draw_buffer_t *db = raster.canvas->draw_buffer;
    for (unsigned int y = 0; y < 312; y++)
      for (unsigned int x = 0; x < 504; x++)
        db->draw_buffer[y * 504 + x] = static_cast<uint8_t>(y == 16 ? 14 : y == 287 ? 15 : (x / 8 + y) % 16);
  }
  void TearDown() override {
    raster_shutdown(&raster);
    gfxoutput_shutdown();
  }

  shot_test::Rgb colour(unsigned int index) {
    const palette_entry_t &e = raster.canvas->palette->entries[index];
    return {e.red, e.green, e.blue};
  }
  // The screen pixel (x, y) of the picture, y counted from the first displayed line.
  shot_test::Rgb expected(unsigned int x, unsigned int y) {
    unsigned int line = y + 16;
    return colour(raster.canvas->draw_buffer->draw_buffer[line * 504 + 104 + x]);
  }
};

// Every displayed line is in the picture: 16 to 287 inclusive, 272 lines.
TEST_F(Screenshot, PictureCoversEveryDisplayedLine) {
  const std::string base = dir + "/frame";
  // The name is passed without an extension and the driver adds its own, so the file to decode is
  // frame.ppm.
  ASSERT_EQ(screenshot_save("PPM", base.c_str(), raster.canvas), 0);
  shot_test::Decoded d = shot_test::decode("pnmtoplainpnm", base + ".ppm");
  ASSERT_EQ(d.width, 384u);
  ASSERT_EQ(d.height, 272u);
  for (unsigned int y = 0; y < 272; y++)
    for (unsigned int x = 0; x < 384; x++)
      ASSERT_TRUE(d.pixels[y * 384 + x] == expected(x, y)) << x << "," << y;
  EXPECT_TRUE(d.pixels[0] == colour(14));
  EXPECT_TRUE(d.pixels[271 * 384] == colour(15));

  // The same frame through the other writers decodes to the same pixels.
  const struct {
    // The driver field may hold either form of name: "PCX screenshot" is a display name, the other
    // two are short names.
    const char *driver, *ext, *tool;
  } writers[] = {{"BMP", "bmp", "bmptopnm"}, {"PCX screenshot", "pcx", "pcxtoppm"}, {"IFF", "iff", "ilbmtoppm"}};
  for (const auto &w : writers) {
    SCOPED_TRACE(w.driver);
    ASSERT_EQ(screenshot_save(w.driver, base.c_str(), raster.canvas), 0);
    shot_test::Decoded o = shot_test::decode(w.tool, base + "." + w.ext);
    ASSERT_EQ(o.width, d.width);
    ASSERT_EQ(o.height, d.height);
    // The PPM pixels were already compared with the frame buffer, so they serve as the reference
    // for these formats.
    EXPECT_TRUE(o.pixels == d.pixels);
  }
  // BMP: 16 colours, 4 bits, 192-byte rows, 272 rows.
  EXPECT_EQ(okra_test::read_file(base + ".bmp").size(), 54u + 64u + 192u * 272u);
}

TEST_F(Screenshot, WidthIsAMultipleOfFour) {
  // Changed after the geometry was set, so only the width differs. 386 rounded down to a multiple
  // of 4 is 384, and the height stays 272.
  raster.geometry->screen_width = 386;  // what the record's maximum width comes from
  const std::string base = dir + "/wide";
  ASSERT_EQ(screenshot_save("PPM", base.c_str(), raster.canvas), 0);
  EXPECT_NE(shot_test::run("pnmfile '" + base + ".ppm'").find("384 by 272"), std::string::npos);
}

TEST_F(Screenshot, DriversAreFoundByExactNameOrDisplayName) {
  EXPECT_EQ(gfxoutput_driver_count(), 7);
  EXPECT_STREQ(gfxoutput_first_driver()->name, "BMP");
  // The iteration keeps its position between calls, so these lines depend on their order. After
  // the seventh driver it returns null.
  EXPECT_STREQ(gfxoutput_next_driver()->name, "GIF");
  EXPECT_STREQ(gfxoutput_next_driver()->name, "IFF");
  EXPECT_STREQ(gfxoutput_next_driver()->name, "JPEG");
  EXPECT_STREQ(gfxoutput_next_driver()->name, "PCX");
  EXPECT_STREQ(gfxoutput_next_driver()->name, "PNG");
  EXPECT_STREQ(gfxoutput_next_driver()->name, "PPM");
  EXPECT_EQ(gfxoutput_next_driver(), nullptr);
  EXPECT_STREQ(gfxoutput_find_driver("BMP screenshot")->default_extension, "bmp");
  // The lookup is case-sensitive: "bmp" matches neither "BMP" nor "BMP screenshot", and the save
  // fails without creating a file.
  EXPECT_EQ(screenshot_save("bmp", (dir + "/x").c_str(), raster.canvas), -1);
  EXPECT_NE(log().find("Graphics Output: Error - Requested graphics output driver bmp not found."), std::string::npos);
  EXPECT_FALSE(okra_test::file_exists(dir + "/x.bmp"));
  EXPECT_EQ(screenshot_is_recording(), 0);
}

TEST_F(Screenshot, AnotherCanvasHasNoGeometry) {
  canvas_t *other = canvas_create();
  EXPECT_EQ(screenshot_save("BMP", (dir + "/o").c_str(), other), -1);
  EXPECT_NE(log().find("Screenshot: Error - Retrieving screen geometry failed."), std::string::npos);
  vga_canvas_destroy(other);
}

TEST_F(Screenshot, ConvertLineModesAndBounds) {
  screenshot_t s;
  std::memset(&s, 0, sizeof s);
  ASSERT_EQ(fill(&s, raster.canvas), 0);
  uint8_t map[256];
  for (unsigned int i = 0; i < 256; i++) map[i] = static_cast<uint8_t>(i);
  s.color_map = map;
  s.width = 384;
  s.height = 272;
  s.y_offset = 16;
  // The longest line needs 384 * 4 = 1536 bytes. The 8 extra bytes keep their 0xaa filling unless
  // a conversion writes past the end.
  std::vector<uint8_t> out(384 * 4 + 8, 0xaa);
  screenshot_convert_line(&s, out.data(), 1, SCREENSHOT_MODE_RGB32);
  shot_test::Rgb e = expected(3, 1);
  // Pixel 3 starts at byte 3 * 4 = 12 in the 32-bit mode, with a zero fourth byte. In the 24-bit
  // mode it starts at byte 9, and in palette mode it is byte 3.
  EXPECT_EQ(out[12], e.r);
  EXPECT_EQ(out[13], e.g);
  EXPECT_EQ(out[14], e.b);
  EXPECT_EQ(out[15], 0);
  screenshot_convert_line(&s, out.data(), 1, SCREENSHOT_MODE_RGB24);
  EXPECT_EQ(out[9], e.r);
  EXPECT_EQ(out[11], e.b);
  screenshot_convert_line(&s, out.data(), 1, SCREENSHOT_MODE_PALETTE);
  EXPECT_EQ(out[3], raster.canvas->draw_buffer->draw_buffer[17 * 504 + 104 + 3]);
  // The buffer is refilled so that the three rejected calls can be shown to write nothing. Valid
  // lines are 0 to 271, so 272 and -1 lie just outside; the last call uses a valid line, leaving
  // the mode as its only error.
  std::fill(out.begin(), out.end(), 0xaa);
  screenshot_convert_line(&s, out.data(), 272, SCREENSHOT_MODE_PALETTE);
  screenshot_convert_line(&s, out.data(), -1, SCREENSHOT_MODE_PALETTE);
  screenshot_convert_line(&s, out.data(), 0, 3);
  for (uint8_t b : out) ASSERT_EQ(b, 0xaa);
  EXPECT_NE(log().find("Screenshot: Error - Invalild line `272' request."), std::string::npos);
  EXPECT_NE(log().find("Screenshot: Error - Invalid mode 3."), std::string::npos);
}

// Runs one save in a child without root rights, so that file permissions apply.
int save_unprivileged(const char *driver, const std::string &name) {
  // The child inherits a copy of any unflushed stdio data, which could then be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Exit code 100 cannot be mistaken for the expected -1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(screenshot_save(driver, name.c_str(), raster.canvas) & 0xff);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status carries 8 bits, so -1 arrives as 255 and the cast to signed char restores it. A
  // child ended by a signal gives 1000, which no cast status can equal.
  return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : 1000;
}

TEST_F(Screenshot, FailedWritesAreFailures) {
  const char *drivers[] = {"BMP", "PCX", "IFF", "PPM"};
  const char *exts[] = {"bmp", "pcx", "iff", "ppm"};
  const std::string ro = dir + "/readonly";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  // Search permission for others lets the child reach the read-only directory after it has given
  // up root.
  chmod(dir.c_str(), 0711);
  ASSERT_EQ(chown(ro.c_str(), geteuid() == 0 ? 65534 : geteuid(), geteuid() == 0 ? 65534 : getegid()), 0);
  // Without the write bit even the owner cannot create files here. Root ignores these bits, which
  // is why this case runs through save_unprivileged.
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(drivers[i]);
    // A full disk: the name leads to /dev/full.
    const std::string full = dir + "/full." + exts[i];
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    // Each driver logs the same message, so only text added after this point counts for the
    // current save.
    size_t before = log().size();
    EXPECT_EQ(screenshot_save(drivers[i], (dir + "/full").c_str(), raster.canvas), -1);
    EXPECT_NE(log().substr(before).find("Screenshot: Error - Saving failed..."), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat("/dev/full", &st), 0);  // the device is never removed
    // A missing directory.
    EXPECT_EQ(screenshot_save(drivers[i], (dir + "/no/such/dir/shot").c_str(), raster.canvas), -1);
    // A name longer than the host allows.
    EXPECT_EQ(screenshot_save(drivers[i], (dir + "/" + std::string(5000, 'n')).c_str(), raster.canvas), -1);
    // A directory without write permission.
    EXPECT_EQ(save_unprivileged(drivers[i], ro + "/shot"), -1);
    EXPECT_FALSE(okra_test::file_exists(ro + "/shot." + exts[i]));
  }
  // stat follows the links, so this confirms that /dev/full is still a character device after all
  // the saves and was not replaced by a regular file.
  EXPECT_TRUE(S_ISCHR([] {
    struct stat st;
    stat("/dev/full", &st);
    return st.st_mode;
  }()));
}

}  // namespace
