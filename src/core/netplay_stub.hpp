// Test controls of the net-play stand-in (removed together with netplay_stub.cpp).
#pragma once

#include <cstddef>

#include "core/netplay.hpp"

typedef void (*netplay_stub_event_hook_t)(unsigned int type, const void *data, size_t size);

void netplay_stub_set_mode(netplay_mode_t mode);
// Receives every event queued for the peer.
void netplay_stub_set_event_hook(netplay_stub_event_hook_t hook);
