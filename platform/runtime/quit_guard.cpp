/*
 * Turns termination signals and session-manager calls into one decision. The process ends at once
 * when the quit is allowed, insists when an earlier request is still unanswered, and otherwise
 * asks the shell through requested_. finish() sets finishing_ before handing off, which stops
 * further signals from acting. Module keeps one guard and one ending for the process, installed in
 * either order.
 */
#include "quit_guard.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <memory>
#include <utility>

#include "platform/runtime/log.hpp"
#include "platform/runtime/session_client.hpp"

namespace fv {

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

QuitGuard::QuitGuard(std::function<void()> requested, Clock& clock) : requested_(std::move(requested)), clock_(clock) {}

QuitGuard::~QuitGuard() {
  for (unsigned& id : signalSources_) {
    if (id) g_source_remove(id);
    id = 0;
  }
}

void QuitGuard::setEnding(QuitEnding ending) { ending_ = std::move(ending); }

void QuitGuard::allow() {
  allowed_ = true;
  // The insisting path allows the quit once its files are written: that is
  // the answer a waiting session manager gets.
  if (auto answer = std::exchange(endAnswer_, nullptr)) answer();
}

void QuitGuard::revoke() { allowed_ = false; }

void QuitGuard::terminate() {
  if (finishing_) return;
  if (allowed_) return finish(QuitEnd::now);
  const Nanos now = clock_.now();
  // Example: a request at 0 s and another at 9 s is inside kInsistWithin and insists. At 60 s it
  // insists only while the quit section still shows. At exactly 10 s with the section gone, the
  // shell is asked again.
  const bool unanswered =
      lastRequest_ && (now - *lastRequest_ < kInsistWithin ||
                       (ending_.quitSectionShowing && ending_.quitSectionShowing()));
  if (unanswered) return finish(QuitEnd::insisting);
  lastRequest_ = now;
  if (requested_) requested_();
}

bool QuitGuard::queryEnd() {
  if (allowed_ || finishing_) return true;
  lastRequest_ = clock_.now();
  if (requested_) requested_();
  return false;
}

void QuitGuard::endSession(std::function<void()> answer) {
  if (allowed_) {
    if (answer) answer();
    if (!finishing_) finish(QuitEnd::now);
    return;
  }
  // When the quit is not yet allowed, the answer is held until allow() calls it, and allow() calls
  // it once.
  endAnswer_ = std::move(answer);
  if (!finishing_) finish(QuitEnd::insisting);
}

void QuitGuard::stop() { finish(QuitEnd::now); }

void QuitGuard::finish(QuitEnd how) {
  finishing_ = true;
  if (ending_.end) return ending_.end(how);
  // Nobody to end the process cleanly: end it as the signal would have.
  log::warning("a termination request passed with no exit path installed");
  // The default action goes back first, so the raised SIGTERM ends the process instead of reaching
  // the GLib handler that watchSignals added.
  std::signal(SIGTERM, SIG_DFL);
  std::raise(SIGTERM);
}

void QuitGuard::watchSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (signalSources_[i]) continue;
    // Each slot keeps its source id, so a repeat call adds no second watch and the destructor can
    // remove it. G_SOURCE_CONTINUE keeps later signals arriving.
    signalSources_[i] = g_unix_signal_add(
        kSignals[i],
        +[](gpointer data) -> gboolean {
          static_cast<QuitGuard*>(data)->terminate();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

namespace {

struct Module {
  std::unique_ptr<QuitGuard> guard;
  std::optional<QuitEnding> ending;
};
Module& module() {
  static Module* m = new Module();  // lives for the process, like the signal sources
  return *m;
}

}  // namespace

void installQuitGuard(std::function<void()> requested) {
  Module& m = module();
  if (m.guard) return;
  m.guard = std::make_unique<QuitGuard>(std::move(requested), hostClock());
  // An ending installed before the guard is applied here; installQuitEnding applies it in the
  // other order.
  if (m.ending) m.guard->setEnding(*m.ending);
  m.guard->watchSignals();
  joinDesktopSession(*m.guard);
}

void installQuitEnding(QuitEnding ending) {
  Module& m = module();
  if (m.ending) return;
  m.ending = std::move(ending);
  if (m.guard) m.guard->setEnding(*m.ending);
}

void allowQuit() {
  if (QuitGuard* guard = module().guard.get()) guard->allow();
}

void revokeUpdateQuit() {
  if (QuitGuard* guard = module().guard.get()) guard->revoke();
}

}  // namespace fv
