#pragma once
// Recording phases as the pages and the shell see them.
#include <algorithm>
#include <array>
#include <string_view>

namespace fv {

inline constexpr std::array<std::string_view, 6> busyPhases{"preparing", "countdown", "starting",
                                                            "recording", "paused",    "saving"};
inline constexpr std::array<std::string_view, 5> updateSafePhases{"idle", "ready", "saved", "partial", "failed"};
inline constexpr std::array<std::string_view, 3> stoppablePhases{"starting", "recording", "paused"};

template <std::size_t N>
bool phaseIn(const std::array<std::string_view, N>& list, std::string_view phase) {
  return std::find(list.begin(), list.end(), phase) != list.end();
}
inline bool isBusy(std::string_view phase) { return phaseIn(busyPhases, phase); }

// Reserves the application for an update installation while no session is busy.
struct UpdateInstallationGate {
  bool reserved = false;
  bool reserve(std::string_view phase) {
    if (reserved || !phaseIn(updateSafePhases, phase)) return false;
    reserved = true;
    return true;
  }
  void release() { reserved = false; }
};

}  // namespace fv
