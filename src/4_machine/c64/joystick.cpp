// Joystick latches, keysets and the "JOYSTICK" snapshot module.
#include "c64/joystick.hpp"

#include <cstdlib>
#include <cstring>

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/event_sink.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "host/host_keyboard.hpp"

// Turns host input for two control ports into the state the emulated machine sees, after a random
// number of cycles. The setters edit joystick_latch, note in byte 0 which port moved and call
// schedule_update, which sets the alarm or, in net play, queues the delay and the latch as events.
// When the alarm fires, joystick_latch_apply copies a latch into joystick_port_state and the
// result is recorded. In net play that copy comes from joystick_peer_latch, filled by
// joystick_event_playback. Keysets turn host keys into direction bits and use the same setters.
uint8_t joystick_port_state[3] = {0, 0, 0};

namespace {

uint8_t joystick_latch[3] = {0, 0, 0};
// Latest state received as an event; applied instead of joystick_latch while net play is
// connected.
uint8_t joystick_peer_latch[3] = {0, 0, 0};
alarm_t *joystick_alarm = nullptr;
joystick_port_callback_t port_callback = nullptr;
uint32_t joystick_delay = 0;  // net play: cycles from a change's frame to its effect

int keyset[JOYSTICK_NUM_KEYSETS][JOYSTICK_KEYSET_NUM_KEYS];
// 1 while the key is down; release_mask reads it to keep a direction that a straight key still
// holds.
int keyset_pressed[JOYSTICK_NUM_KEYSETS][JOYSTICK_KEYSET_NUM_KEYS];

// Indexed by the JOYSTICK_KEYSET_ values. A diagonal is the sum of two directions: south-west is 2
// + 4 = 6, north-east 1 + 8 = 9.
constexpr uint8_t direction_bits[JOYSTICK_KEYSET_NUM_KEYS] = {16, 6, 2, 10, 4, 8, 5, 1, 9};

// Up swapped with down, left with right: what setting a direction releases.
constexpr uint8_t opposite[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};

constexpr bool valid_port(int port) { return port == 1 || port == 2; }

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) {
  // The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Byte 0 of the latch for a change of `port`. A second port changed before the alarm
// copied the first one's change would drop it: the latch then asks for all bytes. A
// net-play change travels at once with its own port, so it keeps the port.
uint8_t latch_port_for(int port) {
  // Read before the new change sets the alarm, so it tells whether an earlier change is still
  // waiting. With port 1 waiting and port 2 changing, byte 0 becomes 0, and it stays 0 for further
  // changes until the alarm has fired, as 0 differs from either port.
  const bool waiting = joystick_alarm != nullptr && joystick_alarm->pending_idx >= 0;
  if (!event_sink.netplay_connected() && waiting && joystick_latch[0] != port) return 0;
  return static_cast<uint8_t>(port);
}

cpu_clock_t random_delay() { return static_cast<cpu_clock_t>(std::rand() & 0x3fff); }

void schedule_update() {
  if (event_sink.netplay_connected()) {
    uint8_t d[4];
    // The delay goes first: joystick_event_playback adds the stored joystick_delay when the state
    // arrives, so the delay has to be there by then.
    put_le32(d, static_cast<uint32_t>(random_delay()));
    event_sink.netplay_queue(EVT_JOY_DELAY, d, sizeof d);
    event_sink.netplay_queue(EVT_JOYSTICK, joystick_latch, sizeof joystick_latch);
    return;
  }
  if (joystick_alarm != nullptr) alarm_set(joystick_alarm, maincpu_clock + random_delay());
}

void alarm_callback(cpu_clock_t, void *) {
  alarm_unset(joystick_alarm);
  // Applied before recording, because joystick_record_event captures the visible state and not the
  // latch.
  joystick_latch_apply();
  joystick_record_event();
}

// A diagonal's release keeps the direction of a still-held straight key.
uint8_t release_mask(int set, int index) {
  // The result is an AND mask for joystick_port_mask_bits. Letting go of south-west while south is
  // still down collects just LEFT (4), which gives 0xFB, and a latch of 6 becomes 2.
  const int *p = keyset_pressed[set];
  uint8_t bits = 0;
  switch (index) {
    case JOYSTICK_KEYSET_SW:
      if (!p[JOYSTICK_KEYSET_S]) bits |= JOYSTICK_DOWN;
      if (!p[JOYSTICK_KEYSET_W]) bits |= JOYSTICK_LEFT;
      break;
    case JOYSTICK_KEYSET_SE:
      if (!p[JOYSTICK_KEYSET_S]) bits |= JOYSTICK_DOWN;
      if (!p[JOYSTICK_KEYSET_E]) bits |= JOYSTICK_RIGHT;
      break;
    case JOYSTICK_KEYSET_NW:
      if (!p[JOYSTICK_KEYSET_N]) bits |= JOYSTICK_UP;
      if (!p[JOYSTICK_KEYSET_W]) bits |= JOYSTICK_LEFT;
      break;
    case JOYSTICK_KEYSET_NE:
      if (!p[JOYSTICK_KEYSET_N]) bits |= JOYSTICK_UP;
      if (!p[JOYSTICK_KEYSET_E]) bits |= JOYSTICK_RIGHT;
      break;
    default:
      bits = direction_bits[index];
      break;
  }
  return static_cast<uint8_t>(~bits);
}

// The latch data of a replayed or received event: three bytes naming port 0, 1 or 2.
bool valid_state(const void *data, size_t size) {
  return data != nullptr && size == 3 && static_cast<const uint8_t *>(data)[0] <= 2;
}

struct keyset_param_t {
  int set;
  int index;
};

// There is no range check; 0 leaves the entry unassigned, as the press and release lookups refuse
// key number 0.
int set_keyset_key(int value, void *param) {
  const auto *p = static_cast<const keyset_param_t *>(param);
  keyset[p->set][p->index] = value;
  return 0;
}

// Settings order: NW, N, NE, E, SE, S, SW, W, fire of keyset 1, then of keyset 2.
const keyset_param_t keyset_params[2][9] = {
    {{1, 6}, {1, 7}, {1, 8}, {1, 5}, {1, 3}, {1, 2}, {1, 1}, {1, 4}, {1, 0}},
    {{2, 6}, {2, 7}, {2, 8}, {2, 5}, {2, 3}, {2, 2}, {2, 1}, {2, 4}, {2, 0}},
};

// The direction index comes from keyset_params, so the variable and the setter's parameter name
// the same entry. Keyset 0 has no rows: joystick_init fills it.
#define KEYSET_ROW(name, set, i)                                                         \
  {name, 0, RESOURCE_EVENT_NONE, 0, &keyset[set][keyset_params[set - 1][i].index], set_keyset_key, \
   const_cast<keyset_param_t *>(&keyset_params[set - 1][i])}

const resource_int_row_t keyset_resources[] = {
    KEYSET_ROW("KeySet1NorthWest", 1, 0), KEYSET_ROW("KeySet1North", 1, 1),
    KEYSET_ROW("KeySet1NorthEast", 1, 2), KEYSET_ROW("KeySet1East", 1, 3),
    KEYSET_ROW("KeySet1SouthEast", 1, 4), KEYSET_ROW("KeySet1South", 1, 5),
    KEYSET_ROW("KeySet1SouthWest", 1, 6), KEYSET_ROW("KeySet1West", 1, 7),
    KEYSET_ROW("KeySet1Fire", 1, 8),      KEYSET_ROW("KeySet2NorthWest", 2, 0),
    KEYSET_ROW("KeySet2North", 2, 1),     KEYSET_ROW("KeySet2NorthEast", 2, 2),
    KEYSET_ROW("KeySet2East", 2, 3),      KEYSET_ROW("KeySet2SouthEast", 2, 4),
    KEYSET_ROW("KeySet2South", 2, 5),     KEYSET_ROW("KeySet2SouthWest", 2, 6),
    KEYSET_ROW("KeySet2West", 2, 7),      KEYSET_ROW("KeySet2Fire", 2, 8),
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

#undef KEYSET_ROW

// Which host device drives each port: 0 none, 1-3 keysets 0-2, 4-5 PC joysticks 1-2
// (the kind of PC joystick, HwJoyType, belongs to the platform's joystick driver).
int joy_device[2] = {0, 0};

void release_port(int port);

// A port whose device goes away lets go of everything at once.
int set_joy_device(int value, void *param) {
  if (value < 0 || value > 5) return -1;
  int *slot = static_cast<int *>(param);
  const int previous = *slot;
  *slot = value;
  // A change from one device to another, 1 to 4 say, leaves the latch as it is. The release goes
  // through joystick_port_set, so it takes the usual delay and does nothing during replay.
  if (previous != 0 && value == 0) release_port(slot == &joy_device[0] ? 1 : 2);
  return 0;
}

const resource_int_row_t device_resources[] = {
    {"JoyDevice1", 0, RESOURCE_EVENT_NONE, 0, &joy_device[0], set_joy_device, &joy_device[0]},
    {"JoyDevice2", 0, RESOURCE_EVENT_NONE, 0, &joy_device[1], set_joy_device, &joy_device[1]},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

int joystick_resources_register(void) {
  if (resource_add_int_table(keyset_resources) < 0) return -1;
  return resource_add_int_table(device_resources);
}

int joystick_init(void) {
  // A second call keeps the existing alarm; a call made before maincpu_alarms exists creates none,
  // and a later one still can.
  if (joystick_alarm == nullptr && maincpu_alarms != nullptr)
    joystick_alarm = alarm_new(maincpu_alarms, "Joystick", alarm_callback, nullptr);
  kbd_default_joystick_keys(keyset[0]);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Host input

void joystick_port_set(int port, uint8_t value) {
  if (event_sink.replay_on() || !valid_port(port)) return;
  // An unchanged value sets no alarm and sends no net event.
  if (joystick_latch[port] == value) return;
  joystick_latch[port] = value;
  // Has to come before schedule_update, which makes the alarm pending and, in net play, sends byte
  // 0 along with the latch.
  joystick_latch[0] = latch_port_for(port);
  schedule_update();
}

void joystick_port_set_bits(int port, uint8_t bits) {
  if (event_sink.replay_on() || !valid_port(port)) return;
  // New bits win over their opposites: with up and right held (9), setting down and left (6) gives
  // 15 & ~9 = 6. Masking with 15 keeps the table index in range and leaves fire out of the swap.
  joystick_latch[port] = static_cast<uint8_t>((joystick_latch[port] | bits) & ~opposite[bits & 15]);
  joystick_latch[0] = latch_port_for(port);
  schedule_update();
}

void joystick_port_mask_bits(int port, uint8_t mask) {
  if (event_sink.replay_on() || !valid_port(port)) return;
  joystick_latch[port] &= mask;
  joystick_latch[0] = latch_port_for(port);
  schedule_update();
}

void joystick_clear_all_ports(void) {
  // Byte 0 becomes 0 too, so outside net play the apply below clears both ports at once, with no
  // alarm and no recorded event.
  std::memset(joystick_latch, 0, sizeof joystick_latch);
  joystick_latch_apply();
}

void joystick_latch_apply(void) {
  const uint8_t *src = event_sink.netplay_connected() ? joystick_peer_latch : joystick_latch;
  // A latch of {2, 0, 16} changes byte 2 of the visible state and leaves bytes 0 and 1 as they
  // were. With 0 in byte 0 the whole latch is copied.
  if (src[0] == 0)
    std::memcpy(joystick_port_state, src, sizeof joystick_port_state);
  else if (valid_port(src[0]))
    joystick_port_state[src[0]] = src[src[0]];
  if (port_callback) port_callback(joystick_port_state);
}

void joystick_set_port_callback(joystick_port_callback_t callback) { port_callback = callback; }

void joystick_record_event(void) { event_sink.capture(EVT_JOYSTICK, joystick_port_state, sizeof joystick_port_state); }

// ---------------------------------------------------------------------------------------
// Keysets

int joystick_keyset_press(int keynum, int set, int port) {
  // Unassigned entries hold 0, so key number 0 must not be looked up.
  if (set < 0 || set >= JOYSTICK_NUM_KEYSETS || keynum == 0) return 0;
  for (int i = 0; i < JOYSTICK_KEYSET_NUM_KEYS; i++) {
    if (keyset[set][i] != keynum) continue;
    joystick_port_set_bits(port, direction_bits[i]);
    keyset_pressed[set][i] = 1;
    return 1;
  }
  return 0;
}

int joystick_keyset_release(int keynum, int set, int port) {
  if (set < 0 || set >= JOYSTICK_NUM_KEYSETS || keynum == 0) return 0;
  for (int i = 0; i < JOYSTICK_KEYSET_NUM_KEYS; i++) {
    if (keyset[set][i] != keynum) continue;
    joystick_port_mask_bits(port, release_mask(set, i));
    keyset_pressed[set][i] = 0;
    return 1;
  }
  return 0;
}

void joystick_keyset_clear_pressed(void) { std::memset(keyset_pressed, 0, sizeof keyset_pressed); }

int joystick_keyset_key(int set, int index) {
  if (set < 0 || set >= JOYSTICK_NUM_KEYSETS || index < 0 || index >= JOYSTICK_KEYSET_NUM_KEYS) return 0;
  return keyset[set][index];
}

// ---------------------------------------------------------------------------------------
// Event handlers

int joystick_state_replay(const void *data, size_t size) {
  if (!valid_state(data, size)) return -1;
  // Replay overwrites the local latch too, so host changes made afterwards build on the replayed
  // state.
  std::memcpy(joystick_latch, data, sizeof joystick_latch);
  joystick_latch_apply();
  return 0;
}

int joystick_event_playback(const void *data, size_t size) {
  if (!valid_state(data, size)) return -1;
  std::memcpy(joystick_peer_latch, data, sizeof joystick_peer_latch);
  // The delay is the one joystick_set_event_delay stored last; it stays in force until another
  // arrives.
  if (joystick_alarm != nullptr) alarm_set(joystick_alarm, maincpu_clock + joystick_delay);
  return 0;
}

int joystick_set_event_delay(const void *data, size_t size) {
  if (data == nullptr || size != 4) return -1;
  joystick_delay = get_le32(static_cast<const uint8_t *>(data));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Snapshot

namespace {
constexpr uint8_t SNAP_MAJOR = 1;
constexpr uint8_t SNAP_MINOR = 0;

// The latched state of the three ports.
template <class IO>
void joystick_fields(IO &io, uint8_t (&state)[3]) {
  // The writer and the reader both run through this call, so the layout is the same in both
  // directions.
  io.bytes(state, sizeof state);
}
}  // namespace

int joystick_snapshot_write(snapshot_file_t *s) {
  return snapshot_write_module(s, "JOYSTICK", SNAP_MAJOR, SNAP_MINOR,
                               [](snapshot_writer_t &io) { joystick_fields(io, joystick_port_state); });
}

int joystick_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "JOYSTICK", &major, &minor);
  // A snapshot without the module counts as success and leaves the ports as they are.
  if (m == nullptr) return 0;
  uint8_t state[3];
  snapshot_reader_t io(m, major, minor);
  joystick_fields(io, state);
  // The bytes went into a local array, so a failed read leaves the visible ports untouched. The
  // module handle is finished on this path as well.
  if (!io.ok()) {
    snapshot_module_finish(m);
    return -1;
  }
  std::memcpy(joystick_port_state, state, sizeof state);
  return snapshot_module_finish(m);
}

namespace {
void release_port(int port) { joystick_port_set(port, 0); }
}  // namespace
