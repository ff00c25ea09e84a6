// Stand-in for net play until the network component exists: always idle, so no
// event is ever queued for a peer. Tests drive the mode through netplay_stub.hpp.
#include "core/netplay.hpp"

#include "core/netplay_stub.hpp"

namespace {
netplay_mode_t stub_mode = NETPLAY_IDLE;
netplay_stub_event_hook_t stub_hook = nullptr;
}  // namespace

netplay_mode_t netplay_get_mode(void) { return stub_mode; }

int netplay_connected(void) { return stub_mode == NETPLAY_SERVER_CONNECTED || stub_mode == NETPLAY_CLIENT; }

void netplay_queue_event(unsigned int type, const void *data, size_t size) {
  if (stub_hook) stub_hook(type, data, size);
}

void netplay_stub_set_mode(netplay_mode_t mode) { stub_mode = mode; }

void netplay_stub_set_event_hook(netplay_stub_event_hook_t hook) { stub_hook = hook; }
