#pragma once
// Task<T>: a lazily started C++20 coroutine. It runs on the main thread and
// waits only by co_await, so other requests run while one waits.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "executor.hpp"

namespace fv {

template <class T = void>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() const noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() const noexcept { return !h || h.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h.promise().continuation = awaiting;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{h_};
  }

 private:
  Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept {}
  };
};

void reportEscapedFailure(std::exception_ptr error) noexcept;

inline Detached runDetached(Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportEscapedFailure(std::current_exception());
  }
}
}  // namespace detail

// Starts a task that nobody awaits. On the main thread it runs at once up to
// its first wait; from any other thread it is posted to the main thread.
// A failure that escapes the task is written to stderr and dropped.
inline void spawn(Task<void> task) {
  if (isMainThread()) {
    detail::runDetached(std::move(task));
    return;
  }
  auto shared = std::make_shared<Task<void>>(std::move(task));
  postMain([shared] { detail::runDetached(std::move(*shared)); });
}

// Lambdas that are coroutines keep their captures in the closure object, which
// dies at the end of the full expression; these overloads keep it alive for
// the whole run. Pass the lambda itself, not its call: spawn([&]() -> Task<void> {...}).
template <class F>
  requires std::is_invocable_r_v<Task<void>, F&>
void spawn(F fn) {
  auto holder = std::make_shared<F>(std::move(fn));
  spawn([](std::shared_ptr<F> h) -> Task<void> { co_await (*h)(); }(std::move(holder)));
}

template <class F>
  requires std::is_invocable_v<F&>
auto invoke(F fn) -> std::invoke_result_t<F&> {
  auto holder = std::make_shared<F>(std::move(fn));
  return [](std::shared_ptr<F> h) -> std::invoke_result_t<F&> { co_return co_await (*h)(); }(std::move(holder));
}

// A one-shot result that some other code delivers, from any thread; the
// awaiting task resumes on the main thread. Later deliveries are ignored.
template <class T>
class Completion {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    std::mutex mutex;
    std::optional<Value> value;
    std::exception_ptr error;
    bool settled = false;
    std::coroutine_handle<> waiter;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  template <class... U>
  bool resolve(U&&... v) {
    auto s = state_;
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(s->mutex);
      if (s->settled) return false;
      s->settled = true;
      s->value.emplace(std::forward<U>(v)...);
      waiter = std::exchange(s->waiter, {});
    }
    if (waiter) postMain([waiter] { waiter.resume(); });
    return true;
  }

  bool reject(std::exception_ptr error) {
    auto s = state_;
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(s->mutex);
      if (s->settled) return false;
      s->settled = true;
      s->error = error;
      waiter = std::exchange(s->waiter, {});
    }
    if (waiter) postMain([waiter] { waiter.resume(); });
    return true;
  }

  bool settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->settled;
  }

  // Await once: co_await completion.
  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> s;
      bool ready = false;
      bool await_ready() {
        std::lock_guard lock(s->mutex);
        return s->settled;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lock(s->mutex);
        if (s->settled) return false;
        s->waiter = h;
        return true;
      }
      T await_resume() {
        std::lock_guard lock(s->mutex);
        if (s->error) std::rethrow_exception(s->error);
        if constexpr (!std::is_void_v<T>) return std::move(*s->value);
      }
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fv
