#pragma once
// The main thread and how work reaches it. The main thread owns the GLib
// default main context; everything of the controller, the panels and the
// shell runs there.
#include <chrono>
#include <functional>

namespace fv {

// Called once, on the thread that will run the GLib default main context.
void markMainThread();
bool isMainThread();

// Runs fn later on the main thread, never inline, from any thread.
void postMain(std::function<void()> fn);

// Iterates the default main context until pred() holds or the timeout passes.
// For tools and tests that have no GTK main loop of their own.
bool runMainUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs everything the main context has ready now, without blocking.
void drainMain();

}  // namespace fv
