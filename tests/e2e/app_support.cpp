/*
 * Starts the program under test in a home folder of its own and inspects its X windows. Folvane
 * builds an environment with HOME, the XDG folders and a private runtime folder, starts the
 * program through testsupport::Child with its output logged to output.txt, and kills it when it is
 * dropped. XQueries holds one Xlib connection. Its windowsOf walks the window tree from the root,
 * matches windows by _NET_WM_PID through cardinal, and keys them by WM_WINDOW_ROLE through text.
 * waitFor polls a predicate and drains the GLib default context between checks.
 */
#include "tests/e2e/app_support.hpp"

#include <X11/Xatom.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fv::e2e {

using namespace std::chrono_literals;

Folvane::Folvane(const std::string& program, const fs::path& home, const std::vector<std::string>& env)
    : home_(home) {
  fs::create_directories(home);
  std::vector<std::string> all = {"HOME=" + home.string(), "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=",
                                  "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  fs::create_directories(home / "runtime");
  // The XDG base directory rules require the runtime folder to be accessible by its owner alone.
  chmod((home / "runtime").c_str(), 0700);
  for (const char* d : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    all.push_back(std::string(d) + "=" + (home / d).string());
    fs::create_directories(home / d);
  }
  all.insert(all.end(), env.begin(), env.end());
  // output() reads this log file back.
  child_ = testsupport::Child({program}, {.env = all, .log = home / "output.txt"});
  pid_ = child_.pid();
}

// This is unconditional, so it also runs after waitForExit has already seen the child end.
Folvane::~Folvane() { child_.kill(SIGKILL); }

bool Folvane::running() { return child_.running(); }

void Folvane::signal(int signal) { child_.kill(signal); }

std::optional<int> Folvane::waitForExit(std::chrono::milliseconds timeout) {
  const int status = child_.wait(timeout);
  // A negative status from wait means the child outlived the timeout.
  if (status < 0) return std::nullopt;
  return status;
}

std::string Folvane::output() const { return readFile(home_ / "output.txt"); }

XQueries::XQueries() {
  // The windows come and go while they are listed: an error for one that
  // has just gone is no failure here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(nullptr);
}

XQueries::~XQueries() {
  if (display_) XCloseDisplay(display_);
}

long XQueries::cardinal(::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long value = -1;
  // Only one 32-bit item is requested, so a list property gives -1 unless it holds exactly one
  // item. Xlib returns format-32 data as an array of long, which is why the value is read as a
  // long. A missing property also gives -1.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return value;
}

std::string XQueries::text(::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string value;
  // The length counts 32-bit units, so at most 1024 bytes are read and longer values are cut off.
  // Only 8-bit data is accepted.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 256, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 8) {
    value.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return value;
}

std::vector<std::string> XQueries::atoms(::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // At most 64 atoms are read. Each name then costs one XGetAtomName round trip.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    for (unsigned long i = 0; i < count; ++i) {
      char* atomName = XGetAtomName(display_, reinterpret_cast<Atom*>(data)[i]);
      if (atomName) names.emplace_back(atomName);
      if (atomName) XFree(atomName);
    }
  }
  if (data) XFree(data);
  return names;
}

::Window XQueries::at(int x, int y) {
  int ox = 0, oy = 0;
  ::Window child = 0;
  // Translating root to root leaves in child the root's child that contains the point, or 0 if
  // there is none.
  XTranslateCoordinates(display_, DefaultRootWindow(display_), DefaultRootWindow(display_), x, y, &ox, &oy, &child);
  return child;
}

::Window XQueries::topLevel(::Window w) {
  for (;;) {
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // A failed query returns the window unchanged. Otherwise the loop climbs until the parent is
    // the root. For example, a client inside a window manager frame yields the frame.
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return w;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

std::map<std::string, ::Window> XQueries::windowsOf(pid_t pid) {
  std::map<std::string, ::Window> out;
  // Top-level windows, and those a window manager has put in its frames.
  std::vector<::Window> pending{DefaultRootWindow(display_)};
  // Three levels are searched: the root's children, their children and their grandchildren. A
  // matched window is not searched further. A later window with the same role replaces an earlier
  // one, and windows without a role are skipped.
  for (int depth = 0; depth < 3 && !pending.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window parentWindow : pending) {
      ::Window root, parent, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display_, parentWindow, &root, &parent, &children, &n)) continue;
      for (unsigned int i = 0; i < n; ++i) {
        if (cardinal(children[i], "_NET_WM_PID") == pid) {
          const std::string role = text(children[i], "WM_WINDOW_ROLE");
          if (!role.empty()) out[role] = children[i];
        } else {
          next.push_back(children[i]);
        }
      }
      if (children) XFree(children);
    }
    pending = std::move(next);
  }
  return out;
}

int XQueries::mapState(::Window w) {
  XWindowAttributes a;
  // The result is IsUnmapped, IsUnviewable or IsViewable, or -1 when the window cannot be read.
  if (!XGetWindowAttributes(display_, w, &a)) return -1;
  return a.map_state;
}

std::array<int, 4> XQueries::frame(::Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, w, &a)) return {};
  int x = 0, y = 0;
  ::Window child;
  // The origin is translated to root coordinates, so the offsets of every ancestor are included.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

void XQueries::sendDelete(::Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  // The ICCCM layout puts the protocol atom in l[0] and a timestamp in l[1].
  e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the X server delivers the event to the client that created the
  // window.
  XSendEvent(display_, w, False, NoEventMask, &e);
  // The flush is needed because no later request would push the event out.
  XFlush(display_);
}

::Window XQueries::activeWindow() {
  const long w = cardinal(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
  // A missing property (-1) and 0 both give 0.
  return w > 0 ? ::Window(w) : 0;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Pending GLib events are dispatched without blocking, so callbacks in this process run before
    // each check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A final check after the deadline counts a predicate that became true at the very end. With a
  // zero timeout, this is the only check.
  return pred();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened yields an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace fv::e2e
