#include "screens.hpp"

#include <mutex>

namespace fv {
namespace {
std::mutex sourceMutex;
std::function<ScreenList()>& source() {
  static std::function<ScreenList()> s;
  return s;
}
}  // namespace

ScreenList systemScreens() {
  std::function<ScreenList()> s;
  {
    std::lock_guard lock(sourceMutex);
    s = source();
  }
  if (s) return s();
  return {};
}

void setScreenSource(std::function<ScreenList()> s) {
  std::lock_guard lock(sourceMutex);
  source() = std::move(s);
}

double primaryTop(const ScreenList& screens) { return screens.empty() ? 0 : screens.front().frame.maxY(); }

UIRect toUIRect(const Rect& r, const ScreenList& screens) {
  return {r.minX(), primaryTop(screens) - r.maxY(), r.width, r.height};
}

Rect fromUIRect(const UIRect& u, const ScreenList& screens) {
  return {u.x, primaryTop(screens) - u.y - u.height, u.width, u.height};
}

}  // namespace fv
