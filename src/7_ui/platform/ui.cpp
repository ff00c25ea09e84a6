// The UI core and its hooks; see ui.hpp.
#include "platform/ui.hpp"

#include <allegro.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "platform/entry.hpp"
#include "host/text_screen.hpp"
#include "platform/speed.hpp"
#include "platform/statusbar.hpp"
#include "platform/tui/menus.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_charset.hpp"
#include "platform/tui/tui_keys.hpp"
#include "platform/tui/tui_menu.hpp"
#include "platform/vga.hpp"
#include "sound/sound.hpp"

namespace {

// Puts menus and message boxes over the emulation and feeds the status bar and keyboard LEDs from
// the drive, tape and warp hooks. Callers go through ui_component, which starts as a copy of
// ui_component_tui. A box or the main menu switches the display to text mode, runs its dialog and
// switches back, and text_mode_depth keeps nested boxes from switching again. Most indicator hooks
// store a value in statusbar_state and redraw, while LED bits gather in leds_wanted until
// ui_update_keyboard_leds sends them. Until ui_init_tui has run and a window exists, errors go to
// the log.
constexpr const char *MACHINE_NAME = "C64";

int use_leds = 1;
int show_statusbar = 2;
bool tui_up = false;

// Bits use the numbering that send_leds decodes. leds_sent starts at -1, which no wanted mask
// equals, so the first ui_update_keyboard_leds gets past its comparison even when the wanted mask
// is 0.
int leds_wanted = 0;
int leds_sent = -1;
// Owned here: ui_main_menu frees the old string and allocates a new one, so a pointer from
// ui_last_menu_title lasts only until the menu opens again.
char *last_title = nullptr;

int set_use_leds(int value, void *) {
  use_leds = value ? 1 : 0;
  return 0;
}

// A value outside 0 to 2 is refused with -1 before anything changes. Otherwise the bar gets the
// setting first, because the statusbar_enabled test after it chooses between showing and hiding.
int set_show_statusbar(int value, void *) {
  if (value < 0 || value > 2) return -1;
  show_statusbar = value;
  statusbar_set_setting(value);
  if (statusbar_enabled()) {
    statusbar_clear_area();
    statusbar_show();
  } else {
    statusbar_hide();
  }
  return 0;
}

const resource_int_row_t ui_int_rows[] = {
    {"UseLeds", 1, RESOURCE_EVENT_NONE, 0, &use_leds, set_use_leds, nullptr},
    {"ShowStatusbar", 2, RESOURCE_EVENT_NONE, 0, &show_statusbar, set_show_statusbar, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// The signs run in opposite senses: -leds switches on, -statusbar switches off. No option here
// gives ShowStatusbar its default of 2.
const cmdline_option_row_t ui_option_rows[] = {
    {.name = "-leds", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "UseLeds", .resource_value = 1, .param_name = nullptr,
     .description = "Enable usage of PC keyboard LEDs"},
    {.name = "+leds", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "UseLeds", .resource_value = 0, .param_name = nullptr,
     .description = "Disable usage of PC keyboard LEDs"},
    {.name = "-statusbar", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "ShowStatusbar", .resource_value = 0, .param_name = nullptr,
     .description = "Disable the Statusbar"},
    {.name = "+statusbar", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "ShowStatusbar", .resource_value = 1, .param_name = nullptr,
     .description = "Enable the Statusbar"},
    {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
     .resource_name = nullptr, .resource_value = 0, .param_name = nullptr, .description = nullptr},
};

// The LEDs reach the keyboard only where the host's keyboard driver can set them.
void send_leds(int mask) {
  if (!keyboard_driver) return;
  // Allegro numbers its flags differently, so the bits are translated one by one: a mask of 5
  // gives Scroll Lock and Caps Lock.
  int flags = 0;
  if (mask & 1) flags |= KB_SCROLOCK_FLAG;
  if (mask & 2) flags |= KB_NUMLOCK_FLAG;
  if (mask & 4) flags |= KB_CAPSLOCK_FLAG;
  set_leds(flags);
}

// While a box or menu waits for a key: the window shows what was drawn, and a close of
// the window (or an exit signal) is carried out at once.
void wait_hook(void) {
  text_screen_refresh();
  platform_check_signals();
}

// Menus and boxes open in the text screen right now: a box raised from a menu's item
// (or from another box) shows over it, without leaving the text screen under it.
int text_mode_depth = 0;

// The text-mode bracket around a box.
template <typename F>
auto in_text_mode(F &&body) {
  // The text screen is already up, so only the body runs: a second enter and leave would bring the
  // graphics back while the outer menu or box is still open.
  if (text_mode_depth > 0) return body();
  text_mode_depth++;
  vga_enter_text_mode();
  tui_charset_select(2);
  tui_draw_titlebar();
  // The result is held across the switch back, so a body must return a value; ui_report_error_text
  // returns a dummy 0 for this.
  auto result = body();
  vga_leave_text_mode();
  speed_suspend_evaluation();
  text_mode_depth--;
  return result;
}

void absent_console_close_all(void) {}
int no_console(void) { return 0; }
void nothing(void) {}
void no_status_text(const char *, int) {}
void no_recording_change(int) {}
void no_playback_change(int, const char *) {}
void no_time_mark(unsigned int, unsigned int) {}
int init_late(int argc, char **argv) { return ui_init_early(argc, argv); }
void finish(void) { ui_init_finish(); }

}  // namespace

int ui_resources_register(void) { return resource_add_int_table(ui_int_rows) < 0 ? -1 : 0; }
int ui_options_register(void) { return cmdline_options_add(ui_option_rows) < 0 ? -1 : 0; }

int ui_init_early(int, char **) {
  // Ctrl-C already raises SIGINT on this host; the status bar's bitmaps are made here.
  statusbar_init();
  return 0;
}

int ui_init_tui(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Initializing TUI.");
  tui_backend_init();
  // Whenever the emulation's keyboard handler is not installed, keys go to the dialogs.
  tui_keys_install_bios();
  tui_key_wait_hook = wait_hook;
  tui_up = true;
  log_message(LOG_CHANNEL_DEFAULT, "Initialized TUI.");
  // Run by atexit, so the banner and the status bar's shutdown also happen when vga_canvas_create
  // leaves through std::exit because no mode works.
  std::atexit(ui_print_banner);
  return 0;
}

int ui_init_finish(void) { return 0; }

void ui_print_banner(void) {
  statusbar_shutdown();
  tui_normal_cursor();
  tui_set_attribute(0x07);
  std::printf("OKRA version %s.\n\r", TUI_VERSION_TEXT);
  std::printf("\nOkra is a member of the Tarnwell emulator family; see its home page for news.\n\n");
  std::fflush(stdout);
}

int ui_boxes_in_window(void) { return tui_up && vga_window_in_use() ? 1 : 0; }

void ui_main_menu(int first_key) {
  sound_suspend();
  const double percent = speed_current_percent(), fps = speed_current_fps();
  // During the menu the keyboard LEDs show the host's own lock keys.
  const int shifts = key_shifts;
  // Packs Allegro's flags into the bits send_leds expects, the reverse of its translation: Num
  // Lock and Caps Lock give 2 | 4 = 6.
  const int lock_mask = ((shifts & KB_SCROLOCK_FLAG) ? 1 : 0) | ((shifts & KB_NUMLOCK_FLAG) ? 2 : 0) |
                        ((shifts & KB_CAPSLOCK_FLAG) ? 4 : 0);
  if (use_leds) send_leds(lock_mask);

  text_mode_depth++;
  vga_enter_text_mode();
  tui_charset_select(2);
  tui_draw_titlebar();
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  mem_free(last_title);
  // The speed is shown only when both figures are positive. The casts drop fractions: 99.9 percent
  // and 50.1 fps read as 99% and 50.
  if (percent > 0 && fps > 0)
    last_title = mem_sprintf("%s emulator at %d%% speed, %d fps", MACHINE_NAME, static_cast<int>(percent),
                             static_cast<int>(fps));
  else
    last_title = mem_sprintf("%s emulator", MACHINE_NAME);
  const int length = static_cast<int>(std::strlen(last_title));
  // Right-aligned on the top row: the 12 characters of "C64 emulator" start at column 68 of an
  // 80-column screen.
  tui_text_at(tui_screen_width() - length, 0, 0, last_title);

  tui_menu_t *menu = menus_build_main();
  tui_menu_refresh(menu);
  tui_menu_loop(menu, first_key);

  vga_leave_text_mode();
  speed_suspend_evaluation();
  text_mode_depth--;
  // The lock-key mask sent above was not stored in leds_sent, which therefore still holds the
  // emulation's mask; -1 means there is none to bring back.
  if (use_leds && leds_sent >= 0) send_leds(leds_sent);
}

const char *ui_last_menu_title(void) { return last_title ? last_title : ""; }

void ui_report_error_text(const char *text) {
  if (!ui_boxes_in_window()) {
    // The text is passed as an argument, so a percent sign in it is printed and not read as a
    // format.
    log_error(LOG_CHANNEL_DEFAULT, "%s", text);
    return;
  }
  in_text_mode([&] {
    tui_error_text(text);
    return 0;
  });
}

// The user gets no choice: the message is shown or logged and the answer is fixed.
int ui_ask_jam_action_text(const char *text) {
  ui_report_error_text(text);
  return 1;  // a hard reset
}

int ui_ask_extend_image(int unit) {
  // Without a window nobody can answer, so the reply is no.
  if (!ui_boxes_in_window()) return 0;
  char *question = mem_sprintf("Extend disk image in drive %d to 40 tracks?  (Y/N)", unit);
  const int answer = in_text_mode([&] { return tui_ask_yes_no_text(question); });
  mem_free(question);
  return answer;
}

void ui_refresh_menu_values(void) {
  if (menus_main()) tui_menu_refresh(menus_main());
}

void ui_set_drive_indicators(int enable_mask, const int *led_colors) {
  // Drives missing from the mask have their LEDs put out: mask 2 clears drive 0 and keeps drive
  // 1's LED state.
  for (int d = 0; d < 2; d++)
    if (!(enable_mask & (1 << d))) ui_set_drive_leds(d, 0, 0);
  statusbar_state.drive_enable = enable_mask;
  if (led_colors) {
    statusbar_state.drive_led_color[0] = led_colors[0];
    statusbar_state.drive_led_color[1] = led_colors[1];
  }
  statusbar_draw_drive(0);
  statusbar_draw_drive(1);
}

void ui_set_drive_track(int drive, int, int half_track) {
  if (drive < 0 || drive > 1) return;
  // Two half tracks make a track: 36 is stored as 18 and 35 as 17.5.
  statusbar_state.drive_track[drive] = half_track * 0.5;
  statusbar_draw_drive(drive);
}

void ui_set_drive_leds(int drive, int pwm1, int pwm2) {
  // A LED counts as lit only above 100: values 101 and 100 give state 1, 101 and 101 give 3.
  const int state = (pwm1 > 100 ? 1 : 0) | (pwm2 > 100 ? 2 : 0);
  if (drive < 0 || drive > 1) return;
  if (state)
    leds_wanted |= 4;
  else
    leds_wanted &= ~4;
  statusbar_state.drive_led[drive] = state;
  statusbar_draw_drive(drive);
}

void ui_set_tape_present(int present) {
  statusbar_state.tape_present = present;
  statusbar_draw_tape();
}

void ui_set_tape_motor(int on) {
  statusbar_state.tape_motor = on;
  statusbar_draw_tape();
}

void ui_set_tape_control(int control) {
  statusbar_state.tape_control = control;
  statusbar_draw_tape();
}

void ui_set_tape_counter(int counter) {
  if (counter == statusbar_state.tape_counter) return;
  statusbar_state.tape_counter = counter;
  statusbar_draw_tape();
}

void ui_tape_image_changed(const char *) {}

void ui_set_warp_led(int on) {
  if (on)
    leds_wanted |= 1;
  else
    leds_wanted &= ~1;
}

void ui_update_keyboard_leds(void) {
  // Repeated calls with an unchanged mask do not reach the keyboard.
  if (leds_wanted == leds_sent) return;
  if (use_leds) send_leds(leds_wanted);
  leds_sent = leds_wanted;
}

int ui_keyboard_leds_wanted(void) { return leds_wanted; }
int ui_keyboard_leds_sent(void) { return leds_sent; }

const ui_component_t ui_component_tui = {
    .resources_register = ui_resources_register,
    .options_register = ui_options_register,
    .init_late = init_late,
    .init = ui_init_tui,
    .console_init = no_console,
    .init_finish = finish,
    .ask_jam_action = ui_ask_jam_action_text,
    .console_close_all = absent_console_close_all,
    .shutdown = nothing,
    .resources_release = nothing,
    .statusbar_enabled = statusbar_enabled,
    .statusbar_show_speed = statusbar_show_speed,
    .main_menu = ui_main_menu,
    .set_warp_led = ui_set_warp_led,
    .update_keyboard_leds = ui_update_keyboard_leds,
    .report_error = ui_report_error_text,
    .ask_extend_image = ui_ask_extend_image,
    .refresh_menu_values = ui_refresh_menu_values,
    .set_drive_indicators = ui_set_drive_indicators,
    .set_drive_track = ui_set_drive_track,
    .set_drive_leds = ui_set_drive_leds,
    .set_tape_present = ui_set_tape_present,
    .set_tape_motor = ui_set_tape_motor,
    .set_tape_control = ui_set_tape_control,
    .set_tape_counter = ui_set_tape_counter,
    .show_status_text = no_status_text,
    .event_recording_changed = no_recording_change,
    .event_playback_changed = no_playback_change,
    .event_time_mark = no_time_mark,
};

// A writable copy: replacing an entry here leaves ui_component_tui as it was, ready to be put
// back.
ui_component_t ui_component = ui_component_tui;

void ui_report_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // The text is freed as soon as the entry returns, so an entry must not keep the pointer.
  ui_component.report_error(text);
  mem_free(text);
}

int ui_ask_jam_action(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  const int answer = ui_component.ask_jam_action(text);
  mem_free(text);
  return answer;
}
