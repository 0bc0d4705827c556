#pragma once
// The records of the controller's state that the native panels read and
// change through their context: what a recording records, the capture
// region, the camera bubble, the prompter and the interface language. The
// controller keeps them and stores them; main thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "native/capture/enhancement/beauty_settings.hpp"
#include "native/common/words.hpp"
#include "platform/desktop/rect.hpp"

namespace fv {

// What a recording records; stored together under "recordingConfiguration".
struct RecordingConfiguration {
  std::int64_t quality = 1080;
  // The output size in pixels; the capture region has its aspect.
  std::int64_t width = 1080;
  std::int64_t height = 1920;
  bool camera = false;
  bool microphone = false;
  // Empty: the system's default device.
  std::string cameraID;
  std::string microphoneID;
  std::uint32_t displayID = 0;
  std::filesystem::path artifacts;  // the output folder
};

enum class BubbleShape { square, circle };
enum class BubbleLayout { small, fill };
enum class BubblePosition { topLeft, topRight, bottomLeft, bottomRight, manual };

inline constexpr auto bubbleShapeWords = words<BubbleShape>({{BubbleShape::square, "square"},
                                                             {BubbleShape::circle, "circle"}});
inline constexpr auto bubbleLayoutWords = words<BubbleLayout>({{BubbleLayout::small, "small"},
                                                               {BubbleLayout::fill, "fill"}});
inline constexpr auto bubblePositionWords = words<BubblePosition>({{BubblePosition::topLeft, "top-left"},
                                                                   {BubblePosition::topRight, "top-right"},
                                                                   {BubblePosition::bottomLeft, "bottom-left"},
                                                                   {BubblePosition::bottomRight, "bottom-right"},
                                                                   {BubblePosition::manual, "manual"}});
constexpr bool isLeft(BubblePosition p) { return p == BubblePosition::topLeft || p == BubblePosition::bottomLeft; }
constexpr bool isTop(BubblePosition p) { return p == BubblePosition::topLeft || p == BubblePosition::topRight; }

// The camera bubble (window-system coordinates).
struct PreviewSettings {
  Rect previewRect;  // the bubble's frame in the small layout; empty until known
  bool mirror = false;
  BubbleShape previewShape = BubbleShape::square;
  BubbleLayout previewLayout = BubbleLayout::small;
  BubblePosition previewPosition = BubblePosition::bottomRight;
  BeautySettings beautySettings;
};

// The capture region's frame, handles and shades (window-system coordinates).
struct CaptureRegion {
  bool overlaysVisible = false;
  Rect region;  // empty until placed
};

// The prompter window.
struct PrompterSettings {
  bool promptStarted = false;
  bool promptVisible = false;
  double promptOpacity = 1.0;
  std::optional<Rect> storedPromptFrame;  // the stored frame, taken at the first showing
  bool playing = false;
  double speed = 24.0;
  double fontSize = 32.0;
};

// The native side's interface language and theme.
struct InterfaceSettings {
  std::string language = "zh-CN";
  std::string theme = "light";  // "light" or "dark"
};

}  // namespace fv
