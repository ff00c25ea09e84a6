// A net-play server of arbitrary bytes, on loopback only: this machine connects to it as
// a client and takes what it sends as a server's handshake and frames: the snapshot and
// its length, the shared settings, the delay-test blocks, the frame delay, the frame
// lists. Whatever comes, the client refuses or plays without crashing, takes a frame
// delay of 5 to 255 only, changes no setting that is not shared, and leaves no temporary
// snapshot behind once the connection is gone.
//
// Input: byte 0 bit 0 set: the server sends a snapshot of this machine (its length and
// the file) first and the rest of the input after it; clear: the rest of the input is
// all the server sends. A server in a thread of the fuzzer sends it, then reads what the
// client sends until the client closes.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/event.hpp"
#include "app/netplay.hpp"
#include "c64/c64.hpp"
#include "core/alarm.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_run.hpp"
#include "fuzz_setup.hpp"

namespace {

std::string work_dir, tmp_dir, snapshot;
int listen_fd = -1;

// Settings a server may not change (they are not shared), with their values.
const char *const kLocal[] = {"Directory", "LogFileName", "IDE64Image", "REUfilename", "NetworkServerName"};
std::string local_values[sizeof kLocal / sizeof kLocal[0]];

void run_frame() { okra_fuzz::run_for(c64_machine_timing.cycles_per_frame); }

void boot() {
  work_dir = okra_fuzz::work_dir("netplay_handshake");
  tmp_dir = okra_fuzz::private_temp_dir("netplay_handshake");
  signal(SIGPIPE, SIG_IGN);  // as the program does
  okra_fuzz::boot_idle_machine(work_dir, "/dev/null");
  if (netplay_resources_register() < 0 || event_resources_register() < 0) std::abort();
  okra_fuzz::stop_alarm_create();
  maincpu_start();
  event_setup();
  run_frame();

  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 1) != 0 ||
      getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &alen) != 0)
    std::abort();
  resource_assign_string("NetworkServerName", "127.0.0.1");
  resource_assign_int("NetworkServerPort", ntohs(a.sin_port));
  resource_assign_int("NetworkIPV6", 0);
  netplay_set_host_options("127.0.0.1", 2000);

  const std::string path = work_dir + "/server.osn";
  if (c64_machine_snapshot_write(path.c_str(), 1, 0, 0) < 0) std::abort();
  snapshot = okra_fuzz::read_bytes(path);
  std::remove(path.c_str());
  for (size_t i = 0; i < sizeof kLocal / sizeof kLocal[0]; i++) {
    const char *v = nullptr;
    if (resource_read_string(kLocal[i], &v) < 0) std::abort();
    local_values[i] = v ? v : "";
  }
}

bool wait_readable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// The server: what it sends, then what it receives, until the client closes.
void serve(const std::string &bytes) {
  if (!wait_readable(listen_fd, 5000)) return;
  const int fd = accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  for (size_t pos = 0; pos < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char sink[65536];
  while (wait_readable(fd, 5000) && recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] & 1) {
    const uint32_t len = static_cast<uint32_t>(snapshot.size());
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<char>(len >> (8 * i)));
    bytes += snapshot;
  }
  bytes.append(reinterpret_cast<const char *>(data + 1), size - 1);
  std::thread server(serve, bytes);
  if (netplay_connect_to_server() == 0) {
    // The handshake's trap, the delay test and a few frames: a delay of five gets four
    // frame lists of the peer's played (the mode stays idle until the trap has run).
    for (int i = 0; i < 10 && (i == 0 || netplay_get_mode() != NETPLAY_IDLE); i++) {
      run_frame();
      const unsigned int d = netplay_frame_delay();
      if (netplay_connected() && (d < NETPLAY_MIN_FRAME_DELAY || d > NETPLAY_MAX_FRAME_DELAY)) std::abort();
    }
  }
  netplay_disconnect();
  server.join();
  if (netplay_get_mode() != NETPLAY_IDLE) std::abort();
  if (!okra_fuzz::dir_is_empty(tmp_dir)) std::abort();  // the temporary snapshot was left behind
  for (size_t i = 0; i < sizeof kLocal / sizeof kLocal[0]; i++) {
    const char *v = nullptr;
    if (resource_read_string(kLocal[i], &v) < 0 || local_values[i] != (v ? v : "")) std::abort();
  }
  return 0;
}
