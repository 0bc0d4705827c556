#pragma once
// The native pop-up menus: the camera menu, the audio menu and the camera
// bubble's preview menu. Their items carry requests that run through the
// controller's own dispatch once the menu has closed.
#include "native/common/words.hpp"

namespace fv {

enum class MenuKind { camera, audio, preview };

inline constexpr auto menuKindWords = words<MenuKind>({{MenuKind::camera, "camera"},
                                                       {MenuKind::audio, "audio"},
                                                       {MenuKind::preview, "preview"}});

}  // namespace fv
