// The machine layer: the main CPU's timing objects, machine initialisation, resets, the
// JAM question and the shutdown order.
#include "app/machine.hpp"

#include <cstdarg>
#include <cstdint>

#include "c64/c64.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/psid.hpp"
#include "c64/maincpu_state.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/romset.hpp"
#include "app/event.hpp"
#include "core/interrupt.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/keyboard.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "app/netplay.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "core/traps.hpp"
#include "core/zfile.hpp"
#include "drive/drive_component.hpp"
#include "core/monitor_iface.hpp"
#include "platform/entry.hpp"
#include "platform/host/host_input.hpp"
#include "platform/host/platform.hpp"
#include "platform/speed.hpp"
#include "platform/ui_component.hpp"
#include "platform/vga.hpp"
#include "sound/sound.hpp"
#include "sound/sound_output.hpp"
#include "storage/storage_component.hpp"
#include "video/vicii.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

// Leaves 0x100000 (1,048,576) cycles below 2^32, about 53 PAL frames of 19656 cycles.
// c64_frame_hook checks the guard once per frame, so the margin has to stay well above one frame.
constexpr cpu_clock_t MAINCPU_CLOCK_LIMIT = 0xfff00000;

// A mask of MACHINE_STARTED_* bits that start-up adds to as it proceeds. machine_shutdown tests
// them block by block and clears them at its end.
unsigned int started;

// The main clock went down by amount: every stored clock of the main CPU follows.
void maincpu_clock_overflow_callback(cpu_clock_t amount, void *) {
  if (maincpu_alarms != nullptr) alarm_context_shift_clocks(maincpu_alarms, amount, -1);
  if (maincpu_interrupts != nullptr) interrupt_shift_clocks(maincpu_interrupts, amount, -1);
}

// Writes the low byte first whatever the host's byte order, because the event data may be played
// back elsewhere or sent to a peer: mode 1 becomes 01 00 00 00. machine_reset_event_playback is
// the inverse.
void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void machine_note_started(unsigned int what) { started |= what; }

unsigned int machine_started(void) { return started; }

int machine_resources_register(void) {
  if (c64_machine_resources_register() < 0) return -1;
  return sound_resources_register();
}

int machine_options_register(void) {
  if (c64_machine_options_register() < 0) return -1;
  return sound_options_register();
}

namespace {

void sound_report_error(const char *text) { ui_report_error("%s", text); }

}  // namespace

// The guard has to exist before a callback can be added to it, and before c64_machine_init, which
// adds the VIC-II's callback to the same guard.
void machine_maincpu_alarm_init(void) {
  maincpu_machine_hooks.request_reset = machine_request_reset;
  maincpu_machine_hooks.reset_all = machine_reset_all;
  // The hook has a fixed argument list while machine_ask_jam_action is variadic, so a lambda
  // adapts one to the other.
  maincpu_machine_hooks.ask_jam_action = [](const char *format, unsigned int pc) {
    return machine_ask_jam_action(format, pc);
  };
  maincpu_alarms = alarm_context_new("MainCPU");
  maincpu_clock_guard = clock_guard_new(&maincpu_clock, MAINCPU_CLOCK_LIMIT);
  clock_guard_add_callback(maincpu_clock_guard, maincpu_clock_overflow_callback, nullptr);
}

void machine_maincpu_init(void) { maincpu_int_status_init(); }

// Each pointer is cleared once its object is gone, since other code, such as the overflow callback
// and c64_apply_video_standard, tests these pointers for null before using them.
void machine_maincpu_shutdown(void) {
  if (maincpu_alarms != nullptr) alarm_context_destroy(maincpu_alarms);
  maincpu_alarms = nullptr;
  if (maincpu_clock_guard != nullptr) clock_guard_destroy(maincpu_clock_guard);
  maincpu_clock_guard = nullptr;
  maincpu_int_status_destroy();
}

// c64_machine_init has to run before the frame hook is set at the end: it installs c64_frame_end
// itself, and in the other order that would displace speed_end_of_frame and leave the speed
// control out of the frame end.
int machine_init(void) {
  c64_video_render_init();
  storage_component.fsdevice_init();
  storage_component.file_system_init();
  if (c64_machine_init() < 0) return -1;
  sound_ui_hooks.report_error = sound_report_error;
  sound_ui_hooks.suspend_speed_evaluation = speed_suspend_evaluation;
  sound_ui_hooks.sound_setting_changed = speed_sound_setting_changed;
  sound_init(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
  speed_init(c64_frame_hook);
  speed_set_machine_timing(c64_machine_timing.frames_per_second, c64_machine_timing.cycles_per_second);
  // The VIC-II ends its frames through the speed control, which runs the frame hook.
  vicii_set_frame_hook(speed_end_of_frame);
  return 0;
}

void machine_request_reset(int mode) {
  // Recorded resets still get through during playback, because machine_reset_event_playback calls
  // machine_do_reset directly and bypasses this test.
  if (event_replay_on()) return;
  uint8_t data[4];
  put_le32(data, static_cast<uint32_t>(mode));
  if (netplay_connected()) {
    // Nothing is reset here while a peer is connected. The event has to be applied by both sides
    // at the same frame, and an immediate local reset would make the two machines diverge.
    netplay_queue_event(EVT_MACHINE_RESET, data, sizeof data);
    return;
  }
  event_capture(EVT_MACHINE_RESET, data, sizeof data);
  machine_do_reset(mode);
}

void machine_do_reset(int mode) {
  // The mode can come from recorded or received event data, so any value other than the two known
  // ones is dropped before it touches RAM or the VIC-II.
  if (mode != MACHINE_RESET_MODE_SOFT && mode != MACHINE_RESET_MODE_HARD) return;
  if (mode == MACHINE_RESET_MODE_HARD) {
    c64mem_power_on_fill();
    c64_vicii_powerup();
  }
  // This only raises a flag. The chips are reset later, when the main CPU loop takes the flag and
  // calls machine_reset_all through its hook, whereas the RAM fill above has already happened by
  // then.
  if (maincpu_interrupts != nullptr) interrupt_request_reset(maincpu_interrupts);
}

void machine_reset_event_playback(const void *data) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
  // 24 would not fit a signed int.
  uint32_t mode = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  machine_do_reset(static_cast<int>(mode));
}

void machine_reset_all(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Main CPU: RESET.");
  c64_machine_reset();
  storage_component.autostart_on_reset();
  c64mem_build_tables();
  event_machine_reset_hook();
  speed_suspend_evaluation();
}

int machine_ask_jam_action(const char *fmt, ...) {
  // A JAM answered by a reset again and again never lets the CPU reach a frame's end,
  // where a pending exit signal is otherwise taken.
  platform_check_signals();
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // The finished text is passed as an argument to "%s", so a percent sign in it is not taken for a
  // format directive. It is freed only after the UI has returned.
  int answer = ui_ask_jam_action("%s", text);
  mem_free(text);
  switch (answer) {
    case 0: return MACHINE_JAM_ACTION_RESET;
    case 1: return MACHINE_JAM_ACTION_HARD_RESET;
    case 2: return MACHINE_JAM_ACTION_MONITOR;
    default: return MACHINE_JAM_ACTION_CONTINUE;
  }
}

// Blocks with different start conditions alternate because the order matters more than the
// grouping: users of a service go before the service, and the memory layer goes last, after
// everything that frees through it. Keep a new release call above whatever it depends on, under
// the bit that marks its start.
void machine_shutdown(void) {
  // Components that run only once their initialisation began; after an earlier
  // start-up failure (or "-help") they were never started and are skipped.
  if (started & MACHINE_STARTED_COMPONENTS) {
    storage_component.attach_detach_all();
    c64_machine_shutdown();
    storage_component.autostart_release();
    host_joystick.close();
    sound_output.close();
    storage_component.printer_release();
    gfxoutput_shutdown();
    storage_component.fliplist_shutdown();
    storage_component.attach_release();
    storage_component.fsdevice_release();
    storage_component.tape_release();
  }
  trap_release();
  if (started & MACHINE_STARTED_COMPONENTS) {
    keybuf_shutdown();
    keyboard_shutdown();
    monitor_component.shutdown();
    ui_component.console_close_all();
  }
  if (started & MACHINE_STARTED_OPTIONS) cmdline_options_destroy();
  // The registry goes before the variables its tables point to: strings such as the ROM names are
  // freed further down by c64_machine_resources_release.
  if (started & MACHINE_STARTED_RESOURCES) resource_registry_destroy();
  if (started & MACHINE_STARTED_OBJECTS) drive_component.shutdown();
  // The alarm context and clock guard are destroyed after the chips and drives have been shut
  // down. The call needs no start bit, as it skips objects that were never made.
  machine_maincpu_shutdown();
  if (started & MACHINE_STARTED_COMPONENTS) {
    vga_shutdown();
    ui_component.shutdown();
  }
  systemfile_release();
  log_close_all();
  if (started & MACHINE_STARTED_COMPONENTS) event_release();
  netplay_shutdown();
  if (started & MACHINE_STARTED_RESOURCES) {
    storage_component.fsdevice_resources_release();
    storage_component.disk_image_release();
    c64_machine_resources_release();
    sound_resources_release();
    systemfile_resources_release();
  }
  zfile_release();
  if (started & MACHINE_STARTED_RESOURCES) {
    ui_component.resources_release();
    log_resources_release();
    storage_component.fliplist_release();
    romset_resources_release();
  }
  platform_shutdown();
  mem_shutdown();
  started = 0;
}
