#pragma once
// GStreamer is set up once per process; every entry point of this folder that
// touches GStreamer calls initMedia() itself, so callers need not.

namespace fv {

void initMedia();

}  // namespace fv
