#pragma once
// The controller's panels drawn over the desktop: the capture region's frame,
// its eight handles and four shades, with the camera bubble and the prompter
// as parts of their own (overlay_parts.hpp).
#include <memory>

#include "native/overlays/overlay_host.hpp"
#include "platform/desktop/panel.hpp"

namespace fv {

std::unique_ptr<OverlayHost> makePanelOverlays(OverlayContext& context, std::unique_ptr<PanelBackend> panels);

// The GTK panels when GDK has a display, else none: the controller then
// takes its headless host.
OverlayFactory desktopOverlays();

}  // namespace fv
