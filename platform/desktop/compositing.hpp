#pragma once
// Whether a compositing manager runs on the default screen, followed live:
// without one, alpha shows as black and panels fall back to window shapes.
// Main thread only.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace fv {

// Ends a watch when dropped.
class Watch {
 public:
  Watch() = default;
  explicit Watch(std::function<void()> end) : end_(std::move(end)) {}
  Watch(Watch&& o) noexcept : end_(std::exchange(o.end_, nullptr)) {}
  Watch& operator=(Watch&& o) noexcept {
    if (this != &o) {
      reset();
      end_ = std::exchange(o.end_, nullptr);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { reset(); }
  void reset() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }

 private:
  std::function<void()> end_;
};

class Compositing {
 public:
  using Listener = std::function<void(bool composited)>;

  // Follows the default GDK screen; never composited without a display.
  static Compositing& shared();

  bool active() const { return active_; }
  // Told every change from now on, not the current state.
  [[nodiscard]] Watch watch(Listener listener);

  // The GTK signal's handler; also what tests without a display call.
  void changed(bool composited);

 private:
  Compositing();
  struct Entry;
  bool active_ = false;
  std::shared_ptr<std::vector<std::shared_ptr<Entry>>> listeners_;
};

}  // namespace fv
