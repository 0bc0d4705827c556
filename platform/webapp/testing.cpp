/*
 * Test helpers that reach into a window's GTK, WebKit and X11 objects and drive the main loop.
 * callInPage starts a script and iterates the main context until its callback fills a shared
 * result. waitForPage and pump are built on that iteration, and sendDeleteRequest posts the X
 * message a window manager sends on close.
 */
#include "testing.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app_impl.hpp"
#include "platform/runtime/executor.hpp"

namespace fv::webapp::testing {

WebKitWebView* webView(Window& window) { return window.impl().view; }
GtkWindow* gtkWindow(Window& window) { return GTK_WINDOW(window.impl().window); }
unsigned long xid(Window& window) { return GDK_WINDOW_XID(gtk_widget_get_window(window.impl().window)); }

// Being mapped is not enough: a concealed window is shaped out of sight until its page has
// painted.
bool onScreen(Window& window) { return window.impl().mapped && !concealed(window.impl()); }

void pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // runMainUntil gets a limit one second beyond the duration, so the clock test is what ends the
  // pump.
  runMainUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

Json callInPage(Window& window, const std::string& body, std::chrono::milliseconds timeout) {
  struct Result {
    bool done = false;
    std::optional<Json> value;
    std::string error;
  };
  auto result = std::make_shared<Result>();
  // The heap-held shared pointer keeps the result alive for the callback even after a timeout has
  // thrown here; the callback deletes it.
  auto* holder = new std::shared_ptr<Result>(result);
  webkit_web_view_call_async_javascript_function(
      webView(window), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          (*r)->error = error->message;
          g_error_free(error);
        } else {
          // An undefined result, and a value that gives no JSON text, come back as null.
          Json v = nullptr;
          if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text) v = Json::parse(text);
            g_free(text);
          }
          (*r)->value = v;
          g_object_unref(value);
        }
        (*r)->done = true;
      },
      holder);
  if (!runMainUntil([&] { return result->done; }, timeout)) throw std::runtime_error("the page did not answer");
  // A finished call with no value had an error, and its message becomes the exception.
  if (!result->value) throw std::runtime_error(result->error);
  return *result->value;
}

bool waitForPage(Window& window, std::chrono::milliseconds timeout) {
  WebKitWebView* view = webView(window);
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (!webkit_web_view_is_loading(view)) {
      try {
        // A failed or timed-out call is ignored and retried after a 20 ms pump until the overall
        // deadline.
        if (callInPage(window, "return document.readyState;", std::chrono::seconds(2)) == "complete") return true;
      } catch (const std::exception&) {
      }
    }
    pump(std::chrono::milliseconds(20));
  }
  return false;
}

void sendDeleteRequest(Window& window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, xid(window), False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace fv::webapp::testing
