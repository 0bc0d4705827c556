#pragma once
// Carries camera frames from the sample queue to the main thread: only the
// newest frame waits, and at most one delivery is pending, so a busy main
// thread sees fewer frames instead of a growing backlog.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/media/sample.hpp"

namespace fv {

class CameraPreviewMailbox {
 public:
  using Deliver = std::function<void(const Sample&)>;

  CameraPreviewMailbox();

  // Any thread; returns at once. deliver runs later on the main thread with
  // the newest frame. Only the deliver of the submit that scheduled the
  // delivery is used.
  void submit(Sample sample, Deliver deliver);

 private:
  struct State {
    std::mutex lock;
    std::optional<Sample> latest;
    bool scheduled = false;
  };
  // Pending deliveries hold the state, so they may outlive the mailbox.
  std::shared_ptr<State> state_;
};

}  // namespace fv
