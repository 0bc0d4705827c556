#include "media.hpp"

#include <gst/gst.h>

#include <mutex>

namespace fv {

void initMedia() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace fv
