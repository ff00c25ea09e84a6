// Signals: what is ignored, what ends the program and how.
#include "platform/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

bool ignored(int signo) {
  struct sigaction sa;
  sigaction(signo, nullptr, &sa);
  return sa.sa_handler == SIG_IGN;
}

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
      ::testing::ExitedWithCode(255), "still running\nhandlers ran\n");
  // A second one before that ends the program at once.
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGQUIT);
        raise(SIGQUIT);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "Received signal 3\\.");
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

TEST(SignalsDeathTest, BrokenPipeAndInterruptAreIgnored) {
  EXPECT_EXIT(
      {
        platform_setup_signals(0);
        raise(SIGPIPE);
        raise(SIGINT);
        platform_check_signals();
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        platform_setup_signals(1);
        raise(SIGPIPE);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(Signals, MonitorBreakHandlerIsInstalledAndRemoved) {
  platform_setup_signals(0);
  EXPECT_TRUE(ignored(SIGINT));
  platform_monitor_break_install();
  EXPECT_FALSE(ignored(SIGINT));
  raise(SIGINT);  // stops the listing; the program goes on
  platform_monitor_break_remove();
  EXPECT_TRUE(ignored(SIGINT));
  platform_monitor_break_remove();  // nothing saved: left alone
  EXPECT_TRUE(ignored(SIGINT));
}

}  // namespace
