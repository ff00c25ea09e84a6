// Signals: what is ignored, what ends the program and how.
#include "platform/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/platform.hpp"
#include "support/test_support.hpp"

namespace {

TEST(SignalsDeathTest, CrashSignalEndsAtOnceWithStatus255) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGSEGV);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "Received signal 11\\.");
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGILL);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "Received signal 4\\.");
}

// Unpacked copies of packed images are guarded temporary files: whichever way the
// program ends, they go. A SIGTERM while a large file was being unpacked (the main loop
// never took the request) once left the partial copy behind.
TEST(SignalsDeathTest, GuardedTempFilesGoOnEveryWayOut) {
  const std::string dir = okra_test::scratch_dir();
  struct row_t {
    const char *name;
    void (*end)();
    int status;
  } rows[] = {
      {"a crash signal", [] { raise(SIGSEGV); }, 255},
      {"a request the main loop never takes", [] { raise(SIGTERM); for (;;) pause(); }, 255},
      {"an orderly exit", [] { std::atexit(platform_exit_handler); std::exit(3); }, 3},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string copy = dir + "/copy";
    ASSERT_TRUE(okra_test::write_file(copy, "unpacked"));
    EXPECT_EXIT(
        {
          platform_setup_signals(0);
          platform_temp_file_guard(copy.c_str());
          r.end();
          std::exit(0);
        },
        ::testing::ExitedWithCode(r.status), "");
    EXPECT_FALSE(okra_test::file_exists(copy));
  }
}

TEST(SignalsDeathTest, CoreDumpLeavesCrashSignalsToTheSystem) {
  EXPECT_EXIT(
      {
        platform_setup_signals(1);
        raise(SIGSEGV);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(SignalsDeathTest, HangupRequestsAnOrderlyExit) {
  // The first one waits for the main loop; the exit then runs the exit handlers.
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        std::atexit([] { ssize_t n = write(STDERR_FILENO, "handlers ran\n", 13); (void)n; });
        raise(SIGHUP);
        if (write(STDERR_FILENO, "still running\n", 14) < 0) std::exit(1);
        platform_check_signals();
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "still running\nReceived signal 1\\.\nhandlers ran\n");
}

// `timeout' and `kill -TERM -PGID' signal the process and its group: the same request
// comes twice, often before the next frame end. Neither that nor a signal while the
// exit handlers write media back may end the program before they are done.
TEST(SignalsDeathTest, RepeatedRequestsLeaveTheExitInOrder) {
  struct Row {
    const char *name;
    int first, second;
  } rows[] = {
      {"terminate twice", SIGTERM, SIGTERM},
      {"hangup, then Ctrl+C", SIGHUP, SIGINT},
      {"quit twice", SIGQUIT, SIGQUIT},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(
        {
          platform_setup_signals(0);
          std::atexit([] {
            // More of the same while the write-back runs.
            raise(SIGTERM);
            raise(SIGHUP);
            ssize_t n = write(STDERR_FILENO, "handlers ran\n", 13);
            (void)n;
          });
          raise(r.first);
          raise(r.second);
          if (write(STDERR_FILENO, "still running\n", 14) < 0) std::exit(1);
          platform_check_signals();
          std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "still running\nReceived signal " + std::to_string(r.first) + "\\.\nhandlers ran\n$");
  }
}

// A quit from the menu runs the shutdown through exit() alone; a signal that arrives
// meanwhile neither ends it early nor changes its status.
void shutdown_under_signals() {
  raise(SIGTERM);
  raise(SIGTERM);
  ssize_t n = write(STDERR_FILENO, "written back\n", 13);
  (void)n;
}

TEST(SignalsDeathTest, QuitFromTheMenuIsNotCutShortBySignals) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        platform_exit_shutdown = shutdown_under_signals;
        std::atexit(platform_exit_handler);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "written back\n");
}

TEST(SignalsDeathTest, HangupNobodyTakesStillEndsTheProgram) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGHUP);
        for (;;) pause();  // a main loop that never checks
      },
      ::testing::ExitedWithCode(255), "Received signal 1\\.");
}

TEST(SignalsDeathTest, BrokenPipeIsIgnored) {
  for (int dump : {0, 1}) {
    EXPECT_EXIT(
        {
          platform_setup_signals(dump);
          raise(SIGPIPE);
          platform_check_signals();
          std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

// Ctrl+C and kill quit like a hangup, between frames and through the exit handlers,
// also with DoCoreDump set.
TEST(SignalsDeathTest, InterruptAndTerminateRequestAnOrderlyExit) {
  for (int signo : {SIGINT, SIGTERM}) {
    for (int dump : {0, 1}) {
      SCOPED_TRACE(std::to_string(signo) + (dump ? " with core dumps" : ""));
      EXPECT_EXIT(
          {
            platform_setup_signals(dump);
            std::atexit([] { ssize_t n = write(STDERR_FILENO, "handlers ran\n", 13); (void)n; });
            raise(signo);
            if (write(STDERR_FILENO, "still running\n", 14) < 0) std::exit(1);
            platform_check_signals();
            std::exit(0);
          },
          ::testing::ExitedWithCode(255), "still running\nReceived signal " + std::to_string(signo) + "\\.\nhandlers ran\n");
    }
  }
}

// The window's close button: a normal quit, status 0.
TEST(SignalsDeathTest, QuitRequestEndsAtTheNextCheck) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        std::atexit([] { ssize_t n = write(STDERR_FILENO, "handlers ran\n", 13); (void)n; });
        platform_check_signals();
        platform_request_quit();
        if (write(STDERR_FILENO, "still running\n", 14) < 0) std::exit(1);
        platform_check_signals();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "still running\nThe window was closed\\.\nhandlers ran\n");
}

TEST(Signals, MonitorBreakHandlerIsInstalledAndRemoved) {
  platform_setup_signals(0);
  struct sigaction before;
  sigaction(SIGINT, nullptr, &before);
  platform_monitor_break_install();
  struct sigaction during;
  sigaction(SIGINT, nullptr, &during);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  raise(SIGINT);  // stops the listing; the program goes on
  platform_monitor_break_remove();
  struct sigaction after;
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  platform_monitor_break_remove();  // nothing saved: left alone
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
