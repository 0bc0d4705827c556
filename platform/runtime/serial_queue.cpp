#include "serial_queue.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>

#include "log.hpp"

namespace fv {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  worker_ = std::thread([this] { loop(); });
  // Thread names are limited to 15 bytes; the tail is the telling part.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() { finish(); }

void SerialQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timed_.clear();
  }
  cv_.notify_all();
  if (isCurrent()) {
    // The worker would run on inside a destroyed object.
    log::error("SerialQueue " + label_ + " destroyed from its own thread");
    std::abort();
  }
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
}

SerialQueue::TimedId SerialQueue::asyncAt(Nanos deadline, std::function<void()> block) {
  TimedId id;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    id = nextTimed_++;
    timed_.emplace(std::make_pair(deadline, id), std::move(block));
  }
  cv_.notify_one();
  return id;
}

void SerialQueue::cancelTimed(TimedId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timed_.begin(); it != timed_.end(); ++it) {
    if (it->first.second == id) {
      timed_.erase(it);
      return;
    }
  }
}

void SerialQueue::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Due timed blocks join the FIFO in deadline order.
    Nanos now = hostNow();
    while (!timed_.empty() && timed_.begin()->first.first <= now) {
      blocks_.push_back(std::move(timed_.begin()->second));
      timed_.erase(timed_.begin());
    }
    if (!blocks_.empty()) {
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // captured state dies off the lock, on this thread
      lock.lock();
      continue;
    }
    if (stopping_) return;
    if (timed_.empty()) {
      cv_.wait(lock);
    } else {
      // steady_clock is CLOCK_MONOTONIC, the host clock.
      Nanos wait = timed_.begin()->first.first - now;
      cv_.wait_for(lock, std::chrono::nanoseconds(wait));
    }
  }
}

}  // namespace fv
