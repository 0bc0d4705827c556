/*
 * Runs each frame's enhancement on the stage's own queue, with at most one frame waiting. Each
 * result hops back to back_, where the waiting frame is started before done_ is called, so
 * running_, waiting_ and dropped_ change only there and in submit.
 */
#include "enhancement_stage.hpp"

#include <utility>

namespace fv {

EnhancementStage::EnhancementStage(SerialQueue& back, Done done, Enhance enhance)
    : back_(back), done_(std::move(done)), enhance_(std::move(enhance)) {
  if (enhance_) return;
  processor_ = std::make_unique<BeautyProcessor>();
  enhance_ = [processor = processor_.get()](const Sample& frame, const BeautySettings& settings, bool changed) {
    if (changed) processor->change(settings);
    return processor->process(frame);
  };
}

EnhancementStage::~EnhancementStage() { queue_.finish(); }

void EnhancementStage::submit(const Sample& frame, const BeautySettings& settings, std::uint64_t generation) {
  Job job{frame, settings, generation};
  if (running_) {
    if (waiting_) ++dropped_;
    waiting_ = std::move(job);
    return;
  }
  start(std::move(job));
}

void EnhancementStage::start(Job job) {
  running_ = true;
  queue_.async([this, job = std::move(job)] {
    // The first job always counts as changed, since generation_ starts empty.
    const bool changed = generation_ != job.generation;
    generation_ = job.generation;
    Result result{job.frame, {}, nullptr};
    try {
      result.processed = enhance_(job.frame, job.settings, changed);
    } catch (...) {
      // An exception from enhance_ becomes the frame's result instead of escaping the stage's
      // queue.
      result.error = std::current_exception();
    }
    back_.async([this, result = std::move(result)]() mutable {
      running_ = false;
      if (waiting_) start(*std::exchange(waiting_, std::nullopt));
      done_(std::move(result));
    });
  });
}

}  // namespace fv
