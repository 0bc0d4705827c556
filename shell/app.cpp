#include "app.hpp"

#include <cstdio>
#include <memory>

#include "commands.hpp"
#include "native/controller/entry.h"
#include "native_bridge.hpp"
#include "placement.hpp"
#include "platform/desktop/coords.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/session_bus.hpp"
#include "platform/runtime/task.hpp"
#include "quit.hpp"
#include "toolbar.hpp"
#include "ui/manifest/manifest.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

std::atomic<webapp::App*> APP{nullptr};
std::atomic<bool> EXIT_ALLOWED{false};

namespace {

// Whatever ended the loop, both stores are written before the process goes.
void writeStores() {
  window_preferences::flush();
  fv_flush_preferences();
}

// Another start of folvane in this session: this one's toolbar comes
// forward instead.
void bringToolbarForward() {
  webapp::App* app = APP.load();
  if (webapp::Window* main = app ? app->window("main") : nullptr) main->focus();
}

}  // namespace

std::optional<std::string> setup_app(webapp::App& app) {
  webapp::App* empty = nullptr;
  APP.compare_exchange_strong(empty, &app);

  auto folder = app.configDirectory();
  if (!folder) return "the configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME is an absolute path";
  window_preferences::init(*folder / "window-positions.json");

  fv_install_quit_guard(&request_native_quit);
  fv_install_quit_end(&end_native_quit, &quit_section_showing);
  fv_install_ui_callback(&request_native_settings);
  fv_start_updater(&authorize_update_exit);

  // The toolbar's first place; it is shown once its page reports its size.
  webapp::Window* main = app.window("main");
  if (!main) return std::nullopt;
  main->showApplicationMenuOnRightClick();
  if (auto position = toolbarStartPosition(main->availableMonitors(), window_preferences::get("main"))) {
    main->setPosition(*position);
  }
  return std::nullopt;
}

void handle_window_event(webapp::Window& window, webapp::WindowEvent& event) {
  switch (event.kind) {
    case webapp::WindowEvent::Kind::CloseRequested:
      event.preventDefault();
      if (window.label() == "settings") {
        window.hide();
      } else if (webapp::App* app = APP.load()) {
        openQuitSection(*app);
      }
      break;
    case webapp::WindowEvent::Kind::Moved: {
      const double scale = window.scaleFactor();
      if (!(scale > 0)) break;
      const Point p = physicalToUIPoint(event.position, scale);
      window_preferences::moved(window.label(), p.x, p.y);
      break;
    }
    case webapp::WindowEvent::Kind::Resized:
      if (webapp::App* app = APP.load(); app && window.label() == "main") toolbarResized(*app);
      break;
  }
}

void handle_run_event(webapp::App& app, webapp::RunEvent& event) {
  if (event.kind != webapp::RunEvent::Kind::ExitRequested) return;
  if (EXIT_ALLOWED.load()) return;
  event.preventExit();
  openQuitSection(app);
}

webapp::Handlers handlers() {
  webapp::Handlers h;
  h.command = command_table;
  h.windowEvent = handle_window_event;
  h.runEvent = handle_run_event;
  h.setup = setup_app;
  return h;
}

int run() {
  markMainThread();
  std::optional<webapp::Manifest> manifest;
  std::string failure;
  const bool started = webapp::runOnLargeStack(8u << 20, [&] {
    try {
      manifest = manifest::application();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  if (!manifest) {
    std::fprintf(stderr, "folvane: the compiled-in application manifest is invalid: %s\n", failure.c_str());
    return 101;
  }
  // One instance per session: a second would write the same stored state.
  switch (claimSingleInstance(manifest->identifier, bringToolbarForward)) {
    case InstanceClaim::forwarded:
      std::fprintf(stderr, "folvane already runs in this session: its toolbar was brought forward\n");
      return 0;
    case InstanceClaim::unanswered:
      std::fprintf(stderr, "folvane already runs in this session, but it does not answer\n");
      return 1;
    case InstanceClaim::first:
    case InstanceClaim::alone:
      break;
  }
  std::unique_ptr<webapp::App> app;
  try {
    app = std::make_unique<webapp::App>(std::move(*manifest), handlers());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Folvane initialization failed: %s\n", e.what());
    return 1;
  }
  // The pages' status poll ticks every 300 ms on the wall clock (useStatusPoll).
  app->watchPolls(std::chrono::milliseconds(300));
  const int status = app->run();
  closePendingRequests();
  writeStores();
  fv_end_capture();
  // An update's relaunch below claims the name anew.
  releaseSingleInstance();
  // Both stores are on disk now: an installed update runs from here on, in
  // place of this program (exec runs no exit handlers).
  if (fv_relaunch_after_update() != 0) return 1;
  // The process ends with the loop; the windows and web views go with it.
  app.release();
  return status;
}

}  // namespace fv::shell
