/*
 * Tests the string, buffer, stream, byte order, file and path helpers, mostly through tables whose
 * rows run in one loop, with SCOPED_TRACE telling which row failed. The file tests work in scratch
 * directories, fill files with the pattern from bytes, and compare what comes back byte for byte.
 * The tests of replacing saves also look at modes, links and directory listings afterwards.
 * Strings returned by the helpers are heap memory that the test must release with mem_free, often
 * by way of take.
 */
#include "base/util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/lib.hpp"
#include "support/test_support.hpp"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "<none>";
  mem_free(s);
  return r;
}

// Byte i is i * 7 + seed, cut to 8 bits: seed 2 gives 2, 9, 16 and so on. As 7 is odd, all 256
// values occur before the pattern repeats, and different small seeds differ at every offset.
std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives the same empty list as an empty one.
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, so callers can compare with a fixed list only after sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// --- Strings -------------------------------------------------------------------------

#define X8 "x", "x", "x", "x", "x", "x", "x", "x"
// Each macro expands to separate arguments, so X64 twice passes 128 strings, and "Y" and "Z" are
// numbers 129 and 130.
#define X64 X8, X8, X8, X8, X8, X8, X8, X8

TEST(Strings, ConcatStrings) {
  EXPECT_EQ(take(concat_strings("a", "b", "c", nullptr)), "abc");
  EXPECT_EQ(take(concat_strings("", nullptr)), "");
  EXPECT_EQ(take(concat_strings("only", nullptr)), "only");
  // 130 strings: only the first 128 are joined.
  EXPECT_EQ(take(concat_strings(X64, X64, "Y", "Z", nullptr)), std::string(128, 'x'));
}

TEST(Strings, AppendAndReplace) {
  // Appending to a null string starts a new one, so no first allocation is needed.
  char *s = nullptr;
  append_string(&s, "ab");
  append_string(&s, "cd");
  EXPECT_STREQ(s, "abcd");
  // The duplicate is handed over here; the test keeps no pointer with which to free it.
  append_string_free(&s, mem_strdup("ef"));
  EXPECT_STREQ(s, "abcdef");

  // The result tells whether the value changed: -1 for equal text, 0 for a replacement.
  EXPECT_EQ(replace_string(&s, "abcdef"), -1);
  EXPECT_STREQ(s, "abcdef");
  EXPECT_EQ(replace_string(&s, "new"), 0);
  EXPECT_STREQ(s, "new");
  // The text may be a part of the old value.
  EXPECT_EQ(replace_string(&s, s + 1), 0);
  EXPECT_STREQ(s, "ew");
  EXPECT_EQ(replace_string(&s, nullptr), 0);
  EXPECT_EQ(s, nullptr);
  // Null and the empty string are different values, so going from one to the other counts as a
  // change.
  EXPECT_EQ(replace_string(&s, ""), 0);
  EXPECT_STREQ(s, "");
  mem_free(s);
}

TEST(Strings, SubstituteString) {
  struct row_t {
    const char *text, *pattern, *replacement, *expected;
  };
  // Matching runs from left to right and goes on after the inserted text, which is not searched
  // again: "aaa" with "a" to "aa" ends at six letters instead of growing for ever. Matches do not
  // overlap, so "$$$" holds one "$$" and a "$" is left over. An empty pattern leaves the text as
  // it is.
  const row_t rows[] = {
      {"a$$b$$c", "$$", "X", "aXbXc"},
      {"$$$", "$$", "X", "X$"},
      {"$$$$", "$$", "<>", "<><>"},
      {"none here", "$$", "X", "none here"},
      {"abcabc", "abc", "", ""},
      {"end$$", "$$", "long replacement", "endlong replacement"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"text", "", "X", "text"},
      {"", "$$", "X", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.text) + " / " + r.pattern);
    EXPECT_EQ(take(substitute_string(r.text, r.pattern, r.replacement)), r.expected);
  }
}

TEST(Strings, TrimAndEmpty) {
  struct row_t {
    const char *in, *out;
  };
  // Only the space character is trimmed; a tab counts as text and also shields what follows it.
  const row_t rows[] = {{"  x y  ", "x y"}, {"\tx ", "\tx"}, {"    ", ""}, {"", ""}, {"x", "x"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.in);
    // Trimming works in place and needs a writable copy. The std::string keeps its old size, so
    // the result is compared as a C string.
    std::string buf = r.in;
    trim_spaces(buf.data());
    EXPECT_STREQ(buf.c_str(), r.out);
  }
  EXPECT_EQ(test_empty_text(nullptr), -1);
  EXPECT_EQ(test_empty_text(""), -1);
  EXPECT_EQ(test_empty_text(" "), 0);
}

TEST(Strings, ParseLongBase) {
  struct row_t {
    const char *text;
    int base;
    int rc;
    long value;
    int end;  // offset of the end position
  };
  // One leading space or sign is accepted, then further spaces: "-  5" gives -5, but in " -5" the
  // sign comes too late. Letters count from 10, so "zz" in base 36 is 35 * 36 + 35 = 1295, and
  // "19" in base 2 is 1 * 2 + 9 = 11. Parsing stops at the first character that is no digit. No
  // digits at all, a value outside long, or a base outside 2 to 36 gives -1.
  const row_t rows[] = {
      {"-12", 10, 0, -12, 3},
      {"ff", 16, 0, 255, 2},
      {"FF", 16, 0, 255, 2},
      {"z", 10, -1, 0, 0},
      {"+7", 10, 0, 7, 2},
      {"-  5", 10, 0, -5, 4},
      {" 5", 10, 0, 5, 2},
      {" -5", 10, -1, 0, 0},
      {"12abc", 10, 0, 12, 2},
      {"1f,", 16, 0, 31, 2},
      {"zz", 36, 0, 1295, 2},
      {"g", 16, -1, 0, 0},
      {"19", 2, 0, 11, 2},  // digits 0 to 9 count whatever the base
      {"", 10, -1, 0, 0},
      {"-", 10, -1, 0, 0},
      {"9223372036854775807", 10, 0, LONG_MAX, 19},
      {"-9223372036854775808", 10, 0, LONG_MIN, 20},
      {"9223372036854775808", 10, -1, 0, 0},
      {"99999999999999999999999", 10, -1, 0, 0},
      {"7", 1, -1, 0, 0},
      {"7", 37, -1, 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.text) + " base " + std::to_string(r.base));
    // A marker value: a failed parse must leave the caller's variable alone.
    long v = 12345;
    char *end = nullptr;
    EXPECT_EQ(parse_long_base(r.text, &end, r.base, &v), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(v, r.value);
      EXPECT_EQ(end - r.text, r.end);
    } else {
      EXPECT_EQ(v, 12345);
    }
  }
  long v = 0;
  // The end position is optional and may be null.
  EXPECT_EQ(parse_long_base("42", nullptr, 10, &v), 0);
  EXPECT_EQ(v, 42);
}

TEST(Strings, LineStarts) {
  // The lines of t start at offsets 0, 3 and 6. On the last line next_line_start has nowhere to go
  // and returns its argument. previous_line_start goes from a line start to the line before (6 to
  // 3), but from inside a line to that line's own start (7 to 6).
  const char *t = "ab\ncd\nef";
  EXPECT_EQ(next_line_start(t), t + 3);
  EXPECT_EQ(next_line_start(t + 3), t + 6);
  EXPECT_EQ(next_line_start(t + 6), t + 6);
  EXPECT_EQ(previous_line_start(t, t + 6), t + 3);
  EXPECT_EQ(previous_line_start(t, t + 7), t + 6);
  EXPECT_EQ(previous_line_start(t, t + 3), t);
  EXPECT_EQ(previous_line_start(t, t + 2), t);
  EXPECT_EQ(previous_line_start(t, t), t);
  const char *u = "\nabc";
  EXPECT_EQ(previous_line_start(u, u + 4), u + 1);
  EXPECT_EQ(previous_line_start(u, u + 2), u);
}

// --- Buffers and streams ---------------------------------------------------------------

TEST(Buffers, AppendToBufferGrowsInPages) {
  size_t len = 0, cap = 0;
  std::string a = bytes(10, 1), b = bytes(4086, 2), c = bytes(1, 3);
  // Growing may move the buffer, so the returned pointer must replace the old one. A null buffer
  // with zero length and capacity is a valid start.
  uint8_t *buf = append_to_buffer(nullptr, &len, &cap, a.data(), a.size());
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(cap, 4096u);
  // 10 + 4086 = 4096 fills the first page exactly and must not grow it; the single byte after that
  // does.
  buf = append_to_buffer(buf, &len, &cap, b.data(), b.size());
  EXPECT_EQ(len, 4096u);
  EXPECT_EQ(cap, 4096u);
  buf = append_to_buffer(buf, &len, &cap, c.data(), c.size());
  EXPECT_EQ(len, 4097u);
  EXPECT_EQ(cap, 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), a + b + c);
  std::string big = bytes(10000, 4);
  buf = append_to_buffer(buf, &len, &cap, big.data(), big.size());
  // 4097 + 10000 = 14097 bytes hold 3 whole pages, 12288 bytes, and one more page makes 16384.
  EXPECT_EQ(cap, (4097u + 10000u) / 4096u * 4096u + 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), a + b + c + big);
  mem_free(buf);
}

TEST(Buffers, ReadTrimmedLine) {
  std::string path = okra_test::scratch_dir() + "/lines.txt";
  ASSERT_TRUE(okra_test::write_file(path, "   \n  x  \r\n\tx \n0123456789\nlast"));
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Eight bytes hold seven characters and the terminator, so "0123456789" comes back as "0123456"
  // and "789".
  char buf[8];
  // The result is the length after trimming, so 0 is a blank line and only -1 means that nothing
  // is left to read. The carriage return of the second line is trimmed as well.
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 1);
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 2);
  EXPECT_STREQ(buf, "\tx");
  // A line longer than the buffer continues as the next line.
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 7);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 3);
  EXPECT_STREQ(buf, "789");
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), 4);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(read_trimmed_line(buf, sizeof buf, f), -1);
  EXPECT_EQ(read_trimmed_line(buf, 1, f), -1);
  std::fclose(f);
}

TEST(Buffers, StreamLengthKeepsThePosition) {
  std::string path = okra_test::scratch_dir() + "/len.bin";
  ASSERT_TRUE(okra_test::write_file(path, bytes(1234, 0)));
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Starting away from both ends shows that the position is really restored, not just rewound.
  std::fseek(f, 100, SEEK_SET);
  EXPECT_EQ(stream_length(f), 1234);
  EXPECT_EQ(std::ftell(f), 100);
  std::fclose(f);
}

TEST(Buffers, Le32Arrays) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Four different bytes in the first word make the order in the file visible: 0x04 must come
  // first on any host.
  const uint32_t out[3] = {0x01020304u, 0xdeadbeefu, 0};
  // The size is given in bytes, not in elements: three words are 12.
  EXPECT_EQ(le32_array_write(f, out, sizeof out), 0);
  EXPECT_EQ(stream_length(f), 12);
  // C requires a repositioning or a flush between writing to a stream and reading from it.
  std::rewind(f);
  uint8_t raw[4];
  ASSERT_EQ(std::fread(raw, 1, 4, f), 4u);
  EXPECT_EQ(raw[0], 0x04);
  EXPECT_EQ(raw[3], 0x01);
  std::rewind(f);
  uint32_t in[3] = {};
  EXPECT_EQ(le32_array_read(f, in, sizeof in), 0);
  EXPECT_EQ(in[0], out[0]);
  EXPECT_EQ(in[1], out[1]);
  EXPECT_EQ(in[2], out[2]);
  // Past the end: a short read is an error.
  EXPECT_EQ(le32_array_read(f, in, 4), -1);
  std::fclose(f);
}

TEST(ByteOrder, StoreAndLoad) {
  uint8_t b[4];
  le32_store(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(le32_load(b), 0x11223344u);
  be32_store(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(b[3], 0x44);
  // The 16-bit stores are checked through the first two bytes only.
  le16_store(b, 0xabcd);
  EXPECT_EQ(b[0], 0xcd);
  EXPECT_EQ(b[1], 0xab);
  EXPECT_EQ(le16_load(b), 0xabcd);
  be16_store(b, 0xabcd);
  EXPECT_EQ(b[0], 0xab);
  EXPECT_EQ(b[1], 0xcd);
  le32_store(b, 0xffffffffu);
  EXPECT_EQ(le32_load(b), 0xffffffffu);
}

// --- Whole files ---------------------------------------------------------------------

TEST(LoadFile, Table) {
  const std::string dir = okra_test::scratch_dir();
  struct row_t {
    const char *what;
    long file_len;  // -1: no file at all
    size_t size;
    int flags;
    int rc;
    size_t skip;    // bytes of the file skipped at its start
    size_t copies;  // whole copies expected in the buffer
  };
  // Without flags the file must have exactly the wanted size. With the skip flag, a length that
  // leaves 2 or 3 when divided by 4 loses its first two bytes: 8194 becomes 8192 and fits, 8195
  // becomes 8193 and fails. With the repeat flag a shorter image is laid down as often as it fits
  // whole: 3000 goes twice into 8192, and the last 2192 bytes stay untouched. Nothing to load is
  // an error even when the wanted size is 0.
  const row_t rows[] = {
      {"missing file", -1, 8192, 0, -1, 0, 0},
      {"empty file", 0, 8192, 0, -1, 0, 0},
      {"empty file, repeat", 0, 8192, LOAD_FILE_REPEAT, -1, 0, 0},
      {"exact size", 8192, 8192, 0, 0, 0, 1},
      {"one byte short", 8191, 8192, 0, -1, 0, 0},
      {"one byte long", 8193, 8192, 0, -1, 0, 0},
      {"load address skipped", 8194, 8192, LOAD_FILE_SKIP_ADDRESS, 0, 2, 1},
      {"load address not asked for", 8194, 8192, 0, -1, 0, 0},
      {"4n+3 loses two bytes and is one long", 8195, 8192, LOAD_FILE_SKIP_ADDRESS, -1, 0, 0},
      {"4n+1 keeps its bytes", 8193, 8192, LOAD_FILE_SKIP_ADDRESS, -1, 0, 0},
      {"exact size with skip flag", 8192, 8192, LOAD_FILE_SKIP_ADDRESS, 0, 0, 1},
      {"two-byte file is only an address", 2, 8192, LOAD_FILE_SKIP_ADDRESS, -1, 0, 0},
      {"two-byte file, repeat", 2, 8192, LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT, -1, 0, 0},
      {"short image repeated four times", 2048, 8192, LOAD_FILE_REPEAT, 0, 0, 4},
      {"short image with address repeated", 2050, 8192, LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT, 0, 2, 4},
      {"uneven image: whole copies only", 3000, 8192, LOAD_FILE_REPEAT, 0, 0, 2},
      {"longer than the size, repeat", 8193, 8192, LOAD_FILE_REPEAT, -1, 0, 0},
      {"size 0", 0, 0, 0, -1, 0, 0},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // A new name for each row, so no file from an earlier row can stand in for the missing one.
    std::string path = dir + "/load" + std::to_string(n++) + ".bin";
    std::string data;
    if (r.file_len >= 0) {
      data = bytes(static_cast<size_t>(r.file_len), n);
      ASSERT_TRUE(okra_test::write_file(path, data));
    }
    // The 16 extra bytes lie beyond the size passed to load_file; the fill value shows any write
    // there or after the last copy.
    std::vector<uint8_t> buf(r.size + 16, 0xee);
    EXPECT_EQ(load_file(path.c_str(), buf.data(), r.size, r.flags), r.rc);
    // After a failure the buffer's contents are not checked, so callers should not rely on them.
    if (r.rc != 0) continue;
    std::string image = data.substr(r.skip);
    size_t off = 0;
    for (size_t c = 0; c < r.copies; c++, off += image.size()) {
      EXPECT_EQ(std::memcmp(buf.data() + off, image.data(), image.size()), 0) << "copy " << c;
    }
    // Nothing written past the last whole copy.
    for (size_t i = off; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xee) << "offset " << i;
  }
}

TEST(LoadFile, BadNamesAndDirectories) {
  uint8_t buf[16];
  EXPECT_EQ(load_file("", buf, sizeof buf), -1);
  EXPECT_EQ(load_file(nullptr, buf, sizeof buf), -1);
  // On POSIX systems a directory can be opened for reading, so success in opening does not yet
  // mean there is a file to load.
  EXPECT_EQ(load_file(okra_test::scratch_dir().c_str(), buf, sizeof buf, LOAD_FILE_REPEAT), -1);
  std::string longname(5000, 'n');
  EXPECT_EQ(load_file(longname.c_str(), buf, sizeof buf), -1);
  // A named pipe would block a plain open until someone writes to it.
  std::string fifo = okra_test::scratch_dir() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_file(fifo.c_str(), buf, sizeof buf), -1);
  // Existing is not enough: a pipe, like a directory, does not count as a present file.
  EXPECT_EQ(file_is_present(fifo.c_str()), 0);
  EXPECT_EQ(save_file(fifo.c_str(), buf, sizeof buf), -1);
}

TEST(LoadFile, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = okra_test::scratch_dir() + "/locked.bin";
  ASSERT_TRUE(okra_test::write_file(path, bytes(16, 0)));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  uint8_t buf[16];
  EXPECT_EQ(load_file(path.c_str(), buf, sizeof buf), -1);
  // Present also means readable by this process.
  EXPECT_EQ(file_is_present(path.c_str()), 0);
}

TEST(SaveFile, WritesAndReportsFailures) {
  const std::string dir = okra_test::scratch_dir();
  std::string path = dir + "/saved.bin";
  std::string data = bytes(300, 9);
  // The old file is longer than the new data, so leftovers would show if it were not cut to 300
  // bytes.
  ASSERT_TRUE(okra_test::write_file(path, std::string(1000, 'z')));
  EXPECT_EQ(save_file(path.c_str(), data.data(), data.size()), 0);
  EXPECT_EQ(okra_test::read_file(path), data);
  std::vector<uint8_t> back(300);
  EXPECT_EQ(load_file(path.c_str(), back.data(), back.size()), 0);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 300), 0);

  EXPECT_EQ(save_file("", data.data(), data.size()), -1);
  EXPECT_EQ(save_file((dir + "/no/such/dir/x").c_str(), data.data(), data.size()), -1);
  EXPECT_EQ(save_file(dir.c_str(), data.data(), data.size()), -1);
  // A full device: the short write shows at the latest when the file is closed.
  if (okra_test::file_exists("/dev/full")) {
    EXPECT_EQ(save_file("/dev/full", data.data(), data.size()), -1);
  }
}

// A replacement keeps the old file's permission bits, writes through links (relative,
// absolute, chained, dangling) to the file they name and leaves the links in place; a new
// file gets 0666 less the umask; nothing else is left in the directory.
TEST(SaveFileReplacing, KeepsModeAndWritesThroughLinks) {
  const std::string dir = okra_test::scratch_dir();
  const std::string data = bytes(5000, 3);
  struct case_t {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // name, link text
    const char *named;                                        // the name saved to
    const char *target;                                       // the file that gets the data
    mode_t mode;                                              // of an existing target, 0 for none
  };
  // Link texts are stored as written, and a relative one is resolved from the directory holding
  // the link: "../g.img" in sub names g.img in the scratch directory. Mode 0 marks a target that
  // does not exist beforehand.
  const case_t cases[] = {
      {"plain 0664", {}, "a.img", "a.img", 0664},
      {"plain 0640", {}, "b.img", "b.img", 0640},
      {"read-only for others 0604", {}, "c.img", "c.img", 0604},
      {"relative link", {{"l1", "d.img"}}, "l1", "d.img", 0664},
      {"absolute link", {{"l2", dir + "/e.img"}}, "l2", "e.img", 0660},
      {"chain of links", {{"l3", "l4"}, {"l4", "sub/f.img"}}, "l3", "sub/f.img", 0664},
      {"link into another directory by ..", {{"sub/l5", "../g.img"}}, "sub/l5", "g.img", 0644},
      {"dangling link", {{"l6", "h.img"}}, "l6", "h.img", 0},
      {"new file", {}, "i.img", "i.img", 0},
  };
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  // A fixed umask makes the new file's mode predictable, 0666 less 022 being 0644. It also tests
  // the kept modes: a file merely created with 0664 under this mask would end up as 0644.
  const mode_t mask = umask(022);
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir + "/" + c.target;
    if (c.mode) {
      ASSERT_TRUE(okra_test::write_file(target, "old contents"));
      // chmod ignores the umask, so the old file gets exactly the mode in the table.
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    for (const auto &[name, text] : c.links) ASSERT_EQ(symlink(text.c_str(), (dir + "/" + name).c_str()), 0);
    EXPECT_EQ(save_file_replacing((dir + "/" + c.named).c_str(), data.data(), data.size()), 0);
    EXPECT_EQ(okra_test::read_file(target), data);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : 0644u);
    for (const auto &[name, text] : c.links) {
      // lstat looks at the link itself, where stat above followed it to the target.
      ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " was replaced";
    }
  }
  // The umask is shared by the whole process, so it is put back for later tests.
  umask(mask);
  // No temporary file stayed behind.
  for (const std::string &d : {dir, dir + "/sub"})
    for (const std::string &name : entries(d)) EXPECT_EQ(name.find(".img."), std::string::npos) << name;
}

// A failed replacement leaves the old file whole and no temporary file: a missing
// directory, a link loop, a directory as target, a full device, a pipe without a reader,
// a directory that takes no new files.
TEST(SaveFileReplacing, FailuresLeaveTheOldFile) {
  const std::string dir = okra_test::scratch_dir();
  const std::string data = bytes(100, 5);
  EXPECT_EQ(save_file_replacing("", data.data(), data.size()), -1);
  EXPECT_EQ(save_file_replacing((dir + "/no/such/x").c_str(), data.data(), data.size()), -1);
  // The two links name each other, so following them never reaches a file.
  ASSERT_EQ(symlink("loop2", (dir + "/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir + "/loop2").c_str()), 0);
  EXPECT_EQ(save_file_replacing((dir + "/loop1").c_str(), data.data(), data.size()), -1);
  EXPECT_EQ(save_file_replacing(dir.c_str(), data.data(), data.size()), -1);
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(save_file_replacing("/dev/full", data.data(), data.size()), -1);
  }
  // A pipe nobody reads: refused at once, not waited for.
  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(save_file_replacing(pipe.c_str(), data.data(), data.size()), -1);
  // Root is not held back by directory permissions, so this part would not fail as expected for
  // it.
  if (geteuid() != 0) {
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_file(locked + "/x.img", "old contents"));
    // x.img itself stays writable; only creating or renaming entries in its directory is
    // forbidden. The save must then fail rather than fall back to overwriting the file in place.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(save_file_replacing((locked + "/x.img").c_str(), data.data(), data.size()), -1);
    EXPECT_EQ(okra_test::read_file(locked + "/x.img"), "old contents");
    // Without write permission on the directory, x.img could not be deleted from it later.
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  }
  // The streaming form: an abort leaves the target as it was.
  const std::string kept = dir + "/kept.img";
  ASSERT_TRUE(okra_test::write_file(kept, "old contents"));
  file_replace_t r;
  ASSERT_EQ(file_replace_begin(&r, kept.c_str()), 0);
  // New data goes through the descriptor in r and must not reach the target before the replacement
  // is completed.
  ASSERT_EQ(write(r.fd, "new", 3), 3);
  file_replace_abort(&r);
  EXPECT_EQ(okra_test::read_file(kept), "old contents");
  std::vector<std::string> expected = {"kept.img", "locked", "loop1", "loop2", "pipe"};
  // For root the locked directory was never made; it is the second name in the sorted list. The
  // exact comparison also catches any stray temporary file.
  if (geteuid() == 0) expected.erase(expected.begin() + 1);
  EXPECT_EQ(entries(dir), expected);
}

TEST(FileTests, PresentAndCreatable) {
  const std::string dir = okra_test::scratch_dir();
  std::string file = dir + "/there.bin";
  ASSERT_TRUE(okra_test::write_file(file, "keep"));
  EXPECT_EQ(file_is_present(file.c_str()), 1);
  EXPECT_EQ(file_is_present((dir + "/absent").c_str()), 0);
  EXPECT_EQ(file_is_present(dir.c_str()), 0);
  EXPECT_EQ(file_is_present(""), 0);

  // The test must neither cut an existing file nor, as checked below, leave a new one behind.
  EXPECT_EQ(test_file_creatable(file.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(file), "keep");
  std::string fresh = dir + "/fresh.bin";
  EXPECT_EQ(test_file_creatable(fresh.c_str()), 0);
  EXPECT_FALSE(okra_test::file_exists(fresh));
  EXPECT_EQ(test_file_creatable((dir + "/no/such/dir/x").c_str()), -1);
  EXPECT_EQ(test_file_creatable(dir.c_str()), -1);
  EXPECT_EQ(test_file_creatable(""), -1);

  if (geteuid() != 0) {
    // Writable but unreadable: creatable, and its contents survive the test.
    std::string wo = dir + "/writeonly.bin";
    ASSERT_TRUE(okra_test::write_file(wo, "precious"));
    ASSERT_EQ(chmod(wo.c_str(), 0200), 0);
    // Success here means that the check asks for write access only; opening for reading and
    // writing would be refused.
    EXPECT_EQ(test_file_creatable(wo.c_str()), 0);
    // Read permission has to return before the contents can be compared.
    ASSERT_EQ(chmod(wo.c_str(), 0600), 0);
    EXPECT_EQ(okra_test::read_file(wo), "precious");
  }
}

// --- Paths and extensions --------------------------------------------------------------

TEST(Paths, SplitPath) {
  struct row_t {
    const char *path, *dir, *file;
  };
  // The last separator of either kind splits the path and belongs to neither part. No separator
  // gives a null directory, while one at the very start gives an empty directory, so the caller
  // can tell "name" from "/x".
  const row_t rows[] = {
      {"a/b/c.d64", "a/b", "c.d64"},
      {"a\\b/c", "a\\b", "c"},
      {"a/b\\c", "a/b", "c"},
      {"name", nullptr, "name"},
      {"/x", "", "x"},
      {"dir/", "dir", ""},
      {"", nullptr, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.path);
    // A non-null marker shows that split_path sets both outputs, also when the directory is to be
    // null.
    char *d = reinterpret_cast<char *>(1), *f = reinterpret_cast<char *>(1);
    split_path(r.path, &d, &f);
    if (r.dir) EXPECT_STREQ(d, r.dir);
    else EXPECT_EQ(d, nullptr);
    EXPECT_STREQ(f, r.file);
    mem_free(d);
    mem_free(f);
  }
  char *d = reinterpret_cast<char *>(1), *f = reinterpret_cast<char *>(1);
  split_path(nullptr, &d, &f);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(f, nullptr);
  // Either output may be left out by passing null.
  split_path("only/file", nullptr, &f);
  EXPECT_STREQ(f, "file");
  mem_free(f);
  split_path("only/file", &d, nullptr);
  EXPECT_STREQ(d, "only");
  mem_free(d);
}

TEST(Paths, Extensions) {
  struct row_t {
    const char *name, *ext, *expected;
  };
  // Case is ignored when looking for an existing extension. The name must be at least two
  // characters longer than the extension to count as having it: "xd64" has 4 against 3 and gets
  // another, "abd64" has 5 and is left alone. An empty extension adds no dot.
  const row_t rows[] = {
      {"game", "d64", "game.d64"},
      {"game.d64", "d64", "game.d64"},
      {"GAME.D64", "d64", "GAME.D64"},
      {"d64", "d64", "d64.d64"},
      {"xd64", "d64", "xd64.d64"},
      {"abd64", "d64", "abd64"},  // the character before the extension is not looked at
      {"game", "", "game"},
      {"", "prg", ".prg"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " + " + r.ext);
    char *n = mem_strdup(r.name);
    // The address is passed because the longer name may need a new buffer; n is freed afterwards,
    // whichever buffer it then holds.
    add_extension_in_place(&n, r.ext);
    EXPECT_STREQ(n, r.expected);
    mem_free(n);
    EXPECT_EQ(take(with_extension(r.name, r.ext)), r.expected);
  }
  // A null name stays null instead of turning into a bare extension.
  char *none = nullptr;
  add_extension_in_place(&none, "d64");
  EXPECT_EQ(none, nullptr);
  char *n = mem_strdup("x");
  add_extension_in_place(&n, nullptr);
  EXPECT_STREQ(n, "x");
  mem_free(n);
  EXPECT_EQ(with_extension(nullptr, "d64"), nullptr);

  // The last dot counts: it is at offset 8, so the extension starts at 9. The result points into
  // the argument and must not be freed. A final dot gives an empty extension, no dot gives null.
  const char *two = "disk.d64.gz";
  EXPECT_EQ(extension_of(two), two + 9);
  EXPECT_STREQ(extension_of("a."), "");
  EXPECT_EQ(extension_of("noext"), nullptr);
  EXPECT_EQ(extension_of(nullptr), nullptr);
}

}  // namespace
