#pragma once
// Internal to the screen stream: the X connection, the extensions it needs,
// the displays as RandR reports them and the display scale. Not for callers
// of the stream; the benchmark and the tests use it too.
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/screen_content.hpp"

namespace fv::screen {

// xcb replies are malloc'ed.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply);
}

// Sequence numbers wrap around.
inline bool sequenceBefore(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) < 0; }

// A server resource this client made, freed with its owner: a compositor
// torn down on a connection that lives on leaves nothing behind. Create the
// resource with id() of an owner made by `make`.
template <class Id, xcb_void_cookie_t (*Free)(xcb_connection_t*, Id)>
class Resource {
 public:
  Resource() = default;
  static Resource make(xcb_connection_t* c) { return Resource(c, Id(xcb_generate_id(c))); }
  ~Resource() { reset(); }
  Resource(Resource&& o) noexcept : c_(o.c_), id_(o.id_) { o.id_ = 0; }
  Resource& operator=(Resource&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = o.c_;
      id_ = o.id_;
      o.id_ = 0;
    }
    return *this;
  }
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  Id id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  // Frees it now; a broken connection has nothing left to free.
  void reset() {
    if (id_ && !xcb_connection_has_error(c_)) Free(c_, id_);
    id_ = 0;
  }
  // The server freed it by itself (a damage object dies with its window).
  void forget() { id_ = 0; }

 private:
  Resource(xcb_connection_t* c, Id id) : c_(c), id_(id) {}
  xcb_connection_t* c_ = nullptr;
  Id id_ = 0;
};
using Pixmap = Resource<xcb_pixmap_t, xcb_free_pixmap>;
using Picture = Resource<xcb_render_picture_t, xcb_render_free_picture>;
using Damage = Resource<xcb_damage_damage_t, xcb_damage_destroy>;
using Region = Resource<xcb_xfixes_region_t, xcb_xfixes_destroy_region>;
using Gc = Resource<xcb_gcontext_t, xcb_free_gc>;

// One connection to the X server named by $DISPLAY, with its default screen.
class Connection {
 public:
  // Throws ScreenStreamError when the server cannot be reached.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  int screenNumber() const { return screenNumber_; }
  // The client part of every resource id a client allocates.
  std::uint32_t clientMask() const { return ~xcb_get_setup(c_)->resource_id_mask; }
  std::uint32_t ownClientBase() const { return xcb_get_setup(c_)->resource_id_base & clientMask(); }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
};

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false);
std::string atomName(xcb_connection_t* c, xcb_atom_t atom);

// The extensions the stream relies on, with the versions it negotiated.
struct Extensions {
  bool composite = false;  // 0.2: named window pixmaps
  bool resource = false;   // 1.2: client ids by PID
  bool render = false;
  bool xfixes = false;     // 2.0: regions, cursor images
  bool damage = false;
  bool shm = false;
  bool randr = false;      // 1.2; monitors from 1.5
  bool randrMonitors = false;
  bool xwayland = false;   // the server is XWayland
  std::uint8_t damageEvent = 0, xfixesEvent = 0, randrEvent = 0;
};
// Queries every extension and negotiates its version (each needs that
// before its other requests).
Extensions queryExtensions(xcb_connection_t* c);

// Asks X-Resource for the process id of every client of the server.
xcb_res_query_client_ids_cookie_t queryClientPids(xcb_connection_t* c);
// The client parts of the resource ids of the clients with that process
// id; none when the server did not answer.
std::optional<std::vector<std::uint32_t>> clientBasesOfPid(xcb_connection_t* c,
                                                           xcb_res_query_client_ids_cookie_t query,
                                                           std::uint32_t clientMask, std::uint32_t pid);

// The windows of this process can be told from the others': X-Resource and
// Composite are there, the server is no XWayland (by its extension or the
// names of its outputs), and it knows this process by its PID (a remote or
// namespaced client has none it can match).
bool ownWindowsExcludable(const Connection& connection, const Extensions& extensions,
                          const std::vector<ShareableDisplay>& displays);

// GDK's scale factor on X11: GDK_SCALE, else the XSettings value
// Gdk/WindowScalingFactor, else 1.
int windowScale(const Connection& connection);
// Gdk/WindowScalingFactor from an _XSETTINGS_SETTINGS property; none when
// absent or the data is malformed.
std::optional<int> xsettingsWindowScale(std::span<const std::uint8_t> data);

// The displays: RandR 1.5 monitors, else the outputs of RandR 1.2 that drive
// a CRTC, else the whole X screen as "default".
std::vector<ShareableDisplay> readDisplays(const Connection& connection, const Extensions& extensions, int scale);

}  // namespace fv::screen
