// TCP stream sockets for net play: listening, accepting without waiting, connecting by
// name, and sends and receives that either move exactly the bytes asked for or fail. A
// peer that closes its end shows up as a failure, never as a signal; a receive gives up
// after its time limit.
#pragma once

#include <cstddef>

typedef int netsock_t;  // a descriptor, or NETSOCK_NONE
#define NETSOCK_NONE (-1)

// Listens on port (low 16 bits) of the wildcard address, or of `address` (a numeric
// host) when given; IPv6 when ipv6 is set. NETSOCK_NONE on failure.
netsock_t netsock_listen(const char *address, int port, int ipv6, int backlog);
// 1 when a connection waits to be accepted, 0 when none, -1 on error.
int netsock_pending(netsock_t listener);
netsock_t netsock_accept(netsock_t listener);
// Resolves name and connects to port. *resolved is set to 0 when the name could not be
// resolved (a connection failure leaves it 1).
netsock_t netsock_connect(const char *name, int port, int ipv6, int *resolved);
void netsock_close(netsock_t sock);

// 0 when all bytes went out; -1 on error (a closed peer included).
int netsock_send_all(netsock_t sock, const void *buf, size_t len);
// 0 when exactly len bytes arrived within timeout_ms milliseconds (measured over the
// whole receive); -1 on error or a closed connection, -2 on timeout.
int netsock_recv_all(netsock_t sock, void *buf, size_t len, int timeout_ms);
