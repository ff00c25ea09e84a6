// Drawing the whole 80x25 text screen of the menus, in frames per second (items per
// second in the report): into pixels alone, and into the window (needs an X display, as
// under xvfb-run; skipped without one).
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/text_screen.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_charset.hpp"
#include "platform/tui/tui_menu.hpp"

namespace {

// A screen as the main menu leaves it: title bar, a framed window, text everywhere.
void fill_screen() {
  tui_backend_init();
  tui_charset_select(2);
  tui_draw_titlebar();
  tui_draw_window(10, 4, 60, 16, TUI_WHITE, TUI_LIGHT_GREY, "C64 Main Menu", nullptr);
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  for (int y = 5; y < 19; y++) tui_printf_at(12, y, 56, "Entry %2d of the menu with its value text", y);
}

void BM_RenderToPixels(benchmark::State &state) {
  fill_screen();
  std::vector<uint8_t> pixels(TEXT_SCREEN_WIDTH * TEXT_SCREEN_HEIGHT);
  for (auto _ : state) {
    text_screen_render(pixels.data(), TEXT_SCREEN_WIDTH);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderToPixels);

void BM_DrawIntoWindow(benchmark::State &state) {
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display || install_allegro(SYSTEM_AUTODETECT, &errno, std::atexit) != 0 ||
      text_screen_enter() != 0) {
    state.SkipWithError("no window system");
    return;
  }
  fill_screen();
  for (auto _ : state) text_screen_redraw();
  state.SetItemsProcessed(state.iterations());
  text_screen_leave();
}
BENCHMARK(BM_DrawIntoWindow)->UseRealTime();

}  // namespace
