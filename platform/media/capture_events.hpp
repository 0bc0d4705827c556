#pragma once
// The capture broadcaster: a device that came or went, or a capture session's
// runtime error, reaches every subscriber, the engines and the controller
// alike. Handlers run on the thread that posts the event (a device provider's
// or a pipeline's own thread): they only read the event and hand over to
// their own queue, and they must not block.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture_devices.hpp"

namespace fv {

struct CaptureEvent {
  enum class Type { deviceRemoved, sessionError, deviceAdded };

  Type type = Type::deviceRemoved;
  // deviceRemoved: the device that went away (no longer connected);
  // deviceAdded: the device now listed.
  std::optional<CaptureDevice> device;
  // sessionError: the session's id and the error's description, empty when
  // the session had no description to give.
  std::uint64_t session = 0;
  std::string error;
};

class CaptureEvents {
 public:
  using Handler = std::function<void(const CaptureEvent&)>;

  // Ends the subscription when released. Cancelling waits for a call of the
  // handler that runs on another thread, so no call starts or runs after it;
  // a handler may cancel its own subscription.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel();
    bool active() const { return entry_ != nullptr; }

    struct Entry;

   private:
    friend class CaptureEvents;
    explicit Subscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  // Also starts the device monitor, so that removals are seen from now on.
  [[nodiscard]] static Subscription subscribe(Handler handler);

  // Calls every subscribed handler on this thread.
  static void post(const CaptureEvent& event);
};

}  // namespace fv
