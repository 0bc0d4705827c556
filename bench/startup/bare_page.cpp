// The floor of the start-up benchmark: one web-view window of the same
// framework, loading the same toolbar page from the same embedded files,
// with nothing behind it. Every status request is answered at once with an
// idle status; the window is shown at the page's first size report, as the
// real toolbar is.
//
//   bare_page [--hold-requests]
//
// --hold-requests never answers a native request, so the page's first poll
// stays under way and no other starts: the page at rest (bench/idle's floor).
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/webapp/webapp.hpp"
#include "ui/manifest/manifest.hpp"

int main(int argc, char** argv) {
  using namespace fv;
  const bool hold = argc == 2 && std::strcmp(argv[1], "--hold-requests") == 0;
  if (argc > 2 || (argc == 2 && !hold)) {
    std::fprintf(stderr, "usage: bare_page [--hold-requests]\n");
    return 2;
  }
  // A responder answers when dropped: the held ones are never let go.
  auto* held = new std::vector<webapp::Responder>();
  try {
    webapp::Manifest manifest = manifest::application();
    std::erase_if(manifest.windows, [](const webapp::WindowConfig& w) { return w.label != "main"; });
    for (auto& capability : manifest.capabilities) capability.windows = {"main"};
    webapp::Handlers handlers;
    handlers.command = [hold, held](webapp::App& app, webapp::Invocation& call) {
      if (call.command == "resize_toolbar") {
        webapp::Window* window = app.window("main");
        window->setSize({call.args.value("width", 850.0), call.args.value("height", 84.0)});
        if (!window->isVisible()) window->show();
      }
      if (call.command == "native_request" && hold) {
        held->push_back(call.responder);
        return true;
      }
      call.responder.resolve(call.command == "native_request" ? Json{{"phase", "idle"}} : Json(nullptr));
      return true;
    };
    webapp::App app(std::move(manifest), std::move(handlers));
    return app.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_page: %s\n", e.what());
    return 1;
  }
}
