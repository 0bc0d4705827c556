#pragma once
// A rectangle of one X display as a stream of BGRx frames without this
// process's windows (taken straight from the screen while none of them is
// in the rectangle, else composed on the X server from every other
// viewable top-level window over the desktop background), scaled to the
// output size, with the cursor.
// Frames come at most every 1/30 s and only after something in the
// rectangle changed (damage, a cursor move); they are stamped on the host
// clock and delivered on the caller's serial queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop/rect.hpp"
#include "platform/media/sample.hpp"
#include "platform/media/screen_content.hpp"
#include "platform/runtime/serial_queue.hpp"

namespace fv {

struct ScreenStreamConfig {
  std::uint32_t displayNumber = 0;
  // In points, relative to the display's top left corner, y down.
  Rect sourceRect;
  int outputWidth = 0, outputHeight = 0;
  bool showsCursor = true;
};

class ScreenStream {
 public:
  using FrameHandler = std::function<void(const Sample&)>;
  using ErrorHandler = std::function<void(const std::string&)>;

  static constexpr Nanos kMinimumFrameInterval = kNanosPerSecond / 30;
  // Frames alive at once: delivered and not yet released by the receiver.
  // With all of them held, capture waits.
  static constexpr int kQueueDepth = 5;

  ScreenStream() = default;
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;
  ~ScreenStream();

  // Starts capturing and returns once capture runs; the first frame follows
  // at once. onFrame gets each frame, onError at most once the error that
  // ended the stream ("display_missing" when the display went away); both
  // run on queue, which must outlive the stream. Throws ScreenStreamError:
  // Reason::ownWindowsNotExcludable, "display_missing", or the server's
  // failure.
  void start(const ScreenStreamConfig& config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError);

  // Stops capturing and returns when no handler runs or will run any more
  // (one running on the calling thread excepted). Frames already delivered
  // stay valid. Safe to repeat.
  void stop();

  bool running() const;

  // Frames are stamped on the host clock.
  static SampleClock clock() { return SampleClock::host(); }

  struct Session;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Session> session_;
};

}  // namespace fv
