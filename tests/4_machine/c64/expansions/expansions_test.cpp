// The CPU-line expansions under the real Kernal and BASIC: BASIC keeps its FOR and GOSUB
// frames on the stack and finds them again with LDA $0101,X, so pushes, pulls and page-1
// reads must all reach the RAM the expansion shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"
#include "video/vicii.hpp"

namespace h = c64_harness;

namespace {

int frame_end(canvas_t *, int) {
  keybuf_flush();
  return 0;
}

// The screen as the CPU sees it at $0400 (the expansion's RAM, not the computer's own).
std::string cpu_screen() {
  std::string s;
  for (int i = 0; i < 1000; i++) s.push_back(static_cast<char>(c64mem_read_byte(static_cast<uint16_t>(0x400 + i))));
  return s;
}

std::string cpu_screen_text() {
  std::string s;
  for (int i = 0; i < 1000; i++) {
    const unsigned char c = static_cast<unsigned char>(c64mem_read_byte(static_cast<uint16_t>(0x400 + i))) & 0x7f;
    s.push_back(c < 0x20 ? static_cast<char>(c + 0x40) : (c < 0x40 ? static_cast<char>(c) : '.'));
    if (i % 40 == 39) s.push_back('\n');
  }
  return s;
}

bool run_until(const std::string &text, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 20); i++) {
    if (cpu_screen().find(h::screen_codes(text)) != std::string::npos) return true;
    h::run_seconds(0.05);
  }
  return false;
}

void type(const std::string &text) {
  for (size_t at = 0; at < text.size(); at += 8) {
    const std::string part = text.substr(at, 8);
    while (keybuf_feed(part.c_str()) != 0) h::run_seconds(0.02);
  }
  while (keybuf_feed("\r") != 0) h::run_seconds(0.02);
  h::run_seconds(0.3);
}

// The parameter is the expansion's enable setting.
class CpuLinesExpansion : public testing::TestWithParam<const char *> {};

}  // namespace

// FOR/NEXT and GOSUB/RETURN nested, run by BASIC from the real ROMs with the expansion on.
TEST_P(CpuLinesExpansion, BasicFindsItsStackFrames) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  vicii_set_frame_hook(frame_end);
  h::run_cycles(2000);
  ASSERT_EQ(resource_assign_int(GetParam(), 1), 0);  // a hard reset with the expansion
  ASSERT_TRUE(run_until("READY.", 5)) << cpu_screen_text();
  type("10 FOR I=1 TO 3:GOSUB 40:NEXT");
  type("20 FOR J=1 TO 2:FOR K=1 TO 2:S=S+J*K:NEXT K,J");
  type("30 PRINT \"SUM\";S:END");
  type("40 GOSUB 50:RETURN");
  type("50 PRINT \"I=\";I:RETURN");
  type("RUN");
  ASSERT_TRUE(run_until("SUM 9", 5)) << cpu_screen_text();
  const std::string screen = cpu_screen();
  for (const char *line : {"I= 1", "I= 2", "I= 3"})
    EXPECT_NE(screen.find(h::screen_codes(line)), std::string::npos) << line << "\n" << cpu_screen_text();
  EXPECT_EQ(screen.find(h::screen_codes("ERROR")), std::string::npos) << cpu_screen_text();
}

INSTANTIATE_TEST_SUITE_P(Expansions, CpuLinesExpansion,
                         testing::Values("C64_256K", "PLUS60K", "PLUS256K"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
                           return n;
                         });
