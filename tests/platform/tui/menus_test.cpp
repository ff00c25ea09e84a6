// The main menu tree: entries that run commands rather than change settings.
#include "platform/tui/menus.hpp"

#include <gtest/gtest.h>

#include "c64/maincpu.hpp"
#include "core/interrupt.hpp"
#include "platform/tui/tui_keys.hpp"
#include "platform/tui/tui_menu.hpp"
#include "support/tui_script.hpp"

using okra_test::tui_script_start;

TEST(MainMenu, MonitorEntryQueuesTheMonitorForTheNextInstruction) {
  maincpu_int_status_create();
  maincpu_int_status_init();
  interrupt_status_t *status = maincpu_context.interrupts;
  ASSERT_NE(status, nullptr);
  const unsigned int before = status->trap_count;
  tui_menu_t *menu = menus_build_main();
  // The entry resumes the emulation: the loop ends without Esc, and the monitor
  // is entered at the CPU's next instruction boundary, not from inside the menu.
  tui_script_start({'m'});
  tui_menu_loop(menu, 0);
  tui_key_source = tui_key_source_keyboard;
  EXPECT_EQ(status->trap_count, before + 1);
  maincpu_int_status_destroy();
}
