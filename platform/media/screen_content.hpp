#pragma once
// What the X server offers to record: its displays, and whether this
// process's windows can be kept out of the picture; and the failure of a
// screen request. Below every other part of the screen stream, which all
// use it, as do the stream's callers.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/media/sample.hpp"

namespace fv {

// The failure of a stream request: what() describes it; reason() tells the
// failures a caller may answer in its own words.
class ScreenStreamError : public std::runtime_error {
 public:
  enum class Reason {
    failed,
    // This process's windows cannot be told from the others' on this
    // server, so they cannot be kept out of the picture.
    ownWindowsNotExcludable,
  };
  explicit ScreenStreamError(const std::string& what, Reason reason = Reason::failed)
      : std::runtime_error(what), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// One display that can be recorded.
struct ShareableDisplay {
  std::uint32_t displayNumber = 0;  // displayNumberForOutput(outputName)
  std::string outputName;
  // Where it lies on the X screen, in device pixels, y down.
  int pixelX = 0, pixelY = 0, pixelWidth = 0, pixelHeight = 0;
  int scale = 1;  // device pixels per point (GDK's scale factor)
  // The pixel size of its current mode; none when RandR has no mode for it.
  std::optional<VideoSize> modePixels;

  // Its size in points, as GDK gives it.
  Size pointSize() const { return {double(pixelWidth / scale), double(pixelHeight / scale)}; }
};

struct ShareableContent {
  std::vector<ShareableDisplay> displays;
  // This process's windows can be told from every other window; without
  // that a stream refuses to start.
  bool ownWindowsExcludable = false;
};

// What the X server named by $DISPLAY offers now. Blocking; any thread.
// Throws ScreenStreamError when the server cannot be reached.
ShareableContent shareableContent();

}  // namespace fv
