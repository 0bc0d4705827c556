/*
 * Provides monotonic host time, two Clock implementations, and Timer on top of either. HostClock
 * turns each deadline into a GLib source on the default main context and keeps id-to-source in a
 * mutex-guarded map, so whichever of cancel or fire comes first removes the entry and drops the
 * map's reference. VirtualClock orders timers by deadline and id and posts due ones to the main
 * thread only when advance is called. Timer shares its State with the pending callback through a
 * weak pointer, so a stopped or destroyed timer's callback does nothing.
 */
#include "clock.hpp"

#include <glib.h>
#include <time.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "executor.hpp"

namespace fv {

Nanos hostNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Nanos(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

namespace {

// GLib's ready time is g_get_monotonic_time(), CLOCK_MONOTONIC in microseconds.
class HostClock final : public Clock {
 public:
  Nanos now() const override { return hostNow(); }

  TimerId schedule(Nanos deadline, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    TimerId id = next_++;
    GSource* source = g_source_new(&funcs_, sizeof(GSource));
    // Round up so a timer never fires before its deadline.
    g_source_set_ready_time(source, (deadline + 999) / 1000);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* payload = new Payload{this, id, std::move(fn)};
    // GLib deletes the payload when the source is destroyed, whether it fired or was cancelled.
    g_source_set_callback(source, &HostClock::fire, payload, [](gpointer p) { delete static_cast<Payload*>(p); });
    // The map holds the reference from g_source_new; attaching adds the context's own.
    sources_[id] = source;
    g_source_attach(source, g_main_context_default());
    return id;
  }

  void cancel(TimerId id) override {
    GSource* source = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = sources_.find(id);
      if (it == sources_.end()) return;
      source = it->second;
      sources_.erase(it);
    }
    // Outside the lock: destroy detaches the source and frees the payload, and unref drops the
    // map's reference.
    g_source_destroy(source);
    g_source_unref(source);
  }

 private:
  struct Payload {
    HostClock* clock;
    TimerId id;
    std::function<void()> fn;
  };

  static gboolean dispatch(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }

  static gboolean fire(gpointer data) {
    auto* payload = static_cast<Payload*>(data);
    GSource* source = nullptr;
    {
      std::lock_guard lock(payload->clock->mutex_);
      auto it = payload->clock->sources_.find(payload->id);
      if (it != payload->clock->sources_.end()) {
        source = it->second;
        payload->clock->sources_.erase(it);
      }
    }
    // fn runs after the lock is released, so it may schedule or cancel on this clock.
    auto fn = std::move(payload->fn);
    if (source) g_source_unref(source);
    if (fn) fn();
    return G_SOURCE_REMOVE;
  }

  // With no prepare or check function, only the ready time makes the source due; dispatch just
  // calls the callback.
  GSourceFuncs funcs_{nullptr, nullptr, &HostClock::dispatch, nullptr, nullptr, nullptr};
  std::mutex mutex_;
  TimerId next_ = 1;
  std::unordered_map<TimerId, GSource*> sources_;
};

}  // namespace

Clock& hostClock() {
  // Never deleted, so payloads of sources still attached keep a valid clock pointer.
  static HostClock* clock = new HostClock();  // lives for the process
  return *clock;
}

Clock::TimerId VirtualClock::schedule(Nanos deadline, std::function<void()> fn) {
  TimerId id = next_++;
  // Keying by (deadline, id) makes equal deadlines fire in the order they were scheduled.
  timers_.emplace(std::make_pair(deadline, id), std::move(fn));
  return id;
}

void VirtualClock::cancel(TimerId id) {
  // Linear scan, because the map is ordered by deadline; an unknown id does nothing.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void VirtualClock::advance(Nanos delta) {
  now_ += delta;
  std::vector<std::function<void()>> due;
  while (!timers_.empty() && timers_.begin()->first.first <= now_) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  // Callbacks run only when the main context is iterated. With timers at 10 and 20, advance(15)
  // from 0 posts just the first.
  for (auto& fn : due) postMain(std::move(fn));
}

struct Timer::State {
  Clock* clock;
  Nanos interval;
  Nanos deadline;
  bool repeating;
  std::function<void()> fn;
  Clock::TimerId id = 0;
  bool stopped = false;
};

namespace {
void arm(const std::shared_ptr<Timer::State>& state);
}

Timer::Timer(Clock& clock, Nanos interval, std::function<void()> fn, bool repeating)
    : state_(std::make_shared<State>(State{&clock, interval, clock.now() + interval, repeating, std::move(fn)})) {
  arm(state_);
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // Stopping first cancels this timer's pending callback before it takes another's state.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Timer::stop() {
  if (!state_) return;
  // The flag covers a callback already queued that cancel cannot reach, such as one VirtualClock
  // has already posted.
  state_->stopped = true;
  state_->clock->cancel(state_->id);
  state_.reset();
}

namespace {
void arm(const std::shared_ptr<Timer::State>& state) {
  std::weak_ptr<Timer::State> weak = state;
  state->id = state->clock->schedule(state->deadline, [weak] {
    auto s = weak.lock();
    if (!s || s->stopped) return;
    if (s->repeating) {
      // Next deadline from the absolute schedule, skipping missed ticks.
      Nanos now = s->clock->now();
      // Interval 10, deadline 10, run at 35: the deadline goes to 20, 30, then 40, so the ticks at
      // 20 and 30 are dropped.
      do s->deadline += s->interval;
      while (s->deadline <= now);
      // Re-armed before fn runs, so a stop from inside fn cancels the new id.
      arm(s);
    }
    auto fn = s->fn;  // the callback may stop or destroy the timer
    fn();
  });
}
}  // namespace

}  // namespace fv
