// The X connection, its extensions, the displays and the display scale.
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/desktop/screens.hpp"
#include "platform/media/screen_content.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

// Connects to the display that DISPLAY names and walks the setup's list of roots to the screen
// number that xcb_connect chose. Each failure disconnects before it throws, because the destructor
// does not run when a constructor throws.
Connection::Connection() {
  c_ = xcb_connect(nullptr, &screenNumber_);
  // xcb_connect can hand back a connection object that is already in error, so that case is
  // checked as well and the object is still disconnected.
  if (!c_ || xcb_connection_has_error(c_)) {
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    const char* name = std::getenv("DISPLAY");
    throw ScreenStreamError(std::string("Cannot open the X display ") + (name ? name : "(DISPLAY is not set)"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // Skips screenNumber_ roots, so screen 1 skips one. If the setup lists fewer roots than that,
  // it.rem reaches 0 and the check below throws.
  for (int i = 0; it.rem && i < screenNumber_; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c_);
    c_ = nullptr;
    throw ScreenStreamError("The X display has no screen " + std::to_string(screenNumber_));
  }
  screen_ = it.data;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

// With onlyIfExists set, the server answers XCB_ATOM_NONE for a name no client has interned,
// rather than creating the atom. A failed reply also gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name, bool onlyIfExists) {
  auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, std::uint16_t(std::strlen(name)), name),
                                         nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Gives an empty string when the reply fails. The name in the reply is not NUL-terminated, so its
// length is passed explicitly.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()), std::size_t(xcb_get_atom_name_name_length(reply.get())));
}

namespace {

// Reads the extension data that xcb caches, which queryExtensions prefetches first. firstEvent
// receives the extension's first event code, the offset that must be added to its event numbers.
bool present(xcb_connection_t* c, xcb_extension_t* ext, std::uint8_t* firstEvent = nullptr) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
  if (!data || !data->present) return false;
  if (firstEvent) *firstEvent = data->first_event;
  return true;
}

// Queries an extension by its name alone, which needs no xcb_extension_t but costs a round trip of
// its own.
bool named(xcb_connection_t* c, std::string_view name) {
  auto reply = own(xcb_query_extension_reply(c, xcb_query_extension(c, std::uint16_t(name.size()), name.data()), nullptr));
  return reply && reply->present;
}

}  // namespace

// Works in three passes so that round trips overlap: it prefetches every extension, then sends
// every version request, and only then reads the replies. Each flag is set only when the reply
// reports at least the version the code needs, which may be lower than the version it asks for
// (Composite asks for 0.4 but needs 0.2).
Extensions queryExtensions(xcb_connection_t* c) {
  Extensions e;
  // Fetch every extension's data in one round trip.
  for (xcb_extension_t* ext : {&xcb_composite_id, &xcb_res_id, &xcb_render_id, &xcb_xfixes_id, &xcb_damage_id,
                               &xcb_shm_id, &xcb_randr_id})
    xcb_prefetch_extension_data(c, ext);

  // Zero-initialised so that unused cookies stay defined. A reply is read only for an extension
  // found present.
  xcb_composite_query_version_cookie_t composite{};
  xcb_res_query_version_cookie_t res{};
  xcb_render_query_version_cookie_t render{};
  xcb_xfixes_query_version_cookie_t xfixes{};
  xcb_damage_query_version_cookie_t damage{};
  xcb_shm_query_version_cookie_t shm{};
  xcb_randr_query_version_cookie_t randr{};
  const bool hasComposite = present(c, &xcb_composite_id), hasRes = present(c, &xcb_res_id),
             hasRender = present(c, &xcb_render_id), hasXfixes = present(c, &xcb_xfixes_id, &e.xfixesEvent),
             hasDamage = present(c, &xcb_damage_id, &e.damageEvent), hasShm = present(c, &xcb_shm_id),
             hasRandr = present(c, &xcb_randr_id, &e.randrEvent);
  if (hasComposite) composite = xcb_composite_query_version(c, 0, 4);
  if (hasRes) res = xcb_res_query_version(c, 1, 2);
  if (hasRender) render = xcb_render_query_version(c, 0, 11);
  if (hasXfixes) xfixes = xcb_xfixes_query_version(c, 5, 0);
  if (hasDamage) damage = xcb_damage_query_version(c, 1, 1);
  if (hasShm) shm = xcb_shm_query_version(c);
  if (hasRandr) randr = xcb_randr_query_version(c, 1, 5);

  // For example, Render 0.11 against a wanted 0.6 has equal majors and 11 >= 6, so it passes; 1.0
  // passes on its major alone.
  auto atLeast = [](std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
  };
  if (hasComposite)
    if (auto r = own(xcb_composite_query_version_reply(c, composite, nullptr)))
      e.composite = atLeast(r->major_version, r->minor_version, 0, 2);
  if (hasRes)
    if (auto r = own(xcb_res_query_version_reply(c, res, nullptr)))
      e.resource = atLeast(r->server_major, r->server_minor, 1, 2);
  if (hasRender)
    if (auto r = own(xcb_render_query_version_reply(c, render, nullptr)))
      e.render = atLeast(r->major_version, r->minor_version, 0, 6);
  if (hasXfixes)
    if (auto r = own(xcb_xfixes_query_version_reply(c, xfixes, nullptr)))
      e.xfixes = atLeast(r->major_version, r->minor_version, 2, 0);
  if (hasDamage)
    if (auto r = own(xcb_damage_query_version_reply(c, damage, nullptr))) e.damage = r->major_version >= 1;
  if (hasShm)
    if (auto r = own(xcb_shm_query_version_reply(c, shm, nullptr))) e.shm = true;
  if (hasRandr)
    if (auto r = own(xcb_randr_query_version_reply(c, randr, nullptr))) {
      e.randr = atLeast(r->major_version, r->minor_version, 1, 2);
      // RandR 1.5 is what adds GetMonitors, which readDisplays prefers when this is set.
      e.randrMonitors = atLeast(r->major_version, r->minor_version, 1, 5);
    }
  // XWayland announces itself by an extension of its name (from 23.1) and,
  // before that, by the names of its outputs (checked with the displays).
  e.xwayland = named(c, "XWAYLAND");
  return e;
}

// Only sends the request. clientBasesOfPid reads the reply later, so other requests can go out in
// between.
xcb_res_query_client_ids_cookie_t queryClientPids(xcb_connection_t* c) {
  // A query naming no client covers every client of the server.
  const xcb_res_client_id_spec_t spec{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(c, 1, &spec);
}

// Returns nullopt when the reply fails, which is distinct from an empty list meaning no client has
// this PID. Entries without a PID value are skipped, and each match is masked with clientMask to
// give that client's resource base.
std::optional<std::vector<std::uint32_t>> clientBasesOfPid(xcb_connection_t* c,
                                                           xcb_res_query_client_ids_cookie_t query,
                                                           std::uint32_t clientMask, std::uint32_t pid) {
  auto reply = own(xcb_res_query_client_ids_reply(c, query, nullptr));
  if (!reply) return std::nullopt;
  std::vector<std::uint32_t> bases;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
        xcb_res_client_id_value_value_length(it.data) < 1)
      continue;
    if (*xcb_res_client_id_value_value(it.data) == pid) bases.push_back(it.data->spec.client & clientMask);
  }
  return bases;
}

namespace {

bool xwaylandOutputs(const std::vector<ShareableDisplay>& displays) {
  // rfind at position 0 checks for a prefix only, so "XWAYLAND0" matches.
  return std::any_of(displays.begin(), displays.end(),
                     [](const ShareableDisplay& d) { return d.outputName.rfind("XWAYLAND", 0) == 0; });
}

}  // namespace

// Needs Composite and X-Resource, and rejects XWayland whether it is announced by the extension or
// by output names. It then looks up the resource bases that the server ties to this process's PID
// and requires this connection's own base among them.
bool ownWindowsExcludable(const Connection& connection, const Extensions& e,
                          const std::vector<ShareableDisplay>& displays) {
  if (!e.composite || !e.resource || e.xwayland || xwaylandOutputs(displays)) return false;
  // The server must know this very connection as ours: then it knows every
  // other connection of this process the same way.
  xcb_connection_t* c = connection.get();
  const auto bases = clientBasesOfPid(c, queryClientPids(c), connection.clientMask(), std::uint32_t(getpid()));
  return bases && std::find(bases->begin(), bases->end(), connection.ownClientBase()) != bases->end();
}

// Parses an XSETTINGS blob. Byte 0 is 0 for least-significant-byte first and 1 for
// most-significant first, and anything else is rejected. It returns the first
// Gdk/WindowScalingFactor integer if that is positive. A truncated blob, an unknown setting type,
// a non-positive value or a missing setting all give nullopt.
std::optional<int> xsettingsWindowScale(std::span<const std::uint8_t> data) {
  // byte order, 3 pad, serial, count; then per setting: type, pad, name
  // length, name padded to 4, last-change serial, value.
  if (data.size() < 12 || data[0] > 1) return std::nullopt;
  const bool msb = data[0] == 1;
  // For example, the bytes 02 00 read as 2 when least-significant first and as 512 when
  // most-significant first.
  auto card16 = [&](std::size_t at) {
    return msb ? std::uint16_t(data[at] << 8 | data[at + 1]) : std::uint16_t(data[at + 1] << 8 | data[at]);
  };
  auto card32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Byte i of the value lands at bit 8*i and is taken from the far end when the blob is
    // most-significant first.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(data[at + (msb ? 3 - i : i)]) << (8 * i);
    return v;
  };
  // Rounds up to a multiple of 4, so 23 becomes 24 and 24 stays 24.
  auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  const std::uint32_t count = card32(8);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 4 > data.size()) return std::nullopt;
    const std::uint8_t type = data[at];
    const std::size_t nameLength = card16(at + 2);
    const std::size_t nameAt = at + 4;
    // For example, a setting at offset 12 with a 23-byte name has its name at 16, and at becomes
    // 16 + 24 + 4 = 44, the offset of its value.
    at = nameAt + pad4(nameLength) + 4;  // past the last-change serial
    if (at > data.size()) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(data.data() + nameAt), nameLength);
    switch (type) {
      case 0:  // integer
        if (at + 4 > data.size()) return std::nullopt;
        if (name == "Gdk/WindowScalingFactor") {
          // Read as signed, so a value with the top bit set becomes negative and is rejected.
          const auto value = std::int32_t(card32(at));
          return value > 0 ? std::optional<int>(value) : std::nullopt;
        }
        at += 4;
        break;
      case 1:  // string
        if (at + 4 > data.size()) return std::nullopt;
        // A string value is a 4-byte length followed by that many bytes, padded to 4.
        at += 4 + pad4(card32(at));
        break;
      case 2:  // colour: four 16-bit channels
        at += 8;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// GDK_SCALE, when set, takes precedence over XSETTINGS. Every failure along the XSETTINGS chain
// gives 1, and so does any scale of 64 or more.
int windowScale(const Connection& connection) {
  if (const char* env = std::getenv("GDK_SCALE")) {
    // As GDK reads it: a number, 0 or garbage meaning 1.
    const long value = std::atol(env);
    return value > 0 && value < 64 ? int(value) : 1;
  }
  xcb_connection_t* c = connection.get();
  // The settings manager owns this selection for its screen, for example _XSETTINGS_S0.
  const std::string selection = "_XSETTINGS_S" + std::to_string(connection.screenNumber());
  // Not creating the atom means that, when no client has ever interned it, no manager can own the
  // selection, and the function gives 1.
  const xcb_atom_t selectionAtom = internAtom(c, selection.c_str(), true);
  if (selectionAtom == XCB_ATOM_NONE) return 1;
  auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selectionAtom), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return 1;
  const xcb_atom_t settings = internAtom(c, "_XSETTINGS_SETTINGS", true);
  if (settings == XCB_ATOM_NONE) return 1;
  // The length is counted in 4-byte units, so up to 256 KiB is read. The property's type must also
  // be the settings atom.
  auto property = own(xcb_get_property_reply(
      c, xcb_get_property(c, false, owner->owner, settings, settings, 0, 1 << 16), nullptr));
  if (!property || property->format != 8) return 1;
  const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(property.get()));
  const auto scale =
      xsettingsWindowScale({bytes, std::size_t(xcb_get_property_value_length(property.get()))});
  return scale && *scale < 64 ? *scale : 1;
}

namespace {

// Wraps the current screen resources reply. modeSize finds a mode's width and height by id, and
// gives nullopt when the reply is missing or the mode is none or unlisted.
struct Resources {
  Reply<xcb_randr_get_screen_resources_current_reply_t> reply;
  std::optional<VideoSize> modeSize(xcb_randr_mode_t mode) const {
    if (!reply || mode == XCB_NONE) return std::nullopt;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(reply.get());
    const int count = xcb_randr_get_screen_resources_current_modes_length(reply.get());
    for (int i = 0; i < count; ++i)
      if (modes[i].id == mode) return VideoSize{modes[i].width, modes[i].height};
    return std::nullopt;
  }
};

// Left empty, disconnected and not driven when the output info cannot be read.
struct OutputState {
  std::string name;
  bool connected = false;
  std::optional<VideoSize> mode;
  int x = 0, y = 0, width = 0, height = 0;
  bool driven = false;  // has a CRTC
};

OutputState readOutput(xcb_connection_t* c, const Resources& resources, xcb_randr_output_t output) {
  OutputState state;
  // Output and CRTC queries carry the resources' config timestamp so that they describe the same
  // configuration. XCB_CURRENT_TIME is used when there is no resources reply.
  const xcb_timestamp_t when = resources.reply ? resources.reply->config_timestamp : XCB_CURRENT_TIME;
  auto info = own(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, when), nullptr));
  if (!info) return state;
  state.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                    std::size_t(xcb_randr_get_output_info_name_length(info.get())));
  // Any state other than disconnected, including unknown, counts as connected.
  state.connected = info->connection != XCB_RANDR_CONNECTION_DISCONNECTED;
  if (info->crtc != XCB_NONE) {
    auto crtc = own(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, when), nullptr));
    // A CRTC without a mode is off, so the output stays undriven with zero geometry.
    if (crtc && crtc->mode != XCB_NONE) {
      state.driven = true;
      state.mode = resources.modeSize(crtc->mode);
      state.x = crtc->x;
      state.y = crtc->y;
      state.width = crtc->width;
      state.height = crtc->height;
    }
  }
  return state;
}

// The whole X screen as a single display named "default", placed at the root's origin.
ShareableDisplay wholeScreen(const Connection& connection, int scale) {
  ShareableDisplay d;
  d.outputName = "default";
  d.displayNumber = displayNumberForOutput(d.outputName);
  d.pixelWidth = connection.screen()->width_in_pixels;
  d.pixelHeight = connection.screen()->height_in_pixels;
  d.scale = scale;
  return d;
}

}  // namespace

// Prefers RandR 1.5 monitors and otherwise uses every connected output that has a CRTC. It falls
// back to the whole screen when RandR is missing, when a "default" output reveals a driver without
// RandR 1.2, or when nothing was found.
std::vector<ShareableDisplay> readDisplays(const Connection& connection, const Extensions& e, int scale) {
  xcb_connection_t* c = connection.get();
  std::vector<ShareableDisplay> displays;
  if (!e.randr) {
    displays.push_back(wholeScreen(connection, scale));
    return displays;
  }
  Resources resources{
      own(xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr))};
  bool compat = false;  // a driver without RandR 1.2 calls its one output "default"
  auto add = [&](std::string name, int x, int y, int w, int h, std::optional<VideoSize> mode) {
    ShareableDisplay d;
    d.displayNumber = displayNumberForOutput(name);
    d.outputName = std::move(name);
    d.pixelX = x;
    d.pixelY = y;
    d.pixelWidth = w;
    d.pixelHeight = h;
    d.scale = scale;
    d.modePixels = mode;
    displays.push_back(std::move(d));
  };

  if (e.randrMonitors) {
    // As GDK does: the monitor's name, the state of its first output.
    auto reply = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // A monitor with no outputs is skipped. Its first output supplies the compat check, the
        // connected state and the mode, while the geometry is the monitor's own, since a monitor
        // can span several outputs.
        if (m->nOutput == 0) continue;
        const OutputState first = readOutput(c, resources, xcb_randr_monitor_info_outputs(m)[0]);
        compat |= first.name == "default";
        if (first.name.empty() || !first.connected) continue;
        // The display takes the monitor's atom name, not the output's name.
        add(atomName(c, m->name), m->x, m->y, m->width, m->height, first.mode);
      }
    }
  } else if (resources.reply) {
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.reply.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.reply.get());
    for (int i = 0; i < count; ++i) {
      OutputState o = readOutput(c, resources, outputs[i]);
      compat |= o.name == "default";
      if (!o.connected || !o.driven) continue;
      add(o.name, o.x, o.y, o.width, o.height, o.mode);
    }
  }
  if (compat || displays.empty()) {
    // Any displays already collected are dropped when compat is set, so that the whole screen is
    // the only display.
    displays.clear();
    displays.push_back(wholeScreen(connection, scale));
  }
  return displays;
}

}  // namespace fv::screen

namespace fv {

// Uses a connection of its own, closed when it goes out of scope. The displays are read first
// because ownWindowsExcludable checks their output names for XWayland.
ShareableContent shareableContent() {
  screen::Connection connection;
  const screen::Extensions e = screen::queryExtensions(connection.get());
  ShareableContent content;
  content.displays = screen::readDisplays(connection, e, screen::windowScale(connection));
  content.ownWindowsExcludable = screen::ownWindowsExcludable(connection, e, content.displays);
  return content;
}

}  // namespace fv
