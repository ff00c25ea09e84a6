// Program entry, exit handler and signals on Linux.
#include "platform/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>

#include "base/log.hpp"
#include "core/monitor_iface.hpp"
#include "host/platform.hpp"

namespace {

volatile sig_atomic_t pending_exit_signal;
// Set from the window system's thread (the close button): a plain quit at the next frame end.
std::atomic<bool> quit_requested{false};
struct sigaction saved_sigint;
bool sigint_saved;

void set_handler(int signo, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(signo, &sa, nullptr);
}

// Only async-signal-safe calls from here on: the message is built by hand and written
// with write(2); no stdio, no allocation, no log.
void write_received(int signo) {
  char buf[48] = "Received signal ";
  size_t n = sizeof "Received signal " - 1;
  char digits[12];
  size_t d = 0;
  unsigned int v = static_cast<unsigned int>(signo);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && d < sizeof digits);
  while (d > 0) buf[n++] = digits[--d];
  buf[n++] = '.';
  buf[n++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, buf, n);
  (void)ignored;
}

// How long an orderly exit may wait for the main loop before the program ends anyway.
constexpr unsigned int EXIT_GRACE_SECONDS = 2;
// How long the exit itself (write-back of media, recordings, settings) may take.
constexpr unsigned int EXIT_LIMIT_SECONDS = 30;

// Set once the exit handlers run (or are about to): from then on exit signals are
// ignored, since `timeout' and `kill -TERM -PGID' deliver theirs twice, to the process
// and to its group, and a second one must not cut the write-back short.
volatile sig_atomic_t exit_begun;

extern "C" void fatal_signal_handler(int signo) {
  const bool orderly = signo == SIGHUP || signo == SIGQUIT || signo == SIGINT || signo == SIGTERM;
  if (orderly) {
    // A repeated request asks for what is under way already.
    if (exit_begun || pending_exit_signal != 0) return;
    pending_exit_signal = signo;
    alarm(EXIT_GRACE_SECONDS);
    return;
  }
  // Unpacked copies of packed images go on these ways out too; nothing else is written.
  platform_temp_files_remove();
  if (signo == SIGALRM && exit_begun) {
    static const char text[] = "The exit took too long; ending without the rest of it.\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(255);
  }
  // SIGALRM: the main loop did not take the pending request in time.
  write_received(signo == SIGALRM && pending_exit_signal != 0 ? pending_exit_signal : signo);
  _exit(255);
}

// From here on nothing but the limit ends the exit early.
void begin_exit() {
  exit_begun = 1;
  alarm(EXIT_LIMIT_SECONDS);
}

extern "C" void monitor_break_handler(int) { monitor_component.stop_output(); }

}  // namespace

namespace {
void nothing_to_shut_down(void) {}
}  // namespace

void (*platform_exit_shutdown)(void) = nothing_to_shut_down;

void platform_exit_handler(void) {
  set_handler(SIGINT, SIG_IGN, 0);
  // A quit from the menu or a start-up failure reaches here through exit() alone.
  if (!exit_begun) begin_exit();
  // Before the log opened (help, a bad option) the line would only reach the terminal,
  // where it says nothing the user needs.
  if (log_is_open()) log_message(LOG_CHANNEL_DEFAULT, "\nExiting...");
  platform_exit_shutdown();
  platform_temp_files_remove();
  std::putchar('\n');
  std::fflush(stdout);
}

void platform_setup_signals(int do_core_dump) {
  set_handler(SIGPIPE, SIG_IGN, 0);
  // Ctrl+C and kill are how a user ends a program from the terminal: they quit in order
  // whatever DoCoreDump says, which only concerns the crash signals.
  for (int signo : {SIGINT, SIGTERM}) set_handler(signo, fatal_signal_handler, SA_RESTART);
  for (int signo : {SIGSEGV, SIGILL, SIGHUP, SIGQUIT})
    set_handler(signo, do_core_dump == 0 ? fatal_signal_handler : SIG_DFL, SA_RESTART);
  set_handler(SIGALRM, fatal_signal_handler, SA_RESTART);
}

void platform_request_quit(void) { quit_requested.store(true); }

void platform_check_signals(void) {
  if (quit_requested.load()) {
    begin_exit();
    log_message(LOG_CHANNEL_DEFAULT, "The window was closed.");
    std::exit(0);
  }
  int signo = pending_exit_signal;
  if (signo == 0) return;
  begin_exit();  // the grace period is over: the exit has its own limit
  log_message(LOG_CHANNEL_DEFAULT, "Received signal %d.", signo);
  std::exit(-1);
}

void platform_monitor_break_install(void) {
  struct sigaction sa = {};
  sa.sa_handler = monitor_break_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigint_saved = sigaction(SIGINT, &sa, &saved_sigint) == 0;
}

void platform_monitor_break_remove(void) {
  if (sigint_saved) sigaction(SIGINT, &saved_sigint, nullptr);
  sigint_saved = false;
}
