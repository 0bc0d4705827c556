#pragma once
// Helpers for tests that drive the application's windows and pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "webapp.hpp"

namespace fv::webapp::testing {

WebKitWebView* webView(Window& window);
GtkWindow* gtkWindow(Window& window);
unsigned long xid(Window& window);

// Waits until the window's page has loaded and its scripts have run.
bool waitForPage(Window& window, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Runs an async function body in the page's own world and waits for its
// result; throws std::runtime_error with the script's error.
Json callInPage(Window& window, const std::string& body,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The window is mapped and out of concealment: its page's pixels show.
bool onScreen(Window& window);

// Sends the window a WM_DELETE_WINDOW message, as a window manager does.
void sendDeleteRequest(Window& window);

// Iterates the main context for the given time.
void pump(std::chrono::milliseconds duration);

}  // namespace fv::webapp::testing
