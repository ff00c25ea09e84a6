/*
 * Compares the program's own printf-style formatter with expected text and checks the allocation
 * helpers around it. Most formatter tests go through F, which passes its variable arguments on,
 * copies the result and frees it. Several expected texts differ on purpose from the C library's
 * printf, so that function is no guide when a row fails. The allocation helpers end the program
 * where they cannot deliver, which the death tests observe from outside in a child process.
 */
#include "base/lib.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

// Under AddressSanitizer an impossible allocation must fail like the plain allocator
// does (null), so the helpers' own reaction is what gets tested.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Deliberately without the printf format attribute: some rows pass formats the
// compiler would (rightly) warn about, such as "%f" without an argument.
std::string F(const char *fmt, ...) {
  // The formatter returns a block the caller must free. It must not be null, because building a
  // std::string from null is undefined.
  va_list ap;
  va_start(ap, fmt);
  char *s = mem_vsprintf(fmt, ap);
  va_end(ap);
  std::string r(s);
  mem_free(s);
  return r;
}

struct int_row_t {
  const char *fmt;
  int value;
  const char *expected;
};

TEST(MemVsprintf, IntegerConversionsFlagsWidthPrecision) {
  // Rows that differ from C's printf: "%#x" of 0 gives "0x0" and not "0", and "%.0d" of 0 gives
  // "0" and not an empty text. The h size keeps the low 16 bits, so 0x18000 becomes 0x8000, which
  // is -32768 signed and 32768 unsigned. A minus flag beats the zero flag, and "%03c" pads with
  // spaces.
  const int_row_t rows[] = {
      {"%5d", -42, "  -42"},
      {"%-5d", -42, "-42  "},
      {"%05d", -42, "-0042"},
      {"%d", 0, "0"},
      {"%i", 123, "123"},
      {"%d", INT_MIN, "-2147483648"},
      {"%d", INT_MAX, "2147483647"},
      {"%u", -1, "4294967295"},
      {"%+d", 5, "+5"},
      {"%+d", -5, "-5"},
      {"% d", 5, " 5"},
      {"% d", -5, "-5"},
      {"%+5d", 5, "   +5"},
      {"%+05d", 5, "+0005"},
      {"%#x", 255, "0xff"},
      {"%#X", 255, "0XFF"},
      {"%#o", 8, "010"},
      {"%X", 255, "FF"},
      {"%x", static_cast<int>(0xdeadbeefu), "deadbeef"},
      {"%o", 0, "0"},
      {"%x", 0, "0"},
      {"%#x", 0, "0x0"},
      {"%#06x", 255, "0x00ff"},
      {"%#6x", 255, "  0xff"},
      {"%-#6x", 255, "0xff  "},
      {"%.5d", 42, "00042"},
      {"%8.5d", -42, "  -00042"},
      {"%-8.3x", 255, "0ff     "},
      {"%.0d", 0, "0"},
      {"%.d", 7, "7"},
      {"%-05d", 42, "42   "},
      {"%hd", 0x18000, "-32768"},
      {"%hu", 0x18000, "32768"},
      {"%hx", 0x1ffff, "ffff"},
      {"%hi", 0x1fffe, "-2"},
      {"%c", 'A', "A"},
      {"%3c", 'A', "  A"},
      {"%-3c", 'A', "A  "},
      {"%03c", 'A', "  A"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.fmt);
    EXPECT_EQ(F(r.fmt, r.value), r.expected);
  }
}

TEST(MemVsprintf, LongArgumentsAreReadWhole) {
  // These limits assume a 64-bit long.
  EXPECT_EQ(F("%ld", LONG_MAX), "9223372036854775807");
  EXPECT_EQ(F("%ld", LONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%lu", ULONG_MAX), "18446744073709551615");
  EXPECT_EQ(F("%lx", 0x123456789abcdef0UL), "123456789abcdef0");
  EXPECT_EQ(F("%li|%d", -5L, 7), "-5|7");
  // A capital L marks a long long integer here, while standard C keeps it for long double.
  EXPECT_EQ(F("%Ld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%LX", 0xABCDEF0123ULL), "ABCDEF0123");
  // A long followed by an int: a 32-bit read of the long would shift the int.
  EXPECT_EQ(F("%lx %d", 0x100000000L, 3), "100000000 3");
}

TEST(MemVsprintf, Pointers) {
  // Without a width a pointer has at least eight hexadecimal digits, filled with zeros and without
  // 0x. A width of its own replaces that: 0x12 in six places is padded with spaces.
  EXPECT_EQ(F("%p", reinterpret_cast<void *>(0x1234)), "00001234");
  EXPECT_EQ(F("%p", static_cast<void *>(nullptr)), "00000000");
  EXPECT_EQ(F("%p", reinterpret_cast<void *>(0x7ffd12345678UL)), "7ffd12345678");
  EXPECT_EQ(F("%p|%d", reinterpret_cast<void *>(0xffffffffffffUL), 9), "ffffffffffff|9");
  EXPECT_EQ(F("%6p", reinterpret_cast<void *>(0x12)), "    12");
}

TEST(MemVsprintf, Strings) {
  EXPECT_EQ(F("%.2s", "abcdef"), "ab");
  EXPECT_EQ(F("%s", static_cast<const char *>(nullptr)), "<NULL>");
  // The text that stands for null obeys the precision like any other string.
  EXPECT_EQ(F("%.3s", static_cast<const char *>(nullptr)), "<NU");
  EXPECT_EQ(F("[%6s]", "abc"), "[   abc]");
  EXPECT_EQ(F("[%-6s]", "abc"), "[abc   ]");
  // Precision cuts first and width pads afterwards: "ab" is left of "abc", then four spaces fill
  // up to six.
  EXPECT_EQ(F("[%6.2s]", "abc"), "[    ab]");
  EXPECT_EQ(F("[%2s]", "abcdef"), "[abcdef]");
  EXPECT_EQ(F("%s-%s", "", "x"), "-x");
  // Precision need not find a NUL within the string it limits.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(F("%.3s", unterminated), "xyz");
}

TEST(MemVsprintf, StarWidthAndPrecision) {
  EXPECT_EQ(F("%*d", 5, 42), "   42");
  // A negative width from the argument list means left alignment with its absolute value.
  EXPECT_EQ(F("%*d", -5, 42), "42   ");
  EXPECT_EQ(F("%.*d", 4, 7), "0007");
  EXPECT_EQ(F("%.*d", -1, 7), "7");
  // A negative precision counts as none for numbers, as the row above shows, but as zero for
  // strings, where C would print the whole text.
  EXPECT_EQ(F("%.*s", -1, "abc"), "");
  EXPECT_EQ(F("%*.*s|", 4, 1, "abc"), "   a|");
}

TEST(MemVsprintf, PercentAndUnknownConversions) {
  EXPECT_EQ(F("100%%"), "100%");
  EXPECT_EQ(F("100%"), "100%");
  // A format that ends inside a conversion leaves just the percent sign; the flags and width read
  // so far are dropped.
  EXPECT_EQ(F("%5"), "%");
  EXPECT_EQ(F("%-08"), "%");
  // No floating point: the text stays, and no argument is consumed.
  EXPECT_EQ(F("%f %d", 7), "%f 7");
  // Width and precision vanish from the text that stays, and "x" is still there for the %s.
  EXPECT_EQ(F("%5.2e|%s", "x"), "%e|x");
  EXPECT_EQ(F("%q"), "%q");
  EXPECT_EQ(F("plain text"), "plain text");
  EXPECT_EQ(F(""), "");
  // A null format gives an empty string that has to be freed like any other.
  EXPECT_EQ(F(nullptr), "");
}

TEST(MemVsprintf, LongResultsGrowTheBuffer) {
  std::string big(5000, 'q');
  EXPECT_EQ(F("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(F("%300d", 1), std::string(299, ' ') + "1");
  EXPECT_EQ(F("%.300d", 1), std::string(299, '0') + "1");
  std::string many;
  std::string fmt;
  // Builds the format and the expected text together. The argument list below must hold exactly
  // 200 values counting 0 to 9 over and over, to match i % 10.
  for (int i = 0; i < 200; i++) {
    fmt += "%d,";
    many += std::to_string(i % 10) + ",";
  }
  // 200 conversions through the variable list, each a single digit.
  EXPECT_EQ(F(fmt.c_str(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2,
              3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0,
              1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8,
              9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6,
              7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4,
              5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2,
              3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0,
              1, 2, 3, 4, 5, 6, 7, 8, 9),
            many);
}

TEST(MemSprintf, CheckedFormatsMatchTheFormatter) {
  // Precision 3 turns ab into 0ab, then width 5 puts two spaces before it.
  char *s = mem_sprintf("%d-%s-%5.3x-%c", 42, "x", 0xab, 'z');
  EXPECT_STREQ(s, "42-x-  0ab-z");
  mem_free(s);
}

TEST(MemHelpers, AllocationHelpers) {
  // 16 * 4 = 64 bytes, each of which must be zero.
  auto *z = static_cast<unsigned char *>(mem_calloc(16, 4));
  for (int i = 0; i < 64; i++) ASSERT_EQ(z[i], 0);
  z = static_cast<unsigned char *>(mem_realloc(z, 128));
  ASSERT_NE(z, nullptr);
  // A zero-size reallocation is not running out of memory.
  z = static_cast<unsigned char *>(mem_realloc(z, 0));
  EXPECT_NE(z, nullptr);
  mem_free(z);
  // Freeing null does nothing.
  mem_free(nullptr);
  char *d = mem_strdup("copy");
  EXPECT_STREQ(d, "copy");
  mem_free(d);
  // Comes last, after every block of this test has been given back.
  mem_shutdown();
}

TEST(MemHelpersDeathTest, StrdupOfNullEndsTheProgram) {
  // The threadsafe style starts the test program afresh for the child instead of going on from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(mem_strdup(nullptr), testing::ExitedWithCode(255), "");
}

TEST(MemHelpersDeathTest, ImpossibleAllocationEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // calloc fails on the overflowing product; the product itself wraps to 0.
  EXPECT_EXIT(mem_calloc(SIZE_MAX / 2 + 1, 2), testing::ExitedWithCode(255), "");
}

}  // namespace
