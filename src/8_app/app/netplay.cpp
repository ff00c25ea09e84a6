// Net play: settings, the server and client handshakes (snapshot, shared settings, frame
// delay test) as CPU traps, the per-frame exchange of event lists through a ring of D
// lists, the sync records and the checks on everything the peer sends.
#include "app/netplay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "c64/c64.hpp"
#include "c64/maincpu.hpp"
#include "app/event.hpp"
#include "app/machine.hpp"
#include "core/interrupt.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "base/util.hpp"
#include "host/netsock.hpp"
#include "host/platform.hpp"
#include "platform/ui_component.hpp"
#include "platform/speed.hpp"

namespace {

// Both peers must be built with the same round count and block size, because neither value is
// sent: the client echoes exactly this many blocks and then expects the one-byte result.
constexpr unsigned int DELAY_TEST_ROUNDS = 50;
constexpr unsigned int DELAY_BLOCK_SIZE = 96;
constexpr unsigned int RING_MAX = NETPLAY_MAX_FRAME_DELAY;
constexpr int NETWORK_CONTROL_FACTORY = 0x31d;

netplay_mode_t mode = NETPLAY_IDLE;

// True also for a server that is still waiting for a client, unlike netplay_connected(), and still
// false for a client in its handshake.
int session_active() { return mode != NETPLAY_IDLE; }

// The input devices and the settings registry reach the session through the core's event
// sink, filled when the first session starts.
void set_mode(netplay_mode_t m) {
  // Static storage keeps the table alive after this call, so a pointer to it stays valid if the
  // sink holds on to it.
  static const event_sink_t entries = {
      .replay_on = nullptr,
      .capture = nullptr,
      .capture_image = nullptr,
      .netplay_active = session_active,
      .netplay_connected = netplay_connected,
      .netplay_queue = netplay_queue_event,
      .netplay_queue_image = netplay_queue_image_attach,
  };
  event_sink_install(&entries);
  mode = m;
}
netsock_t listen_socket = NETSOCK_NONE;
// Can be open before the mode says so: on a server from the accept until the snapshot has gone
// out, on a client from the connect until the snapshot has been read. Both entry points test it so
// that a second connection is not begun in that gap.
netsock_t data_socket = NETSOCK_NONE;

event_chain_t ring[RING_MAX];
unsigned int frame_delay = 0;  // D; 0 while no ring exists
// The list that collects this frame's local events. Once the ring has filled, ring_read_index is
// the slot after it, which holds the oldest list and is the next to be replayed.
unsigned int ring_index = 0;
unsigned int ring_read_index = 0;
// Stays false for the first D-1 frames, when no list is old enough to be replayed and nothing is
// read from the peer.
bool ring_full = false;

// Owned here together with the file on disk. On the client it has to survive from the download
// until the trap that loads it.
char *snapshot_temp_name = nullptr;
char *listen_address = nullptr;
int timeout_ms = NETPLAY_DEFAULT_TIMEOUT_MS;

char *server_name = nullptr;
int server_port = 6502;
int network_control = NETWORK_CONTROL_FACTORY;
int network_ipv6 = 0;

netplay_queue_hook_t test_hook = nullptr;

// Writes byte by byte, so the wire format does not depend on the host's byte order: 6502 (0x1966)
// becomes 66 19 00 00.
void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool is_server() { return mode == NETPLAY_SERVER_WAITING || mode == NETPLAY_SERVER_CONNECTED; }

// The group bit (server side) of an entry; 0 for events of no group.
unsigned int group_of(unsigned int type, const void *data, size_t size) {
  switch (type) {
    case EVT_KEY_MATRIX:
    case EVT_RESTORE_KEY:
    case EVT_KEY_DELAY:
    case EVT_KEYS_RELEASE: return NETPLAY_CTRL_KEYBOARD;
    case EVT_JOYSTICK: {
      // A joystick event without data counts as port 0, which belongs to no group, so side_owns()
      // lets it pass for either side.
      const uint8_t port = (data && size > 0) ? static_cast<const uint8_t *>(data)[0] : 0;
      if (port == 1) return NETPLAY_CTRL_JOYSTICK1;
      if (port == 2) return NETPLAY_CTRL_JOYSTICK2;
      return 0;
    }
    case EVT_TAPE_CONTROL:
    case EVT_DISK_DETACH:
    case EVT_TAPE_DETACH:
    case EVT_IMAGE_ATTACH: return NETPLAY_CTRL_DEVICES;
    case EVT_MACHINE_RESET:
    case EVT_RESOURCE_CHANGE: return NETPLAY_CTRL_SETTINGS;
    default: return 0;
  }
}

// The groups a side controls, as server-side bits.
unsigned int side_bits(bool server_side) {
  const unsigned int c = static_cast<unsigned int>(network_control);
  return server_side ? (c & 0x1f) : ((c >> NETPLAY_CTRL_CLIENT_SHIFT) & 0x1f);
}

bool side_owns(bool server_side, unsigned int type, const void *data, size_t size) {
  const unsigned int g = group_of(type, data, size);
  return g == 0 || (side_bits(server_side) & g) != 0;
}

// Walks the whole array instead of the first D slots, so it does not depend on frame_delay.
// Setting frame_delay to 0 is what makes the queueing functions, the sync trap and
// netplay_update() ignore the ring from here on.
void ring_free() {
  for (unsigned int i = 0; i < RING_MAX; i++)
    if (ring[i].first) event_list_clear(&ring[i]);
  frame_delay = 0;
  ring_index = ring_read_index = 0;
  ring_full = false;
}

// d must lie between 1 and RING_MAX: the ring arithmetic divides by it, and it indexes the fixed
// array.
void ring_alloc(unsigned int d) {
  ring_free();
  frame_delay = d;
  for (unsigned int i = 0; i < d; i++) event_list_init(&ring[i]);
}

void list_reset(event_chain_t *l) {
  if (l->first) event_list_clear(l);
  event_list_init(l);
}

// Does nothing without a name, so the error paths may call it whether or not the file was created.
void drop_temp_snapshot() {
  if (snapshot_temp_name) {
    std::remove(snapshot_temp_name);
    mem_free(snapshot_temp_name);
    snapshot_temp_name = nullptr;
  }
}

// Ends the connection with the peer: a server goes back to waiting for a client, a
// client (also one still in its handshake) becomes idle.
void end_connection() {
  netsock_close(data_socket);
  data_socket = NETSOCK_NONE;
  ring_free();
  // The listening socket stays open here, so the next client can be accepted without starting the
  // server again.
  if (is_server()) {
    set_mode(NETPLAY_SERVER_WAITING);
    return;
  }
  netsock_close(listen_socket);
  listen_socket = NETSOCK_NONE;
  mode = NETPLAY_IDLE;
}

void report_disconnect(const char *text) {
  ui_report_error("%s", text);
  end_connection();
}

// The serialised form of a list: every entry up to and including the first tail.
uint8_t *list_serialise(const event_chain_t *l, uint32_t *len) {
  size_t total = 0;
  for (const event_entry_t *e = l->first; e; e = e->next) {
    total += 12 + (e->data ? e->size : 0);
    if (e->type == EVT_LIST_TAIL) break;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(total + 4));
  put_le32(buf, static_cast<uint32_t>(total));
  size_t pos = 4;
  for (const event_entry_t *e = l->first; e; e = e->next) {
    const uint32_t size = e->data ? e->size : 0;
    put_le32(buf + pos, e->type);
    put_le32(buf + pos + 4, e->clock);
    put_le32(buf + pos + 8, size);
    if (size) std::memcpy(buf + pos + 12, e->data, size);
    pos += 12 + size;
    if (e->type == EVT_LIST_TAIL) break;
  }
  *len = static_cast<uint32_t>(total);
  return buf;
}

// Length and a list from the peer: 0, -1 on a connection failure, -2 for a damaged or
// oversized message. *len_out receives the length (0: a suspend message).
int recv_list(event_chain_t *out, uint32_t *len_out) {
  uint8_t lb[4];
  if (netplay_recv_all(data_socket, lb, 4) < 0) return -1;
  const uint32_t len = get_le32(lb);
  *len_out = len;
  if (len == 0) return 0;
  // Checked before the allocation, so the peer's number alone cannot make this side reserve an
  // arbitrary amount of memory.
  if (len > NETPLAY_MAX_LIST_SIZE) {
    log_error(LOG_CHANNEL_DEFAULT, "Net play: the peer announced an event list of %u bytes.", len);
    return -2;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(len));
  if (netplay_recv_all(data_socket, buf, len) < 0) {
    mem_free(buf);
    return -1;
  }
  // A damaged message may leave the entries before the damage in the list, so callers clear it
  // after a failure too.
  const int rc = netplay_list_deserialise(buf, len, out);
  mem_free(buf);
  if (rc < 0) log_error(LOG_CHANNEL_DEFAULT, "Net play: the peer sent a damaged event list.");
  return rc < 0 ? -2 : 0;
}

// A settings change the peer may not make: the setting is not shared (a file name that
// is written to, say). Unknown names are left to the replay, which skips them.
bool change_of_local_setting(const event_entry_t *e, const char **name) {
  if (e->type != EVT_RESOURCE_CHANGE || e->data == nullptr) return false;
  *name = static_cast<const char *>(e->data);  // NUL-terminated, the list check made sure
  const resource_record_t *rec = resource_lookup(*name);
  return rec != nullptr && rec->event_relevance != RESOURCE_EVENT_SHARED;
}

// Removes the entries of groups the given side does not control and changes of settings
// that are not shared. A frame may hold millions of entries: what was dropped is logged
// once per frame, with a count, not once per entry.
void filter_peer_list(event_chain_t *l, bool peer_is_server) {
  // Builds a new list of the accepted entries and hands it over to *l, so it must not be cleared
  // here. The walk stops before l->current.
  event_chain_t kept;
  event_list_init(&kept);
  // One slot for each known type, plus a last one that gathers anything above EVENT_TYPE_LAST, so
  // the index stays in range whatever the type.
  unsigned int not_controlled[EVENT_TYPE_LAST + 2] = {};
  unsigned int not_shared = 0;
  std::string first_not_shared;
  for (const event_entry_t *e = l->first; e && e != l->current; e = e->next) {
    if (!side_owns(peer_is_server, e->type, e->data, e->size)) {
      not_controlled[std::min<unsigned int>(e->type, EVENT_TYPE_LAST + 1)]++;
      continue;
    }
    const char *name = nullptr;
    if (change_of_local_setting(e, &name)) {
      if (not_shared++ == 0) first_not_shared = name;
      continue;
    }
    event_list_append(&kept, e->type, e->data, e->size);
  }
  event_list_clear(l);
  *l = kept;
  for (unsigned int type = 0; type <= EVENT_TYPE_LAST + 1; type++) {
    if (not_controlled[type] != 0)
      log_warning(LOG_CHANNEL_DEFAULT, "Net play: dropping %u event(s) of type %u the peer does not control.",
                  not_controlled[type], type);
  }
  if (not_shared != 0)
    log_warning(LOG_CHANNEL_DEFAULT, "Net play: dropping %u change(s) of settings that are not shared (`%s' first).",
                not_shared, first_not_shared.c_str());
}

// Stores five 32-bit values, PC, A, X, Y and SP, in the list being filled. As a trap it runs some
// time after next_frame() asked for it, and the connection may have ended by then, hence the test.
void sync_record_trap(uint16_t, void *) {
  if (!netplay_connected() || frame_delay == 0) return;
  uint8_t d[20];
  put_le32(d, maincpu_regs.pc);
  put_le32(d + 4, maincpu_regs.a);
  put_le32(d + 8, maincpu_regs.x);
  put_le32(d + 12, maincpu_regs.y);
  put_le32(d + 16, maincpu_regs.sp);
  event_list_append(&ring[ring_index], EVT_NET_SYNC, d, sizeof d);
}

// Needs a nonzero frame_delay. With D = 3 and ring_index 2, list 0 has just been replayed; it is
// emptied and becomes the write list, and list 1 is the next to be read. The trap then opens the
// new list with the CPU state.
void next_frame() {
  ring_index = (ring_index + 1) % frame_delay;
  ring_read_index = (ring_index + 1) % frame_delay;
  list_reset(&ring[ring_index]);
  interrupt_request_trap(sync_record_trap, nullptr);
}

// Both roles; blocking. 0 with the ring set up, -1 after any failure.
int measure_frame_delay(bool server) {
  speed_reset_sync();
  ui_component.show_status_text("Testing best frame delay...", 0);
  uint8_t block[DELAY_BLOCK_SIZE];
  uint8_t d = 0;
  if (server) {
    uint32_t echo[DELAY_TEST_ROUNDS];
    for (unsigned int i = 0; i < DELAY_TEST_ROUNDS; i++) {
      uint8_t sent[DELAY_BLOCK_SIZE] = {};
      const uint32_t now = speed_time_usec();
      put_le32(sent, now);
      if (netplay_send_all(data_socket, sent, sizeof sent) < 0) return -1;
      if (netplay_recv_all(data_socket, block, sizeof block) < 0) return -1;
      // Only a true echo times the line: other bytes would make up a delay of their own.
      if (std::memcmp(block, sent, sizeof block) != 0) {
        log_error(LOG_CHANNEL_DEFAULT, "Net play: delay-test echo %u differs from the block sent.", i + 1);
        return -1;
      }
      // Unsigned subtraction keeps the elapsed time right even if the microsecond counter wraps
      // between the two readings.
      echo[i] = speed_time_usec() - now;
    }
    d = static_cast<uint8_t>(netplay_delay_from_echo_times(echo, DELAY_TEST_ROUNDS, speed_refresh_rate()));
    // The server alone decides the delay and sends it as one byte. Both rings must have the same
    // length, or the two sides would replay a given list in different frames.
    if (netplay_send_all(data_socket, &d, 1) < 0) return -1;
  } else {
    for (unsigned int i = 0; i < DELAY_TEST_ROUNDS; i++) {
      if (netplay_recv_all(data_socket, block, sizeof block) < 0) return -1;
      if (netplay_send_all(data_socket, block, sizeof block) < 0) return -1;
    }
    if (netplay_recv_all(data_socket, &d, 1) < 0) return -1;
    // A smaller value, zero above all, would break the modulo arithmetic of the ring.
    if (d < NETPLAY_MIN_FRAME_DELAY) {
      log_error(LOG_CHANNEL_DEFAULT, "Net play: frame delay %u refused.", d);
      return -1;
    }
  }
  ring_alloc(d);
  // Both sides stand at the state of the transferred snapshot now (the server wrote it in
  // this trap, the client has just read it), so the first record is taken here.
  sync_record_trap(0, nullptr);
  ui_component.show_status_text(nullptr, 0);
  char *text = mem_sprintf("Using %d frames delay.", d);
  ui_component.show_status_text(text, 1);
  mem_free(text);
  log_debug("netplay connected with %d frames delta.", d);
  return 0;
}

void force_strict_settings() {
  if (resource_assign_strict_all() < 0) ui_report_error("Warning! Failed to set netplay-safe settings.");
}

// The sending half of the handshake: snapshot, shared settings, delay test. The client reads in
// the same order, so a step added or moved here needs its counterpart in
// netplay_connect_to_server() or client_load_snapshot_trap(). The machine is held throughout, so
// the state written to the snapshot is still current when the test ends.
void server_send_snapshot_trap(uint16_t, void *) {
  speed_suspend_evaluation();
  drop_temp_snapshot();
  snapshot_temp_name = platform_temp_file_name();
  if (!snapshot_temp_name || c64_machine_snapshot_write(snapshot_temp_name, 1, 1, 0) < 0) {
    ui_report_error("Cannot create snapshot file %s", snapshot_temp_name ? snapshot_temp_name : "");
    drop_temp_snapshot();
    end_connection();
    return;
  }
  FILE *f = std::fopen(snapshot_temp_name, "rb");
  uint8_t *buf = nullptr;
  size_t len = 0;
  if (f) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      // The data goes in from offset 4, leaving room for the length, so prefix and snapshot leave
      // in a single send.
      buf = static_cast<uint8_t *>(mem_realloc(buf, len + n + 4));
      std::memcpy(buf + 4 + len, chunk, n);
      len += n;
    }
    // A read error discards what was read, so the length test below rejects it and no truncated
    // snapshot is sent.
    if (std::ferror(f)) len = 0;
    std::fclose(f);
  }
  drop_temp_snapshot();
  if (len == 0 || len > NETPLAY_MAX_SNAPSHOT_SIZE) {
    mem_free(buf);
    ui_report_error("Cannot load snapshot file for transfer");
    end_connection();
    return;
  }
  ui_component.show_status_text("Sending snapshot to client...", 0);
  put_le32(buf, static_cast<uint32_t>(len));
  const int sent = netplay_send_all(data_socket, buf, len + 4);
  mem_free(buf);
  if (sent < 0) {
    ui_report_error("Cannot send snapshot to client");
    ui_component.show_status_text("", 0);
    end_connection();
    return;
  }
  // Set only once the snapshot is out. A failure before or after this point still leads back to
  // waiting, since is_server() covers both server modes.
  set_mode(NETPLAY_SERVER_CONNECTED);
  event_chain_t settings;
  event_list_init(&settings);
  resource_shared_event_list(&settings);
  uint32_t slen = 0;
  uint8_t *sbuf = list_serialise(&settings, &slen);
  event_list_clear(&settings);
  const int ok = netplay_send_all(data_socket, sbuf, slen + 4);
  mem_free(sbuf);
  if (ok < 0 || measure_frame_delay(true) < 0) report_disconnect("Remote host disconnected.");
}

void client_load_snapshot_trap(uint16_t, void *) {
  // Comes before the server's settings are replayed, so that the shared values from the server are
  // applied on top of the strict ones.
  force_strict_settings();
  event_chain_t settings;
  event_list_init(&settings);
  uint32_t len = 0;
  const int rc = recv_list(&settings, &len);
  // A zero length means suspension between frames, but here it would leave the client without
  // settings, so it counts as a failure.
  if (rc < 0 || len == 0) {
    event_list_clear(&settings);
    drop_temp_snapshot();
    report_disconnect("Remote host disconnected.");
    return;
  }
  // The settings transfer carries settings changes only.
  event_chain_t changes;
  event_list_init(&changes);
  for (const event_entry_t *e = settings.first; e && e != settings.current; e = e->next)
    if (e->type == EVT_RESOURCE_CHANGE || e->type == EVT_LIST_TAIL) event_list_append(&changes, e->type, e->data, e->size);
  event_list_clear(&settings);
  event_list_replay(&changes);
  event_list_clear(&changes);

  const int read = c64_machine_snapshot_read(snapshot_temp_name, 0);
  if (read < 0) {
    ui_report_error("Cannot open snapshot file %s", snapshot_temp_name);
    drop_temp_snapshot();
    end_connection();
    return;
  }
  drop_temp_snapshot();
  // Until now the mode was idle, so no local input was queued. The delay test that follows creates
  // the ring that queueing needs.
  set_mode(NETPLAY_CLIENT);
  if (measure_frame_delay(false) < 0) report_disconnect("Remote host disconnected.");
}

void send_frame() {
  // The tail closes the frame's list and must come last, because list_serialise() stops at the
  // first one. The list stays in the ring afterwards: this side replays its own copy D-1 frames
  // later.
  event_list_append(&ring[ring_index], EVT_LIST_TAIL, nullptr, 0);
  uint32_t len = 0;
  uint8_t *buf = list_serialise(&ring[ring_index], &len);
  const int rc = netplay_send_all(data_socket, buf, len + 4);
  mem_free(buf);
  if (rc < 0) {
    ui_component.show_status_text("Remote host disconnected.", 1);
    end_connection();
  }
}

bool sync_differs(const event_chain_t *a, const event_chain_t *b) {
  const event_entry_t *x = a->first, *y = b->first;
  // Compares only when both lists begin with a sync record of the expected size; anything else
  // counts as no difference. The two records come from the same frame number on each side, so
  // equal machines give equal bytes.
  if (!x || !y || x->type != EVT_NET_SYNC || y->type != EVT_NET_SYNC) return false;
  if (x->size != 20 || y->size != 20) return false;
  if (std::memcmp(x->data, y->data, 20) == 0) return false;
  const uint8_t *p = static_cast<const uint8_t *>(x->data), *q = static_cast<const uint8_t *>(y->data);
  log_error(LOG_CHANNEL_DEFAULT, "Net play: server at PC $%04X A $%02X X $%02X Y $%02X SP $%02X, client at PC $%04X A $%02X X $%02X Y $%02X SP $%02X.",
            get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12), get_le32(p + 16), get_le32(q),
            get_le32(q + 4), get_le32(q + 8), get_le32(q + 12), get_le32(q + 16));
  return true;
}

void receive_frame() {
  // With D = 3 the ends of frames 0 and 1 only move on. At the end of frame 2 the ring is full,
  // and the peer's list for frame 0 is read and replayed with our own list 0. That list has had
  // two frames to travel, so a line within the measured delay seldom makes this wait.
  if (ring_index == frame_delay - 1) ring_full = true;
  if (!ring_full) {
    next_frame();
    return;
  }
  event_chain_t peer;
  event_list_init(&peer);
  bool shown = false;
  uint32_t len = 0;
  int rc;
  // A suspending peer holds the machine: each wait has the time limit, and the
  // suspension as a whole has one too, or suspend messages could hold it for ever.
  const auto suspension_start = std::chrono::steady_clock::now();
  // Widened before the multiplication, so a large time limit does not overflow an int.
  const auto suspension_limit = std::chrono::milliseconds(static_cast<long long>(timeout_ms) * NETPLAY_SUSPEND_WAITS);
  for (;;) {
    rc = recv_list(&peer, &len);
    if (rc < 0 || len != 0) break;
    if (!shown) {
      ui_component.show_status_text("Remote host suspending...", 0);
      speed_suspend_evaluation();
      shown = true;
    }
    // Tested only when another suspend message arrives; a peer that falls silent is caught by the
    // time limit of the receive instead.
    if (std::chrono::steady_clock::now() - suspension_start > suspension_limit) {
      rc = -3;
      break;
    }
  }
  if (rc < 0) {
    event_list_clear(&peer);
    if (rc == -3) {
      log_error(LOG_CHANNEL_DEFAULT, "Net play: the peer stayed suspended longer than %d ms.",
                timeout_ms * NETPLAY_SUSPEND_WAITS);
      report_disconnect("Remote host suspended too long - disconnecting.");
    } else if (rc == -2) {
      report_disconnect("Remote host sent damaged data - disconnecting.");
    } else {
      ui_component.show_status_text("Remote host disconnected.", 1);
      end_connection();
    }
    return;
  }
  if (shown) ui_component.show_status_text("", 0);
  const bool server = is_server();
  // The peer has the opposite role, hence the negation. Our own list needs no filter, as the
  // queueing functions apply the ownership test before an event enters the ring.
  filter_peer_list(&peer, !server);
  event_chain_t *own = &ring[ring_read_index];
  event_chain_t *server_list = server ? own : &peer;
  event_chain_t *client_list = server ? &peer : own;
  const bool out_of_sync = sync_differs(server_list, client_list);
  // Both machines replay the server's list first and the client's second. The order must not
  // depend on the local role, or events that affect one another would leave the two machines in
  // different states.
  event_list_replay(server_list);
  event_list_replay(client_list);
  event_list_clear(&peer);
  if (out_of_sync) {
    report_disconnect("Network out of sync - disconnecting.");
    // Must not go on to next_frame(): ending the connection has set frame_delay to 0, which would
    // be the divisor there.
    return;
  }
  next_frame();
}

int set_server_name(const char *value, void *) {
  replace_string(&server_name, value ? value : "");
  return 0;
}

int set_server_port(int value, void *) {
  server_port = value;
  return 0;
}

int set_network_control(int value, void *) {
  // The server's settings bit is forced on whatever value is given, so the server always keeps the
  // right to reset the machine and change shared settings.
  network_control = value | NETPLAY_CTRL_SETTINGS;
  return 0;
}

int set_ipv6(int value, void *) {
  // The sockets of a running session were opened with the old choice, so the change is refused
  // until the session ends. When idle, any nonzero value is stored as 1.
  if (mode != NETPLAY_IDLE) {
    ui_report_error("Cannot switch IPV4/IPV6 while netplay is active.");
    return -1;
  }
  network_ipv6 = value ? 1 : 0;
  return 0;
}

const resource_string_row_t string_rows[] = {
    {"NetworkServerName", "127.0.0.1", RESOURCE_EVENT_NONE, nullptr, &server_name, set_server_name, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

// Only NetworkControl is shared, so the client receives it with the server's settings and both
// sides judge ownership by one mask. Port and IPv6 remain local, and changes to them coming from
// the peer are dropped.
const resource_int_row_t int_rows[] = {
    {"NetworkServerPort", 6502, RESOURCE_EVENT_NONE, 0, &server_port, set_server_port, nullptr},
    {"NetworkControl", NETWORK_CONTROL_FACTORY, RESOURCE_EVENT_SHARED, 0, &network_control, set_network_control,
     nullptr},
    {"NetworkIPV6", 0, RESOURCE_EVENT_NONE, 0, &network_ipv6, set_ipv6, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

}  // namespace

int netplay_resources_register(void) {
  if (resource_add_string_table(string_rows) < 0) return -1;
  return resource_add_int_table(int_rows);
}

// The mode changes only after the listening socket exists, so a failed listen leaves the session
// idle and the call can be repeated.
int netplay_start_server(void) {
  if (mode != NETPLAY_IDLE) return -1;
  listen_socket = netsock_listen(listen_address, server_port, network_ipv6, 2);
  if (listen_socket == NETSOCK_NONE) return -1;
  force_strict_settings();
  set_mode(NETPLAY_SERVER_WAITING);
  speed_suspend_evaluation();
  ui_component.show_status_text("Server is waiting for a client...", 1);
  return 0;
}

// Blocks while it connects and downloads the snapshot to a temporary file. A return of 0 means
// only that the download is complete: the rest of the handshake runs in the trap, where it can
// still fail. Failures here remove the file and leave the data socket closed.
int netplay_connect_to_server(void) {
  if (mode != NETPLAY_IDLE || data_socket != NETSOCK_NONE) return -1;
  speed_suspend_evaluation();
  drop_temp_snapshot();
  FILE *f = platform_temp_file_create(&snapshot_temp_name, "wb");
  if (!f) {
    ui_report_error("Cannot create snapshot file. Select different history directory!");
    return -1;
  }
  int resolved = 0;
  data_socket = netsock_connect(server_name, server_port, network_ipv6, &resolved);
  if (data_socket == NETSOCK_NONE) {
    std::fclose(f);
    drop_temp_snapshot();
    if (!resolved)
      ui_report_error("Cannot resolve %s", server_name ? server_name : "");
    else
      ui_report_error("Cannot connect to %s (no server running on port %d).", server_name, server_port & 0xffff);
    return -1;
  }
  ui_component.show_status_text("Receiving snapshot from server...", 0);
  uint8_t lb[4];
  bool ok = netplay_recv_all(data_socket, lb, 4) == 0;
  const uint32_t len = ok ? get_le32(lb) : 0;
  // Anything shorter than a snapshot header cannot be a snapshot, and the upper limit bounds what
  // gets written to disk.
  if (ok && (len < SNAPSHOT_HEADER_SIZE || len > NETPLAY_MAX_SNAPSHOT_SIZE)) {
    log_error(LOG_CHANNEL_DEFAULT, "Net play: the server announced a snapshot of %u bytes.", len);
    ok = false;
  }
  uint8_t chunk[65536];
  for (uint32_t got = 0; ok && got < len;) {
    // A snapshot of 150000 bytes arrives as 65536, 65536 and 18928. After a failed receive or a
    // short write the loop ends through ok.
    const uint32_t n = std::min<uint32_t>(len - got, sizeof chunk);
    ok = netplay_recv_all(data_socket, chunk, n) == 0 && std::fwrite(chunk, 1, n, f) == n;
    got += n;
  }
  // Buffered data may not reach the disk until the close, so a failure here also makes the
  // download invalid.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    netsock_close(data_socket);
    data_socket = NETSOCK_NONE;
    drop_temp_snapshot();
    ui_component.show_status_text("", 0);
    return -1;
  }
  interrupt_request_trap(client_load_snapshot_trap, nullptr);
  speed_suspend_evaluation();
  return 0;
}

void netplay_disconnect(void) {
  // For a connected server this ends only the connection and returns it to waiting; a second call
  // is what stops the listening. In every other mode the session becomes idle at once.
  if (mode == NETPLAY_SERVER_CONNECTED) {
    end_connection();
    return;
  }
  netsock_close(data_socket);
  data_socket = NETSOCK_NONE;
  netsock_close(listen_socket);
  listen_socket = NETSOCK_NONE;
  ring_free();
  mode = NETPLAY_IDLE;
}

// To be called once per emulated frame, since each call in a connected mode closes one event list
// and opens the next.
void netplay_update(void) {
  switch (mode) {
    case NETPLAY_IDLE: return;
    case NETPLAY_SERVER_WAITING:
      // An open data socket means that a client was already accepted and its snapshot trap is
      // still pending, so no other client is taken.
      if (data_socket == NETSOCK_NONE && netsock_pending(listen_socket) > 0) {
        data_socket = netsock_accept(listen_socket);
        if (data_socket != NETSOCK_NONE) interrupt_request_trap(server_send_snapshot_trap, nullptr);
      }
      return;
    case NETPLAY_SERVER_CONNECTED:
    case NETPLAY_CLIENT:
      if (frame_delay == 0 || data_socket == NETSOCK_NONE) return;
      send_frame();
      // A failed send has ended the connection and freed the ring, so the state is tested again
      // before anything is read.
      if (netplay_connected()) receive_frame();
      return;
  }
}

netplay_mode_t netplay_get_mode(void) { return mode; }

int netplay_connected(void) { return mode == NETPLAY_SERVER_CONNECTED || mode == NETPLAY_CLIENT; }

// The event is not carried out now. It waits in the current list and takes effect on both machines
// when that list is replayed. Events of groups this side does not control are dropped silently. An
// installed test hook takes the event before any of these checks, even without a session.
void netplay_queue_event(unsigned int type, const void *data, size_t size) {
  if (test_hook) {
    test_hook(type, data, size);
    return;
  }
  if (frame_delay == 0 || !netplay_connected()) return;
  if (!side_owns(is_server(), type, data, size)) return;
  event_list_append(&ring[ring_index], type, data, static_cast<unsigned int>(size));
}

void netplay_queue_image_attach(unsigned int unit, const char *name) {
  if (frame_delay == 0 || !netplay_connected()) return;
  // Attaching an image does not pass through netplay_queue_event(), so the ownership test is
  // repeated here for the device group.
  if (!(side_bits(is_server()) & NETPLAY_CTRL_DEVICES)) return;
  event_list_append_image(&ring[ring_index], unit, name, 1);
}

void netplay_shutdown(void) {
  // Disconnecting leaves a connected server listening, so the sockets and the mode are dealt with
  // again below.
  if (netplay_connected()) netplay_disconnect();
  netsock_close(data_socket);
  data_socket = NETSOCK_NONE;
  netsock_close(listen_socket);
  listen_socket = NETSOCK_NONE;
  mode = NETPLAY_IDLE;
  ring_free();
  drop_temp_snapshot();
  mem_free(server_name);
  server_name = nullptr;
  mem_free(listen_address);
  listen_address = nullptr;
}

int netplay_send_all(int sock, const void *buf, size_t len) { return netsock_send_all(sock, buf, len); }

int netplay_recv_all(int sock, void *buf, size_t len) { return netsock_recv_all(sock, buf, len, timeout_ms); }

unsigned int netplay_frame_delay(void) { return frame_delay; }

// Sorts the times from slowest to fastest and takes the sixth, so five stray delays do not count;
// with five or fewer it takes the fastest, and with none zero. At 50 frames per second, 45000
// microseconds are 2.25 frames, cut to 2 and added to the minimum delay.
unsigned int netplay_delay_from_echo_times(const uint32_t *echo_us, unsigned int count, double fps) {
  uint32_t sorted[DELAY_TEST_ROUNDS];
  const unsigned int n = std::min(count, DELAY_TEST_ROUNDS);
  std::copy(echo_us, echo_us + n, sorted);
  std::sort(sorted, sorted + n, [](uint32_t a, uint32_t b) { return a > b; });
  const double r = n > 5 ? sorted[5] : (n ? sorted[n - 1] : 0);
  const double frames = fps * r / 1000000.0;
  // A delay beyond the one-byte field is held at its largest value.
  if (frames >= NETPLAY_MAX_FRAME_DELAY - NETPLAY_MIN_FRAME_DELAY) return NETPLAY_MAX_FRAME_DELAY;
  return static_cast<unsigned int>(frames) + NETPLAY_MIN_FRAME_DELAY;
}

// The list must already be initialised. The closing tail is required, as the receiver rejects a
// list without one.
void resource_shared_event_list(event_chain_t *list) {
  resource_for_each_shared(
      [](const void *payload, size_t size, void *context) {
        event_list_append(static_cast<event_chain_t *>(context), EVT_RESOURCE_CHANGE, payload,
                          static_cast<unsigned int>(size));
      },
      list);
  event_list_append(list, EVT_LIST_TAIL, nullptr, 0);
}

int netplay_list_deserialise(const uint8_t *buf, size_t len, event_chain_t *list) {
  size_t pos = 0;
  // Each entry has a 12-byte header of type, clock and size; the clock is skipped. Since pos never
  // exceeds len, len - pos cannot wrap, and comparing size with it avoids an overflowing sum.
  while (pos + 12 <= len) {
    const uint32_t type = get_le32(buf + pos);
    const uint32_t size = get_le32(buf + pos + 8);
    pos += 12;
    if (type > EVENT_TYPE_LAST || size > len - pos) return -1;
    const uint8_t *data = size ? buf + pos : nullptr;
    if (!event_data_valid(type, data, size)) return -1;
    pos += size;
    event_list_append(list, type, data, size);
    // The tail must end exactly at the last byte. Data after it, or a buffer that runs out before
    // a tail, makes the whole message invalid.
    if (type == EVT_LIST_TAIL) return pos == len ? 0 : -1;
  }
  return -1;
}

// Keeps its own copy of the address, so the caller's string may go away. A new address matters at
// the next server start, while a new time limit applies from the next receive; zero or less
// selects the default.
void netplay_set_host_options(const char *address, int ms) {
  mem_free(listen_address);
  listen_address = address ? mem_strdup(address) : nullptr;
  timeout_ms = ms > 0 ? ms : NETPLAY_DEFAULT_TIMEOUT_MS;
}

void netplay_test_set_mode(netplay_mode_t m) { set_mode(m); }

void netplay_test_set_queue_hook(netplay_queue_hook_t hook) { test_hook = hook; }
