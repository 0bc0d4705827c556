#pragma once
// The camera enhancement on a thread of its own. A frame's face analysis and
// kernel take longer than anything else on the engine's sample queue, which
// also paces the screen, writes both movies and answers the status poll's
// reads: run there, they made the screen wait and dropped camera frames.
//
// Frames are handed over from the sample queue in order. While one is being
// enhanced the newest next one waits; a waiting frame that a newer one
// replaces is dropped. Results come back on the sample queue in the order
// the frames came. The processor and its settings live on the stage's
// thread; the settings travel with each frame.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "native/capture/enhancement/beauty_processor.hpp"
#include "native/capture/enhancement/beauty_settings.hpp"
#include "platform/media/sample.hpp"
#include "platform/runtime/serial_queue.hpp"

namespace fv {

class EnhancementStage {
 public:
  struct Result {
    Sample raw;
    Sample processed;  // empty when `error` is set
    std::exception_ptr error;
  };
  using Done = std::function<void(Result)>;
  // One frame's work on the stage's thread; `changed`: the settings are new.
  using Enhance = std::function<Sample(const Sample& frame, const BeautySettings& settings, bool changed)>;

  // Results are handed to done on `back` (the sample queue). Without
  // `enhance`, a BeautyProcessor of the stage's own does the work.
  EnhancementStage(SerialQueue& back, Done done, Enhance enhance = {});
  ~EnhancementStage();
  EnhancementStage(const EnhancementStage&) = delete;
  EnhancementStage& operator=(const EnhancementStage&) = delete;

  // Sample queue. `settings` apply from this frame on; a new `generation`
  // means the controller changed them, which clears the blending history.
  void submit(const Sample& frame, const BeautySettings& settings, std::uint64_t generation);
  // Sample queue: a frame is being enhanced or waits.
  bool busy() const { return running_; }
  // Sample queue: frames replaced while they waited.
  std::uint64_t dropped() const { return dropped_; }

  // Runs the frame being enhanced to its end; frames submitted afterwards
  // are dropped. For the owner's teardown, before `back` finishes.
  void finish() { queue_.finish(); }

 private:
  struct Job {
    Sample frame;
    BeautySettings settings;
    std::uint64_t generation;
  };
  void start(Job job);

  SerialQueue& back_;
  Done done_;
  // Sample queue.
  bool running_ = false;
  std::optional<Job> waiting_;
  std::uint64_t dropped_ = 0;
  // The stage's thread.
  std::unique_ptr<BeautyProcessor> processor_;
  Enhance enhance_;
  std::optional<std::uint64_t> generation_;
  SerialQueue queue_{"folvane.capture.enhancement"};
};

}  // namespace fv
