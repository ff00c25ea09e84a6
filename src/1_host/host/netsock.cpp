// TCP stream sockets for net play on POSIX sockets; see netsock.hpp.
#include "host/netsock.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The monotonic clock isn't moved when the system time is set, so a receive deadline keeps its
// length.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One frame message is small and answered at once; Nagle's delay would cost a frame.
void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Every failure after socket() closes the descriptor before returning, so the caller owns a socket
// only when the result isn't NETSOCK_NONE.
netsock_t netsock_listen(const char *address, int port, int ipv6, int backlog) {
  const int family = ipv6 ? AF_INET6 : AF_INET;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NETSOCK_NONE;
  int one = 1;
  // Lets a restarted program bind the port again while old connections on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Large enough and aligned for either address family. Zeroing it also clears the IPv6 flow and
  // scope fields, which are not set below.
  sockaddr_storage ss{};
  socklen_t len = 0;
  const uint16_t p = htons(static_cast<uint16_t>(port & 0xffff));
  if (ipv6) {
    sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = p;
    a->sin6_addr = in6addr_any;
    // inet_pton takes numeric addresses only and returns 1 on success, so a host name ends here as
    // a failure.
    if (address && inet_pton(AF_INET6, address, &a->sin6_addr) != 1) {
      close(fd);
      return NETSOCK_NONE;
    }
    len = sizeof *a;
  } else {
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = p;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && inet_pton(AF_INET, address, &a->sin_addr) != 1) {
      close(fd);
      return NETSOCK_NONE;
    }
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) < 0 || listen(fd, backlog) < 0) {
    close(fd);
    return NETSOCK_NONE;
  }
  return fd;
}

// Polls with a zero timeout, so it returns at once. An interrupted poll counts as no connection
// yet, and the caller can simply ask again.
int netsock_pending(netsock_t listener) {
  if (listener < 0) return -1;
  pollfd p{listener, POLLIN, 0};
  const int r = poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return (r > 0 && (p.revents & POLLIN)) ? 1 : 0;
}

// The listener is a blocking socket, so this waits if no connection is queued; ask netsock_pending
// first to avoid that.
netsock_t netsock_accept(netsock_t listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return NETSOCK_NONE;
  no_delay(fd);
  return fd;
}

// The resolved flag may be null. It starts at 0 and becomes 1 as soon as the lookup succeeds,
// which lets the caller tell an unknown name from a refused connection.
netsock_t netsock_connect(const char *name, int port, int ipv6, int *resolved) {
  if (resolved) *resolved = 0;
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port & 0xffff);
  if (!name || getaddrinfo(name, service, &hints, &res) != 0 || !res) return NETSOCK_NONE;
  if (resolved) *resolved = 1;
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) < 0) {
    close(fd);
    fd = NETSOCK_NONE;
  }
  // The address passed to connect lies inside this list, so it can be freed only now.
  freeaddrinfo(res);
  if (fd >= 0) no_delay(fd);
  return fd < 0 ? NETSOCK_NONE : fd;
}

void netsock_close(netsock_t sock) {
  if (sock >= 0) close(sock);
}

int netsock_send_all(netsock_t sock, const void *buf, size_t len) {
  if (sock < 0) return -1;
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an EPIPE error instead of a SIGPIPE.
    const ssize_t n = send(sock, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int netsock_recv_all(netsock_t sock, void *buf, size_t len, int timeout_ms) {
  if (sock < 0) return -1;
  char *p = static_cast<char *>(buf);
  // One deadline covers the whole message: with a limit of 1000 ms, if the first part arrives
  // after 300, the next poll waits at most about 700. A peer sending byte by byte can't extend it.
  const long long deadline = now_ms() + timeout_ms;
  while (len > 0) {
    const long long left = deadline - now_ms();
    if (left <= 0) return -2;
    pollfd pf{sock, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return -2;
    const ssize_t n = recv(sock, p, len, 0);
    if (n < 0) {
      // Readiness reported by poll may be gone by the time of the read, so this goes back to
      // waiting, still under the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (n == 0) return -1;  // the peer closed the connection
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}
