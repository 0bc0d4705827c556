#pragma once
// Internals shared by the files of the web-app layer and its test helpers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

#include "acl.hpp"
#include "platform/desktop/app_menu.hpp"
#include "platform/desktop/appearance.hpp"
#include "webapp.hpp"

namespace fv::webapp {

struct WindowLook;

// A call a window's page polls, which the shell runs again at each of the
// pages' ticks and sends the page.
struct PolledCall {
  std::string command;
  Json args;
  std::string tag;  // of the reply the page holds
  std::uint64_t generation = 0;
  bool running = false;
};

struct Window::Impl {
  App* app = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;  // owned by GTK; destroyed once, at the end
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Known only to the bridge in the window's top frame, which sends it with
  // every command: child frames see the message channel too.
  std::string token;
  // Events the page listens to, by listener id; reset when a new page loads.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;
  std::int64_t nextListener = 1;
  std::optional<Point> lastPosition;  // last reported outer position (physical)
  // Where setPosition last put the window (physical): arriving there is
  // the caller's move, not the user's.
  std::optional<Point> placedAt;
  bool placePending = false;     // no configure of the mapped window since
  std::optional<std::pair<int, int>> sizedTo;  // what setSize last asked for (logical)
  // The size the X server last reported (GDK pixels), and when a size asked
  // for since was asked for (monotonic µs; 0 once the server has answered).
  std::optional<Size> confirmedSize;
  std::int64_t sizeAskedAt = 0;
  bool mapped = false;           // the X server has it mapped (map-event seen)
  bool focusWhenMapped = false;  // focus() came before the map
  bool applicationMenu = false;  // a right click pops up the application menu
  std::shared_ptr<WindowLook> look;  // how it shows on the screen (look.cpp)
  // Watched calls, by the page's own text of the call; only while visible.
  std::map<std::string, PolledCall> polled;
};

struct App::Impl {
  Manifest manifest;
  Handlers handlers;
  Acl acl;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<AppearanceFollower> appearance;
  std::string bridgeSource;
  std::vector<std::unique_ptr<Window>> windows;
  std::optional<int> exitStatus;
  bool started = false;
  std::unique_ptr<ApplicationMenu> menu;
  bool othersLoading = false;  // the first page has loaded; the other windows' pages are on their way
  // Answers that arrive after the app has gone find it gone.
  std::shared_ptr<App*> self;
  // The pages' poll interval (ms; 0: polls are not watched) and the timer
  // that runs the watched calls again.
  int pollInterval = 0;
  guint pollTimer = 0;
  gint64 pollTick = 0;  // ms of the wall clock the timer runs the calls for
  std::uint64_t pollGeneration = 0;
};

// The page origin with a trailing slash, e.g. "folvane://app/".
std::string pageOrigin(const Manifest& manifest);
bool isPageUri(const Manifest& manifest, const char* uri);

// A message from the window's page on its channel (calls.cpp): checked,
// made a command, and answered once. data is the Window::Impl.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

// Calls a function of the window's page with these texts as its arguments
// (values, never script text); nothing waits for its end.
void callPage(Window::Impl& window, const char* body, std::initializer_list<std::pair<const char*, std::string>> texts);

// Watched polls (calls.cpp): the timer is armed while a window has one; a
// window that is hidden or loads a new page has none, and its page is told.
void schedulePolls(App& app);
void forgetPolls(Window::Impl& window);

// Answers one request of the app's scheme from the embedded pages.
void servePage(const Manifest& manifest, WebKitURISchemeRequest* request);

// Monitors of the default display in UIRect space, physical pixels.
std::vector<Monitor> displayMonitors();

// Follows the window's map state: a focus waits for the map, and only a
// mapped window's configures are moves.
void trackMapping(Window::Impl& window);

// The window's look on the screen, also without a compositing manager
// (look.cpp): set up once its view exists; a hidden window that is shown is
// concealed until its page has painted since its map.
void followLook(Window::Impl& window);
void conceal(Window::Impl& window);
void revealWhenPainted(Window::Impl& window);
// The window was hidden: answers for its last showing no longer count.
void forgetShowing(Window::Impl& window);
// Shown, but kept out of sight until its page has painted.
bool concealed(const Window::Impl& window);

}  // namespace fv::webapp
