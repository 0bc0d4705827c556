#pragma once
// Recording phases: an enum inside the native code, words for the pages and
// the shell. Header only, without media includes, so the shell can use it.
#include <algorithm>
#include <array>
#include <string_view>

#include "native/common/words.hpp"

namespace fv {

enum class Phase { idle, ready, preparing, countdown, starting, recording, paused, saving, saved, partial, failed };

inline constexpr auto phaseWords = words<Phase>({{Phase::idle, "idle"},
                                                 {Phase::ready, "ready"},
                                                 {Phase::preparing, "preparing"},
                                                 {Phase::countdown, "countdown"},
                                                 {Phase::starting, "starting"},
                                                 {Phase::recording, "recording"},
                                                 {Phase::paused, "paused"},
                                                 {Phase::saving, "saving"},
                                                 {Phase::saved, "saved"},
                                                 {Phase::partial, "partial"},
                                                 {Phase::failed, "failed"}});

namespace phase {
inline constexpr std::array busy{Phase::preparing, Phase::countdown, Phase::starting,
                                 Phase::recording, Phase::paused,    Phase::saving};
inline constexpr std::array updateSafe{Phase::idle, Phase::ready, Phase::saved, Phase::partial, Phase::failed};
inline constexpr std::array stoppable{Phase::starting, Phase::recording, Phase::paused};
}  // namespace phase

// The same lists as the pages and the shell see them.
inline constexpr auto busyPhases = phaseWords.of(phase::busy);
inline constexpr auto updateSafePhases = phaseWords.of(phase::updateSafe);
inline constexpr auto stoppablePhases = phaseWords.of(phase::stoppable);

template <typename T, std::size_t N, typename V>
constexpr bool phaseIn(const std::array<T, N>& list, const V& phase) {
  return std::find(list.begin(), list.end(), phase) != list.end();
}
inline bool isBusy(std::string_view phase) { return phaseIn(busyPhases, phase); }
inline bool isBusy(Phase phase) { return phaseIn(phase::busy, phase); }

// Reserves the application for an update installation while no session is busy.
struct UpdateInstallationGate {
  bool reserved = false;
  bool reserve(Phase phase) {
    if (reserved || !phaseIn(phase::updateSafe, phase)) return false;
    reserved = true;
    return true;
  }
  void release() { reserved = false; }
};

}  // namespace fv
