// A page's calls: each message from a page checked, made a command and
// answered exactly once, from whichever thread answers it.
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "app_impl.hpp"
#include "platform/runtime/executor.hpp"

namespace fv::webapp {

// ---- Responder ------------------------------------------------------------

struct Responder::State {
  std::mutex mutex;
  bool answered = false;
  std::string command;
  // A polled call, the tag of the reply its page holds ("" for none), and
  // the interval at which the shell runs the call again for the page (0:
  // not watched).
  bool polled = false;
  std::string heldTag;
  int watchedEvery = 0;
  // The reply envelope as JSON text and, for a polled call answered with a
  // value, the value's tag; main thread.
  std::function<void(std::string, std::optional<std::string>)> send;

  // Runs when the last holder of the state lets it go: a call that nobody answered still gets one
  // rejection, so the page never waits forever. It has no lock, since no other holder can be left.
  ~State() {
    if (!answered && send)
      deliver(std::move(send), envelope(false, Json("command " + command + " ended without an answer")), std::nullopt);
  }

  // Builds the reply the page reads, {"ok":true,"value":…} or {"ok":false,"error":…}. When
  // writeJson yields nothing, a fixed error text is sent in its place.
  static std::string envelope(bool ok, const Json& value) {
    Json out = ok ? Json{{"ok", true}, {"value", value}} : Json{{"ok", false}, {"error", value}};
    if (auto text = writeJson(out)) return *text;
    return R"({"ok":false,"error":"the command's value cannot be written as JSON"})";
  }

  // A polled call's value, tagged by its text; just "same" when the page
  // holds a reply of that tag already.
  std::pair<std::string, std::optional<std::string>> pollEnvelope(const Json& value) const {
    // If the value cannot be written, a plain envelope without a tag goes out, and whoever
    // receives it stops watching the call. For example, with watchedEvery 500 and heldTag equal to
    // the new tag, the reply is {"ok":true,"same":true,"watched":500}. Otherwise it is
    // {"ok":true,"tag":"<16 hex digits>","watched":500,"value":…}.
    const std::optional<std::string> text = writeJson(value);
    if (!text) return {envelope(true, value), std::nullopt};
    // Sixteen hex digits and the terminator; %016zx zero-pads the hash of the value's text to that
    // width.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(*text));
    const std::string mark = watchedEvery > 0 ? ",\"watched\":" + std::to_string(watchedEvery) : "";
    // The tag is returned for "same" too, so the receiver can compare it with the tag it has
    // stored.
    if (heldTag == tag) return {R"({"ok":true,"same":true)" + mark + "}", tag};
    return {std::string(R"({"ok":true,"tag":")") + tag + "\"" + mark + R"(,"value":)" + *text + "}", tag};
  }

  // The send function touches WebKit and the windows, so it must run on the main thread. From any
  // other thread it is moved into a task posted there.
  static void deliver(std::function<void(std::string, std::optional<std::string>)> send, std::string text,
                      std::optional<std::string> tag) {
    if (isMainThread()) {
      send(std::move(text), std::move(tag));
    } else {
      postMain([send = std::move(send), text = std::move(text), tag = std::move(tag)]() mutable {
        send(std::move(text), std::move(tag));
      });
    }
  }

  // Takes send out under the lock, so a second answer, or the destructor, finds answered set and
  // sends nothing. The delivery then happens after the lock is released, so send's own work never
  // runs while holding the mutex.
  void answer(bool ok, const Json& value) {
    std::function<void(std::string, std::optional<std::string>)> s;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      s = std::move(send);
    }
    // A state whose send was never set is marked answered and nothing is delivered.
    if (!s) return;
    // Only successful polled calls are tagged; a rejection goes out plain and without a tag, which
    // makes a watched call be dropped.
    if (ok && polled) {
      auto [text, tag] = pollEnvelope(value);
      deliver(std::move(s), std::move(text), std::move(tag));
    } else {
      deliver(std::move(s), envelope(ok, value), std::nullopt);
    }
  }
};

void Responder::resolve(Json value) const { state_->answer(true, value); }
void Responder::reject(std::string error) const { state_->answer(false, Json(std::move(error))); }
bool Responder::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// ---- calls ------------------------------------------------------------------

namespace {

// For example, ("dialog:open", "title", "a text") gives "invalid args `title` for command
// `dialog:open`: expected a text".
std::string argumentError(const std::string& command, const char* key, const char* expected) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: expected " + expected;
}

// Lets the page choose one folder through the native chooser. The arguments are checked in order
// and the first bad one rejects the call; other keys are ignored. The call resolves with the path,
// or with null when the dialog is cancelled.
void chooseFolder(Window::Impl& w, const std::string& command, const Json& args, Responder responder) {
  if (args.contains("directory") && args["directory"] != true) {
    return responder.reject("only folders can be chosen");
  }
  if (args.contains("multiple") && !args["multiple"].is_boolean()) {
    return responder.reject(argumentError(command, "multiple", "a boolean"));
  }
  if (args.value("multiple", false)) return responder.reject("only one folder can be chosen");
  std::string title = "Choose a Folder";
  if (args.contains("title")) {
    if (!args["title"].is_string()) return responder.reject(argumentError(command, "title", "a text"));
    title = args["title"].get<std::string>();
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (args.contains("defaultPath")) {
    if (!args["defaultPath"].is_string()) {
      // The chooser was never shown, so its reference is dropped here before rejecting.
      g_object_unref(chooser);
      return responder.reject(argumentError(command, "defaultPath", "a text"));
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), args["defaultPath"].get<std::string>().c_str());
  }
  // A heap copy of the responder is handed to the response handler, which takes ownership of it
  // and deletes it after answering.
  auto* pending = new Responder(responder);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Responder> r(static_cast<Responder*>(data));
                     Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Accepting with no folder selected chooses the folder shown.
                       char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (!name) name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
                       if (name) {
                         // The name is in the file system's encoding; if it does not convert to
                         // UTF-8, repairUtf8 makes a valid text of it.
                         char* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
                         result = utf8 ? std::string(utf8) : repairUtf8(name);
                         g_free(utf8);
                         g_free(name);
                       }
                     }
                     r->resolve(result);
                     // Drops the reference gtk_file_chooser_native_new returned, after the page
                     // has been answered.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Looks up the public Window for this Impl by its label and runs the commands the shell itself
// implements. Any command in the catalogue that is not handled here ends as "not found".
void runFrameworkCommand(Window::Impl& w, const std::string& command, const Json& args, Responder responder) {
  Window* window = w.app->window(w.config.label);
  if (command == "window:scale_factor") return responder.resolve(window->scaleFactor());
  if (command == "window:outer_position") {
    const Point p = window->outerPosition();
    return responder.resolve(Json{{"x", p.x}, {"y", p.y}});
  }
  if (command == "window:hide") {
    window->hide();
    return responder.resolve(nullptr);
  }
  if (command == "window:start_dragging") {
    if (!window->isVisible()) return responder.reject("the window is not visible");
    window->startDragging();
    return responder.resolve(nullptr);
  }
  if (command == "event:listen" || command == "event:unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) {
      return responder.reject(argumentError(command, "event", "a text"));
    }
    const std::string event = args["event"].get<std::string>();
    if (command == "event:listen") {
      // Ids start at 1 and rise with every listen, so two listeners never share an id within this
      // Impl.
      const std::int64_t id = w.nextListener++;
      w.listeners[event].insert(id);
      return responder.resolve(id);
    }
    auto id = param::integer(args, "id");
    if (!id) return responder.reject(argumentError(command, "id", "an integer"));
    // Unlistening an unknown event or id still resolves with null. A set that becomes empty is
    // erased, so the map holds only events that still have listeners.
    if (auto it = w.listeners.find(event); it != w.listeners.end()) {
      it->second.erase(*id);
      if (it->second.empty()) w.listeners.erase(it);
    }
    return responder.resolve(nullptr);
  }
  if (command == "dialog:open") return chooseFolder(w, command, args, responder);
  responder.reject("command " + command + " not found");
}

// Framework commands must appear in some permission of the catalogue before the ACL is consulted,
// so an unknown name reports "not found" rather than "not allowed". Other commands go to the app's
// handler; false, or no handler at all, means not found. Anything thrown while the command starts
// becomes a rejection; if the responder had already answered, that rejection is ignored.
void dispatchCommand(App& app, Window::Impl& w, std::string command, Json args, Responder responder) {
  try {
    if (isFrameworkCommand(command)) {
      bool known = false;
      for (const auto& [permission, commands] : permissionCatalogue()) known = known || commands.count(command);
      if (!known) return responder.reject("command " + command + " not found");
      if (!app.impl().acl.allows(w.config.label, command)) return responder.reject(command + " not allowed by ACL");
      return runFrameworkCommand(w, command, args, responder);
    }
    Invocation invocation{w.config.label, command, std::move(args), responder};
    if (!app.impl().handlers.command || !app.impl().handlers.command(app, invocation)) {
      responder.reject("command " + command + " not found");
    }
  } catch (const std::exception& e) {
    responder.reject(e.what());
  }
}

// ---- watched polls -----------------------------------------------------------

Window::Impl* windowOf(const std::weak_ptr<App*>& app, const std::string& label) {
  // Yields null once the app is destroyed (the weak pointer expires) or once no window has that
  // label, so late answers find nothing to update.
  const std::shared_ptr<App*> alive = app.lock();
  Window* window = alive ? (*alive)->window(label) : nullptr;
  return window ? &window->impl() : nullptr;
}

// Runs a watched call again for the pages' tick (ms of the wall clock) and
// sends the page the reply if it changed: the page's poll of that tick
// waits a little for it.
void rerun(App& app, Window::Impl& w, const std::string& key, gint64 tick) {
  auto it = w.polled.find(key);
  // A call still waiting for its previous run is not started again, so runs of one key never
  // overlap.
  if (it == w.polled.end() || it->second.running) return;
  PolledCall& call = it->second;
  call.running = true;
  auto state = std::make_shared<Responder::State>();
  state->command = call.command;
  state->polled = true;
  // With the tag the page holds, an unchanged value comes back as "same" with the same tag, and
  // the page is not called.
  state->heldTag = call.tag;
  state->watchedEvery = app.impl().pollInterval;
  // The captured generation ties this answer to the entry as it stood when the run began. A new
  // poll from the page, or forgetPolls, makes the answer stale.
  state->send = [app = std::weak_ptr<App*>(app.impl().self), label = w.config.label, key, tick,
                 generation = call.generation](std::string text, std::optional<std::string> tag) {
    Window::Impl* w = windowOf(app, label);
    if (!w) return;
    // Forgotten since, or answered anew by a poll of the page's own.
    auto it = w->polled.find(key);
    if (it == w->polled.end() || it->second.generation != generation) return;
    // Cleared only for the entry this run belongs to; a stale answer leaves a newer run's flag
    // alone.
    it->second.running = false;
    if (tag && *tag == it->second.tag) return;
    callPage(*w, "window.__FOLVANE__.__polled(message, reply, Number(tick));",
             {{"message", key}, {"reply", text}, {"tick", std::to_string(tick)}});
    // No tag means the call failed or its value could not be written: the page gets that reply and
    // the call is no longer watched.
    if (tag) {
      it->second.tag = *tag;
    } else {
      w->polled.erase(it);
    }
  };
  // The rerun goes through dispatchCommand like any page call, so the catalogue and ACL checks
  // apply every time.
  dispatchCommand(app, w, call.command, call.args, Responder(state));
}

}  // namespace

void callPage(Window::Impl& w, const char* body, std::initializer_list<std::pair<const char*, std::string>> texts) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // Each name becomes a string parameter of the function body. No callback is given, so the result
  // and any script error are dropped.
  for (const auto& [name, text] : texts) g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, body, -1, g_variant_builder_end(&builder), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void schedulePolls(App& app) {
  App::Impl& impl = app.impl();
  // Nothing is armed while a timer is already pending, while watching is off, or while no window
  // has a watched call.
  if (impl.pollTimer || impl.pollInterval <= 0) return;
  bool any = false;
  for (const auto& window : impl.windows) any = any || !window->impl().polled.empty();
  if (!any) return;
  // At the first of the pages' ticks at least half an interval away, as
  // their own ticker keeps them: what a tick shows is built at that tick.
  const gint64 interval = impl.pollInterval, now = g_get_real_time() / 1000;
  // Rounds now plus half an interval up to a multiple of the interval. For example, with an
  // interval of 1000 and now at 12345, (12345+500+999)/1000*1000 gives 13000, which is 655 ms
  // away. With now at 12600, it gives 14000.
  impl.pollTick = (now + interval / 2 + interval - 1) / interval * interval;
  impl.pollTimer = g_timeout_add(
      guint(impl.pollTick - now),
      +[](gpointer data) -> gboolean {
        App& app = *static_cast<App*>(data);
        // Cleared first because schedulePolls does nothing while pollTimer is set. Without this,
        // the re-arm below would never happen.
        app.impl().pollTimer = 0;
        for (const auto& window : app.impl().windows) {
          Window::Impl& w = window->impl();
          // The keys are copied because a rerun answered at once on this thread can erase entries
          // of w.polled during the loop.
          std::vector<std::string> keys;
          for (const auto& [key, call] : w.polled) keys.push_back(key);
          for (const auto& key : keys) rerun(app, w, key, app.impl().pollTick);
        }
        schedulePolls(app);
        // Each timer fires once; the next one is armed for the next tick only if calls are still
        // watched.
        return G_SOURCE_REMOVE;
      },
      &app);
}

void forgetPolls(Window::Impl& w) {
  // The page is told only when something was actually being watched.
  if (w.polled.empty()) return;
  w.polled.clear();
  callPage(w, "window.__FOLVANE__.__unwatched();", {});
}

// The reply and the JS context are referenced because the answer may come later, from any thread;
// send releases both. Returning TRUE tells WebKit that the reply will be given.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  auto state = std::make_shared<Responder::State>();
  // Filled in below for a poll the shell is to watch.
  auto watch = std::make_shared<PolledCall>();
  auto key = std::make_shared<std::string>();
  state->send = [reply, context, app = std::weak_ptr<App*>(w->app->impl().self), label = w->config.label, watch,
                 key](std::string text, std::optional<std::string> tag) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    if (key->empty()) return;
    Window::Impl* w = windowOf(app, label);
    if (!w) return;
    if (!tag || !gtk_widget_get_visible(w->window)) {
      // Hidden since it asked: the page was told that its call is watched,
      // which no call of a hidden window is.
      if (tag) callPage(*w, "window.__FOLVANE__.__unwatched();", {});
      w->polled.erase(*key);
      return;
    }
    watch->tag = *tag;
    // A new generation makes any rerun of this key still in flight stale.
    watch->generation = ++w->app->impl().pollGeneration;
    w->polled[*key] = *watch;
    schedulePolls(*w->app);
  };
  Responder responder(state);

  // Only the app's own pages may call; the channel exists in any page the
  // view shows, so the sender's address is checked here.
  if (!isPageUri(w->app->manifest(), webkit_web_view_get_uri(w->view))) {
    responder.reject("commands are accepted only from the application's own pages");
    return TRUE;
  }
  Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    try {
      // Text that does not parse leaves message null, which then fails the token check below.
      message = Json::parse(text);
    } catch (const Json::exception&) {
    }
    g_free(text);
  }
  const auto token = message.is_object() ? message.find("token") : message.end();
  if (token == message.end() || !token->is_string() || *token != w->token) {
    responder.reject("commands are accepted only from the main frame of the application's own pages");
    return TRUE;
  }
  if (!message.contains("command") || !message["command"].is_string()) {
    responder.reject("invalid command message");
    return TRUE;
  }
  std::string command = message["command"].get<std::string>();
  state->command = command;
  // The presence of "repeat" marks a poll; a string value is the tag of the reply the page already
  // holds.
  if (auto repeat = message.find("repeat"); repeat != message.end()) {
    state->polled = true;
    if (repeat->is_string()) state->heldTag = repeat->get<std::string>();
  }
  // Missing args count as an empty object; args of any other type than object are refused.
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (!args.is_object()) {
    responder.reject("the arguments of command `" + command + "` must be an object");
    return TRUE;
  }
  // The calls a visible window's page polls are watched for it.
  if (auto polledKey = message.find("key"); state->polled && polledKey != message.end() && polledKey->is_string() &&
                                              !polledKey->get_ref<const std::string&>().empty() &&
                                              w->app->impl().pollInterval > 0 && gtk_widget_get_visible(w->window)) {
    // Watched only when the poll has a nonempty key, watching is on and the window is visible;
    // send then records the call once the first answer carries a tag.
    state->watchedEvery = w->app->impl().pollInterval;
    *key = polledKey->get<std::string>();
    watch->command = command;
    watch->args = args;
  }
  dispatchCommand(*w->app, *w, std::move(command), std::move(args), responder);
  return TRUE;
}

}  // namespace fv::webapp
