// Net play: the state the rest of the system asks about (mode, connected peer) and the
// queue that carries this side's events to the peer.
#pragma once

#include <cstddef>

typedef enum netplay_mode_e {
  NETPLAY_IDLE = 0,
  NETPLAY_SERVER_WAITING = 1,  // listening, no client yet
  NETPLAY_SERVER_CONNECTED = 2,
  NETPLAY_CLIENT = 3,
} netplay_mode_t;

netplay_mode_t netplay_get_mode(void);
// A peer is connected: mode NETPLAY_SERVER_CONNECTED or NETPLAY_CLIENT.
int netplay_connected(void);
// Appends an event of this frame for the peer.
void netplay_queue_event(unsigned int type, const void *data, size_t size);
