// Net play: two copies of the program run one machine over a TCP connection. The server
// hands its machine state and shared settings to the client; then both exchange, once per
// frame, the user events each side made, and apply both lists at the same frame a fixed
// number of frames later. A sync record of the CPU registers per frame finds divergence.
//
// The peer is outside input: every length it sends is bounded, every list is checked
// entry by entry, its events count only for the groups it controls, its settings changes
// only for shared settings, a frame delay outside 5 to 255 is refused, and a peer that
// stays silent past the time limit is disconnected.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum netplay_mode_e {
  NETPLAY_IDLE = 0,
  NETPLAY_SERVER_WAITING = 1,  // listening, no client yet
  NETPLAY_SERVER_CONNECTED = 2,
  NETPLAY_CLIENT = 3,
} netplay_mode_t;

// Event groups of NetworkControl: the server's bits; the client's are the same << 8.
#define NETPLAY_CTRL_KEYBOARD 0x1
#define NETPLAY_CTRL_JOYSTICK1 0x2
#define NETPLAY_CTRL_JOYSTICK2 0x4
#define NETPLAY_CTRL_DEVICES 0x8
#define NETPLAY_CTRL_SETTINGS 0x10
#define NETPLAY_CTRL_CLIENT_SHIFT 8

// Limits on what a peer may send.
#define NETPLAY_MAX_SNAPSHOT_SIZE (64u << 20)
#define NETPLAY_MAX_LIST_SIZE (16u << 20)
#define NETPLAY_MIN_FRAME_DELAY 5
#define NETPLAY_MAX_FRAME_DELAY 255
// Milliseconds a receive waits for the peer before the connection is given up.
#define NETPLAY_DEFAULT_TIMEOUT_MS 10000
// A peer's suspension as a whole lasts at most this many waits (a minute by default).
#define NETPLAY_SUSPEND_WAITS 6

int netplay_resources_register(void);

// Connection control (menu actions): 0, or -1 when not idle or on failure.
int netplay_start_server(void);
int netplay_connect_to_server(void);
void netplay_disconnect(void);

// Once per frame from the machine's frame hook, before everything else of the frame end.
void netplay_update(void);

netplay_mode_t netplay_get_mode(void);
// A peer is connected: mode NETPLAY_SERVER_CONNECTED or NETPLAY_CLIENT.
int netplay_connected(void);

// Appends an event of this frame for the peer, unless this side does not control its group.
void netplay_queue_event(unsigned int type, const void *data, size_t size);
void netplay_queue_image_attach(unsigned int unit, const char *name);

void netplay_shutdown(void);

// Exactly len bytes or failure (negative); a receive also fails after the time limit.
int netplay_send_all(int sock, const void *buf, size_t len);
int netplay_recv_all(int sock, void *buf, size_t len);

// The frame delay agreed in the handshake (0 before one).
unsigned int netplay_frame_delay(void);
// The frame delay from the sixth largest of the echo times (microseconds): 5 frames plus
// the frames that the echo time lasts at the given frame rate, limited to 255.
unsigned int netplay_delay_from_echo_times(const uint32_t *echo_us, unsigned int count, double fps);
// Rebuilds a serialised event list: 0, or -1 when it is damaged (entries overrunning the
// length, unknown types, data not fitting its type, no tail or bytes after it).
struct event_chain_s;
// The settings the peers share: one resource-change entry per shared resource, then the tail.
void resource_shared_event_list(struct event_chain_s *list);
int netplay_list_deserialise(const uint8_t *buf, size_t len, struct event_chain_s *list);

// Host options: the address the server listens on (a numeric host; null: every address)
// and the receive time limit in milliseconds.
void netplay_set_host_options(const char *listen_address, int timeout_ms);

// Tests of event producers: a mode without a connection, and a hook that receives every
// event queued for the peer instead of the frame list.
typedef void (*netplay_queue_hook_t)(unsigned int type, const void *data, size_t size);
void netplay_test_set_mode(netplay_mode_t mode);
void netplay_test_set_queue_hook(netplay_queue_hook_t hook);
