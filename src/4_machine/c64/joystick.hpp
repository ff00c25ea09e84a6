// Joystick ports as the CIA1 reads them, and the host's ways of moving them: PC
// joysticks, keysets (nine host keys acting as a stick) and the mouse buttons. Host input
// changes a latch; the `Joystick` alarm copies it into the visible state a random 0 to
// 16383 cycles later and records it, or net play carries it to the peer.
#pragma once

#include <cstddef>
#include <cstdint>

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

// Byte 0: port changed last (1 or 2; 0 both); bytes 1 and 2: ports 1 and 2.
#define JOYSTICK_UP 0x01
#define JOYSTICK_DOWN 0x02
#define JOYSTICK_LEFT 0x04
#define JOYSTICK_RIGHT 0x08
#define JOYSTICK_FIRE 0x10

// Written only in the main loop; read by the CIA1 glue.
extern uint8_t joystick_port_state[3];

// Keyset direction indices.
#define JOYSTICK_KEYSET_FIRE 0
#define JOYSTICK_KEYSET_SW 1
#define JOYSTICK_KEYSET_S 2
#define JOYSTICK_KEYSET_SE 3
#define JOYSTICK_KEYSET_W 4
#define JOYSTICK_KEYSET_E 5
#define JOYSTICK_KEYSET_NW 6
#define JOYSTICK_KEYSET_N 7
#define JOYSTICK_KEYSET_NE 8
#define JOYSTICK_KEYSET_NUM_KEYS 9
#define JOYSTICK_NUM_KEYSETS 3

// Life cycle.
int joystick_resources_register(void);
int joystick_init(void);

// Host input (ports 1 and 2; anything else is ignored). All do nothing during playback.
void joystick_port_set(int port, uint8_t value);
void joystick_port_set_bits(int port, uint8_t bits);
void joystick_port_mask_bits(int port, uint8_t mask);
void joystick_clear_all_ports(void);
void joystick_latch_apply(void);
// Called with the visible state after every joystick_latch_apply (the machine's light
// pen watches port 1's fire button).
typedef void (*joystick_port_callback_t)(const uint8_t *state);
void joystick_set_port_callback(joystick_port_callback_t callback);
void joystick_record_event(void);

// 1 when the key belongs to the keyset (the key is used up), else 0.
int joystick_keyset_press(int keynum, int keyset, int port);
int joystick_keyset_release(int keynum, int keyset, int port);
void joystick_keyset_clear_pressed(void);
// Key number of a keyset entry (tests, UI).
int joystick_keyset_key(int keyset, int index);

// Event handlers of playback and net play: 0, or -1 for data of the wrong size or a port
// byte other than 0, 1 and 2 (dropped).
int joystick_state_replay(const void *data, size_t size);
int joystick_event_playback(const void *data, size_t size);
int joystick_set_event_delay(const void *data, size_t size);

// The "JOYSTICK" module.
int joystick_snapshot_write(snapshot_file_t *s);
int joystick_snapshot_read(snapshot_file_t *s);
