#pragma once
// GStreamer is set up once per process; every entry point of this folder that
// touches GStreamer calls initMedia() itself, so callers need not.

#include <gst/gst.h>

namespace fv {

void initMedia();

// The end of a bus sync handler that nobody pops the bus after: the message
// is unreffed here, since a dropped message belongs to the handler. Kept, it
// would hold its source, and with it the whole pipeline, alive for ever.
inline GstBusSyncReply dropBusMessage(GstMessage* message) {
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace fv
