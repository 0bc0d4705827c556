/*
 * Drives the C entry points end to end against a recorder built from test services. Each request
 * is posted, the main loop runs until a reply arrives, and the collected replies are checked for
 * their shape, their number, the thread that delivered them and their order. The file-level
 * replies pointer lets the plain C reply function reach the fixture's store. SetUp points the
 * provider at the fixture's recorder, and TearDown restores the default provider before the store
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "native/controller/entry.h"
#include "native/controller/entry_internal.hpp"
#include "native/controller/recorder.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

// The mutex guards seen because requests are sent from many threads. offMain counts replies that
// arrive off the main thread and must stay at zero.
struct Replies {
  std::mutex mutex;
  std::vector<std::pair<void*, std::string>> seen;
  std::atomic<int> offMain{0};
};
Replies* replies = nullptr;

// Has the fv_reply_fn signature. It copies the text into a std::string because the pointer is
// valid only during the call.
void collect(void* context, const char* text) {
  if (!isMainThread()) ++replies->offMain;
  std::lock_guard lock(replies->mutex);
  replies->seen.emplace_back(context, text);
}

// Answers each update operation with fn_. The fixture makes "nan" return an unwritable value and
// "throw" raise an error.
class UpdaterThat final : public UpdateService {
 public:
  explicit UpdaterThat(std::function<Json(const std::string&)> fn) : fn_(std::move(fn)) {}
  Task<Json> request(std::string op) override { co_return fn_(op); }

 private:
  std::function<Json(const std::string&)> fn_;
};

// A menu that stays open until the test closes it.
class HeldMenu final : public MenuHost {
 public:
  Completion<std::optional<Json>> closed;
  // Suspends until the test resolves closed, so a device-menu request stays pending for as long as
  // the test wants.
  Task<std::optional<Json>> popUp(std::vector<MenuItem>, Point) override { co_return co_await closed; }
};

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    replies = &store;
    Recorder::Services services;
    auto menu = std::make_unique<HeldMenu>();
    heldMenu = menu.get();
    services.menus = std::move(menu);
    services.updater = std::make_unique<UpdaterThat>([](const std::string& op) -> Json {
      if (op == "nan") return {{"phase", std::nan("")}};
      if (op == "throw") throw std::runtime_error("updater broke");
      return {{"phase", "unavailable"}};
    });
    recorder = std::make_unique<Recorder>(std::move(services));
    setRecorderProvider([this] { return recorder.get(); });
  }
  void TearDown() override {
    setRecorderProvider(nullptr);
    replies = nullptr;
  }

  // Waits until the reply count grows, then parses the newest reply. The writer's "{}" fallback is
  // mapped to an empty object. This assumes no other request is replying at the same time.
  Json send(const std::string& text) {
    std::size_t before = store.seen.size();
    fv_request(text.c_str(), nullptr, collect);
    EXPECT_TRUE(runMainUntil([&] { return store.seen.size() > before; }));
    const std::string& reply = store.seen.back().second;
    if (reply == "{}") return Json::object();
    return Json::parse(reply);
  }

  Replies store;
  HeldMenu* heldMenu = nullptr;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(EntryPoints, RequestTextsAndTheirReplies) {
  EXPECT_EQ(send("{}"), Json::parse(R"({"ok":false,"error":"unknown_action"})"));
  EXPECT_EQ(send("[]"), Json::parse(R"({"ok":false,"error":"invalid_request"})"));
  EXPECT_EQ(send(R"({"action":5})"), Json::parse(R"({"ok":false,"error":"unknown_action"})"));
  // These texts fail inside readJson itself, because a text that read successfully as a non-object
  // would get invalid_request.
  for (const char* readerError : {"5", "", "null", "{\"action\":", "{\"action\":\"status\",}"}) {
    Json reply = send(readerError);
    EXPECT_EQ(reply["ok"], false) << readerError;
    ASSERT_TRUE(reply["error"].is_string());
    EXPECT_NE(reply["error"], "invalid_request") << readerError;
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
  }
  Json status = send(R"({"action":"status"})");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["value"].size(), 46u);
  // Ill-formed UTF-8 arrives as U+FFFD; the reply stays valid JSON.
  Json script = send("{\"action\":\"script\",\"text\":\"a\xFF" "b\"}");
  EXPECT_EQ(script["value"]["scriptText"], "a\xEF\xBF\xBD" "b");
}

TEST_F(EntryPoints, FailuresAndUnwritableValuesStillGetOneReply) {
  // The NaN cannot be written, so handle falls back to sending the literal "{}".
  EXPECT_EQ(send(R"({"action":"update","operation":"nan"})"), Json::object());  // the "{}" reply
  EXPECT_EQ(store.seen.back().second, "{}");
  Json thrown = send(R"({"action":"update","operation":"throw"})");
  EXPECT_EQ(thrown["error"], "updater broke");
  EXPECT_EQ(send(R"({"action":"update"})")["value"]["phase"], "unavailable");
}

// 8 threads × 40 requests, plus one null-context status per thread, gives 328 replies. Each
// context address must be seen once and nullptr eight times.
TEST_F(EntryPoints, ExactlyOneReplyPerRequestFromManyThreadsOnTheMainThread) {
  constexpr int kThreads = 8, kPerThread = 40;
  std::vector<int> contexts(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const char* text = i % 3 == 0 ? "{\"action\":\"status\"}" : i % 3 == 1 ? "[]" : "{\"action\":\"nope\"}";
        // The text is freed right after the call, which checks that fv_request has already copied
        // it.
        std::string copy = text;  // freed right after the call
        fv_request(copy.c_str(), &contexts[t * kPerThread + i], collect);
      }
      fv_request("{\"action\":\"status\"}", nullptr, collect);
    });
  }
  for (auto& th : threads) th.join();
  const std::size_t total = kThreads * kPerThread + kThreads;
  ASSERT_TRUE(runMainUntil([&] { return store.seen.size() >= total; }));
  // Draining after the count is reached makes sure no extra reply was still queued before the
  // exact count is checked.
  drainMain();
  EXPECT_EQ(store.seen.size(), total);
  EXPECT_EQ(store.offMain.load(), 0);
  std::multiset<void*> seen;
  for (auto& [context, text] : store.seen) {
    seen.insert(context);
    EXPECT_TRUE(Json::accept(text)) << text;
  }
  for (auto& c : contexts) EXPECT_EQ(seen.count(&c), 1u);
  EXPECT_EQ(seen.count(nullptr), std::size_t(kThreads));
}

// The menu request suspends in HeldMenu, yet the later status request must reply first. Resolving
// the menu with nullopt (nothing chosen) then completes it with ok true.
TEST_F(EntryPoints, AWaitingRequestDoesNotHoldUpLaterOnes) {
  int menuContext = 1, statusContext = 2;
  fv_request(R"({"action":"device-menu","kind":"camera"})", &menuContext, collect);
  fv_request(R"({"action":"status"})", &statusContext, collect);
  ASSERT_TRUE(runMainUntil([&] { return store.seen.size() == 1; }));
  EXPECT_EQ(store.seen[0].first, &statusContext);
  heldMenu->closed.resolve(std::nullopt);
  ASSERT_TRUE(runMainUntil([&] { return store.seen.size() == 2; }));
  EXPECT_EQ(store.seen[1].first, &menuContext);
  EXPECT_EQ(Json::parse(store.seen[1].second)["ok"], true);
}

// beauty-panel succeeds with no callback installed. Once one is installed, the word "beauty"
// reaches it. The vector is static because only a captureless lambda converts to a function
// pointer.
TEST_F(EntryPoints, UICallbackCarriesWordsOnlyOnceInstalled) {
  EXPECT_EQ(send(R"({"action":"beauty-panel"})")["ok"], true);
  static std::vector<std::string> words;
  words.clear();
  fv_install_ui_callback([](const char* word) { words.emplace_back(word); });
  EXPECT_EQ(send(R"({"action":"beauty-panel"})")["ok"], true);
  EXPECT_EQ(words, (std::vector<std::string>{"beauty"}));
  // Removes the callback so the lambda is not called after the test.
  fv_install_ui_callback(nullptr);
}

}  // namespace
}  // namespace fv
