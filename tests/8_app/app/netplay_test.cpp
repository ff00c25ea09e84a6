// Net play: the frame delay, the list format and its checks, the settings, two machines
// in two processes playing in lock step on loopback, and hostile peers on loopback that
// send what no honest peer sends. Every wait is bounded; only 127.0.0.1 is used.
#include "app/netplay.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "app/event.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"

namespace {

void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t get32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string entry(uint32_t type, const std::string &data, uint32_t size_field = 0xffffffffu) {
  std::string s;
  put32(s, type);
  put32(s, 1234);
  put32(s, size_field == 0xffffffffu ? static_cast<uint32_t>(data.size()) : size_field);
  return s + data;
}

std::string tail() { return entry(EVT_LIST_TAIL, ""); }

TEST(NetplayDelay, SixthLargestEchoTimeGivesTheDelay) {
  struct row_t {
    const char *name;
    uint32_t sixth;  // the sixth largest echo time
    double fps;
    unsigned int delay;
  } rows[] = {
      {"loopback", 40, 50.0, 5},
      {"a tenth of a second at 50 fps", 100000, 50.0, 10},
      {"far beyond the byte", 30000000, 50.0, 255},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> echo(50, 10);
    for (int i = 0; i < 5; i++) echo[i * 7] = r.sixth * 3 + 1;  // the five largest
    echo[40] = r.sixth;
    EXPECT_EQ(netplay_delay_from_echo_times(echo.data(), 50, r.fps), r.delay);
  }
}

TEST(NetplayList, DamagedListsAreRefused) {
  struct row_t {
    const char *name;
    std::string bytes;
    int rc;
  } rows[] = {
      {"sync and tail", entry(EVT_NET_SYNC, std::string(20, '\1')) + tail(), 0},
      {"empty", "", -1},
      {"no tail", entry(EVT_NET_SYNC, std::string(20, '\1')), -1},
      {"bytes after the tail", tail() + "x", -1},
      {"entry overruns the list", entry(EVT_KEY_MATRIX, std::string(8, '\0'), 64) + tail(), -1},
      {"size 0xFFFFFFFF", entry(EVT_IMAGE_ATTACH, "", 0xfffffffeu), -1},
      {"unknown type", entry(99, "") + tail(), -1},
      {"joystick port 9", entry(EVT_JOYSTICK, std::string("\x09\x00\x01", 3)) + tail(), -1},
      {"key matrix of 63 bytes", entry(EVT_KEY_MATRIX, std::string(63, '\0')) + tail(), -1},
      {"settings change without a NUL", entry(EVT_RESOURCE_CHANGE, "Sound") + tail(), -1},
      {"header cut short", tail().substr(0, 11), -1},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    event_chain_t list;
    event_list_init(&list);
    EXPECT_EQ(netplay_list_deserialise(reinterpret_cast<const uint8_t *>(r.bytes.data()), r.bytes.size(), &list),
              r.rc);
    event_list_clear(&list);
  }
}

class NetplaySettings : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(netplay_resources_register(), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
  }
  void TearDown() override {
    netplay_test_set_mode(NETPLAY_IDLE);
    netplay_shutdown();
    resource_registry_destroy();
  }
};

TEST_F(NetplaySettings, FactoryValuesAndSetters) {
  const char *name = nullptr;
  int v = 0;
  ASSERT_EQ(resource_read_string("NetworkServerName", &name), 0);
  EXPECT_STREQ(name, "127.0.0.1");
  ASSERT_EQ(resource_read_int("NetworkServerPort", &v), 0);
  EXPECT_EQ(v, 6502);
  ASSERT_EQ(resource_read_int("NetworkControl", &v), 0);
  EXPECT_EQ(v, 797);
  ASSERT_EQ(resource_assign_int("NetworkControl", 0), 0);
  ASSERT_EQ(resource_read_int("NetworkControl", &v), 0);
  EXPECT_EQ(v, 0x10);  // the server always controls the settings
  EXPECT_EQ(resource_assign_int("NetworkIPV6", 1), 0);
  netplay_test_set_mode(NETPLAY_SERVER_WAITING);
  EXPECT_EQ(resource_assign_int("NetworkIPV6", 0), -1);
  ASSERT_EQ(resource_read_int("NetworkIPV6", &v), 0);
  EXPECT_EQ(v, 1);
}

TEST_F(NetplaySettings, StartAndConnectNeedIdle) {
  netplay_test_set_mode(NETPLAY_CLIENT);
  EXPECT_EQ(netplay_start_server(), -1);
  EXPECT_EQ(netplay_connect_to_server(), -1);
}

// ---------------------------------------------------------------------------------------
// On loopback

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Bounded: false after `ms` without the bytes.
bool read_exact(int fd, void *buf, size_t len, int ms = 5000) {
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    if (!wait_readable(fd, ms)) return false;
    ssize_t n = recv(fd, p, len, 0);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const std::string &s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

cpu_clock_t key_clock = 0;
void matrix_watch(const int *rows) {
  if ((rows[1] & 4) && key_clock == 0) key_clock = maincpu_clock;
}

class NetplayMachine : public testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    roms = okra_test::c64_rom_dir();
    port = free_port();
    ASSERT_GT(port, 0);
    // Written once, before a test forks its client: the two machines share the scratch
    // directory, and one rewriting the file while the other loads it leaves that one
    // without the key.
    dir = okra_test::scratch_dir();
    okra_test::write_file(dir + "/t.okb", "30 1 2 0\n");
  }

  // One machine in this process, at the BASIC prompt, net play set to loopback.
  void start_machine(int timeout_ms) {
    ASSERT_EQ(c64_harness::start(roms), 0);
    ASSERT_EQ(netplay_resources_register(), 0);
    ASSERT_EQ(event_resources_register(), 0);
    resource_assign_string("NetworkServerName", "127.0.0.1");
    resource_assign_int("NetworkServerPort", port);
    resource_assign_int("NetworkControl", control);
    resource_assign_int("NetworkIPV6", 0);
    netplay_set_host_options("127.0.0.1", timeout_ms);
    event_setup();
    keyboard_init();
    keymap_load((dir + "/t.okb").c_str());
    keyboard_set_matrix_callback(matrix_watch);
    c64_harness::run_seconds(2.5);
  }

  void run_frames(int n) {
    for (int i = 0; i < n; i++) c64_harness::run_cycles(c64_machine_timing.cycles_per_frame);
  }

  // Runs frames until the condition holds, at most `limit` frames.
  bool run_until(const std::function<bool()> &cond, int limit) {
    for (int i = 0; i < limit; i++) {
      if (cond()) return true;
      run_frames(1);
    }
    return cond();
  }

  // Runs frames until the condition holds, for at most `seconds` of host time: a waiting
  // server's frames run far faster than real time, so a count of them is no bound on how
  // long a peer on a busy host takes.
  bool run_until_for(const std::function<bool()> &cond, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond() && std::chrono::steady_clock::now() < end) run_frames(1);
    return cond();
  }

  std::string roms, dir;
  int port = 0;
  int control = 797;
};

struct client_report_t {
  int connected;
  unsigned int delay;
  uint32_t key_clock;
  int stayed_connected;
};

TEST_F(NetplayMachine, TwoMachinesPlayInLockStep) {
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The client: connects once the server listens, presses A on frame 20 of the game.
    close(ready[1]);
    close(report[0]);
    client_report_t r{};
    start_machine(5000);
    char b = 0;
    if (wait_readable(ready[0], 10000) && read(ready[0], &b, 1) == 1 && netplay_connect_to_server() == 0) {
      run_until([] { return netplay_connected() && netplay_frame_delay() != 0; }, 50);
      r.connected = netplay_connected();
      r.delay = netplay_frame_delay();
      run_frames(20);
      keyboard_press_keysym(30);
      run_frames(30);
      r.stayed_connected = netplay_connected();
      r.key_clock = key_clock;
      keyboard_release_keysym(30);
      run_frames(10);
      netplay_disconnect();
    }
    if (write(report[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
    _exit(0);
  }
  close(ready[0]);
  close(report[1]);
  ASSERT_NO_FATAL_FAILURE(start_machine(5000));
  ASSERT_EQ(netplay_start_server(), 0);
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  const std::string screen_before = c64_harness::screen_text();
  ASSERT_EQ(write(ready[1], "g", 1), 1);
  const bool connected = run_until_for([] { return netplay_connected() && netplay_frame_delay() != 0; }, 20);
  const unsigned int delay = netplay_frame_delay();
  // The game runs until the client leaves.
  run_until([] { return !netplay_connected(); }, 400);
  const cpu_clock_t server_key_clock = key_clock;
  client_report_t r{};
  const bool got = wait_readable(report[0], 20000) && read(report[0], &r, sizeof r) == sizeof r;
  int status = 0;
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; i++) {
    if (i == 199) kill(child, SIGKILL);
    wait_readable(report[0], 50);
  }
  waitpid(child, &status, 0);
  close(ready[1]);
  close(report[0]);

  ASSERT_TRUE(connected);
  ASSERT_TRUE(got);
  EXPECT_TRUE(r.connected);
  // Loopback answers within a frame: 5, unless the host is too busy to echo in time.
  EXPECT_GE(delay, 5u);
  EXPECT_LE(delay, 10u);
  EXPECT_EQ(r.delay, delay);
  EXPECT_TRUE(r.stayed_connected) << c64_harness::log_text();  // the sync records agreed every frame
  EXPECT_NE(server_key_clock, 0u);
  EXPECT_EQ(r.key_clock, server_key_clock);  // the client's key, at the same clock on both
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);  // back to waiting, no signal death
  EXPECT_NE(c64_harness::screen_text(), screen_before);  // the client's A reached the server's screen
}

// ---------------------------------------------------------------------------------------
// Hostile peers

// The client side of the handshake done by hand, honestly unless `tamper` changes the
// delay-test blocks (round 0 to 49) before they are echoed; gives the frame delay, or 0.
unsigned int handshake_as_client(int fd, const std::function<void(int, uint8_t *)> &tamper = {}) {
  uint8_t b4[4];
  if (!read_exact(fd, b4, 4)) return 0;
  std::vector<uint8_t> snap(get32(b4));
  if (!read_exact(fd, snap.data(), snap.size())) return 0;
  if (!read_exact(fd, b4, 4)) return 0;
  std::vector<uint8_t> settings(get32(b4));
  if (!read_exact(fd, settings.data(), settings.size())) return 0;
  uint8_t block[96];
  for (int i = 0; i < 50; i++) {
    if (!read_exact(fd, block, 96)) return 0;
    if (tamper) tamper(i, block);
    if (send(fd, block, 96, MSG_NOSIGNAL) != 96) return 0;
  }
  uint8_t d = 0;
  return read_exact(fd, &d, 1) ? d : 0;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct peer_result_t {
  unsigned int delay = 0;
  uint32_t first_frame_length = 0;
};

// A server machine here and a scripted client in a thread: the script runs after the
// handshake with the socket; the machine runs until the connection is gone again.
class HostileClient : public NetplayMachine {
 protected:
  peer_result_t play(const std::function<void(int)> &script, int timeout_ms = 2000) {
    start_machine(timeout_ms);
    // A machine that did not start never ends a frame: the loops below would not end.
    if (HasFatalFailure()) return {};
    EXPECT_EQ(netplay_start_server(), 0);
    peer_result_t res;
    std::thread peer([&] {
      int fd = connect_loopback(port);
      if (fd < 0) return;
      res.delay = handshake_as_client(fd);
      uint8_t b4[4];
      if (res.delay && read_exact(fd, b4, 4)) res.first_frame_length = get32(b4);
      if (res.delay) script(fd);
      close(fd);
    });
    run_until_for([] { return netplay_connected() != 0; }, 10);
    run_until([] { return !netplay_connected(); }, 600);
    peer.join();
    return res;
  }
};

TEST_F(HostileClient, HugeFrameLengthDisconnects) {
  peer_result_t r = play([](int fd) {
    std::string s;
    put32(s, 0xffffffffu);
    write_exact(fd, s);
    uint8_t sink[4096];
    while (read_exact(fd, sink, 1, 3000)) {
    }
  });
  EXPECT_GE(r.delay, 5u);
  EXPECT_EQ(r.first_frame_length, 44u);  // sync record 32 + tail 12
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  EXPECT_NE(c64_harness::log_text().find("announced an event list of 4294967295 bytes"), std::string::npos);
}

TEST_F(HostileClient, EntryOverrunningTheListDisconnects) {
  play([](int fd) {
    std::string list = entry(EVT_IMAGE_ATTACH, "\x08\x01x", 100000) + tail();
    std::string s;
    put32(s, static_cast<uint32_t>(list.size()));
    write_exact(fd, s + list);
    uint8_t sink[1];
    while (read_exact(fd, sink, 1, 3000)) {
    }
  });
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  EXPECT_NE(c64_harness::log_text().find("damaged event list"), std::string::npos);
}

TEST_F(HostileClient, SilentPeerTimesOut) {
  peer_result_t r = play(
      [](int fd) {
        uint8_t sink[1];
        while (read_exact(fd, sink, 1, 3000)) {
        }
      },
      300);
  EXPECT_GE(r.delay, 5u);
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
}

TEST_F(HostileClient, ClosingMidHandshakeLeavesTheServerWaiting) {
  ASSERT_NO_FATAL_FAILURE(start_machine(2000));
  ASSERT_EQ(netplay_start_server(), 0);
  std::thread peer([&] {
    int fd = connect_loopback(port);
    uint8_t b4[4];
    if (fd >= 0 && read_exact(fd, b4, 4)) close(fd);
  });
  run_frames(30);
  peer.join();
  run_frames(5);
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  EXPECT_TRUE(c64_harness::screen_has("READY."));
}

// A peer whose replies to the delay test are not echoes of the blocks sent once set the
// largest frame delay (255 frames, 5 s) from whatever its bytes said the clock was. Only an
// exact echo is taken; anything else ends the handshake, and the server waits again.
TEST_F(HostileClient, DelayTestRepliesThatAreNoEchoesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start_machine(2000));
  ASSERT_EQ(netplay_start_server(), 0);
  uint8_t first[96] = {};
  const struct row_t {
    const char *name;
    std::function<void(int, uint8_t *)> tamper;
  } rows[] = {
      {"random bytes",
       [](int i, uint8_t *b) {
         uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
         for (int k = 0; k < 96; k++) b[k] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
       }},
      {"the first block echoed in every round",
       [&first](int i, uint8_t *b) {
         if (i == 0) std::memcpy(first, b, 96);
         std::memcpy(b, first, 96);
       }},
      {"one byte changed behind the clock", [](int i, uint8_t *b) { b[95] ^= i == 30 ? 1 : 0; }},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    unsigned int delay = 1;
    std::atomic<bool> peer_done{false};
    std::thread peer([&] {
      int fd = connect_loopback(port);
      if (fd >= 0) {
        delay = handshake_as_client(fd, r.tamper);
        close(fd);
      }
      peer_done = true;
    });
    // The handshake never completes: the server runs until the peer has given up.
    run_until_for([&] { return peer_done.load(); }, 20);
    run_until([] { return !netplay_connected(); }, 600);
    peer.join();
    EXPECT_EQ(delay, 0u);  // no frame delay was sent
    EXPECT_EQ(netplay_frame_delay(), 0u);
    EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  }
  const std::string log = c64_harness::log_text();
  EXPECT_NE(log.find("delay-test echo 1 differs from the block sent"), std::string::npos);
  EXPECT_NE(log.find("delay-test echo 2 differs from the block sent"), std::string::npos);
  EXPECT_NE(log.find("delay-test echo 31 differs from the block sent"), std::string::npos);
}

// The client may not touch settings that are not shared, nor groups it does not control.
TEST_F(HostileClient, PeerEventsOutsideItsGroupsAndLocalSettingsAreDropped) {
  control = 797 | 0x1000;  // the client may send settings changes, but not for port 2
  play([](int fd) {
    std::string sync;
    std::string joy2 = entry(EVT_JOYSTICK, std::string("\x02\x00\x10", 3));  // port 2 is the server's
    std::string logname = entry(EVT_RESOURCE_CHANGE, std::string("LogFileName\0/tmp/okra-peer-owned.log\0", 38));
    std::string video = entry(EVT_RESOURCE_CHANGE, std::string("NetworkServerPort\0\1\0\0\0", 22));
    for (int f = 0; f < 12; f++) {
      std::string list = (f == 0 ? joy2 + logname + video : std::string()) + tail();
      std::string s;
      put32(s, static_cast<uint32_t>(list.size()));
      if (!write_exact(fd, s + list)) return;
      uint8_t b4[4];
      if (!read_exact(fd, b4, 4)) return;
      std::vector<uint8_t> rest(get32(b4));
      if (!read_exact(fd, rest.data(), rest.size())) return;
    }
  });
  const char *log_name = nullptr;
  ASSERT_EQ(resource_read_string("LogFileName", &log_name), 0);
  EXPECT_STREQ(log_name, c64_harness::log_path.c_str());
  int p = 0;
  ASSERT_EQ(resource_read_int("NetworkServerPort", &p), 0);
  EXPECT_EQ(p, port);
  EXPECT_EQ(joystick_port_state[2], 0);
  const std::string log = c64_harness::log_text();
  EXPECT_NE(log.find("does not control"), std::string::npos) << log;
  EXPECT_NE(log.find("not shared"), std::string::npos) << log;
}

// Every dropped entry used to be logged on its own: a peer could fill the disk with them.
TEST_F(HostileClient, DroppedEventsAreLoggedOncePerFrameWithACount) {
  control = 797 | 0x1000;  // settings changes allowed, port 2 is the server's
  play([](int fd) {
    std::string joy2 = entry(EVT_JOYSTICK, std::string("\x02\x00\x10", 3));
    std::string logname = entry(EVT_RESOURCE_CHANGE, std::string("LogFileName\0/tmp/okra-peer-owned.log\0", 38));
    std::string list;
    for (int i = 0; i < 5000; i++) list += joy2 + logname;
    list += tail();
    for (int f = 0; f < 3; f++) {
      std::string s;
      put32(s, static_cast<uint32_t>((f == 0 ? list : tail()).size()));
      if (!write_exact(fd, s + (f == 0 ? list : tail()))) return;
      uint8_t b4[4];
      if (!read_exact(fd, b4, 4)) return;
      std::vector<uint8_t> rest(get32(b4));
      if (!read_exact(fd, rest.data(), rest.size())) return;
    }
  });
  const std::string log = c64_harness::log_text();
  auto count = [&](const std::string &text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Net play: dropping 5000 event(s) of type 3 the peer does not control.\n"), 1u) << log;
  EXPECT_EQ(count("Net play: dropping 5000 change(s) of settings that are not shared (`LogFileName' first).\n"), 1u);
  EXPECT_EQ(count("does not control"), 1u);
  EXPECT_EQ(count("not shared"), 1u);
}

// Each suspend message began a new wait with its own limit: a peer could hold the
// machine for as long as it liked.
TEST_F(HostileClient, SuspensionAsAWholeHasALimit) {
  std::chrono::steady_clock::duration held{};
  play(
      [&](int fd) {
        const auto start = std::chrono::steady_clock::now();
        std::string suspend;
        put32(suspend, 0);
        // A suspend message every 50 ms, each well inside the 300 ms wait, for up to 20 s.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
          if (!write_exact(fd, suspend)) break;
          uint8_t sink[64];
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 50) > 0 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
        }
        held = std::chrono::steady_clock::now() - start;
      },
      300);
  EXPECT_EQ(netplay_get_mode(), NETPLAY_SERVER_WAITING);
  EXPECT_LT(held, std::chrono::seconds(10));
  EXPECT_NE(c64_harness::log_text().find("Net play: the peer stayed suspended longer than 1800 ms."),
            std::string::npos)
      << c64_harness::log_text();
}

// A client machine here and a scripted server in a thread.
class HostileServer : public NetplayMachine {
 protected:
  int listen_loopback() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 1) < 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
};

TEST_F(HostileServer, HugeSnapshotLengthIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start_machine(2000));
  int lfd = listen_loopback();
  ASSERT_GE(lfd, 0);
  std::thread peer([&] {
    if (!wait_readable(lfd, 5000)) return;
    int fd = accept(lfd, nullptr, nullptr);
    std::string s;
    put32(s, 0xffffffffu);
    write_exact(fd, s);
    uint8_t sink[1];
    read_exact(fd, sink, 1, 3000);
    close(fd);
  });
  EXPECT_EQ(netplay_connect_to_server(), -1);
  peer.join();
  close(lfd);
  EXPECT_EQ(netplay_get_mode(), NETPLAY_IDLE);
}

TEST_F(HostileServer, FrameDelaysBelowFiveAreRefused) {
  for (uint8_t bad : {uint8_t{0}, uint8_t{4}}) {
    SCOPED_TRACE(static_cast<int>(bad));
    if (c64_harness::stop_alarm == nullptr) {
      ASSERT_NO_FATAL_FAILURE(start_machine(2000));
    }
    // A real snapshot of this machine, so the client gets as far as the delay test.
    const std::string snap_path = dir + "/server.osn";
    ASSERT_EQ(c64_machine_snapshot_write(snap_path.c_str(), 1, 0, 0), 0);
    const std::string snap = okra_test::read_file(snap_path);
    int lfd = listen_loopback();
    ASSERT_GE(lfd, 0);
    std::thread peer([&] {
      if (!wait_readable(lfd, 5000)) return;
      int fd = accept(lfd, nullptr, nullptr);
      const std::string list = tail();
      std::string msg;
      put32(msg, static_cast<uint32_t>(snap.size()));
      msg += snap;
      put32(msg, static_cast<uint32_t>(list.size()));
      msg += list;
      write_exact(fd, msg);
      uint8_t block[96] = {};
      for (int i = 0; i < 50; i++) {
        if (send(fd, block, 96, MSG_NOSIGNAL) != 96 || !read_exact(fd, block, 96)) break;
      }
      send(fd, &bad, 1, MSG_NOSIGNAL);
      uint8_t sink[1];
      read_exact(fd, sink, 1, 3000);
      close(fd);
    });
    ASSERT_EQ(netplay_connect_to_server(), 0);
    run_frames(3);
    peer.join();
    close(lfd);
    EXPECT_EQ(netplay_get_mode(), NETPLAY_IDLE);
    EXPECT_EQ(netplay_frame_delay(), 0u);
    EXPECT_NE(c64_harness::log_text().find("frame delay " + std::to_string(bad) + " refused"), std::string::npos);
  }
}

}  // namespace
