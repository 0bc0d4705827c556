#include "media.hpp"

#include <gst/gst.h>
#include <malloc.h>

#include <mutex>

namespace fv {

void initMedia() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Frames and encoder buffers take megabytes each. Under glibc's moving
    // threshold the first one freed lifts the threshold above their size,
    // and later ones come from the heaps, which keep what a take freed: a
    // day of takes grew by hundreds of megabytes. A fixed threshold maps
    // each big buffer on its own and gives it back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    gst_init(nullptr, nullptr);
  });
}

}  // namespace fv
