// The application: web context, windows from the table, events, and the
// exit path. The pages' calls are answered in calls.cpp.
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app_impl.hpp"
#include "languages.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/signal_dispositions.hpp"

extern "C" GResource* fv_webapp_get_resource(void);

namespace fv::webapp {

// ---- helpers ----------------------------------------------------------------

bool runOnLargeStack(std::size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

namespace {

const char kChannel[] = "folvane";

// 128 random bits in hexadecimal.
std::string randomToken() {
  unsigned char bytes[16];
  for (std::size_t done = 0; done < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("no random bytes for the page bridge: ") + std::strerror(errno));
    done += std::size_t(n);
  }
  std::string out;
  for (unsigned char b : bytes) {
    static const char digits[] = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (isPageUri(w->app->manifest(), uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string pageAddress(const App& app, const WindowConfig& config) { return pageOrigin(app.manifest()) + config.url; }

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // A new document has its own listeners.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->listeners.clear();
    w->polled.clear();
  }
  // The first window's page is what the user waits for; the others share
  // its web process and load after it, not in its way.
  auto& impl = w->app->impl();
  if (event == WEBKIT_LOAD_FINISHED && !impl.othersLoading && !impl.windows.empty() &&
      &impl.windows.front()->impl() == w) {
    impl.othersLoading = true;
    for (auto& other : impl.windows) {
      Window::Impl& o = other->impl();
      if (&o != w) webkit_web_view_load_uri(o.view, pageAddress(*w->app, o.config).c_str());
    }
  }
}

const char* terminationReason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it used more memory than it may";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on request";
  }
  return "for a reason WebKit does not name";
}

// The pages share one web process: when it ends, every view hears of it and
// loads its page again in a new one; what the pages show comes back with
// their next status poll.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  log::warning("the web process of the " + w->config.label + " page ended (" + terminationReason(reason) +
               "): the page is loaded again");
  w->listeners.clear();
  webkit_web_view_load_uri(view, pageAddress(*w->app, w->config).c_str());
}

// Handlers run inside GTK's signal emission, which no exception may cross.
void notifyWindowEvent(App& app, Window& window, WindowEvent& event) {
  if (!app.impl().handlers.windowEvent) return;
  try {
    app.impl().handlers.windowEvent(window, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window event handler failed: %s\n", e.what());
  }
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  App& app = *w->app;
  WindowEvent event{WindowEvent::Kind::CloseRequested, {}};
  notifyWindowEvent(app, *app.window(w->config.label), event);
  return event.prevented ? TRUE : FALSE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  App& app = *w->app;
  Window* window = app.window(w->config.label);
  if (!window) return FALSE;
  // A window that is not mapped reports where it was, or nowhere (0, 0):
  // nobody can have moved it.
  if (!w->mapped) return FALSE;
  w->placePending = false;
  const Size size{double(configure->width), double(configure->height)};
  const bool resized = w->confirmedSize != size;
  w->confirmedSize = size;
  if (resized) {
    // The server's answer to the last size asked for, whatever it granted.
    w->sizeAskedAt = 0;
    WindowEvent event{WindowEvent::Kind::Resized, {}};
    notifyWindowEvent(app, *window, event);
  }
  const Point p = window->outerPosition();
  if (w->lastPosition && *w->lastPosition == p) return FALSE;
  w->lastPosition = p;
  if (w->placedAt == p) return FALSE;
  WindowEvent event{WindowEvent::Kind::Moved, p};
  notifyWindowEvent(app, *window, event);
  return FALSE;
}

void handleExit(App& app, std::optional<int> code) {
  auto& impl = app.impl();
  if (impl.exitStatus) return;
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  if (impl.handlers.runEvent) {
    try {
      impl.handlers.runEvent(app, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "run event handler failed: %s\n", e.what());
    }
  }
  if (event.prevented) return;
  impl.exitStatus = code.value_or(0);
  if (gtk_main_level() > 0) gtk_main_quit();
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  App& app = *w->app;
  auto& windows = app.impl().windows;
  std::erase_if(windows, [&](const std::unique_ptr<Window>& window) { return &window->impl() == w; });
  if (windows.empty() && app.impl().started) handleExit(app, std::nullopt);
}

std::string loadBridgeSource() {
  GBytes* bytes = g_resource_lookup_data(fv_webapp_get_resource(), "/app/folvane/webapp/bridge.js",
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) throw std::runtime_error("the page bridge is missing from the program");
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// related: the first window's view, whose web process this one shares.
std::unique_ptr<Window> createWindow(App& app, const WindowConfig& config, WebKitWebView* related) {
  auto& impl = app.impl();
  auto w = std::make_unique<Window::Impl>();
  w->app = &app;
  w->config = config;

  // Each window has its own message channel, so a command's sender is known
  // from the channel it arrives on.
  w->content = webkit_user_content_manager_new();
  g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(onScriptMessage), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kChannel, nullptr);
  w->token = randomToken();
  const Json config_json{{"label", config.label}, {"handler", kChannel}, {"token", w->token}};
  const std::string source = "(function (config) {\n" + impl.bridgeSource + "\n})(" + config_json.dump() + ");";
  const std::string origin = pageOrigin(impl.manifest) + "*";
  const char* allow[] = {origin.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);

  // Settings go in at construction: a related view's page starts in the
  // shared web process at once, and changing how it draws afterwards ends
  // that process.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      // Small pages of text and icons: drawing them on the CPU is cheap,
      // while the GPU path holds a GL context and its buffers in the web
      // process (about half its memory on a software GL).
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  // The windows show one application from one origin: one web process
  // serves them all, instead of one each. Each keeps its own content
  // manager, so the sender of a command is still known by its channel.
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                   settings, "user-content-manager", w->content, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "settings",
                                                   settings, "user-content-manager", w->content, nullptr));
  g_object_unref(settings);
  g_object_unref(w->content);  // the view keeps it
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w->view, &clear);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(onLoadChanged), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), w.get());
  // No page menu; a window may offer the application menu instead.
  g_signal_connect(w->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                  gpointer data) -> gboolean {
                     ApplicationMenu* menu = applicationMenu();
                     if (static_cast<Window::Impl*>(data)->applicationMenu && menu) menu->popUp(event);
                     return TRUE;
                   }),
                   w.get());
  g_signal_connect(w->view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                                                  gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(w->view));

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, impl.manifest.productName.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_decorated(window, FALSE);
  // Kept resizable: GTK ignores resizing a window that is not. Without
  // decorations the user has nothing to resize it with.
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_default_size(window, int(config.width), int(config.height));
  const auto& m = impl.manifest;
  if (!m.iconRgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(m.iconRgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, m.iconWidth,
                                               m.iconHeight, m.iconWidth * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // Translucent whenever a compositing manager runs, also one that starts
  // later; look.cpp shapes the window while none does.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
    gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(onDelete), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(onConfigure), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(onDestroy), w.get());
  trackMapping(*w);
  followLook(*w);
  gtk_widget_realize(w->window);  // hidden, but with its X window and role in place
  return std::make_unique<Window>(std::move(w));
}

// The pages speak the locale's language and take the desktop's light or dark
// look: WebKit reports "en-US" whatever the locale, and its colour scheme
// follows GTK's theme only.
void followDesktop(App::Impl& impl) {
  std::vector<std::string> tags = languageTags(g_get_language_names());
  std::vector<const char*> names;
  for (const auto& tag : tags) names.push_back(tag.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_preferred_languages(impl.context, names.data());
  impl.appearance = std::make_unique<AppearanceFollower>();
}

}  // namespace

// ---- App --------------------------------------------------------------------

App::App(Manifest manifest, Handlers handlers) : impl_(std::make_unique<Impl>()) {
  impl_->self = std::make_shared<App*>(this);
  validateManifest(manifest);
  std::vector<std::string> labels;
  for (const auto& w : manifest.windows) labels.push_back(w.label);
  impl_->acl = Acl::compile(manifest.capabilities, labels);
  impl_->manifest = std::move(manifest);
  impl_->handlers = std::move(handlers);
  impl_->bridgeSource = loadBridgeSource();

  // Before WebKit starts: its collector reads the signal once.
  chooseCollectorSignal();
  gdk_set_allowed_backends("x11");
  // Every window's WM_CLASS ("folvane", "Folvane"), which the desktop entry's
  // StartupWMClass names, whatever the executable is called.
  g_set_prgname(impl_->manifest.name.c_str());
  gdk_set_program_class(impl_->manifest.productName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw std::runtime_error(display && *display ? std::string("cannot open the X display ") + display
                                                 : std::string("no X display (DISPLAY is not set)"));
  }

  const std::string name = impl_->manifest.name;
  gchar* data = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
  WebKitWebsiteDataManager* store =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  impl_->context = webkit_web_context_new_with_website_data_manager(store);
  ::unsetenv("JSC_SIGNAL_FOR_GC");
  g_object_unref(store);
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, impl_->manifest.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, impl_->manifest.scheme.c_str());
  webkit_web_context_register_uri_scheme(
      impl_->context, impl_->manifest.scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer data) { servePage(static_cast<App*>(data)->manifest(), request); },
      this, nullptr);
  followDesktop(*impl_);

  // The default application menu: the program and its version, and quitting,
  // an exit request of the application like any other: the run-event
  // handler decides, every time.
  const auto& m = impl_->manifest;
  impl_->menu = std::make_unique<ApplicationMenu>(std::vector<ApplicationMenu::Item>{
      {m.productName + " " + m.version, false, nullptr}, {"退出 / Quit", true, [this] { requestExit(0); }}});
  setApplicationMenu(impl_->menu.get());
}

App::~App() {
  if (applicationMenu() == impl_->menu.get()) setApplicationMenu(nullptr);
  impl_->started = false;
  impl_->self.reset();
  if (impl_->pollTimer) g_source_remove(impl_->pollTimer);
  impl_->pollTimer = 0;
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.back()->impl().window);
  if (impl_->context) g_object_unref(impl_->context);
}

std::optional<std::string> App::start() {
  for (const auto& config : impl_->manifest.windows) {
    WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.front()->impl().view;
    impl_->windows.push_back(createWindow(*this, config, related));
  }
  if (!impl_->windows.empty()) {
    auto& first = impl_->windows.front()->impl();
    webkit_web_view_load_uri(first.view, pageAddress(*this, first.config).c_str());
  }
  impl_->started = true;
  if (impl_->handlers.setup) return impl_->handlers.setup(*this);
  return std::nullopt;
}

int App::run() {
  if (auto failure = start()) {
    std::fprintf(stderr, "error while running %s: %s\n", impl_->manifest.productName.c_str(), failure->c_str());
    return 1;
  }
  if (!impl_->exitStatus) gtk_main();
  return impl_->exitStatus.value_or(0);
}

const Manifest& App::manifest() const { return impl_->manifest; }

Window* App::window(std::string_view label) {
  for (auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> App::windows() {
  std::vector<Window*> out;
  for (auto& w : impl_->windows) out.push_back(w.get());
  return out;
}

std::vector<Monitor> App::monitors() const { return displayMonitors(); }

void App::emit(const std::string& event, const Json& payload) {
  if (!isMainThread()) {
    postMain([this, event, payload] { emit(event, payload); });
    return;
  }
  const std::string text = writeJson(payload).value_or("null");
  for (auto& window : impl_->windows) {
    auto& w = window->impl();
    if (w.listeners.count(event))
      callPage(w, "window.__FOLVANE__.__dispatch(event, payload);", {{"event", event}, {"payload", text}});
  }
}

void App::requestExit(int code) {
  if (!isMainThread()) {
    postMain([this, code] { handleExit(*this, code); });
    return;
  }
  handleExit(*this, code);
}

void App::watchPolls(std::chrono::milliseconds interval) {
  impl_->pollInterval = int(interval.count());
  if (impl_->pollInterval > 0) return schedulePolls(*this);
  for (auto& window : impl_->windows) forgetPolls(window->impl());
}

std::optional<int> App::exitStatus() const { return impl_->exitStatus; }

std::optional<std::filesystem::path> App::configDirectory() const { return Preferences::configFolder(); }

}  // namespace fv::webapp
