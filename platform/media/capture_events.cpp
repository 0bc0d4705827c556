#include "capture_events.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"

namespace fv {

struct CaptureEvents::Subscription::Entry {
  // Held while the handler runs; recursive so that a handler can cancel itself.
  std::recursive_mutex calling;
  Handler handler;
  bool cancelled = false;
  std::thread::id runningOn;  // the thread inside the handler, if any
};

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<CaptureEvents::Subscription::Entry>> entries;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives every static that may still post
  return *r;
}

}  // namespace

CaptureEvents::Subscription& CaptureEvents::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void CaptureEvents::Subscription::cancel() {
  auto entry = std::move(entry_);
  if (!entry) return;
  {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    std::erase(r.entries, entry);
  }
  // Waits out a call in progress on another thread. A handler that cancels
  // itself is still running: it is dropped once it returns.
  Handler dead;
  {
    std::lock_guard calling(entry->calling);
    entry->cancelled = true;
    if (entry->runningOn != std::this_thread::get_id()) {
      dead = std::move(entry->handler);
      entry->handler = nullptr;
    }
  }
}

CaptureEvents::Subscription CaptureEvents::subscribe(Handler handler) {
  startDeviceMonitor();
  auto entry = std::make_shared<Subscription::Entry>();
  entry->handler = std::move(handler);
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  r.entries.push_back(entry);
  return Subscription(entry);
}

void CaptureEvents::post(const CaptureEvent& event) {
  std::vector<std::shared_ptr<Subscription::Entry>> entries;
  {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    entries = r.entries;
  }
  for (auto& entry : entries) {
    Handler dead;
    std::lock_guard calling(entry->calling);
    if (entry->cancelled || !entry->handler) continue;
    const auto outer = entry->runningOn;  // a handler that posts in turn
    entry->runningOn = std::this_thread::get_id();
    try {
      entry->handler(event);
    } catch (const std::exception& e) {
      // Posting threads are GStreamer's own: nothing may unwind into them.
      log::warning(std::string("capture event handler failed: ") + e.what());
    } catch (...) {
      log::warning("capture event handler failed");
    }
    entry->runningOn = outer;
    if (entry->cancelled && outer == std::thread::id()) dead = std::move(entry->handler);
  }
}

}  // namespace fv
