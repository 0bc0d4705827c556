#pragma once
// The module functions behind the C entry points, and the seam through which
// tests give the entry points a controller of their own.
#include <functional>

#include "native/controller/entry.h"

namespace fv {

class Recorder;

void fvRequest(const char* json, void* context, fv_reply_fn reply);
void installUICallback(fv_ui_callback_fn callback);

using RecorderProvider = std::function<Recorder*()>;
// Main thread only; an empty provider restores Recorder::shared().
void setRecorderProvider(RecorderProvider provider);

}  // namespace fv
