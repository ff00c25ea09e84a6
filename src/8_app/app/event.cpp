// Event recording and playback: the one history list with its image-name map, the
// `Event` alarm (time marks while recording, the next entry while playing), the "EVENT"
// snapshot module and the replay of net-play lists.
#include "app/event.hpp"

#include <cstdio>
#include <cstring>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "app/machine.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "base/util.hpp"
#include "host/platform.hpp"
#include "platform/ui_component.hpp"
#include "storage/storage_component.hpp"
#include "platform/speed.hpp"

namespace {

constexpr const char *EVENT_VERSION_TEXT = "v1.0-1.22";
// Longest version text taken from a history; version_text has one more byte for the terminator.
constexpr unsigned int VERSION_TEXT_MAX = 15;
// The main clock guard's limit: time marks before a clock wrap run up to it.
constexpr cpu_clock_t MAIN_CLOCK_LIMIT = 0xfff00000;
// 1048575 cycles, a little over one second of PAL machine time. alarm_arm uses it to tell an entry
// that is slightly overdue from one that belongs after the next clock wrap.
constexpr cpu_clock_t WRAP_MARGIN = 0xfffff;
// Data of one entry is read in pieces of this size, so a damaged size field can never
// ask for more memory than the file holds.
constexpr unsigned int READ_CHUNK = 65536;
// A played history gets one time mark per second of machine time, and a clock-wrap entry
// of 12 bytes stands for some 72 minutes of it: a file of wraps alone would ask for
// billions of marks. Playback takes histories of up to three days of machine time.
constexpr unsigned int MAX_HISTORY_HOURS = 72;
// 72 * 3600 gives 259200 marks. The type is 64 bits wide so that the sum compared with it in
// add_time_marks cannot overflow.
constexpr uint64_t MAX_TIME_MARKS = uint64_t{MAX_HISTORY_HOURS} * 3600;

// One image name met in the history. While recording, an entry means that this name needs no
// further copy of the image's contents; while playing, mapped leads from the recorded name to the
// file written out for it. Both strings belong to the entry.
struct image_map_entry_t {
  char *orig;
  char *mapped;  // a temporary file made by playback, or null
  image_map_entry_t *next;
};

// While recording, current is the blank entry that the next event fills; while playing, it is the
// entry to be replayed next.
event_chain_t *history = nullptr;
image_map_entry_t *image_map = nullptr;

int recording = 0;
int playing = 0;
// Number given to the user interface with the next mark. Recording counts it up from its alarm,
// playback from the marks in the list.
unsigned int time_mark_counter = 0;
unsigned int time_mark_total = 0;
// Clock of the next mark while recording. It is lowered together with the CPU clock at a wrap or a
// recorded reset, so the distance to the next mark is kept.
cpu_clock_t next_time_mark = 0;
char version_text[VERSION_TEXT_MAX + 1] = "";
// Set when a played history begins with a reset: the alarm then waits for
// event_machine_reset_hook.
int arm_at_reset = 0;
int playback_at_start = 0;

// One alarm serves both directions; alarm_callback chooses by the recording flag.
alarm_t *event_alarm = nullptr;
log_channel_t event_log = LOG_CHANNEL_DEFAULT;

char *event_snapshot_dir = nullptr;
char *event_start_snapshot = nullptr;
char *event_end_snapshot = nullptr;
int event_start_mode = 0;
char *snapshot_path_buffer = nullptr;


// The input devices reach recording and playback through the core's event sink; it is
// filled before the first history exists, which is the first time it can matter.
void hand_over_sink() {
  // Static, so that the address handed over stays valid after the call. The net-play entries are
  // left empty here.
  static const event_sink_t entries = {
      .replay_on = event_replay_on,
      .capture = event_capture,
      .capture_image = event_capture_image,
      .netplay_active = nullptr,
      .netplay_connected = nullptr,
      .netplay_queue = nullptr,
      .netplay_queue_image = nullptr,
  };
  event_sink_install(&entries);
}

// event_list_append drops whatever data a caller passes with these types.
bool type_without_data(unsigned int type) {
  return type == EVT_LIST_TAIL || type == EVT_CLOCK_WRAP || type == EVT_KEYS_RELEASE;
}

event_entry_t *new_entry() { return static_cast<event_entry_t *>(mem_calloc(1, sizeof(event_entry_t))); }

// Fills the current entry and links a new zeroed one behind it; the data is taken over.
void chain_push(event_chain_t *list, unsigned int type, cpu_clock_t clock, unsigned int size, void *data) {
  event_entry_t *e = list->current;
  e->type = static_cast<event_type_t>(type);
  e->clock = clock;
  e->size = size;
  e->data = data;
  // The blank entry behind the filled one keeps current usable for the next push, so appending
  // needs no special case for an empty list.
  e->next = new_entry();
  list->current = e->next;
}

// ---------------------------------------------------------------------------------------
// Image-name map

image_map_entry_t *map_find(const char *name) {
  for (image_map_entry_t *m = image_map; m; m = m->next)
    if (std::strcmp(m->orig, name) == 0) return m;
  return nullptr;
}

image_map_entry_t *map_add(const char *name) {
  // Puts the name in front without looking for a duplicate; callers use map_find first, which
  // keeps each name in the map once.
  image_map_entry_t *m = static_cast<image_map_entry_t *>(mem_calloc(1, sizeof(image_map_entry_t)));
  m->orig = mem_strdup(name);
  m->next = image_map;
  image_map = m;
  return m;
}

// The copies of images that playback made are removed with the map.
void map_free() {
  while (image_map) {
    // The link is saved first because the entry that holds it is freed below.
    image_map_entry_t *next = image_map->next;
    if (image_map->mapped) {
      std::remove(image_map->mapped);
      mem_free(image_map->mapped);
    }
    mem_free(image_map->orig);
    mem_free(image_map);
    image_map = next;
  }
}

void history_destroy() {
  if (history) {
    event_list_clear(history);
    mem_free(history);
    history = nullptr;
  }
  // The map describes the images stored in this one list. If it outlived the list, a new recording
  // would leave out the contents of images it has not stored itself.
  map_free();
}

void history_create() {
  history_destroy();
  history = static_cast<event_chain_t *>(mem_calloc(1, sizeof(event_chain_t)));
  event_list_init(history);
}

const char *image_name_of(const event_entry_t *e) {
  // The name follows the unit byte and the read-only byte.
  return static_cast<const char *>(e->data) + 2;
}

// ---------------------------------------------------------------------------------------
// Start entry

void start_info_stamp() {
  // Makes sure that the list begins with a start entry and writes this program's version text into
  // it. Mode 0 is stored as the mode byte, the snapshot name and the version, both with their
  // terminators; other modes leave out the name. With "start.osn" that makes 1 + 10 + 10 = 21
  // bytes, and 11 bytes for a reset start.
  if (!history || !history->first) return;
  event_entry_t *first = history->first;
  if (first->type != EVT_START_INFO) {
    // A list without a start entry gets one naming the start snapshot.
    event_entry_t *e = new_entry();
    e->type = EVT_START_INFO;
    e->clock = first->clock;
    // Two bytes more than the name: the mode in front and the terminator behind. Both are 0 and
    // come from mem_calloc.
    size_t len = std::strlen(event_start_snapshot ? event_start_snapshot : "") + 2;
    uint8_t *d = static_cast<uint8_t *>(mem_calloc(1, len));
    std::memcpy(d + 1, event_start_snapshot ? event_start_snapshot : "", len - 2);
    e->data = d;
    e->size = static_cast<unsigned int>(len);
    // Only first moves. current keeps pointing at its entry, so a list in use can get its start
    // entry late.
    e->next = first;
    history->first = e;
    first = e;
  }
  const uint8_t *old = static_cast<const uint8_t *>(first->data);
  uint8_t mode = (old && first->size > 0) ? old[0] : 0;
  const char *name = "";
  // The name is used only if a terminator lies inside the data; otherwise the strlen below could
  // run past its end.
  if (mode == 0 && old && first->size > 1 && std::memchr(old + 1, 0, first->size - 1)) name = reinterpret_cast<const char *>(old + 1);
  size_t name_len = mode == 0 ? std::strlen(name) + 1 : 0;
  size_t vlen = std::strlen(EVENT_VERSION_TEXT) + 1;
  size_t size = 1 + name_len + vlen;
  uint8_t *d = static_cast<uint8_t *>(mem_alloc(size));
  d[0] = mode;
  if (mode == 0) std::memcpy(d + 1, name, name_len);
  std::memcpy(d + 1 + name_len, EVENT_VERSION_TEXT, vlen);
  // name may point into the old data, so that is freed only after the new block is filled.
  mem_free(first->data);
  first->data = d;
  first->size = static_cast<unsigned int>(size);
}

void capture_start_info(int mode) {
  // The history must be freshly created, since the start entry has to be its first. The entry is
  // appended without a version, which start_info_stamp then adds.
  if (mode == EVENT_START_MODE_RESET) {
    uint8_t b = 2;
    event_list_append(history, EVT_START_INFO, &b, 1);
  } else {
    const char *name = event_start_snapshot ? event_start_snapshot : "";
    size_t len = std::strlen(name) + 2;
    uint8_t *d = static_cast<uint8_t *>(mem_calloc(1, len));
    std::memcpy(d + 1, name, len - 2);
    event_list_append(history, EVT_START_INFO, d, static_cast<unsigned int>(len));
    // event_list_append made its own copy, so this buffer is still ours to free.
    mem_free(d);
  }
  start_info_stamp();
}

// ---------------------------------------------------------------------------------------
// Playback

void alarm_arm() {
  if (!history || !history->current || !event_alarm) return;
  // Example: with the CPU at 0xffe00000, an entry at 0x1000 lies more than WRAP_MARGIN below it,
  // so the amount of the coming wrap is added. An entry only 100 cycles below keeps its clock and
  // counts as due.
  cpu_clock_t clk = history->current->clock;
  // An entry whose clock lies far below the current one comes after a clock wrap that is
  // still ahead.
  if (maincpu_clock > WRAP_MARGIN && clk < maincpu_clock - WRAP_MARGIN && maincpu_clock_guard)
    clk += clock_guard_get_amount(maincpu_clock_guard);
  alarm_set(event_alarm, clk);
}

void replay_image(const void *data, unsigned int size) {
  // The data holds the unit, the read-only flag, the name with its terminator and, behind that,
  // the image's contents if there are any. Callers must have checked it with event_data_valid,
  // since the name is measured without a limit.
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Read as a signed byte, so values from 128 up turn negative and fail the unit test below.
  const int unit = static_cast<int8_t>(p[0]);
  const int read_only = p[1];
  const char *name = reinterpret_cast<const char *>(p + 2);
  // The 3 stands for unit, flag and terminator. A name of 5 characters in an entry of 174856 bytes
  // leaves 174848 bytes of image.
  const size_t extra = size - std::strlen(name) - 3;
  const char *mapped = nullptr;
  if (unit != 1 && (unit < 8 || unit > 11)) {
    log_error(event_log, "Image event for unit %d ignored.", unit);
    return;
  }
  // An entry that carries contents gets a new temporary file; one with only a name reuses the file
  // that an earlier entry of the same name left in the map.
  if (extra > 0) {
    char *tmp = nullptr;
    FILE *f = platform_temp_file_create(&tmp, "wb");
    if (!f) {
      ui_report_error("Cannot create image file!");
      return;
    }
    const size_t w = std::fwrite(p + size - extra, 1, extra, f);
    // Buffered data may fail to reach the disk only at the close, so its result counts as much as
    // the number of bytes written.
    if (std::fclose(f) != 0 || w != extra) {
      ui_report_error("Cannot write image file %s", tmp);
      std::remove(tmp);
      mem_free(tmp);
      return;
    }
    image_map_entry_t *m = map_find(name);
    if (!m) m = map_add(name);
    // Contents for a name that already has a file replace it; the old file would otherwise lose
    // its last reference and stay on the disk.
    if (m->mapped) {
      std::remove(m->mapped);
      mem_free(m->mapped);
    }
    // The map takes over the string and the file, and map_free removes both.
    m->mapped = tmp;
    mapped = tmp;
  } else {
    image_map_entry_t *m = map_find(name);
    if (!m || !m->mapped) {
      ui_report_error("Cannot find mapped name for %s", name);
      return;
    }
    mapped = m->mapped;
  }
  if (unit == 1) {
    storage_component.tape_apply_event(1, mapped);
  } else {
    // The read-only setting is made first, so that it holds when the image is attached.
    resource_assign_int_fmt("AttachDevice%dReadonly", read_only, unit);
    storage_component.attach_apply_event(unit, mapped);
  }
}

void replay_detach(const event_entry_t *e) {
  const uint8_t *p = static_cast<const uint8_t *>(e->data);
  // Only the unit byte matters. Unit 1 is the tape and 8 to 11 are the drives, a null name meaning
  // removal; other units are ignored.
  const int unit = p[0];
  if (unit == 1)
    storage_component.tape_apply_event(1, nullptr);
  else if (unit >= 8 && unit <= 11)
    storage_component.attach_apply_event(unit, nullptr);
}

void alarm_fire_playback(cpu_clock_t offset) {
  // The alarm is taken down first and set again at the end only if another entry is to follow by
  // the clock, so each firing handles one entry.
  alarm_unset(event_alarm);
  event_entry_t *e = history ? history->current : nullptr;
  if (!e) return;
  switch (e->type) {
    case EVT_LIST_TAIL: event_replay_end(); break;
    case EVT_KEY_MATRIX: keyboard_matrix_replay(e->data, e->size); break;
    case EVT_RESTORE_KEY: keyboard_restore_event_playback(e->data, e->size); break;
    case EVT_JOYSTICK: joystick_state_replay(e->data, e->size); break;
    case EVT_TAPE_CONTROL: storage_component.datasette_replay_command(offset, e->data); break;
    case EVT_DISK_DETACH:
    case EVT_TAPE_DETACH: replay_detach(e); break;
    case EVT_MACHINE_RESET: machine_reset_event_playback(e->data); break;
    case EVT_TIME_MARK:
      ui_component.event_time_mark(time_mark_counter, time_mark_total);
      time_mark_counter++;
      break;
    case EVT_IMAGE_ATTACH: replay_image(e->data, e->size); break;
    // A wrap needs no action in playback, since the clock guard lowers the clock itself. The entry
    // is still stepped over below, like the others.
    case EVT_CLOCK_WRAP: break;
    default: log_error(event_log, "Unknow event type %i.", static_cast<int>(e->type)); break;
  }
  // The action may have ended playback (the tail) or freed the list.
  if (!playing || !history || history->current != e) return;
  // A reset entry stays current on purpose: later clocks count from the reset, so
  // event_machine_reset_hook steps past it and arms the alarm once the reset has taken place.
  if (e->type != EVT_LIST_TAIL && e->type != EVT_MACHINE_RESET) {
    event_list_advance(history);
    alarm_arm();
  }
}

void alarm_fire_recording() {
  // The mark goes to the user interface only and is not put into the list. event_module_read works
  // the marks out again from the clocks of the entries.
  ui_component.event_time_mark(time_mark_counter, 0);
  time_mark_counter++;
  // Steps from the planned clock and not from maincpu_clock, so a late alarm does not shift the
  // marks that follow.
  next_time_mark += c64_clock_rate();
  alarm_set(event_alarm, next_time_mark);
}

void alarm_callback(cpu_clock_t offset, void *) {
  if (recording)
    alarm_fire_recording();
  else
    alarm_fire_playback(offset);
}

// event_snapshot_path reuses one buffer, so a path that must survive the next call needs its own
// copy; replay_begin_trap holds two at once.
char *copy_path(const char *name) { return mem_strdup(event_snapshot_path(name)); }

// A start snapshot named by the history must stay inside EventSnapshotDir.
bool safe_snapshot_name(const char *name) {
  // An empty name is refused too, as it would give the path of the directory itself.
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

void set_version_text(const char *text, size_t avail) {
  // avail limits the scan because the stored text may lack its terminator. Longer texts are cut to
  // 15 characters.
  size_t n = 0;
  while (n < avail && n < VERSION_TEXT_MAX && text[n]) n++;
  std::memcpy(version_text, text, n);
  version_text[n] = '\0';
}

// Used before playing is set, so only the user interface has to be told.
void replay_fail() { ui_component.event_playback_changed(0, nullptr); }

void replay_begin_trap(uint16_t, void *) {
  // Playback needs two things: the history, taken from the end snapshot, and the state it started
  // from, which is a start snapshot or a hard reset. The history is read first because its start
  // entry tells which of the two applies.
  version_text[0] = '\0';
  char *end_path = copy_path(event_end_snapshot);
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(end_path, &major, &minor, "C64");
  if (!s) {
    ui_report_error("Could not open end snapshot file %s.", end_path);
    mem_free(end_path);
    replay_fail();
    return;
  }
  mem_free(end_path);
  history_create();
  const int rc = event_module_read(s, 1);
  snapshot_file_close(s);
  // A snapshot without the module also reads as success; the untouched list, where first and
  // current are the same, gives it away.
  if (rc < 0 || history->first == history->current) {
    ui_report_error("Could not find event section in end snapshot file.");
    // Puts an empty list in place of what was read, so that no part of a damaged history remains.
    history_create();
    replay_fail();
    return;
  }
  // Reading leaves current behind the last entry, so playback has to be set back to the beginning.
  history->current = history->first;
  event_entry_t *first = history->first;
  bool wait_for_reset = false;
  // A history without a start entry begins from the snapshot named in EventStartSnapshot.
  if (first->type != EVT_START_INFO) {
    char *start = copy_path(event_start_snapshot);
    const int r = c64_machine_snapshot_read(start, 0);
    mem_free(start);
    if (r < 0) {
      ui_report_error("Error reading start snapshot file.");
      history_create();
      replay_fail();
      return;
    }
  } else {
    const uint8_t *d = static_cast<const uint8_t *>(first->data);
    if (d[0] == EVENT_START_MODE_RESET) {
      machine_do_reset(MACHINE_RESET_MODE_HARD);
      if (first->size > 1) set_version_text(reinterpret_cast<const char *>(d + 1), first->size - 1);
      // Clocks in such a history count from the reset, so arming the alarm now would compare them
      // with the old clock.
      wait_for_reset = true;
    } else {
      const char *name = reinterpret_cast<const char *>(d + 1);
      char *named = copy_path(name);
      char *fallback = copy_path(event_start_snapshot);
      int r = -1;
      if (safe_snapshot_name(name))
        r = c64_machine_snapshot_read(named, 0);
      else
        log_error(event_log, "Start snapshot name `%s' refused: it leaves the snapshot directory.", name);
      // Reached both when the recorded name was refused and when its snapshot could not be read.
      if (r < 0) r = c64_machine_snapshot_read(fallback, 0);
      if (r < 0) {
        ui_report_error("Error reading start snapshot file. Tried %s and %s", named, fallback);
        mem_free(named);
        mem_free(fallback);
        history_create();
        replay_fail();
        return;
      }
      mem_free(named);
      mem_free(fallback);
      // Mode byte, name and terminator. For "start.osn" this is 11, so an entry of 21 bytes has 10
      // left for the version text.
      const size_t name_len = std::strlen(name) + 2;
      if (first->size > name_len) set_version_text(reinterpret_cast<const char *>(d + name_len), first->size - name_len);
    }
    // The start entry has been dealt with here and must not reach the alarm, which has no case for
    // it.
    event_list_advance(history);
  }
  if (wait_for_reset)
    arm_at_reset = 1;
  else
    alarm_arm();
  // Set only when the start state and the list are both in place; the failures above leave it 0.
  playing = 1;
  time_mark_counter = 0;
  ui_component.event_playback_changed(1, version_text);
}

// ---------------------------------------------------------------------------------------
// Recording

// Appends the tail and writes the end snapshot. On failure the tail is taken back, so
// recording can go on and later events are not lost behind it.
int write_end_snapshot(void) {
  // Remembered before the append moves current on, because a failed write has to return to this
  // entry.
  event_entry_t *tail = history->current;
  event_list_append(history, EVT_LIST_TAIL, nullptr, 0);
  char *path = copy_path(event_end_snapshot);
  const int rc = c64_machine_snapshot_write(path, 1, 1, 1);
  if (rc < 0) ui_report_error("Could not create end snapshot file %s.", path);
  mem_free(path);
  if (rc < 0) {
    // Frees the blank entry behind the tail and turns the tail back into the blank one. A tail has
    // no data, so clearing it loses no memory.
    event_entries_free(tail->next);
    std::memset(tail, 0, sizeof *tail);
    history->current = tail;
  }
  return rc;
}

void record_begin_trap(uint16_t, void *) {
  const int mode = event_start_mode;
  switch (mode) {
    case EVENT_START_MODE_FILE_SAVE: {
      char *path = copy_path(event_start_snapshot);
      // The snapshot is written before the old history is replaced, so a failed write leaves that
      // history in place.
      const int rc = c64_machine_snapshot_write(path, 1, 1, 0);
      if (rc < 0) {
        ui_report_error("Could not create start snapshot file %s.", path);
        mem_free(path);
        // event_record_begin already announced the recording when it queued this trap, so a
        // failure must take that back.
        ui_component.event_recording_changed(0);
        return;
      }
      mem_free(path);
      history_create();
      recording = 1;
      capture_start_info(EVENT_START_MODE_FILE_SAVE);
      time_mark_counter = 0;
      // The first mark is due at once, which makes the counter start with the state just saved.
      next_time_mark = maincpu_clock;
      break;
    }
    case EVENT_START_MODE_FILE_LOAD: {
      char *path = copy_path(event_end_snapshot);
      if (c64_machine_snapshot_read(path, 1) < 0 || !history) {
        ui_report_error("Error reading end snapshot file %s.", path);
        mem_free(path);
        ui_component.event_recording_changed(0);
        return;
      }
      mem_free(path);
      // Opens the loaded list at its tail, so new events continue the old recording.
      event_list_resume(history);
      recording = 1;
      next_time_mark = maincpu_clock;
      time_mark_counter = time_mark_total;
      break;
    }
    case EVENT_START_MODE_RESET:
      machine_do_reset(MACHINE_RESET_MODE_HARD);
      history_create();
      recording = 1;
      capture_start_info(EVENT_START_MODE_RESET);
      time_mark_counter = 0;
      // The clock starts again with the reset, and so do the marks.
      next_time_mark = 0;
      break;
    case EVENT_START_MODE_PLAYBACK: {
      // Turns a playback that was stopped into a recording: what was already played stays, the
      // rest is cut off, and current becomes the blank entry for new events. The counter is left
      // alone, so marks go on from where playback stood.
      if (!history) history_create();
      event_entry_t *cur = history->current;
      event_entries_free(cur->next);
      mem_free(cur->data);
      // Cleared after the frees, which also removes the pointers to the freed data and entries.
      std::memset(cur, 0, sizeof *cur);
      // With an empty map, the next attachment of an image stores its contents again.
      map_free();
      start_info_stamp();
      recording = 1;
      next_time_mark = maincpu_clock;
      break;
    }
    default:
      log_error(event_log, "Unknown event start mode %i", mode);
      return;
  }
  alarm_set(event_alarm, next_time_mark);
}

void record_end_trap(uint16_t, void *) {
  // The stop may have been requested more than once before a trap ran; later ones find nothing to
  // do.
  if (!recording) return;
  // If the snapshot cannot be written, recording simply goes on, and the user can try to stop
  // again.
  if (write_end_snapshot() < 0) return;
  recording = 0;
  alarm_unset(event_alarm);
  ui_component.event_recording_changed(0);
}

// ---------------------------------------------------------------------------------------
// Module reading

// An entry as stored: its header, then `size` bytes of data.
struct entry_header_t {
  uint32_t type, clock, size;
};

// One function serves writer and reader, so the order of the fields cannot differ between them.
// The header is not const because the reader fills it.
template <class IO>
void entry_header_fields(IO &io, entry_header_t &h) {
  io.dword(h.type);
  io.dword(h.clock);
  io.dword(h.size);
}

// Reads size bytes of entry data in pieces, so memory grows only with what is there.
int read_entry_data(snapshot_module_handle_t *m, unsigned int size, void **out) {
  *out = nullptr;
  if (size == 0) return 0;
  uint8_t *buf = nullptr;
  unsigned int have = 0;
  while (have < size) {
    const unsigned int n = (size - have) < READ_CHUNK ? size - have : READ_CHUNK;
    // A size of 150000 is read as 65536, 65536 and 18928 bytes. A false size thus costs at most
    // one piece more than the file really held.
    buf = static_cast<uint8_t *>(mem_realloc(buf, have + n));
    if (snapshot_module_get_bytes(m, buf + have, n) < 0) {
      // *out is still null here, so the caller has nothing to free after a failure.
      mem_free(buf);
      return -1;
    }
    have += n;
  }
  *out = buf;
  return 0;
}

// Adds the marks from *t on, one every `rate` cycles, while *t is below `until`; false,
// adding none, when they would take the history past MAX_TIME_MARKS.
bool add_time_marks(event_chain_t *list, cpu_clock_t *t, cpu_clock_t until, cpu_clock_t rate, uint64_t *marks) {
  if (*t >= until) return true;
  // Rounds up, because the mark at *t itself counts. From 0 to 2000000 at 985248 cycles this gives
  // 3 marks, at 0, 985248 and 1970496, and leaves *t at 2955744. rate must not be 0.
  const uint64_t need = (uint64_t{until} - *t + rate - 1) / rate;
  if (*marks + need > MAX_TIME_MARKS) return false;
  for (uint64_t i = 0; i < need; i++) {
    chain_push(list, EVT_TIME_MARK, *t, 0, nullptr);
    *t += rate;
  }
  *marks += need;
  return true;
}

// Settings: setters.

int set_snapshot_dir(const char *value, void *) {
  const char *v = value ? value : "";
  const size_t len = std::strlen(v);
  if (len == 0 || v[len - 1] != '/') {
    // event_snapshot_path joins directory and name without a separator, so the slash is stored
    // here: "saves" becomes "saves/". The new text is built before the old one is freed, as v may
    // point into it.
    char *s = mem_sprintf("%s/", v);
    mem_free(event_snapshot_dir);
    event_snapshot_dir = s;
  } else {
    replace_string(&event_snapshot_dir, v);
  }
  return 0;
}

int set_string(const char *value, void *param) {
  // param is the address of the string to replace, so one setter serves both snapshot names.
  replace_string(static_cast<char **>(param), value ? value : "");
  return 0;
}

int set_start_mode(int value, void *) {
  if (value < 0 || value > 3) return -1;
  event_start_mode = value;
  return 0;
}

const resource_string_row_t string_rows[] = {
    {"EventSnapshotDir", "./", RESOURCE_EVENT_NONE, nullptr, &event_snapshot_dir, set_snapshot_dir, nullptr},
    {"EventStartSnapshot", "start.osn", RESOURCE_EVENT_NONE, nullptr, &event_start_snapshot, set_string,
     &event_start_snapshot},
    {"EventEndSnapshot", "end.osn", RESOURCE_EVENT_NONE, nullptr, &event_end_snapshot, set_string,
     &event_end_snapshot},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_rows[] = {
    {"EventStartMode", 0, RESOURCE_EVENT_NONE, 0, &event_start_mode, set_start_mode, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t option_rows[] = {
    {"-playback", CMDLINE_CALL_FUNCTION, 0, event_option_playback, nullptr, nullptr, 0, nullptr,
     "Playback recorded events"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// List operations

void event_list_init(event_chain_t *list) {
  // The old pointers are overwritten, not freed, so the list must be new or cleared.
  hand_over_sink();
  list->first = new_entry();
  list->current = list->first;
}

void event_list_append(event_chain_t *list, unsigned int type, const void *data, unsigned int size) {
  // Time marks and joystick delays are silently left out of lists filled this way.
  if (type > EVENT_TYPE_LAST || type == EVT_TIME_MARK || type == EVT_JOY_DELAY) return;
  if (!list || !list->current) return;
  void *copy = nullptr;
  if (!type_without_data(type) && size > 0 && data) {
    // The list gets its own copy, so callers may pass data from the stack.
    copy = mem_alloc(size);
    std::memcpy(copy, data, size);
  }
  // The reset starts the CPU clock again, and the time marks with it.
  if (type == EVT_MACHINE_RESET && list == history) next_time_mark -= maincpu_clock;
  // An entry that kept no data gets size 0, whatever the caller said, so that size and data agree.
  chain_push(list, type, maincpu_clock, copy ? size : 0, copy);
}

void event_list_append_image(event_chain_t *list, unsigned int unit, const char *name, int read_only) {
  if (!list || !name) return;
  const size_t name_len = std::strlen(name) + 1;
  size_t size = 2 + name_len;
  uint8_t *data = static_cast<uint8_t *>(mem_alloc(size));
  data[0] = static_cast<uint8_t>(unit);
  data[1] = read_only ? 1 : 0;
  std::memcpy(data + 2, name, name_len);
  // The contents are stored only with the first entry of a name; later entries hold the name alone
  // and depend on the earlier one in playback.
  if (!map_find(name)) {
    map_add(name);
    FILE *f = std::fopen(name, "rb");
    if (!f) {
      log_error(event_log, "Cannot open image file %s", name);
    } else {
      uint8_t buf[8192];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data = static_cast<uint8_t *>(mem_realloc(data, size + n));
        std::memcpy(data + size, buf, n);
        size += n;
      }
      if (std::ferror(f)) {
        log_error(event_log, "Cannot load image file %s", name);
        // Drops the part already read, so the entry holds the name alone and not a cut-off image.
        size = 2 + name_len;
      }
      std::fclose(f);
    }
  }
  // The buffer goes to the list without another copy and is freed with its entry.
  chain_push(list, EVT_IMAGE_ATTACH, maincpu_clock, static_cast<unsigned int>(size), data);
}

void event_entries_free(event_entry_t *first) {
  while (first) {
    event_entry_t *next = first->next;
    mem_free(first->data);
    mem_free(first);
    first = next;
  }
}

void event_list_clear(event_chain_t *list) {
  if (!list) return;
  event_entries_free(list->first);
  // The list structure itself remains with its owner. With current null, event_list_append ignores
  // it until event_list_init runs again.
  list->first = nullptr;
  list->current = nullptr;
}

void event_list_advance(event_chain_t *list) {
  // Stays on the last entry instead of running off the end.
  if (list && list->current && list->current->next) list->current = list->current->next;
}

void event_list_resume(event_chain_t *list) {
  if (!list) return;
  for (event_entry_t *e = list->first; e; e = e->next) {
    // Images already in the history are entered in the map again, so that attaching them later
    // does not store their contents twice.
    if (e->type == EVT_IMAGE_ATTACH && e->data && !map_find(image_name_of(e))) map_add(image_name_of(e));
    // The tail becomes the blank entry that the next event fills, and what lies behind it is
    // freed. Without this, new events would come after the tail and playback would stop before
    // them.
    if (e->type == EVT_LIST_TAIL && e->next) {
      event_entries_free(e->next);
      mem_free(e->data);
      std::memset(e, 0, sizeof *e);
      list->current = e;
      return;
    }
  }
}

int event_data_valid(unsigned int type, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // After this test, p may be read wherever a size above 0 has been established, which is why the
  // cases below test the size first.
  if (size > 0 && !p) return 0;
  switch (type) {
    case EVT_LIST_TAIL:
    case EVT_TIME_MARK:
    case EVT_CLOCK_WRAP:
    case EVT_KEYS_RELEASE: return 1;
    case EVT_KEY_MATRIX: return size == 64;
    case EVT_RESTORE_KEY:
    case EVT_TAPE_CONTROL:
    case EVT_MACHINE_RESET:
    case EVT_KEY_DELAY:
    case EVT_JOY_DELAY: return size == 4;
    case EVT_JOYSTICK: return size == 3 && p[0] <= 2;
    case EVT_DISK_DETACH:
    case EVT_TAPE_DETACH: return size == 2;
    case EVT_NET_SYNC: return size == 20;
    case EVT_START_INFO:
      if (size < 1) return 0;
      if (p[0] == EVENT_START_MODE_RESET) return 1;
      // Mode 0 needs its name to end inside the data, because playback reads it as plain text. The
      // version behind it is optional.
      return p[0] == 0 && size >= 2 && std::memchr(p + 1, 0, size - 1) != nullptr;
    // The least is unit, flag and the terminator of an empty name. Contents behind the name are
    // not judged.
    case EVT_IMAGE_ATTACH: return size >= 3 && std::memchr(p + 2, 0, size - 2) != nullptr;
    case EVT_RESOURCE_CHANGE: return size >= 2 && std::memchr(p, 0, size) != nullptr;
    default: return 0;
  }
}

void event_list_replay(event_chain_t *list) {
  if (!list) return;
  // Plays the whole list at once, ignoring the clocks and leaving current where it is. An entry
  // with data that does not fit its type is skipped, and the rest still runs.
  for (event_entry_t *e = list->first; e && e->type != EVT_LIST_TAIL; e = e->next) {
    if (!event_data_valid(e->type, e->data, e->size)) {
      log_warning(event_log, "Dropping event of type %i with %u bytes of data.", static_cast<int>(e->type), e->size);
      continue;
    }
    switch (e->type) {
      case EVT_KEY_MATRIX: keyboard_event_playback(e->data, e->size); break;
      case EVT_RESTORE_KEY: keyboard_restore_event_playback(e->data, e->size); break;
      case EVT_JOYSTICK: joystick_event_playback(e->data, e->size); break;
      case EVT_TAPE_CONTROL: storage_component.datasette_replay_command(0, e->data); break;
      case EVT_DISK_DETACH:
      case EVT_TAPE_DETACH: replay_detach(e); break;
      case EVT_MACHINE_RESET: machine_reset_event_playback(e->data); break;
      case EVT_IMAGE_ATTACH: replay_image(e->data, e->size); break;
      case EVT_KEY_DELAY: keyboard_set_event_delay(e->data, e->size); break;
      case EVT_JOY_DELAY: joystick_set_event_delay(e->data, e->size); break;
      case EVT_NET_SYNC: break;
      case EVT_KEYS_RELEASE: keyboard_request_clear(); break;
      case EVT_RESOURCE_CHANGE: resource_apply_change_data(e->data, e->size); break;
      default: log_error(event_log, "Unknow event type %i.", static_cast<int>(e->type)); break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Producers

void event_capture(unsigned int type, const void *data, size_t size) {
  // Producers may call this at any time; outside a recording it does nothing.
  if (!recording || !history) return;
  event_list_append(history, type, data, static_cast<unsigned int>(size));
}

void event_capture_image(unsigned int unit, const char *name, int read_only) {
  if (!recording || !history) return;
  event_list_append_image(history, unit, name, read_only);
}

// ---------------------------------------------------------------------------------------
// Control

int event_record_begin(void) {
  if (event_start_mode == EVENT_START_MODE_PLAYBACK) {
    if (!playing) return -1;
    // Ending playback leaves history and current in place, and record_begin_trap needs both to cut
    // the list at this point.
    event_replay_end();
  } else if (recording || playing) {
    return -1;
  }
  interrupt_request_trap(record_begin_trap, nullptr);
  // Announced before the trap has run; the trap reports 0 if a snapshot then fails.
  ui_component.event_recording_changed(1);
  return 0;
}

int event_record_end(void) {
  if (!recording) return -1;
  interrupt_request_trap(record_end_trap, nullptr);
  return 0;
}

int event_replay_begin(void) {
  if (recording || playing) return -1;
  interrupt_request_trap(replay_begin_trap, nullptr);
  return 0;
}

int event_replay_end(void) {
  if (!playing) return -1;
  // The history is kept, so that a recording can take over from it.
  playing = 0;
  if (event_alarm) alarm_unset(event_alarm);
  ui_component.event_playback_changed(0, nullptr);
  return 0;
}

int event_recording_on(void) { return recording; }
int event_replay_on(void) { return playing; }

// ---------------------------------------------------------------------------------------
// Module

int event_module_write(snapshot_file_t *s, int event_flag) {
  if (!event_flag) return 0;
  return snapshot_write_module(s, "EVENT", 0, 0, [](snapshot_writer_t &io) {
    for (const event_entry_t *e = history ? history->first : nullptr; e && io.ok(); e = e->next) {
      // Marks follow from the clocks, so they are not stored.
      if (e->type == EVT_TIME_MARK) continue;
      entry_header_t h = {static_cast<uint32_t>(e->type), static_cast<uint32_t>(e->clock), e->data ? e->size : 0};
      entry_header_fields(io, h);
      if (h.size > 0) io.bytes(static_cast<const uint8_t *>(e->data), h.size);
    }
    if (!history) {
      // No history: an empty list, its tail and the zeroed entry.
      entry_header_t none = {};
      entry_header_fields(io, none);
      entry_header_fields(io, none);
    }
  });
}

int event_module_read(snapshot_file_t *s, int event_flag) {
  if (!event_flag) return 0;
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "EVENT", &major, &minor);
  // A missing module is no error and leaves the present history alone.
  if (!m) return 0;
  history_create();
  cpu_clock_t t = 0xffffffffu;
  uint64_t marks = 0;
  // The rate divides in add_time_marks, so a clock rate of 0 is replaced.
  const cpu_clock_t rate = c64_clock_rate() ? c64_clock_rate() : 985248;
  bool first = true;
  for (;;) {
    entry_header_t h = {};
    snapshot_reader_t io(m, major, minor);
    entry_header_fields(io, h);
    if (!io.ok()) {
      log_error(event_log, "Event history ends without its last entry.");
      break;
    }
    const uint32_t type = h.type, clk = h.clock, size = h.size;
    if (type > EVENT_TYPE_LAST) {
      log_error(event_log, "Unknown event type %u in the event history.", type);
      break;
    }
    void *data = nullptr;
    if (read_entry_data(m, size, &data) < 0) {
      log_error(event_log, "Event of type %u claims %u bytes beyond the end of the history.", type, size);
      break;
    }
    if (type == EVT_TIME_MARK) {
      mem_free(data);
      // Marks found in the file are dropped, since the loop below makes its own and they would
      // otherwise be doubled.
      continue;
    }
    if (!event_data_valid(type, data, size)) {
      log_error(event_log, "Event of type %u has %u bytes of data, which does not fit its type.", type, size);
      mem_free(data);
      break;
    }
    // The main clock never gets this far (the clock guard lowers it first); a mark
    // counter stepping towards such a clock would wrap round and never reach it.
    if (clk >= MAIN_CLOCK_LIMIT) {
      log_error(event_log, "Event of type %u at clock %u lies beyond the main clock's range.", type, clk);
      mem_free(data);
      break;
    }
    // Counting begins at the first entry's clock; a reset start entry sets it to 0 further down.
    if (first) t = clk;
    first = false;
    bool marked = true;
    if (type == EVT_START_INFO) {
      t = static_cast<const uint8_t *>(data)[0] == EVENT_START_MODE_RESET ? 0 : clk;
    } else if (type == EVT_CLOCK_WRAP) {
      marked = add_time_marks(history, &t, MAIN_CLOCK_LIMIT, rate, &marks);
      // Marks run up to the limit before the wrap; then t is lowered by the amount the guard takes
      // off the clock, so it fits the entries that follow.
      t -= maincpu_clock_guard ? clock_guard_get_amount(maincpu_clock_guard) : 0;
    } else {
      // Below the limit a step cannot carry t round past the top of the counter.
      marked = add_time_marks(history, &t, clk, rate, &marks);
    }
    if (!marked) {
      log_error(event_log, "Event history spans more than %u hours of machine time: refused.", MAX_HISTORY_HOURS);
      mem_free(data);
      break;
    }
    chain_push(history, type, clk, data ? size : 0, data);
    if (type == EVT_LIST_TAIL) {
      // Playback shows the counter before raising it, so 5 marks appear as 0 to 4 and the total to
      // show is 4.
      time_mark_total = marks ? static_cast<unsigned int>(marks - 1) : 0;
      snapshot_module_finish(m);
      return 0;
    }
    // Carries the remaining distance over the reset. At a rate of 985248, a reset at 5000000 finds
    // the next mark at 5911488, which becomes 911488 on the new clock.
    if (type == EVT_MACHINE_RESET) t -= clk;
  }
  snapshot_module_finish(m);
  // The entries read so far stay in the history without a tail; replay_begin_trap replaces them
  // with an empty list.
  return -1;
}

// ---------------------------------------------------------------------------------------
// Hooks

void event_machine_reset_hook(void) {
  if (playback_at_start) {
    // "-playback" waits for the first reset of the machine: a trap queued before it
    // would be undone by it.
    playback_at_start = 0;
    event_replay_begin();
  }
  // Playback waits for a reset in two cases: at a reset start, where current is already the first
  // entry to play, and at a recorded reset, where that entry must first be stepped over.
  if (playing && history && history->current) {
    if (arm_at_reset) {
      arm_at_reset = 0;
      alarm_arm();
    } else if (history->current->type == EVT_MACHINE_RESET) {
      event_list_advance(history);
      alarm_arm();
    }
  }
  // Recording sets its alarm again after the reset, using the mark already converted to the new
  // clock.
  if (recording && event_alarm) alarm_set(event_alarm, next_time_mark);
}

void event_clock_wrap(cpu_clock_t amount, void *) {
  if (!recording) return;
  // The entry tells playback and the mark count that later clocks are lower by the guard's amount.
  event_capture(EVT_CLOCK_WRAP, nullptr, 0);
  // A mark planned for clock 0 is left alone, since subtracting would wrap the unsigned value
  // round to a huge clock.
  if (next_time_mark != 0) next_time_mark -= amount;
}

const char *event_snapshot_path(const char *name) {
  // The result belongs to this file and is valid only until the next call.
  mem_free(snapshot_path_buffer);
  snapshot_path_buffer = mem_sprintf("%s%s", event_snapshot_dir ? event_snapshot_dir : "", name ? name : "");
  return snapshot_path_buffer;
}

int event_option_playback(const char *, void *) {
  playback_at_start = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Life cycle

void event_setup(void) {
  hand_over_sink();
  event_log = log_open("Event");
  // Needs the main CPU's alarm list; until an alarm exists, alarm_arm does nothing. A second call
  // keeps the alarm it finds.
  if (!event_alarm && maincpu_alarms) event_alarm = alarm_new(maincpu_alarms, "Event", alarm_callback, nullptr);
  if (maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, event_clock_wrap, nullptr);
}

int event_resources_register(void) {
  if (resource_add_string_table(string_rows) < 0) return -1;
  return resource_add_int_table(int_rows);
}

int event_options_register(void) { return cmdline_options_add(option_rows); }

void event_release(void) {
  // This also deletes the temporary image files that playback wrote.
  history_destroy();
  mem_free(event_snapshot_dir);
  event_snapshot_dir = nullptr;
  mem_free(event_start_snapshot);
  event_start_snapshot = nullptr;
  mem_free(event_end_snapshot);
  event_end_snapshot = nullptr;
  mem_free(snapshot_path_buffer);
  snapshot_path_buffer = nullptr;
  recording = playing = 0;
  event_alarm = nullptr;  // the alarm context owns it
}

const event_chain_t *event_history(void) { return history; }
unsigned int event_time_mark_total(void) { return time_mark_total; }
const char *event_version_text(void) { return version_text; }
