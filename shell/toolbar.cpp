#include "toolbar.hpp"

#include "errors.hpp"

namespace fv::shell {

// Not yet here: the toolbar is sized, shown and placed from its page's reports,
// and the strips follow the native panels. The first successful resize_toolbar
// also switches the position memory on (window_preferences::store().setReady).

Json resize_toolbar(webapp::App&, double, double) { throw CommandError("not_implemented"); }

Json place_recording_toolbar(webapp::App&, std::vector<double>) { throw CommandError("not_implemented"); }

Task<Json> sync_overlays(webapp::App&) {
  throw CommandError("not_implemented");
  co_return nullptr;
}

}  // namespace fv::shell
