#pragma once
// Time on the host clock (CLOCK_MONOTONIC, integer nanoseconds) and timers
// whose callbacks run on the main thread. Tests swap in a VirtualClock.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace fv {

using Nanos = std::int64_t;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr Nanos kNanosPerMilli = 1'000'000;

// CLOCK_MONOTONIC now; the time base of every media timestamp.
Nanos hostNow();

class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;
  virtual Nanos now() const = 0;
  // Calls fn on the main thread once now() >= deadline. Never inline.
  virtual TimerId schedule(Nanos deadline, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
};

// The real clock; timers are GLib sources on the default main context.
Clock& hostClock();

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Nanos start = 0) : now_(start) {}
  Nanos now() const override { return now_; }
  TimerId schedule(Nanos deadline, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Moves time forward; every timer that falls due is posted to the main
  // thread in deadline order (the caller then iterates the main context).
  void advance(Nanos delta);
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  Nanos now_;
  TimerId next_ = 1;
  std::map<std::pair<Nanos, TimerId>, std::function<void()>> timers_;
};

// RAII timer over a clock: one shot, or repeating from absolute deadlines so
// that late callbacks do not accumulate drift.
class Timer {
 public:
  Timer() = default;
  Timer(Clock& clock, Nanos interval, std::function<void()> fn, bool repeating);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& other) noexcept { *this = std::move(other); }
  Timer& operator=(Timer&& other) noexcept;
  ~Timer() { stop(); }
  void stop();
  bool active() const { return state_ != nullptr; }

  struct State;  // shared with the pending callback

 private:
  std::shared_ptr<State> state_;
};

// co_await sleepFor(clock, ns): resumes on the main thread after the delay.
class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, Nanos deadline) : clock_(clock), deadline_(deadline) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    clock_.schedule(deadline_, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  Clock& clock_;
  Nanos deadline_;
};

inline SleepAwaiter sleepUntil(Clock& clock, Nanos deadline) { return {clock, deadline}; }
inline SleepAwaiter sleepFor(Clock& clock, Nanos delay) { return {clock, clock.now() + delay}; }

}  // namespace fv
