#pragma once
// A desktop application made of web-view windows (GTK3 + WebKitGTK, X11):
// windows from a table, one shared web context, the app's own URL scheme
// serving embedded pages under a security policy, page-to-shell commands with
// per-window rights, shell-to-page events, and preventable close and exit.
//
// Everything here runs on the main thread unless a comment says otherwise.
// Positions and monitors are in UIRect space (origin at the top left of the
// primary display) and in physical pixels: logical points × scale factor.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/json/json.hpp"

typedef struct _GResource GResource;

namespace fv::webapp {

struct WindowConfig {
  std::string label;  // lower-case word; also the window's WM_WINDOW_ROLE
  std::string url;    // relative to the page origin, e.g. "index.html?view=settings"
  double width = 0, height = 0;  // logical points at creation
  bool acceptFirstMouse = false;
};

// Grants framework commands to windows. The app's own commands need no grant.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::string productName;  // every window's title
  std::string name;         // package name; names the data and configuration folders
  std::string version;
  std::string identifier;
  std::string scheme;       // pages are served from <scheme>://app/
  std::vector<WindowConfig> windows;
  std::string contentSecurityPolicy;
  std::vector<Capability> capabilities;
  GResource* pages = nullptr;  // the page files, keyed by pagesPrefix + path
  std::string pagesPrefix;
  // Every window's icon: width × height RGBA pixels, rows top to bottom; none when empty.
  int iconWidth = 0, iconHeight = 0;
  std::vector<unsigned char> iconRgba;
};

// Throws std::invalid_argument when the manifest cannot describe an
// application: duplicate or malformed labels, a version that is no semantic
// version, a capability naming an unknown window or permission.
void validateManifest(const Manifest& manifest);

struct Monitor {
  std::string name;
  Rect frame;     // physical pixels, UIRect space
  Rect workArea;  // physical pixels, UIRect space
  double scale = 1;
};

class App;

// One answer per page call, from any thread; later answers are ignored. A
// call dropped without an answer is answered with an error.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(Json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string window;  // the sender's label, known from its own message channel
  std::string command;
  Json args;           // always an object
  Responder responder;
};

// Returns false when the command is not the app's; the page then gets the
// framework's "command … not found".
using CommandHandler = std::function<bool(App&, Invocation&)>;

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;
  double scaleFactor() const;
  Point outerPosition() const;  // physical
  Size outerSize() const;       // physical, as the X server last confirmed it
  void setSize(Size logical);
  // A size asked for has not been confirmed yet; a Resized event follows.
  bool resizing() const;
  // Arriving there is no Moved event: the move is the caller's, not the user's.
  void setPosition(Point logical);
  void show();
  // Shows the window without taking the keyboard focus from another window.
  void showWithoutFocus();
  void hide();
  // Above the other windows of its layer, as a window manager allows.
  void raise();
  // A right click in the window pops up the application menu.
  void showApplicationMenuOnRightClick();
  // Activates the window with a real X timestamp, once it is mapped; only a
  // visible window takes the focus.
  void focus();
  bool isVisible() const;
  // The monitor holding most of the window; none when it lies on no monitor.
  std::optional<Monitor> currentMonitor() const;
  std::vector<Monitor> availableMonitors() const;
  // Moves the window with the pointer until the button is released.
  void startDragging();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct WindowEvent {
  // Resized: the X server has confirmed a new size of the mapped window.
  enum class Kind { CloseRequested, Moved, Resized };
  Kind kind;
  Point position;  // Moved: the new outer position, physical
  bool prevented = false;
  void preventDefault() { prevented = true; }
};
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

struct RunEvent {
  enum class Kind { ExitRequested };
  Kind kind;
  std::optional<int> code;  // none when the last window has gone
  bool prevented = false;
  void preventExit() { prevented = true; }
};
using RunEventHandler = std::function<void(App&, RunEvent&)>;

// The set-up step; returns the failure's text.
using SetupStep = std::function<std::optional<std::string>(App&)>;

struct Handlers {
  CommandHandler command;
  WindowEventHandler windowEvent;
  RunEventHandler runEvent;
  SetupStep setup;
};

class App {
 public:
  struct Impl;
  // Opens the display and prepares the web context; throws std::runtime_error
  // with the reason when that fails. The manifest must be valid.
  App(Manifest manifest, Handlers handlers);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Creates the windows of the table, hidden and loading their pages, then
  // runs the set-up step. Returns the set-up step's failure.
  std::optional<std::string> start();
  // start(), then the event loop until an exit passes; the exit status.
  // A failed set-up ends with the framework's fatal error and status 1.
  int run();

  const Manifest& manifest() const;
  Window* window(std::string_view label);
  std::vector<Window*> windows();
  std::vector<Monitor> monitors() const;

  // Sends an event to every page that listens to it; the payload reaches the
  // page as a value, never as script text. Callable from any thread.
  void emit(const std::string& event, const Json& payload);

  // The pages poll on the wall clock's multiples of interval. The calls a
  // visible window's page polls are then run again by the shell at each
  // multiple and their replies sent to the page ("same" when unchanged): a
  // poll answers with the reply of its own tick, waiting for it, without a
  // message of its own. 0 (the default) watches none.
  void watchPolls(std::chrono::milliseconds interval);

  // An exit request: the run-event handler may prevent it. Callable from any
  // thread; the request is handled on the main thread.
  void requestExit(int code);
  // The status of the exit that passed, if one did.
  std::optional<int> exitStatus() const;

  // The folder of the stored preferences (Preferences::configFolder()).
  std::optional<std::filesystem::path> configDirectory() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs fn on a helper thread with a stack of stackBytes and waits for it.
// Returns false when the thread cannot be started.
bool runOnLargeStack(std::size_t stackBytes, const std::function<void()>& fn);

}  // namespace fv::webapp
