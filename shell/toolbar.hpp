#pragma once
// Sizing and placing the toolbar and the two strip windows.
#include <vector>

#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

Json resize_toolbar(webapp::App& app, double width, double height);
Json place_recording_toolbar(webapp::App& app, std::vector<double> region);
Task<Json> sync_overlays(webapp::App& app);

}  // namespace fv::shell
