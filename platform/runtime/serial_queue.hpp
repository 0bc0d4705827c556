#pragma once
// A serial queue: one worker thread running blocks in FIFO order.
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "clock.hpp"
#include "executor.hpp"

namespace fv {

namespace detail {
// Runs block, keeping its result (monostate for void) or its exception.
template <class F, class Stored>
void runInto(F& block, std::optional<Stored>& result, std::exception_ptr& error) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      block();
      result.emplace();
    } else {
      result.emplace(block());
    }
  } catch (...) {
    error = std::current_exception();
  }
}
}  // namespace detail

class SerialQueue {
 public:
  using TimedId = std::uint64_t;

  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  // finish(), if not done before.
  ~SerialQueue();

  // Runs every block already queued (and what those queue), drops timed
  // blocks not yet due, and joins the worker; blocks queued afterwards never
  // run. An owner calls it before it lets go of the queue, so blocks still
  // draining can reach the queue through the owner.
  void finish();

  const std::string& label() const { return label_; }
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

  void async(std::function<void()> block);
  // Runs block once hostNow() >= deadline, in order with the other blocks.
  TimedId asyncAt(Nanos deadline, std::function<void()> block);
  void cancelTimed(TimedId id);

  // Runs block on the queue and waits for it. Refuses to run on the queue's
  // own thread, where it could only deadlock.
  template <class F>
  auto sync(F&& block) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) throw std::logic_error("SerialQueue::sync called on its own queue: " + label_);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> result;
    async([&] {
      detail::runInto(block, result, error);
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }

  // co_await queue.run(block): runs block on the queue; the awaiting task
  // resumes on the main thread with its result or its exception.
  template <class F>
  auto run(F block) {
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Awaiter {
      SerialQueue* queue;
      F block;
      std::optional<Stored> result;
      std::exception_ptr error;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) {
        queue->async([this, h] {
          detail::runInto(block, result, error);
          postMain([h] { h.resume(); });
        });
      }
      R await_resume() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
      }
    };
    return Awaiter{this, std::move(block), {}, {}};
  }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
  std::map<std::pair<Nanos, TimedId>, std::function<void()>> timed_;
  TimedId nextTimed_ = 1;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace fv
