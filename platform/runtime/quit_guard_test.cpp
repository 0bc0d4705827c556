#include "platform/runtime/quit_guard.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

using namespace std::chrono_literals;

// A guard on a virtual clock that records what it asks of the shell.
struct Recorded {
  VirtualClock clock;
  int requested = 0;
  std::vector<QuitEnd> ends;
  bool showing = false;
  QuitGuard guard{[this] { ++requested; }, clock};
  Recorded() {
    guard.setEnding({[this](QuitEnd how) { ends.push_back(how); }, [this] { return showing; }});
  }
};

TEST(QuitGuard, ASecondRequestInsistsWhileTheFirstIsUnanswered) {
  struct Case {
    const char* what;
    Nanos gap;
    bool showing;
    std::vector<QuitEnd> ends;
    int requested;
  } cases[] = {
      {"within 10 s", 9 * kNanosPerSecond, false, {QuitEnd::insisting}, 1},
      {"later, its quit section still showing", 60 * kNanosPerSecond, true, {QuitEnd::insisting}, 1},
      {"later, the quit section gone: asked again", 10 * kNanosPerSecond, false, {}, 2},
  };
  for (const auto& c : cases) {
    Recorded r;
    r.guard.terminate();
    EXPECT_EQ(r.requested, 1) << c.what;
    EXPECT_TRUE(r.ends.empty()) << c.what;
    r.clock.advance(c.gap);
    r.showing = c.showing;
    r.guard.terminate();
    EXPECT_EQ(r.ends, c.ends) << c.what;
    EXPECT_EQ(r.requested, c.requested) << c.what;
  }
}

TEST(QuitGuard, AllowedRequestsEndAtOnceUntilRevokedAndAnEndHappensOnce) {
  Recorded r;
  r.guard.allow();
  r.guard.revoke();
  r.guard.terminate();
  EXPECT_EQ(r.requested, 1);
  EXPECT_TRUE(r.ends.empty());

  r.guard.allow();
  r.guard.terminate();
  EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::now});
  // Already ending: later signals change nothing.
  r.guard.terminate();
  r.clock.advance(kNanosPerSecond);
  r.guard.terminate();
  EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::now});
  EXPECT_EQ(r.requested, 1);
}

TEST(QuitGuard, TheSessionManagersQuestionEndAndStop) {
  {
    Recorded r;
    EXPECT_FALSE(r.guard.queryEnd());
    EXPECT_EQ(r.requested, 1);
    // The end of the session insists; it is answered once the quit is allowed.
    int answers = 0;
    r.guard.endSession([&] { ++answers; });
    EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::insisting});
    EXPECT_EQ(answers, 0);
    r.guard.allow();
    EXPECT_EQ(answers, 1);
    r.guard.allow();
    EXPECT_EQ(answers, 1);
  }
  {
    Recorded r;
    r.guard.allow();
    EXPECT_TRUE(r.guard.queryEnd());
    EXPECT_EQ(r.requested, 0);
    int answers = 0;
    r.guard.endSession([&] { ++answers; });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::now});
  }
  {
    Recorded r;
    r.guard.stop();
    EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::now});
    EXPECT_EQ(r.requested, 0);
  }
}

TEST(QuitGuard, TerminationSignalsReachItOnTheMainContext) {
  Recorded r;
  r.guard.watchSignals();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const int before = r.requested;
    r.guard.revoke();
    r.clock.advance(QuitGuard::kInsistWithin);
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_TRUE(runMainUntil([&] { return r.requested == before + 1; }, 5s)) << signal;
  }
  // A second one at once insists.
  std::raise(SIGTERM);
  EXPECT_TRUE(runMainUntil([&] { return !r.ends.empty(); }, 5s));
  EXPECT_EQ(r.ends, std::vector<QuitEnd>{QuitEnd::insisting});
}

// The process's guard, in one sequence: its state lives for the process.
TEST(ProcessQuitGuard, InstalledOnceAndInertBefore) {
  // No session manager to find: the guard must not join a real session.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/folvane-test-bus", 1);
  allowQuit();  // before installation: nothing to open
  revokeUpdateQuit();

  int first = 0, second = 0;
  std::vector<QuitEnd> ends;
  installQuitGuard([&] { ++first; });
  installQuitGuard([&] { ++second; });
  installQuitEnding({[&](QuitEnd how) { ends.push_back(how); }, [] { return false; }});
  installQuitEnding({[](QuitEnd) { FAIL() << "the second ending was used"; }, [] { return false; }});

  std::raise(SIGTERM);
  ASSERT_TRUE(runMainUntil([&] { return first == 1; }, 5s));
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(ends.empty());  // the allow before installation opened nothing

  // Allowed, then revoked: closed again, so the next request (within 10 s)
  // insists instead of ending at once.
  allowQuit();
  revokeUpdateQuit();
  std::raise(SIGTERM);
  ASSERT_TRUE(runMainUntil([&] { return !ends.empty(); }, 5s));
  EXPECT_EQ(ends, std::vector<QuitEnd>{QuitEnd::insisting});
  EXPECT_EQ(first, 1);
}

}  // namespace
}  // namespace fv
