/*
 * Registers the process as a client of the desktop session manager over the session bus and passes
 * the manager's end-of-session signals to the quit guard. The chain runs asynchronously on the
 * main context. start opens a connection, and connected subscribes to the client signals and calls
 * RegisterClient. registered stores the returned object path, which signal then uses to pick out
 * messages meant for this client. QueryEndSession gets the guard's verdict at once, EndSession is
 * answered only when the guard calls back, and Stop only reaches the guard; each failure on the
 * way is logged and ends the chain.
 */
#include "session_client.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/runtime/log.hpp"
#include "platform/runtime/session_bus.hpp"
#include "platform/runtime/quit_guard.hpp"

namespace fv {
namespace {

constexpr const char* kService = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kManagerInterface = "org.gnome.SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* kAppId = "folvane";
constexpr const char* kRefusal = "Folvane asks before it quits";
// Bounds each EndSessionResponse call, so the synchronous one holds the main context for at most
// two seconds.
constexpr int kAnswerTimeoutMs = 2000;

// Takes ownership of the error and frees it; a null error yields a fixed text, so callers can pass
// whatever the finish call left.
std::string takeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Lives for the process, as the guard does.
class SessionClient {
 public:
  explicit SessionClient(QuitGuard& guard) : guard_(guard) {}

  void start() {
    const std::string address = sessionBusAddress();
    // An empty address means no session bus was found; no connection is attempted and the process
    // joins no session.
    if (address.empty()) {
      log::debug("no session bus: folvane joins no desktop session");
      return;
    }
    // A connection of its own rather than GIO's shared one, with this object as callback data; the
    // object is never deleted, so the pointer stays valid in every callback.
    g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &SessionClient::connected, this);
  }

 private:
  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SessionClient*>(data);
    GError* error = nullptr;
    self->bus_ = g_dbus_connection_new_for_address_finish(result, &error);
    if (!self->bus_) {
      log::debug("the session bus cannot be reached: " + takeError(error));
      return;
    }
    // A closed connection must not end the process.
    g_dbus_connection_set_exit_on_close(self->bus_, FALSE);
    // Subscribed before registering, so that no question sent right after
    // the registration is missed; signals for other clients are dropped by
    // their path.
    g_dbus_connection_signal_subscribe(self->bus_, kService, kClientInterface, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &SessionClient::signal, self, nullptr);
    // The startup id a session manager may have set when it launched the process; without one, an
    // empty string is registered.
    const char* startup = g_getenv("DESKTOP_AUTOSTART_ID");
    // NO_AUTO_START keeps the bus from launching a session manager just to answer; the reply must
    // be a single object path.
    g_dbus_connection_call(self->bus_, kService, kManagerPath, kManagerInterface, "RegisterClient",
                           g_variant_new("(ss)", kAppId, startup ? startup : ""), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &SessionClient::registered, self);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SessionClient*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      log::debug("no session manager to join: " + takeError(error));
      return;
    }
    // "&o" borrows the string from the reply, so it is copied into clientPath_ before the reply is
    // released.
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    self->clientPath_ = path;
    g_variant_unref(reply);
    log::info("joined the desktop session as " + self->clientPath_);
  }

  static void signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member, GVariant*,
                     gpointer data) {
    auto* self = static_cast<SessionClient*>(data);
    // Signals that arrive before registration has finished, or that are meant for other clients,
    // carry a path that does not match, so they are dropped.
    if (self->clientPath_.empty() || self->clientPath_ != path) return;
    const std::string name = member;
    log::debug("the session manager sent " + name);
    if (name == "QueryEndSession") {
      const bool ok = self->guard_.queryEnd();
      // An acceptance carries an empty reason and a refusal carries the fixed text; this answer is
      // not waited for.
      self->answer(ok, ok ? "" : kRefusal, false);
    } else if (name == "EndSession") {
      // The answer waits until the guard runs the callback, and is then sent synchronously.
      self->guard_.endSession([self] { self->answer(true, "", true); });
    } else if (name == "Stop") {
      self->guard_.stop();
    }
  }

  // The last answer is waited for: the process may end right after it.
  void answer(bool ok, const char* reason, bool wait) {
    // The floating variant is consumed by whichever call below sends it.
    GVariant* args = g_variant_new("(bs)", ok, reason);
    if (!wait) {
      // No reply type is given because the reply is never read; answered only logs a failure.
      g_dbus_connection_call(bus_, kService, clientPath_.c_str(), kClientInterface, "EndSessionResponse", args,
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr,
                             &SessionClient::answered, nullptr);
      return;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kService, clientPath_.c_str(), kClientInterface, "EndSessionResponse", args,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
    } else {
      log::warning("the session manager did not take the answer: " + takeError(error));
    }
  }

  // Gets no callback data, since it only logs.
  static void answered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
    } else {
      log::warning("the session manager did not take the answer: " + takeError(error));
    }
  }

  QuitGuard& guard_;
  GDBusConnection* bus_ = nullptr;
  std::string clientPath_;
};

}  // namespace

void joinDesktopSession(QuitGuard& guard) { (new SessionClient(guard))->start(); }

}  // namespace fv
