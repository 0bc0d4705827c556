/*
 * Tracks whether the default screen is composited and passes each change to listeners. The
 * screen's composited-changed signal calls changed, which drops repeats and then tells every
 * listener still registered. watch returns a Watch whose end erases the entry through a weak
 * pointer to the list.
 */
#include "compositing.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <vector>

#include "platform/runtime/log.hpp"

namespace fv {

struct Compositing::Entry {
  Listener listener;
};

Compositing::Compositing() : listeners_(std::make_shared<std::vector<std::shared_ptr<Entry>>>()) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  active_ = gdk_screen_is_composited(screen);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer data) {
                     static_cast<Compositing*>(data)->changed(gdk_screen_is_composited(s));
                   }),
                   this);
}

Compositing& Compositing::shared() {
  // Connected to the screen for the life of the process.
  static Compositing* compositing = new Compositing();
  return *compositing;
}

Watch Compositing::watch(Listener listener) {
  auto entry = std::make_shared<Entry>(Entry{std::move(listener)});
  listeners_->push_back(entry);
  std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = listeners_;
  return Watch([list, entry] {
    if (auto l = list.lock()) std::erase(*l, entry);
  });
}

void Compositing::changed(bool composited) {
  if (composited == active_) return;
  active_ = composited;
  log::info(composited ? "a compositing manager runs: panels are translucent"
                       : "no compositing manager: panels are shaped");
  // A listener may end its own watch or start another.
  const auto snapshot = *listeners_;
  for (const auto& entry : snapshot)
    if (std::find(listeners_->begin(), listeners_->end(), entry) != listeners_->end()) entry->listener(composited);
}

}  // namespace fv
