/*
 * Feeds fixed inputs through the conversions between ASCII, PETSCII and screen codes and compares
 * the results number by number. The string conversions work in place, so one test uses its first
 * result as the next input and covers the way back as well. An unknown rule shows up as a line on
 * the log's console, which is why the list of console lines is shared with the tests here.
 */
#include "base/charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/lib.hpp"
#include "support/settings_support.hpp"

// The log's console fallback, watched: the log is not started in these tests.
static std::vector<std::string> &console_lines = okra_test::console_lines();

namespace {

// Goes through unsigned char so that a code above 127 compares as 200 and not as a negative
// number.
std::vector<int> codes(const std::string &s) {
  std::vector<int> v;
  for (unsigned char c : s) v.push_back(c);
  return v;
}

TEST(Petscii, StringConversionRules) {
  std::string hello = "hello";
  petscii_convert_string(hello.data(), CONVERT_TO_PETSCII);
  EXPECT_EQ(codes(hello), (std::vector<int>{72, 69, 76, 76, 79}));
  std::string Hello = "Hello";
  petscii_convert_string(Hello.data(), CONVERT_TO_PETSCII);
  // Upper case gains 128 ('H' 72 becomes 200), lower case loses 32 ('e' 101 becomes 69).
  EXPECT_EQ(codes(Hello), (std::vector<int>{200, 69, 76, 76, 79}));

  std::string back = Hello;
  petscii_convert_string(back.data(), CONVERT_TO_ASCII);
  EXPECT_EQ(back, "Hello");

  std::string cr = "A\rB";
  petscii_convert_string(cr.data(), CONVERT_TO_ASCII);
  EXPECT_EQ(cr, "a\nb");
  // The same carriage return again: the first rule makes it a newline, the shown rule a visible
  // letter, 13 + 64 = 77, 'M'.
  cr = "A\rB";
  petscii_convert_string(cr.data(), CONVERT_TO_ASCII_SHOWN);
  EXPECT_EQ(cr, "aMb");

  // Conversion stops at the first 0 byte.
  std::string withnul("ab\0cd", 5);
  petscii_convert_string(withnul.data(), CONVERT_TO_PETSCII);
  EXPECT_EQ(withnul, std::string("AB\0cd", 5));

  // A rule number that is not known still returns the string's pointer, leaves the text alone and
  // logs one line.
  std::string same = "keep";
  EXPECT_EQ(petscii_convert_string(same.data(), 3), same.data());
  EXPECT_EQ(same, "keep");
  EXPECT_EQ(console_lines, (std::vector<std::string>{"Unkown conversion rule."}));
  EXPECT_EQ(petscii_convert_string(nullptr, CONVERT_TO_ASCII), nullptr);
}

TEST(Petscii, ToAsciiTable) {
  struct row_t {
    int code, mode, expected;
  };
  // Mode 1 shows control codes as code + 64, so 10 becomes 74, 'J'; mode 0 turns most of them into
  // a dot but keeps 10 and 13 as newline.
  const row_t rows[] = {
      {10, 0, 10},  {13, 0, 10},  {10, 1, 'J'}, {13, 1, 'M'}, {64, 0, 64},   {96, 1, 96},
      {160, 0, 32}, {224, 1, 32}, {1, 1, 'A'},  {31, 1, 95},  {1, 0, '.'},   {31, 0, '.'},
      {65, 0, 'a'}, {90, 0, 'z'}, {97, 0, 'A'}, {127, 0, 95}, {192, 0, 64},  {193, 0, 'A'},
      {223, 0, 95}, {32, 0, ' '}, {49, 0, '1'}, {0, 0, '.'},  {128, 0, '.'}, {255, 0, '.'},
      {161, 0, '.'}, {191, 1, '.'},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.code) + " mode " + std::to_string(r.mode));
    EXPECT_EQ(petscii_to_ascii_char(static_cast<uint8_t>(r.code), r.mode), r.expected);
  }
}

TEST(Petscii, FromAsciiAndScreenCodes) {
  struct row_t {
    int in, expected;
  };
  const row_t to_petscii[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 193}, {'Z', 218}, {'[', '{'},
                              {'~', '^'}, {'@', '@'}, {'1', '1'}, {200, 200}, {10, 10}};
  for (const auto &r : to_petscii) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(ascii_to_petscii_char(static_cast<uint8_t>(r.in)), r.expected);
  }
  const row_t screen_to_petscii[] = {{0, 64}, {31, 95}, {32, 32}, {63, 63}, {64, 96},
                                     {95, 127}, {96, 96}, {160, 160}, {255, 255}};
  for (const auto &r : screen_to_petscii) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(screencode_to_petscii(static_cast<uint8_t>(r.in)), r.expected);
  }
  const row_t petscii_to_screen[] = {{0, 0},     {63, 63},   {128, 128}, {159, 159}, {96, 64},
                                     {127, 95},  {192, 64},  {0xc1, 0x41}, {254, 126}, {255, 94},
                                     {64, 0},    {95, 31},   {160, 96},  {191, 127}};
  for (const auto &r : petscii_to_screen) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(petscii_to_screencode(static_cast<uint8_t>(r.in)), r.expected);
  }
}

TEST(Petscii, StringToScreenCodes) {
  uint8_t *buf = nullptr;
  // Starts at a wrong length so that the 6 must come from the call.
  size_t len = 99;
  petscii_string_to_screencodes("READY.", &buf, &len);
  ASSERT_EQ(len, 6u);
  EXPECT_EQ(std::vector<int>(buf, buf + len), (std::vector<int>{18, 5, 1, 4, 25, 46}));
  mem_free(buf);
  // The first buffer is already freed, so this call has to set buf anew even for an empty string;
  // otherwise the last mem_free would free it twice.
  petscii_string_to_screencodes("", &buf, &len);
  EXPECT_EQ(len, 0u);
  mem_free(buf);
}

}  // namespace
