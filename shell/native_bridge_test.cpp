/*
 * Drives native_request against the fake native module. Each request runs as a spawned coroutine,
 * and the fake holds it on the main thread. Each test then answers or closes the request by hand
 * and runs the main loop until the coroutine records its result. The tests check how reply
 * envelopes and unreadable text map to values or error strings, and that request text is compact
 * with sorted keys. They also check that replies reach their own requests in any order and only
 * once, that closing the channel fails waiting requests, and that the callbacks behave with or
 * without an application.
 */
#include "native_bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app.hpp"
#include "errors.hpp"
#include "fake_native.hpp"
#include "platform/runtime/executor.hpp"
#include "window_preferences.hpp"

namespace fv::shell {
namespace {

// The outcome of one native_request: its value, or "error: <text>".
struct Result {
  // Set after value, so a loop waiting on done always sees the final value.
  bool done = false;
  Json value;
};

void start(Json request, Result& result) {
  // result is captured by reference, so the caller must keep it alive until done turns true.
  spawn([request, &result]() -> Task<void> {
    try {
      result.value = co_await native_request(request);
    } catch (const CommandError& e) {
      // Errors become text with an "error: " prefix, so a test compares values and errors as one
      // Json.
      result.value = std::string("error: ") + e.what();
    }
    result.done = true;
  });
}

Json requestWithReply(const char* replyText) {
  // Assumes no reply function is set, so the fake holds the request; clearing first makes back()
  // this request's entry.
  fake::held().clear();
  Result result;
  start(Json{{"action", "status"}}, result);
  // The fake holds the request only once its posted task runs, so the main loop must run before it
  // appears.
  EXPECT_TRUE(runMainUntil([] { return !fake::held().empty(); }));
  const auto held = fake::held().back();
  held.reply(held.context, replyText);
  EXPECT_TRUE(runMainUntil([&] { return result.done; }));
  return result.value;
}

TEST(NativeBridge, TheReplyEnvelopeDecidesTheOutcome) {
  struct Case {
    const char* reply;
    Json want;
  } cases[] = {
      {R"({"ok":true,"value":{"phase":"idle"}})", {{"phase", "idle"}}},
      {R"({"ok":true})", nullptr},
      {R"({"ok":true,"value":null,"error":"ignored"})", nullptr},
      {R"({"ok":false,"error":"session_busy"})", "error: session_busy"},
      {R"({"ok":false})", "error: native_error"},
      {R"({"ok":false,"error":7})", "error: native_error"},
      {R"({"ok":"true","value":1})", "error: native_error"},
      {R"({})", "error: native_error"},
      {R"([{"ok":true}])", "error: native_error"},
      {R"(5)", "error: native_error"},
      {nullptr, "error: native_empty_reply"},
  };
  // Each case starts a fresh request; a null reply text is printed as "null" when a check fails.
  for (const auto& c : cases) EXPECT_EQ(requestWithReply(c.reply), c.want) << (c.reply ? c.reply : "null");

  // Text that is not exactly one JSON value fails with the reader's message.
  for (const char* text : {"not json", R"({"ok":true} {"ok":true})", "", "{\"ok\":true,\"value\":\"\xff\"}"}) {
    // Two values in a row, empty text and a byte that is not valid UTF-8 all fail in the reader,
    // so only the "parse error" part of its message is checked.
    const Json got = requestWithReply(text);
    ASSERT_TRUE(got.is_string()) << text;
    EXPECT_EQ(got.get<std::string>().rfind("error: ", 0), 0u) << text;
    EXPECT_NE(got.get<std::string>().find("parse error"), std::string::npos) << got;
  }
}

TEST(NativeBridge, RequestsAreSentCompactWithSortedKeys) {
  fake::requests().clear();
  fake::setReplies([](const Json&) { return std::optional<std::string>(R"({"ok":true})"); });
  Result result;
  // Keys arrive as b, a, action, with d before c inside a, plus a non-ASCII character and a
  // newline; the expected text has them sorted at every level, with only the newline escaped.
  start(Json::parse(R"({"b":1,"a":{"d":[1,2.5],"c":"\u00e9\n"},"action":"configure"})"), result);
  ASSERT_TRUE(runMainUntil([&] { return result.done; }));
  // Resets the fake so that later tests get held requests again.
  fake::setReplies(nullptr);
  EXPECT_EQ(fake::requests(), std::vector<std::string>{"{\"a\":{\"c\":\"\u00e9\\n\",\"d\":[1,2.5]},\"action\":\"configure\",\"b\":1}"});
}

TEST(NativeBridge, RepliesInAnotherOrderReachTheirOwnRequests) {
  fake::held().clear();
  fake::requests().clear();
  Result first, second;
  start(Json{{"action", "first"}}, first);
  start(Json{{"action", "second"}}, second);
  // Both requests must be held before either is answered, so their replies can come back in
  // reverse order.
  ASSERT_TRUE(runMainUntil([] { return fake::held().size() == 2; }));
  EXPECT_EQ(fake::requests(), (std::vector<std::string>{R"({"action":"first"})", R"({"action":"second"})"}));
  const auto held = fake::held();
  // The second request is answered first, and the first must stay waiting.
  held[1].reply(held[1].context, R"({"ok":true,"value":2})");
  ASSERT_TRUE(runMainUntil([&] { return second.done; }));
  EXPECT_FALSE(first.done);
  held[0].reply(held[0].context, R"({"ok":true,"value":1})");
  ASSERT_TRUE(runMainUntil([&] { return first.done; }));
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(second.value, 2);

  // A second reply to a context, or a reply to one never given out, is ignored.
  held[0].reply(held[0].context, R"({"ok":true,"value":"again"})");
  // A context that was never handed out finds no registry entry.
  reply(reinterpret_cast<void*>(std::uintptr_t(0xdeadbeef)), R"({"ok":true})");
  // Runs whatever the stray replies queued before checking that nothing changed.
  drainMain();
  EXPECT_EQ(first.value, 1);
  // Each entry was taken by its first reply, so nothing is left waiting.
  EXPECT_EQ(pendingRequests(), 0u);
}

TEST(NativeBridge, RequestsStillWaitingWhenTheChannelClosesFail) {
  fake::held().clear();
  Result result;
  start(Json{{"action", "status"}}, result);
  ASSERT_TRUE(runMainUntil([] { return !fake::held().empty(); }));
  EXPECT_EQ(pendingRequests(), 1u);
  // The request is still held by the fake, so only closing the channel can end it.
  closePendingRequests();
  ASSERT_TRUE(runMainUntil([&] { return result.done; }));
  EXPECT_EQ(result.value, "error: channel closed");
  // The late reply finds nothing to complete.
  fake::held().back().reply(fake::held().back().context, R"({"ok":true})");
  // The fake still has the reply pointer and context, but reply finds no registry entry, so the
  // result keeps its first outcome.
  drainMain();
  EXPECT_EQ(result.value, "error: channel closed");
}

TEST(NativeBridge, AuthorizingTheUpdateExitWritesThePositionsEachTime) {
  namespace fs = std::filesystem;
  // A directory named after the process keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("fv-bridge-" + std::to_string(getpid()));
  const fs::path file = dir / "window-positions.json";
  window_preferences::init(file);
  authorize_update_exit(1);
  EXPECT_TRUE(EXIT_ALLOWED.load());
  EXPECT_TRUE(fs::exists(file));
  // The file is removed between the two calls, so the second flush must write it again even though
  // that call refuses the exit.
  fs::remove(file);
  authorize_update_exit(0);
  EXPECT_FALSE(EXIT_ALLOWED.load());
  EXPECT_TRUE(fs::exists(file));
  fs::remove_all(dir);
}

TEST(NativeBridge, CallbacksBeforeTheApplicationExistsDoNothing) {
  // Relies on no application having been registered in this process.
  ASSERT_EQ(APP.load(), nullptr);
  request_native_settings("beauty");
  request_native_settings(nullptr);
  request_native_quit();
  drainMain();  // nothing was started that could reach a window
}

}  // namespace
}  // namespace fv::shell
