#pragma once
// The controller's state, grouped by what it belongs to. Main thread only;
// what the engine keeps lives behind its own queues.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "native/capture/enhancement/beauty_settings.hpp"
#include "native/common/words.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class Engine;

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

// The recording session: its engine, the countdown and the last result.
struct SessionState {
  // Held and released on the main thread only.
  std::shared_ptr<Engine> engine;
  std::string error;
  std::int64_t remaining = 0;
  std::int64_t generation = 0;
  Json result = Json::object();
  std::optional<std::filesystem::path> savedDirectory;
};

// The live capture between recordings, and the device catalog.
struct MonitoringState {
  std::string monitorError;
  Json deviceCatalog = Json::object();
  std::optional<Nanos> catalogDate;  // none: never built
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
