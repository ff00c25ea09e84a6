// Palette files: writing, reading back, and every malformed file refused with its
// message while the palette keeps its colours.
#include "video/palette.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/vga.hpp"
#include "video/canvas.hpp"
#include "video/vicii_color.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

class PaletteTest : public video_test::Env {
 protected:
  void RegisterMore() override { ASSERT_EQ(video_color_resources_register(), 0); }
  void SetUp() override {
    video_test::Env::SetUp();
    palette_init();
  }

  // A palette with recognisable colours, to see that a failed load leaves it alone.
  palette_t *marked(unsigned int n = 16) {
    // The green value is the entry's own index, so entries swapped or shifted by a load show up as
    // well as overwritten ones. The caller owns the result and frees it with palette_free.
    palette_t *p = palette_create(n, nullptr);
    for (unsigned int i = 0; i < n; i++) palette_set_entry(p, i, 0x11, static_cast<uint8_t>(i), 0x22, 3);
    return p;
  }
  bool still_marked(const palette_t *p) {
    for (unsigned int i = 0; i < p->num_entries; i++) {
      const palette_entry_t &e = p->entries[i];
      if (e.red != 0x11 || e.green != i || e.blue != 0x22 || e.dither != 3) return false;
    }
    return true;
  }
  // The default line shares neither its red nor its dither with marked(): 01 against 0x11 and 4
  // against 3. One entry copied from a refused file is therefore enough to make still_marked()
  // fail.
  static std::string entries(unsigned int n, const char *line = "01 02 03 4\n") {
    std::string s;
    for (unsigned int i = 0; i < n; i++) s += line;
    return s;
  }
};

TEST_F(PaletteTest, SavedCalculatedPaletteIsByteExactAndLoadsBack) {
  canvas_t *canvas = canvas_create();
  video_color_set_chip_colors(canvas, &vicii_color_description_new);
  ASSERT_EQ(video_color_update_palette(canvas), 0);
  const std::string path = dir + "/calc.opa";
  ASSERT_EQ(palette_save(path.c_str(), canvas->palette), 0);
  const std::string text = okra_test::read_file(path);
  const std::string head =
      "#\n# OKRA Palette file\n#\n# Syntax:\n# Red Green Blue Dither\n#\n\n# \n00 00 00 0\n\n# \nFF FF FF 0\n\n"
      "# \n89 40 36 0\n\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The first 24 bytes are the title comment, the next 37 the syntax comment with its blank line.
  // Each entry takes 15: "# " and a line end (3), "00 00 00 0" and a line end (11), and an empty
  // line (1). With 16 entries that makes 301 bytes.
  EXPECT_EQ(text.size(), 24u + 37u + 16u * 15u);
  EXPECT_EQ(text.substr(text.size() - 15), "# \nAB AB AB 0\n\n");

  // Starting from the marked colours proves that the values compared below came from the file: the
  // dither, for one, has to go from 3 to 0.
  palette_t *back = marked();
  ASSERT_EQ(palette_load(path.c_str(), back), 0);
  for (unsigned int i = 0; i < 16; i++) {
    EXPECT_EQ(back->entries[i].red, canvas->palette->entries[i].red);
    EXPECT_EQ(back->entries[i].green, canvas->palette->entries[i].green);
    EXPECT_EQ(back->entries[i].blue, canvas->palette->entries[i].blue);
    EXPECT_EQ(back->entries[i].dither, 0);
  }
  EXPECT_NE(log().find("Palette: Loading palette `" + path + "'."), std::string::npos);
  palette_free(back);
  palette_free(canvas->palette);
  vga_canvas_destroy(canvas);
}

TEST_F(PaletteTest, NamedEntriesAndCommentsSpacesCrlf) {
  const char *names[] = {"Black", "White"};
  palette_t *p = palette_create(2, names);
  // The largest dither, 0xf, must come out as one hex digit, while 0x0a keeps its leading zero.
  palette_set_entry(p, 1, 0xff, 0xfe, 0x0a, 0xf);
  const std::string path = dir + "/named.opa";
  ASSERT_EQ(palette_save(path.c_str(), p), 0);
  EXPECT_NE(okra_test::read_file(path).find("# White\nFF FE 0A F\n\n"), std::string::npos);
  palette_free(p);

  // Indented comments, blank lines of white space and DOS line ends are all fine.
  ASSERT_TRUE(okra_test::write_file(dir + "/crlf.opa", "   # comment\r\n\t \r\n0 1 2 3\r\n  fF Ab c D  \r\n"));
  // Only the two number lines count as entries, so they fill a palette of two exactly. Digits may
  // be of either case, and a lone "c" reads as 0x0c.
  palette_t *q = marked(2);
  ASSERT_EQ(palette_load((dir + "/crlf.opa").c_str(), q), 0);
  EXPECT_EQ(q->entries[1].red, 0xff);
  EXPECT_EQ(q->entries[1].green, 0xab);
  EXPECT_EQ(q->entries[1].blue, 0x0c);
  EXPECT_EQ(q->entries[1].dither, 0xd);
  EXPECT_EQ(q->entries[0].dither, 3);
  palette_free(q);
}

TEST_F(PaletteTest, BadFilesAreRefusedAndThePaletteKept) {
  struct Case {
    const char *name;
    // A std::string and not a pointer, because the row with NUL bytes is built with an explicit
    // length of 12; taken as a C string it would end after "00 00".
    std::string text;
    std::string message;  // after "Palette: Error - "
  };
  const std::string f = "bad.opa";
  const Case cases[] = {
      {"fifteen entries", entries(15), f + ": too few entries, 15 found, 16 expected."},
      {"seventeen entries", entries(17), f + ": too many entries, 16 expected."},
      {"only comments", "# a\n# b\n\n", f + ": too few entries, 0 found, 16 expected."},
      {"empty file", "", "Could not read from palette file."},
      {"dither 10", entries(3) + "00 00 00 10\n", f + ", 4: invalid value 10."},
      {"red 100", "100 00 00 0\n", f + ", 1: invalid value 100."},
      {"negative", "00 00 00 0\n-1 00 00 0\n", f + ", 2: invalid value ffffffffffffffff."},
      {"negative in the middle", "00 -2 00 0\n", f + ", 1: invalid value fffffffffffffffe."},
      {"tab before the hash", "\t# comment\n", f + ", 1: number expected."},
      {"trailing comment", "00 00 00 0 # black\n", f + ", 1: garbage at end of line."},
      {"three numbers", "00 00 00\n", f + ", 1: number expected."},
      {"junk", "\x01\x02\xff\xfe\n", f + ", 1: number expected."},
      {"NUL bytes", std::string("00 00\0 00 0\n", 12), f + ", 1: number expected."},
      {"huge number", "123456789abcdef0123 00 00 0\n", f + ", 1: number expected."},
      {"big but in range of long", "7fffffffffffffff 00 00 0\n", f + ", 1: invalid value 7fffffffffffffff."},
      {"overlong line", std::string(3000, '7') + "\n", f + ", 1: number expected."},
      // Read in pieces of 1023 characters: the spaces are one blank piece, the rest a line.
      {"overlong blank line", std::string(1500, ' ') + "00 00 00 0 x\n", f + ", 2: garbage at end of line."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(okra_test::write_file(dir + "/" + f, c.text));
    palette_t *p = marked();
    // The log keeps growing over the rows, so its text is taken before the load and cut off
    // afterwards. Otherwise a message from an earlier row could satisfy the checks.
    const std::string before = log();
    EXPECT_EQ(palette_load((dir + "/" + f).c_str(), p), -1);
    // Good lines ahead of the bad one must not get through either: the "dither 10" row has three
    // of them. The load has to take over all entries or none.
    EXPECT_TRUE(still_marked(p));
    const std::string added = log().substr(before.size());
    EXPECT_NE(added.find("Palette: Error - "), std::string::npos) << added;
    // Messages name the file as it was passed in; compare from the base name on.
    EXPECT_NE(added.find(c.message), std::string::npos) << added;
    palette_free(p);
  }
}

TEST_F(PaletteTest, FoundThroughTheSystemPathWithOrWithoutExtension) {
  ASSERT_TRUE(okra_test::write_file(dir + "/mine.opa", entries(2, "10 20 30 0\n")));
  palette_t *p = marked(2);
  EXPECT_EQ(palette_load("mine", p), 0);  // "mine" is absent: "mine.opa" is used
  EXPECT_EQ(p->entries[1].blue, 0x30);
  palette_free(p);
  // A fresh marked palette, so that colours left by the first load cannot hide a second one that
  // did nothing.
  p = marked(2);
  EXPECT_EQ(palette_load("mine.opa", p), 0);
  palette_free(p);

  // Missing: -1 and nothing logged; a directory is no palette file either.
  p = marked(2);
  // The whole log is compared, since a name that is not found must add no line at all, unlike the
  // refusals further down.
  const std::string before = log();
  EXPECT_EQ(palette_load("absent", p), -1);
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(still_marked(p));
  // Only regular files open: a directory, a pipe (which blocked) and /dev/zero (an
  // endless run of empty lines) are refused with the reason.
  ASSERT_EQ(mkdir((dir + "/adir.opa").c_str(), 0755), 0);
  EXPECT_EQ(palette_load("adir.opa", p), -1);
  EXPECT_NE(log().find("Cannot open system file `" + dir + "/adir.opa': Is a directory."), std::string::npos);
  // Nothing opens the writing end, so a plain blocking open for reading would wait for ever and
  // hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir + "/pipe.opa").c_str(), 0600), 0);
  EXPECT_EQ(palette_load("pipe.opa", p), -1);
  EXPECT_NE(log().find("Cannot open system file `" + dir + "/pipe.opa': not a regular file."), std::string::npos);
  // An absolute name is used as it stands: the message shows it without the directory in front.
  EXPECT_EQ(palette_load("/dev/zero", p), -1);
  EXPECT_NE(log().find("Cannot open system file `/dev/zero': not a regular file."), std::string::npos);
  EXPECT_TRUE(still_marked(p));
  palette_free(p);
}

TEST_F(PaletteTest, FailedSavesReportMinusOne) {
  palette_t *p = marked();
  // This device opens normally and fails only when data is written. A short text may sit in a
  // buffer until it is flushed or closed, so an error at that late point has to reach the result
  // too.
  EXPECT_EQ(palette_save("/dev/full", p), -1);
  // Here the open itself fails, because the parent directories do not exist.
  EXPECT_EQ(palette_save((dir + "/no/such/dir/x.opa").c_str(), p), -1);
  palette_free(p);
}

TEST_F(PaletteTest, EntriesAndCopies) {
  palette_t *a = palette_create(2, nullptr), *b = palette_create(3, nullptr);
  // Index 2 is the first one past the end of a palette of two entries.
  EXPECT_EQ(palette_set_entry(a, 2, 1, 1, 1, 1), -1);
  EXPECT_EQ(palette_set_entry(nullptr, 0, 1, 1, 1, 1), -1);
  // Sizes 2 and 3 differ, so the copy is refused with a message instead of copying the part that
  // would fit.
  EXPECT_EQ(palette_copy(a, b), -1);
  EXPECT_NE(log().find("Number of entries of src and dest palette do not match."), std::string::npos);
  palette_free(a);
  palette_free(b);
  // Freeing a null palette must do nothing.
  palette_free(nullptr);
}

}  // namespace
