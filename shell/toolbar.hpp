#pragma once
// Sizing and placing the toolbar and the two strip windows: the toolbar from
// its page's reports, the strips from the native panels' frames in the status.
#include <atomic>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

// True once a resize_toolbar has sized, placed and shown the toolbar.
extern std::atomic<bool> LAYOUT_READY;

// Sizes the toolbar within its limits and keeps it 12 inside the work area
// of its monitor; the first call shows it and switches on the position
// memory. Main thread.
Json resize_toolbar(webapp::App& app, double width, double height);
// Puts the toolbar beside the capture region (its "regionUI"), and keeps it
// there as its size changes, until the take is over. Main thread.
Json place_recording_toolbar(webapp::App& app, std::vector<double> region);
// The X server has confirmed a new size of the toolbar. Main thread.
void toolbarResized(webapp::App& app);
// Makes the prompter and region strips follow their native panels, and puts
// the toolbar back at its own place once a take is over.
Task<Json> sync_overlays(webapp::App& app);

}  // namespace fv::shell
