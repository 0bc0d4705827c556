/*
 * Keeps one instance of the program per session over D-Bus. claimSingleInstance connects to the
 * session bus and offers an Activate method on an object named after the bus name, then asks for
 * that name. If it gets the name, it keeps the connection in the process-wide Owned record. If
 * another process owns it, it calls that owner's Activate and closes its own connection. With no
 * bus, an unoffered object or no answer to the request, it reports alone so the program still
 * starts. releaseSingleInstance gives the name back.
 */
#include "session_bus.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "log.hpp"

namespace fv {
namespace {

constexpr int kAnswerTimeoutMs = 5000;
// With this flag, RequestName replies 1 when the name is now ours, 4 when it already was, and
// otherwise the name is taken.
constexpr guint32 kDoNotQueue = 4;  // RequestName: fail instead of waiting in line
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;

std::string takeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// "app.folvane.recorder" → "/app/folvane/recorder".
std::string objectPath(const std::string& name) {
  // Any character other than a letter, digit or slash becomes '_', so "app.fol-vane" gives
  // "/app/fol_vane".
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
    else if (!g_ascii_isalnum(c) && c != '/') c = '_';
  }
  return path;
}

struct Instance {
  std::function<void()> activate;
};

// The name this process owns, with its connection; main thread.
struct Owned {
  GDBusConnection* bus = nullptr;
  std::string name;
};
Owned& owned() {
  static Owned* o = new Owned();  // lives for the process, like the name
  return *o;
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, "Activate") == 0) {
    log::info("another start of this program asked it to come forward");
    if (auto& activate = static_cast<Instance*>(data)->activate) activate();
  }
  // Every call, Activate or not, gets an empty reply, which the calling instance counts as
  // forwarded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Calls a method of the bus itself; its answer, or none.
GVariant* callBus(GDBusConnection* bus, const char* method, GVariant* arguments, std::string& error) {
  GError* failure = nullptr;
  // The reply must be a single uint32, which is what both RequestName and ReleaseName return.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, &failure);
  if (!reply) error = takeError(failure);
  return reply;
}

// Whether the name is ours now; none when the bus did not answer.
std::optional<bool> requestName(GDBusConnection* bus, const std::string& name) {
  std::string error;
  GVariant* reply = callBus(bus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), error);
  if (!reply) {
    log::warning("the session bus did not give the name " + name + " (" + error +
                 "): nothing keeps a second instance from starting");
    return std::nullopt;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

}  // namespace

std::string sessionBusAddress() {
  // An address set in the environment wins. Otherwise the per-user socket at $XDG_RUNTIME_DIR/bus
  // is used only if it exists and is a socket; an empty result means no bus.
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  // The socket path is escaped because D-Bus address syntax reserves some characters.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

InstanceClaim claimSingleInstance(const std::string& name, std::function<void()> activate) {
  const std::string address = sessionBusAddress();
  if (address.empty()) {
    log::info("no session bus: nothing keeps a second instance from starting");
    return InstanceClaim::alone;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    log::warning("the session bus cannot be reached (" + takeError(error) +
                 "): nothing keeps a second instance from starting");
    return InstanceClaim::alone;
  }
  // A connection that closes, for example when the bus goes away, must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const std::string interface = name + ".Instance";
  const std::string path = objectPath(name);

  // The object first, so that a start right after the name is taken finds it.
  const std::string xml = "<node><interface name='" + interface + "'><method name='Activate'/></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  // GDBus keeps this pointer for as long as the object is registered, so the vtable is static.
  static const GDBusInterfaceVTable vtable{onMethodCall, nullptr, nullptr, {}};
  auto* instance = new Instance{std::move(activate)};
  // When the XML fails to parse, registration stays 0. No name is then requested, and the claim is
  // alone.
  const guint registration =
      node ? g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, instance, nullptr, &error)
           : 0;
  if (node) g_dbus_node_info_unref(node);
  if (!registration) log::warning("cannot offer this instance on the session bus: " + takeError(error));

  InstanceClaim claim = InstanceClaim::alone;
  // An owner that does not answer may just have ended: one more try.
  for (int attempt = 0; registration && attempt < 2; ++attempt) {
    const std::optional<bool> ours = requestName(bus, name);
    if (!ours) break;
    if (*ours) {
      // The connection and the object stay until the process ends or gives
      // the name up.
      owned() = {bus, name};
      return InstanceClaim::first;
    }
    // NO_AUTO_START keeps the bus from launching a service to answer; only a running owner can
    // reply.
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(), "Activate",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs,
                                                  nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      claim = InstanceClaim::forwarded;
      break;
    }
    log::warning("the running instance did not answer: " + takeError(error));
    claim = InstanceClaim::unanswered;
  }
  // The object is unregistered before its Instance is deleted, so no call can reach freed data.
  if (registration) g_dbus_connection_unregister_object(bus, registration);
  delete instance;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return claim;
}

void releaseSingleInstance() {
  Owned& o = owned();
  if (!o.bus) return;
  // Answered before the process goes on: a program that replaces this one
  // finds the name free.
  std::string error;
  // The call waits up to kAnswerTimeoutMs, and a failure is only logged; the connection is closed
  // either way.
  if (GVariant* reply = callBus(o.bus, "ReleaseName", g_variant_new("(s)", o.name.c_str()), error)) {
    g_variant_unref(reply);
  } else {
    log::warning("the name " + o.name + " was not given up: " + error);
  }
  g_dbus_connection_close_sync(o.bus, nullptr, nullptr);
  o.bus = nullptr;
}

}  // namespace fv
