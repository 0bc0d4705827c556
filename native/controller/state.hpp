#pragma once
// The controller's state, grouped by what it belongs to. Main thread only;
// what the engine keeps lives behind its own queues.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "native/overlays/overlay_state.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class Engine;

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

}  // namespace fv
