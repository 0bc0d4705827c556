/*
 * Coalesces frames submitted from any thread into at most one pending main-thread post, which
 * delivers whichever frame is newest when it runs.
 */
#include "camera_preview_mailbox.hpp"

#include "platform/runtime/executor.hpp"

namespace fv {

CameraPreviewMailbox::CameraPreviewMailbox() : state_(std::make_shared<State>()) {}

void CameraPreviewMailbox::submit(Sample sample, Deliver deliver) {
  {
    std::lock_guard guard(state_->lock);
    state_->latest = std::move(sample);
    // The post already pending will take this newer frame; this call's deliver is dropped.
    if (state_->scheduled) return;
    state_->scheduled = true;
  }
  postMain([state = state_, deliver = std::move(deliver)] {
    std::optional<Sample> frame;
    {
      std::lock_guard guard(state->lock);
      frame = std::exchange(state->latest, std::nullopt);
      state->scheduled = false;
    }
    if (frame && deliver) deliver(*frame);
  });
}

}  // namespace fv
