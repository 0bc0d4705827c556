#pragma once
// The quit guard: the system's requests to end the process (SIGTERM, SIGINT,
// SIGHUP and the desktop session's end) wait for the user's confirmation in
// the quit section. Linux has no application delegate to wrap, so there is
// nothing to forward to one. GLib and GIO only (the updater links it); main
// thread.
#include <functional>
#include <optional>

#include "platform/runtime/clock.hpp"

namespace fv {

// How a termination request that must pass ends the process.
enum class QuitEnd {
  now,        // the quit is allowed, or the session ends this instant
  insisting,  // the system will not wait: stop a busy session, then end
};

struct QuitEnding {
  std::function<void(QuitEnd)> end;
  // Whether the quit section opened by an earlier request still shows.
  std::function<bool()> quitSectionShowing;
};

class QuitGuard {
 public:
  // A request this soon after an unanswered one insists.
  static constexpr Nanos kInsistWithin = 10 * kNanosPerSecond;

  QuitGuard(std::function<void()> requested, Clock& clock);
  ~QuitGuard();
  QuitGuard(const QuitGuard&) = delete;
  QuitGuard& operator=(const QuitGuard&) = delete;

  void setEnding(QuitEnding ending);
  void allow();
  void revoke();
  bool allowed() const { return allowed_; }

  // A termination signal: passes when allowed, insists while an earlier one
  // is unanswered, else opens the quit section.
  void terminate();
  // The session manager's question: true when the session may end now;
  // otherwise the quit section opens.
  bool queryEnd();
  // The session ends: answer() once the process may go (at once when the
  // quit is allowed, else when the insisting path allows it).
  void endSession(std::function<void()> answer);
  // The session manager's order to go now.
  void stop();

  // SIGTERM, SIGINT and SIGHUP become terminate() on the main context.
  void watchSignals();

 private:
  void finish(QuitEnd how);

  std::function<void()> requested_;
  Clock& clock_;
  QuitEnding ending_;
  bool allowed_ = false;
  bool finishing_ = false;
  std::optional<Nanos> lastRequest_;
  std::function<void()> endAnswer_;
  unsigned signalSources_[3] = {0, 0, 0};
};

// The process's guard. Installed once, the first callback stays; before
// that, the other calls do nothing. installQuitGuard also joins the desktop
// session where a session manager runs on the session bus.
void installQuitGuard(std::function<void()> requested);
void installQuitEnding(QuitEnding ending);
void allowQuit();
void revokeUpdateQuit();

}  // namespace fv
