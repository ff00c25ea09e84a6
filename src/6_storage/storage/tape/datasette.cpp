// The datasette; see datasette.hpp.
#include "storage/tape/datasette.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64cia1.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Shared by both functions below, so all the indicator hooks report as one absent component.
bool ui_said = false;
void no_int(int) { log_component_absent(&ui_said, "Tape indicators"); }
void no_name(const char *) { log_component_absent(&ui_said, "Tape indicators"); }
int never(void) { return 0; }

}  // namespace

constexpr tape_ui_hooks_t tape_ui_hooks_absent = {
    .set_tape_present = no_int,
    .set_tape_motor = no_int,
    .set_tape_control = no_int,
    .set_tape_counter = no_int,
    .tape_image_changed = no_name,
};
// Starts with callable entries, so the deck calls the hooks without testing for null.
tape_ui_hooks_t tape_ui_hooks = tape_ui_hooks_absent;
// Answers whether autostart caused the current reset. The default 0 makes every reset rewind the
// tape.
int (*datasette_reset_by_autostart)(void) = never;

namespace {

constexpr int buffer_size = 100000;
// A gap of 250000 cycles is therefore played as steps of 100000, 100000 and 50000.
constexpr cpu_clock_t max_step = 100000;      // cycles per alarm step: winding and the counter stay smooth
constexpr cpu_clock_t motor_delay = 32000;    // a motor start, and a motor running down
constexpr cpu_clock_t wind_delay = 1000;      // forward and rewind begin this long after the key
// Matters only in relation to wind_speed: the quotient of the two shortens the gaps while winding.
constexpr double play_speed = 0.0476;
constexpr uint32_t default_cycles_per_second = 985248;

log_channel_t datasette_log = LOG_CHANNEL_NONE;

// Settings.
int reset_with_cpu = 1;
int zero_gap_delay = 20000;
int speed_tuning = 1;

// Deck state.
tap_image_t *current_image = nullptr;
int motor = 0;
// Clock of the last recorded edge; 0 means the next edge is the first and has no gap before it.
cpu_clock_t last_write_clk = 0;
// When a motor that was switched off comes to rest; 0 means no stop is pending.
cpu_clock_t motor_stop_clk = 0;
alarm_t *datasette_alarm = nullptr;
int alarm_pending = 0;
cpu_clock_t alarm_clk = 0;
uint32_t long_gap_pending = 0;  // the remainder of a split gap
uint32_t long_gap_elapsed = 0;  // the part of the current gap played
int last_direction = 0;
int counter_offset = 0;
int fullwave = 0;               // C16 images: the second half-wave of a record is next
uint32_t fullwave_gap = 0;
uint8_t tap_buffer[buffer_size];
// Index in tap_buffer of the byte at the image's tape_position. Both move by the same amount in
// read_record, and whoever changes one alone has to call empty_buffer.
long next_tap = 0;              // read index
long last_tap = 0;              // fill count
uint32_t cycles_per_second = default_cycles_per_second;

// ---- Settings

int set_reset_with_cpu(int value, void *) {
  reset_with_cpu = value ? 1 : 0;
  return 0;
}

// Negative delays would make gaps of zero or less cycles, and a gap of 0 stops the tape as
// if it had ended.
int set_zero_gap_delay(int value, void *) {
  if (value < 0) return -1;
  zero_gap_delay = value;
  return 0;
}

int set_speed_tuning(int value, void *) {
  if (value < 0) return -1;
  speed_tuning = value;
  return 0;
}

const resource_int_row_t int_resources[] = {
    {"DatasetteResetWithCPU", 1, RESOURCE_EVENT_SHARED, 0, &reset_with_cpu, set_reset_with_cpu, nullptr},
    {"DatasetteZeroGapDelay", 20000, RESOURCE_EVENT_SHARED, 0, &zero_gap_delay, set_zero_gap_delay, nullptr},
    {"DatasetteSpeedTuning", 1, RESOURCE_EVENT_SHARED, 0, &speed_tuning, set_speed_tuning, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t options[] = {
    {"-dsresetwithcpu", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DatasetteResetWithCPU",
     resource_value_from_int(1), nullptr, "Enable automatic Datasette-Reset"},
    {"+dsresetwithcpu", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DatasetteResetWithCPU",
     resource_value_from_int(0), nullptr, "Disable automatic Datasette-Reset"},
    {"-dszerogapdelay", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DatasetteZeroGapDelay", 0,
     "<value>", "Set delay in cycles for a zero in the tap"},
    {"-dsspeedtuning", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DatasetteSpeedTuning", 0,
     "<value>", "Set number of cycles added to each gap in the tap"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// ---- Counter

int counter_turns(int32_t counter_position) {
  // The counter position is in units of 8 cycles.
  const double seconds = static_cast<double>(counter_position) * 8.0 / cycles_per_second;
  // The reel grows as tape winds onto it, so turns follow a square root of the time: 0 at the
  // start, 21 after one minute, 445 after thirty.
  return static_cast<int>((std::sqrt(seconds * 1193.0354789250737 + 709839.4196788392) - 842.51968503937) * 0.525);
}

void update_counter() {
  if (current_image == nullptr) return;
  // Keeps the three digits in range: 5 turns with an offset of 990 give 15. A larger negative
  // difference is corrected on the next line.
  int c = (counter_turns(current_image->counter_position) - counter_offset + 1000) % 1000;
  if (c < 0) c += 1000;
  current_image->counter = c;
  tape_ui_hooks.set_tape_counter(c);
}

void reset_counter() {
  if (current_image == nullptr) return;
  // The present number of turns becomes the new zero; the tape itself does not move.
  counter_offset = (counter_turns(current_image->counter_position) + 1000) % 1000;
  update_counter();
}

// ---- Reading gaps

void empty_buffer() {
  // With both at 0 the next read in either direction loads from the file at tape_position, so no
  // position is lost.
  next_tap = 0;
  last_tap = 0;
}

uint32_t long_pulse_value(long at) {
  // Three bytes, lowest first: 0x10 0x27 0x00 is 10000 cycles. The caller makes sure that all
  // three are in the buffer.
  const uint32_t v = tap_buffer[at] | tap_buffer[at + 1] << 8 | static_cast<uint32_t>(tap_buffer[at + 2]) << 16;
  return v ? v : static_cast<uint32_t>(zero_gap_delay);
}

// Reading backward over a version-1 or version-2 image, the record that ends at the read
// index: from a point three non-zero bytes further back, records are walked forward until
// one ends exactly there. *step is its length; -1 when none does.
long backward_record(long *step) {
  long s = next_tap - 4;
  int nonzero = 0;
  // Three non-zero bytes in a row are enough to find the record borders again: whether they are
  // single records or the value of a long pulse, a new record begins right after them.
  while (s > 0 && nonzero < 3) {
    s--;
    nonzero = tap_buffer[s] ? nonzero + 1 : 0;
  }
  // With the bytes 48 48 48 0 16 0 0 and the read index at 7, the walk passes 0, 1 and 2, finds a
  // record of 4 bytes at 3 that ends at 7, and returns 3.
  for (long r = s; r < next_tap;) {
    const long len = tap_buffer[r] == 0 ? 4 : 1;
    if (r + len == next_tap) {
      *step = len;
      return r;
    }
    r += len;
  }
  return -1;
}

// Returns one record's length in cycles and moves the read index and tape position past it. At an
// end of the tape, on a read error or at a cut-off long pulse it returns 0 and leaves the tape
// position where it was.
uint32_t read_record(int direction) {
  tap_image_t *t = current_image;
  if (direction > 0) {
    // Refills while up to four bytes are left, so that a 4-byte record is never split by the end
    // of the buffer. Near the end of the file this happens on each read.
    if (next_tap + 4 >= last_tap) {
      if (std::fseek(t->fd, t->data_offset + static_cast<long>(t->tape_position), SEEK_SET) != 0) {
        log_error(datasette_log, "Cannot read in tap-file.");
        return 0;
      }
      last_tap = static_cast<long>(std::fread(tap_buffer, 1, buffer_size, t->fd));
      next_tap = 0;
      if (last_tap == 0) return 0;
    }
  } else if (next_tap < 4) {
    // Loads the stretch before the tape position, so the read index starts at the end of the
    // buffer. At position 0 nothing is loaded and the read ends with 0.
    next_tap = t->tape_position < buffer_size ? t->tape_position : buffer_size;
    if (std::fseek(t->fd, t->data_offset + static_cast<long>(t->tape_position) - next_tap, SEEK_SET) != 0) {
      log_error(datasette_log, "Cannot read in tap-file.");
      return 0;
    }
    last_tap = static_cast<long>(std::fread(tap_buffer, 1, static_cast<size_t>(next_tap), t->fd));
    if (last_tap < next_tap) {
      empty_buffer();
      return 0;
    }
  }

  long at, step = 1;
  if (direction > 0) {
    at = next_tap;
  } else {
    at = next_tap - 1;
    // A zero four bytes back may start a long pulse or be part of a value, so it counts only if
    // backward_record finds a record that ends here.
    if ((t->version == 1 || t->version == 2) && next_tap >= 4 && tap_buffer[next_tap - 4] == 0) {
      const long r = backward_record(&step);
      if (r >= 0) at = r;
    }
  }
  if (at < 0 || at >= last_tap) return 0;

  uint32_t gap;
  const uint8_t b = tap_buffer[at];
  if (b != 0) {
    // A byte of 48 gives 384 cycles, 385 with the default tuning. Long pulses below hold exact
    // cycles and get no tuning added.
    gap = b * 8u + static_cast<uint32_t>(speed_tuning);
    step = 1;
  } else if (t->version == 0) {
    // Version 0 has no long pulses: a zero is one byte that stands for a gap of the set length,
    // 20001 cycles with the defaults.
    gap = static_cast<uint32_t>(zero_gap_delay + speed_tuning);
    step = 1;
  } else {
    if (at + 3 >= last_tap) return 0;
    gap = long_pulse_value(at + 1);
    step = 4;
  }
  next_tap += direction * step;
  t->tape_position += static_cast<int32_t>(direction * step);
  return gap;
}

// The next gap in the direction, in cycles; 0 at either end of the tape.
uint32_t read_gap(int direction) {
  // On C16 images one gap is a half-wave. Version 1 stores each half-wave pair as one record,
  // which is returned twice; version 2 stores every half-wave, and its value is doubled.
  if (current_image->system != TAP_SYSTEM_C16) return read_record(direction);
  uint32_t gap = 0;
  if (current_image->version == 1) {
    if (!fullwave) {
      gap = read_record(direction);
      fullwave_gap = gap;
    } else {
      gap = fullwave_gap;
    }
  } else if (current_image->version == 2) {
    gap = read_record(direction) * 2;
  }
  fullwave ^= 1;
  return gap;
}

// ---- The deck

void set_alarm(cpu_clock_t clk) {
  if (datasette_alarm == nullptr) return;  // no main CPU to run it
  alarm_set(datasette_alarm, clk);
  // A copy of the alarm's time and state, for the snapshot and the clock correction.
  alarm_clk = clk;
  alarm_pending = 1;
}

void unset_alarm() {
  if (datasette_alarm) alarm_unset(datasette_alarm);
  alarm_pending = 0;
}

void motor_start() {
  // Puts the file at the tape position again, since filling the buffer moved it.
  std::fseek(current_image->fd, current_image->data_offset + static_cast<long>(current_image->tape_position),
             SEEK_SET);
  // An alarm already set stays as it is, so a winding key pressed with the motor on starts after
  // wind_delay and not after the longer motor delay.
  if (!alarm_pending) set_alarm(maincpu_clock + motor_delay);
}

// The counter position stays in the range of its field: the gaps read may differ from the
// ones the length was measured with once the zero-gap or tuning settings changed.
void move_counter(tap_image_t *t, int64_t units) {
  // Added in 64 bits, so the sum cannot overflow before it is limited.
  const int64_t p = t->counter_position + units;
  t->counter_position = static_cast<int32_t>(p < 0 ? 0 : p > TAP_TAPE_LENGTH_MAX ? TAP_TAPE_LENGTH_MAX : p);
}

// Speed with the given length already on the pulling reel. An empty reel gives about 0.512, some
// 10.8 times play speed, and it rises as the reel fills.
double wind_speed(int32_t tape_passed) {
  return 7.619047619047619 *
         std::sqrt(static_cast<double>(tape_passed) * 8.0 * 7.596622363792407e-06 / cycles_per_second +
                   0.0045198840315228824);
}

// One step of the moving tape: it reports the pulse that is due, takes the next gap or part of
// one, moves the counter and sets the alarm for its end. Any return before set_alarm leaves the
// tape standing.
void read_alarm(cpu_clock_t offset, void *) {
  unset_alarm();
  tap_image_t *t = current_image;
  if (t == nullptr) return;
  // A motor switched off keeps the tape moving until this time has passed; only here does it come
  // to rest.
  if (motor_stop_clk > 0 && maincpu_clock > motor_stop_clk) {
    motor_stop_clk = 0;
    motor = 0;
    tape_ui_hooks.set_tape_motor(0);
  }
  if (!motor) return;

  double speed;
  int direction;
  switch (t->mode) {
    case DATASETTE_MODE_PLAY:
      speed = play_speed;
      direction = 1;
      // A remainder still waiting means the alarm fell inside a split gap, where the tape holds no
      // pulse.
      if (long_gap_pending == 0) c64_tape_read_pulse();
      break;
    case DATASETTE_MODE_FORWARD:
      speed = wind_speed(t->counter_position);
      direction = 1;
      break;
    case DATASETTE_MODE_REWIND:
      // On rewind the other reel pulls, so the length still ahead of the position decides the
      // speed.
      speed = wind_speed(t->tape_length - t->counter_position);
      direction = -1;
      break;
    case DATASETTE_MODE_STOP:
    case DATASETTE_MODE_RECORD: return;
    default: log_error(datasette_log, "Unknown datasette mode."); return;
  }

  // Turning round inside a gap plays its passed part back first. At either end of the tape
  // nothing of the next gap was played, and re-reading it would pass it uncounted.
  if (direction + last_direction == 0 && long_gap_elapsed > 0) {
    // Reads the same gap again from its other side. After 100000 of 250000 cycles played, 100000
    // become the part to play back and 150000 count as already passed in the new direction.
    const uint32_t gap = read_gap(direction);
    if (gap) {
      long_gap_pending = long_gap_elapsed;
      long_gap_elapsed = gap - long_gap_elapsed;
    }
  }
  uint32_t gap;
  if (long_gap_pending) {
    gap = long_gap_pending;
    long_gap_pending = 0;
  } else {
    gap = read_gap(direction);
    long_gap_elapsed = 0;
  }
  if (gap == 0) {
    // Goes through the event path like a key press. Even where that call does not act at once, as
    // during playback, the tape stands still because the alarm is already off.
    datasette_command(DATASETTE_CONTROL_STOP);
    return;
  }
  if (gap > max_step) {
    long_gap_pending = gap - max_step;
    gap = max_step;
  }
  long_gap_elapsed += gap;
  last_direction = direction;
  move_counter(t, direction * static_cast<int64_t>(gap / 8));

  const double late = static_cast<double>(gap) - static_cast<double>(offset);
  // The lateness is taken off the gap so that delays do not add up. While winding, the time
  // shrinks by the ratio of the speeds: 100000 cycles take about 9300 on an empty reel.
  long delay = t->mode == DATASETTE_MODE_PLAY ? static_cast<long>(late) : static_cast<long>(late * play_speed / speed);
  if (delay < 0) delay = 0;
  set_alarm(maincpu_clock + static_cast<cpu_clock_t>(delay));
  update_counter();
}

// Moves the stored clocks back with the CPU clock. Zero marks an unused time and is left alone.
void clock_overflow(cpu_clock_t amount, void *) {
  if (last_write_clk) last_write_clk -= amount;
  if (motor_stop_clk) motor_stop_clk -= amount;
  if (alarm_pending) alarm_clk -= amount;
}

void set_sense(int on) { c64_set_tape_sense(on); }

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int datasette_resources_register(void) { return resource_add_int_table(int_resources); }

int datasette_options_register(void) { return cmdline_options_add(options); }

void datasette_init(void) {
  if (datasette_log == LOG_CHANNEL_NONE) datasette_log = log_open("Datasette");
  if (datasette_alarm == nullptr && maincpu_alarms != nullptr)
    datasette_alarm = alarm_new(maincpu_alarms, "Datasette", read_alarm, nullptr);
  if (maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, clock_overflow, nullptr);
  // The rate divides in the counter and speed formulas, so a rate of 0 is replaced before either
  // can run.
  cycles_per_second = c64_clock_rate();
  if (cycles_per_second == 0) {
    log_error(datasette_log, "Cannot get cycles per second for this machine.");
    cycles_per_second = default_cycles_per_second;
  }
}

// Stops the deck, rewinds and clears everything that belongs to a gap in progress. Without an
// image there is nothing to do.
void datasette_reset(void) {
  if (current_image == nullptr) return;
  const int mode = current_image->mode;
  if (mode == DATASETTE_MODE_PLAY || mode == DATASETTE_MODE_FORWARD || mode == DATASETTE_MODE_REWIND) unset_alarm();
  datasette_command(DATASETTE_CONTROL_STOP);
  if (current_image == nullptr) return;
  // A reset made by autostart leaves the tape position where it is; the counter goes back to 0 in
  // both cases.
  if (!datasette_reset_by_autostart()) tap_rewind(current_image);
  current_image->counter_position = 0;
  motor_stop_clk = 0;
  counter_offset = 0;
  long_gap_pending = 0;
  long_gap_elapsed = 0;
  last_direction = 0;
  update_counter();
  fullwave = 0;
}

void datasette_machine_reset(void) {
  if (reset_with_cpu) datasette_reset();
}

// Makes the image current, measures its length by reading it through once, then returns to the
// start. A null image empties the deck. On -1 the deck is empty and the image has not been freed
// here.
int datasette_attach_tap(tap_image_t *tap) {
  empty_buffer();
  current_image = tap;
  datasette_reset();
  if (tap) {
    // The tape length is what the counter shows when rewinding; it is measured once. A
    // long pulse is up to 2^24 cycles in 4 bytes, so a few KB of them already pass the
    // hours the counter's 32-bit field (and a snapshot's) can hold.
    uint64_t length = 0;
    for (;;) {
      const uint32_t gap = read_gap(1);
      if (gap == 0) break;
      length += gap / 8;
      // Stops measuring at the limit, so an overlong tape is refused without reading the rest.
      if (length > TAP_TAPE_LENGTH_MAX) break;
    }
    if (length > TAP_TAPE_LENGTH_MAX) {
      log_error(datasette_log, "The tape `%s' runs longer than the counter's %u minutes: refused.", tap->file_name,
                static_cast<unsigned int>(uint64_t{TAP_TAPE_LENGTH_MAX} * 8 / cycles_per_second / 60));
      datasette_attach_tap(nullptr);
      return -1;
    }
    tap->tape_length = static_cast<int32_t>(length);
    // Undoes the measuring: read_gap moved the position, the buffer and the half-wave state, but
    // not the counter.
    tap->tape_position = 0;
    empty_buffer();
    fullwave = 0;
  } else {
    set_sense(0);
    unset_alarm();
    motor_stop_clk = 0;
  }
  tape_ui_hooks.set_tape_present(tap != nullptr);
  return 0;
}

// Carries out a command at once, without recording it. Both a live key and a replayed event end
// here.
void datasette_apply_command(int command) {
  tap_image_t *t = current_image;
  if (t == nullptr) return;
  switch (command) {
    case DATASETTE_CONTROL_RESET_COUNTER: reset_counter(); break;
    case DATASETTE_CONTROL_RESET:
      datasette_reset();
      [[fallthrough]];
    case DATASETTE_CONTROL_STOP:
      // An alarm still set is left to run out: read_alarm sees the stop mode and sets no new one.
      // The rest of a split gap is kept, so a later start goes on inside it.
      t->mode = DATASETTE_MODE_STOP;
      set_sense(0);
      last_write_clk = 0;
      break;
    case DATASETTE_CONTROL_FORWARD:
    case DATASETTE_CONTROL_REWIND:
      t->mode = command == DATASETTE_CONTROL_FORWARD ? DATASETTE_MODE_FORWARD : DATASETTE_MODE_REWIND;
      set_alarm(maincpu_clock + wind_delay);
      // The sense line tells the computer that a key is down; it does not say which one.
      set_sense(1);
      last_write_clk = 0;
      if (motor) motor_start();
      break;
    case DATASETTE_CONTROL_START:
      t->mode = DATASETTE_MODE_PLAY;
      set_sense(1);
      last_write_clk = 0;
      // If the motor line is already on, no further change of it may come, so the tape has to be
      // started here.
      if (motor) motor_start();
      break;
    case DATASETTE_CONTROL_RECORD:
      // A write-protected image keeps its former mode, and the sense line is not touched.
      if (t->read_only) break;
      t->mode = DATASETTE_MODE_RECORD;
      set_sense(1);
      last_write_clk = 0;
      break;
    default: break;
  }
  if (current_image) tape_ui_hooks.set_tape_control(current_image->mode);
  // The next mode may read in the other direction or change the file, so buffered bytes are
  // dropped and read again from the tape position.
  empty_buffer();
}

// Entry for live commands. During playback it does nothing, because the recorded commands arrive
// by datasette_replay_command; in netplay the command is only queued; otherwise it is captured and
// then applied.
void datasette_command(int command) {
  if (event_sink.replay_on()) return;
  uint8_t data[4];
  put_le32(data, static_cast<uint32_t>(command));
  if (event_sink.netplay_connected()) {
    event_sink.netplay_queue(EVT_TAPE_CONTROL, data, sizeof data);
    return;
  }
  event_sink.capture(EVT_TAPE_CONTROL, data, sizeof data);
  datasette_apply_command(command);
}

void datasette_replay_command(cpu_clock_t, const void *data) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const uint32_t command = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  // Calls the apply function directly, since datasette_command ignores everything while playback
  // is on.
  datasette_apply_command(static_cast<int>(command));
}

void datasette_motor_line(int on) {
  if (current_image == nullptr) return;
  if (on) {
    // Switching on again before the motor has run down cancels the stop, and the tape moves on
    // without a new start delay.
    motor_stop_clk = 0;
    if (!motor) {
      // The pause before this start must not be recorded as a gap.
      last_write_clk = 0;
      motor_start();
      tape_ui_hooks.set_tape_motor(1);
      motor = 1;
    }
  } else if (motor && motor_stop_clk == 0) {
    motor_stop_clk = maincpu_clock + motor_delay;
    // A computed time of exactly 0 would read as no stop pending, so it becomes 1.
    if (motor_stop_clk == 0) motor_stop_clk = 1;
  }
}

void datasette_write_line(int level) {
  tap_image_t *t = current_image;
  // Only a high level counts, so a gap runs from one such write to the next.
  if (!level || t == nullptr || t->mode != DATASETTE_MODE_RECORD || !motor) return;
  if (last_write_clk == 0) {
    last_write_clk = maincpu_clock ? maincpu_clock : 1;
    return;
  }
  // Unsigned subtraction, which stays right if the clock wrapped once between the two edges.
  const uint32_t gap = maincpu_clock - last_write_clk;
  last_write_clk = maincpu_clock ? maincpu_clock : 1;
  // Checked before writing, so the image never gets a gap that the counter could not hold.
  if (t->counter_position + int64_t{gap / 8} > TAP_TAPE_LENGTH_MAX) {
    log_error(datasette_log, "The tape is full: recording stopped.");
    datasette_command(DATASETTE_CONTROL_STOP);
    return;
  }
  if (tap_write_gap(t, gap) < 0) {
    datasette_command(DATASETTE_CONTROL_STOP);
    return;
  }
  move_counter(t, gap / 8);
  // Recording past the old end makes the tape longer; recording over earlier parts leaves its
  // length as it was.
  if (t->counter_position > t->tape_length) t->tape_length = t->counter_position;
  update_counter();
}

// ---- Snapshot

namespace {

constexpr uint8_t snap_major = 1;
constexpr uint8_t snap_minor = 0;
constexpr const char snap_name[] = "DATASETTE";

// All fields are 32 bits wide so that one function can pass them to reader and writer alike; the
// width in the snapshot is chosen in body_fields.
struct body_t {
  uint32_t motor;
  uint32_t last_write_clk;
  uint32_t motor_stop_clk;
  uint32_t alarm_pending;
  uint32_t alarm_clk;
  uint32_t long_gap_pending;
  uint32_t long_gap_elapsed;
  uint32_t last_direction;  // a signed byte
  uint32_t counter_offset;
  uint32_t reset_with_cpu;
  uint32_t zero_gap_delay;
  uint32_t speed_tuning;
  uint32_t fullwave;
  uint32_t fullwave_gap;
};

// Used for both writing and reading, so the two cannot get out of step. The order and width of
// these calls are the module's format, and changing them makes old snapshots unreadable.
template <class IO>
void body_fields(IO &io, body_t &b) {
  io.byte(b.motor);
  io.dword(b.last_write_clk);
  io.dword(b.motor_stop_clk);
  io.byte(b.alarm_pending);
  io.dword(b.alarm_clk);
  io.dword(b.long_gap_pending);
  io.dword(b.long_gap_elapsed);
  io.byte(b.last_direction);
  io.dword(b.counter_offset);
  io.byte(b.reset_with_cpu);
  io.dword(b.zero_gap_delay);
  io.dword(b.speed_tuning);
  io.byte(b.fullwave);
  io.dword(b.fullwave_gap);
}

// Admits only values the deck itself can produce, such as a counter offset below 1000, or delays
// that fit a signed int and so do not turn negative in the commit.
bool body_valid(const body_t &b) {
  return b.motor <= 1 && b.alarm_pending <= 1 && (b.last_direction == 0 || b.last_direction == 1 ||
                                                    b.last_direction == 0xff) &&
         b.counter_offset < 1000 && b.reset_with_cpu <= 1 && b.zero_gap_delay <= INT32_MAX &&
         b.speed_tuning <= INT32_MAX && b.fullwave <= 1;
}

// Holds the values between a successful check and the commit.
body_t checked_body;

}  // namespace

int datasette_snapshot_write(snapshot_file_t *s) {
  body_t b = {};
  b.motor = static_cast<uint32_t>(motor);
  b.last_write_clk = last_write_clk;
  b.motor_stop_clk = motor_stop_clk;
  b.alarm_pending = static_cast<uint32_t>(alarm_pending);
  b.alarm_clk = alarm_pending ? alarm_clk : CLOCK_MAX;
  b.long_gap_pending = long_gap_pending;
  b.long_gap_elapsed = long_gap_elapsed;
  // Turns -1 into 0xff for the single byte it is stored in; the commit turns it back.
  b.last_direction = static_cast<uint8_t>(last_direction);
  b.counter_offset = static_cast<uint32_t>(counter_offset);
  b.reset_with_cpu = static_cast<uint32_t>(reset_with_cpu);
  b.zero_gap_delay = static_cast<uint32_t>(zero_gap_delay);
  b.speed_tuning = static_cast<uint32_t>(speed_tuning);
  b.fullwave = static_cast<uint32_t>(fullwave);
  b.fullwave_gap = fullwave_gap;
  return snapshot_write_module(s, snap_name, snap_major, snap_minor, [&](snapshot_writer_t &io) { body_fields(io, b); });
}

// Reads and validates without touching the deck. It returns 1 with the values kept for the commit,
// 0 if the snapshot has no such module, and -1 if it is damaged or of another major version.
int datasette_snapshot_check(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, snap_name, &major, &minor);
  if (m == nullptr) return 0;
  body_t b = {};
  snapshot_reader_t io(m, major, minor);
  if (major != snap_major) io.fail();
  body_fields(io, b);
  const bool ok = io.ok() && body_valid(b);
  snapshot_module_finish(m);
  if (!ok) return -1;
  checked_body = b;
  return 1;
}

// Valid only after a check that returned 1. It cannot fail, so a caller can check first and change
// the deck afterwards.
void datasette_snapshot_commit(void) {
  const body_t &b = checked_body;
  motor = static_cast<int>(b.motor);
  last_write_clk = b.last_write_clk;
  motor_stop_clk = b.motor_stop_clk;
  long_gap_pending = b.long_gap_pending;
  long_gap_elapsed = b.long_gap_elapsed;
  last_direction = b.last_direction == 0xff ? -1 : static_cast<int>(b.last_direction);
  counter_offset = static_cast<int>(b.counter_offset);
  reset_with_cpu = static_cast<int>(b.reset_with_cpu);
  zero_gap_delay = static_cast<int>(b.zero_gap_delay);
  speed_tuning = static_cast<int>(b.speed_tuning);
  fullwave = static_cast<int>(b.fullwave);
  fullwave_gap = b.fullwave_gap;
  if (b.alarm_pending)
    set_alarm(b.alarm_clk);
  else
    unset_alarm();
  tape_ui_hooks.set_tape_present(current_image != nullptr);
  // Needs the counter offset restored above.
  update_counter();
  tape_ui_hooks.set_tape_motor(motor);
  if (current_image) {
    tape_ui_hooks.set_tape_control(current_image->mode);
    if (current_image->mode != DATASETTE_MODE_STOP) set_sense(1);
  }
  // The buffer may still hold bytes from before the snapshot was loaded.
  empty_buffer();
}

// Returns 0 both when the state was restored and when the snapshot has no datasette module, which
// leaves the deck unchanged.
int datasette_snapshot_read(snapshot_file_t *s) {
  const int r = datasette_snapshot_check(s);
  if (r <= 0) return r;
  datasette_snapshot_commit();
  return 0;
}

int datasette_motor_on(void) { return motor; }
int datasette_counter(void) { return current_image ? current_image->counter : 0; }
int datasette_alarm_pending(void) { return alarm_pending; }
cpu_clock_t datasette_alarm_clock(void) { return alarm_pending ? alarm_clk : CLOCK_MAX; }
