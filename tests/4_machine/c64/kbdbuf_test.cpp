/*
 * Feeds text to the keyboard buffer and watches it arrive in the Kernal's queue in emulated RAM.
 * Text waits in a ring of 16384 bytes; once the clock passed to keybuf_init is reached, a feed or
 * keybuf_flush moves up to ten characters into the queue, but not before its count is back to 0.
 * No CPU runs, so kernal_takes() has to empty the queue between flushes.
 */
#include "c64/kbdbuf.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Clock cycles in one second of a PAL C64.
constexpr cpu_clock_t PAL_SECOND = 985248;

class KeyboardBuffer : public testing::Test {
 protected:
  void SetUp() override {
    // The cleared 0x400 bytes take in both the count at 198 and the queue from 631.
    maincpu_clock = 0;
    c64mem_build_tables();
    std::memset(c64mem_ram, 0, 0x400);
  }
  void TearDown() override { keybuf_shutdown(); }
  // The Kernal takes what waits in its queue.
  void kernal_takes() { c64mem_ram[198] = 0; }
  // The length comes from the count byte, so a typed NUL stays in the string.
  std::string queue() const {
    return std::string(reinterpret_cast<const char *>(c64mem_ram + 631), c64mem_ram[198]);
  }
};

TEST_F(KeyboardBuffer, OptionTextIsTypedAfterTheFirstSecond) {
  ASSERT_EQ(resource_registry_create("C64"), 0);
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(keybuf_options_register(), 0);
  const char *words[] = {"okra", "-keybuf", "RUN\\0d"};
  char *argv[3];
  for (int i = 0; i < 3; i++) argv[i] = const_cast<char *>(words[i]);
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);

  maincpu_clock = 1000;
  keybuf_init(631, 198, 10, PAL_SECOND);
  EXPECT_EQ(c64mem_ram[198], 0);
  // One cycle early nothing is typed; at the exact cycle the text goes in.
  maincpu_clock = PAL_SECOND - 1;
  keybuf_flush();
  EXPECT_EQ(c64mem_ram[198], 0);
  maincpu_clock = PAL_SECOND;
  keybuf_flush();
  EXPECT_EQ(queue(), "RUN\r");
  EXPECT_EQ(keybuf_waiting(), 0u);
}

TEST_F(KeyboardBuffer, GoesInAQueueFullAtATime) {
  keybuf_init(631, 198, 10, 1);
  maincpu_clock = 10;
  // The start clock has passed, so the feed itself types the first ten of the 25 letters; the
  // flushes bring ten and then five.
  ASSERT_EQ(keybuf_feed("ABCDEFGHIJKLMNOPQRSTUVWXY"), 0);
  EXPECT_EQ(queue(), "ABCDEFGHIJ");
  keybuf_flush();  // not taken yet
  EXPECT_EQ(queue(), "ABCDEFGHIJ");
  kernal_takes();
  keybuf_flush();
  EXPECT_EQ(queue(), "KLMNOPQRST");
  kernal_takes();
  keybuf_flush();
  EXPECT_EQ(queue(), "UVWXY");
  kernal_takes();
  keybuf_flush();
  EXPECT_EQ(c64mem_ram[198], 0);
  EXPECT_EQ(keybuf_queue_is_empty(), 1);
}

TEST_F(KeyboardBuffer, OffUntilInitialisedWithAClock) {
  EXPECT_EQ(keybuf_feed("x"), -1);
  keybuf_init(631, 198, 10, 0);
  EXPECT_EQ(keybuf_feed("x"), -1);
  EXPECT_EQ(keybuf_waiting(), 0u);
}

TEST_F(KeyboardBuffer, OverflowIsRefusedWhole) {
  keybuf_init(631, 198, 10, PAL_SECOND);  // nothing is taken before the first second
  const std::string block(8192, 'A');
  ASSERT_EQ(keybuf_feed(block.c_str()), 0);
  ASSERT_EQ(keybuf_feed(block.c_str()), 0);
  EXPECT_EQ(keybuf_waiting(), 16384u);
  EXPECT_EQ(keybuf_feed("B"), -1);
  EXPECT_EQ(keybuf_waiting(), 16384u);
  // What waited is typed unchanged, and the ring wraps around.
  maincpu_clock = PAL_SECOND;
  keybuf_flush();
  EXPECT_EQ(queue(), std::string(10, 'A'));
  // The queue is still full, so the digits just fill the ten places freed by the flush: 16374 + 10
  // = 16384.
  ASSERT_EQ(keybuf_feed("0123456789"), 0);
  EXPECT_EQ(keybuf_waiting(), 16384u);
  // Drain it: the digits went in over the ring's end and come out last.
  std::string typed;
  // The ten characters already in the queue are discarded by the first turn, hence 16374 and not
  // 16384 below.
  while (keybuf_waiting() > 0) {
    kernal_takes();
    keybuf_flush();
    typed += queue();
  }
  EXPECT_EQ(typed, std::string(16374, 'A') + "0123456789");
  EXPECT_EQ(keybuf_waiting(), 0u);
}

TEST_F(KeyboardBuffer, EscapeDecoding) {
  struct row_t {
    const char *text;
    std::string typed;
  };
  // A backslash needs two hex digits after it, as in \41 for A; otherwise it is typed as it
  // stands.
  const row_t rows[] = {
      {"\\41\\62", "Ab"},
      {"A\\4", "A\\4"},      // among the last two characters
      {"A\\", "A\\"},
      {"\\zz1", "\\zz1"},    // not hex
      {"\\4G", "\\4G"},
      {"X\\0dY", "X\rY"},
      {"\\00Z", std::string("\0Z", 2)},  // a NUL byte is typed too
  };
  keybuf_init(631, 198, 10, 1);
  maincpu_clock = 10;
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.text);
    kernal_takes();
    ASSERT_EQ(keybuf_feed_escaped(r.text), 0);
    EXPECT_EQ(queue(), r.typed);
  }
}

TEST_F(KeyboardBuffer, LongOptionTextIsCut) {
  // Decoded before the init, the text is kept for it, less the 3616 characters that do not fit.
  keybuf_decode_escapes(std::string(20000, 'Q').c_str());
  keybuf_init(631, 198, 10, PAL_SECOND);
  EXPECT_EQ(keybuf_waiting(), 16384u);
}

}  // namespace
