// The real engine under the coordinator, against an HTTPS server of the
// test's own on 127.0.0.1 with keys and certificates made by openssl: a good
// update replaces a program folder of its own and asks for the relaunch;
// every bad one, and every folder that is not one of its own, ends in
// "error" (or "current") with the folder as it was, byte for byte.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "native/updates/folvane_updater.hpp"
#include "native/updates/updater_entry.hpp"
#include "platform/desktop/app_menu.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/quit_guard.hpp"
#include "tests/support/update_server.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpsServer;
using testsupport::snapshot;
using testsupport::TarBuilder;
using testsupport::UpdateKeys;

// A port where nothing listens.
int closedPort() {
  // Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back with
  // getsockname, then closes the socket, leaving a port where nothing listens.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// The build is always "1"; updateFeed, updatePublicKey and updateCA are added only when non-empty,
// so newProgram's copy carries just the version.
std::string infoJson(const std::string& version, const std::string& feed = "", const std::string& key = "",
                     const std::string& ca = "") {
  Json j{{"version", version}, {"build", "1"}};
  if (!feed.empty()) j["updateFeed"] = feed;
  if (!key.empty()) j["updatePublicKey"] = key;
  if (!ca.empty()) j["updateCA"] = ca;
  return j.dump();
}

// withFileList adds the folder's list of files (the good test later finds files.sha256 naming
// "share/readme"); dropping it, or adding an unlisted file, makes the archive invalid.
TarBuilder newProgram(const std::string& version) {
  return TarBuilder()
      .file("folvane", "#!/bin/sh\necho new\n", 0755)
      .file("app-info.json", infoJson(version))
      .folder("share")
      .file("share/readme", "the new one")
      .withFileList();
}

class RealEngine : public ::testing::Test {
 protected:
  // One root per process id, cleared first in case a leftover exists; keys are made before the
  // server because the server is built from them.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("fv-update-engine-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "keys");
    fs::create_directories(root_ / "www");
    keys_ = new UpdateKeys(root_ / "keys");
    server_ = new HttpsServer(root_ / "www", *keys_);
  }
  // Deleted in reverse order of creation, since the server was built from the keys.
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    fs::remove_all(root_);
  }

  // The program's folder as the install leaves it, alone in its parent, and
  // its feed's name.
  void SetUp() override {
    // The test's name keys both its folder and the feed and archive paths it serves, so tests
    // never share a served path.
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    parent_ = root_ / name_;
    tree_ = parent_ / "program";
    // lib/old exists only in the old folder; its absence after a good update shows the folder was
    // replaced, not merged.
    fs::create_directories(tree_ / "lib");
    testsupport::writeFile(tree_ / "folvane", "#!/bin/sh\necho old\n");
    fs::permissions(tree_ / "folvane", fs::perms(0755));
    testsupport::writeFile(tree_ / "lib" / "old", "only in the old one");
    // Both authorities sit in the folder so setFeed can name either as updateCA; "other-ca.pem"
    // makes the server's certificate untrusted.
    fs::copy_file(keys_->authority, tree_ / "ca.pem");
    fs::copy_file(keys_->otherAuthority, tree_ / "other-ca.pem");
    setFeed(server_->url(name_ + ".json"));
  }

  // app-info.json, and the list of the folder's files that the install writes.
  void setFeed(const std::string& feed, const std::string& ca = "ca.pem") {
    // 1.0.0 is the installed version every feed is compared with; the file list is rewritten after
    // app-info.json so it matches the new contents.
    testsupport::writeFile(tree_ / "app-info.json", infoJson("1.0.0", feed, keys_->publicKey, ca));
    testsupport::writeFileList(tree_);
  }

  // Serves the archive and a feed for it; the archive's signature is its own
  // unless another is given.
  void publish(const TarBuilder& tar, const std::string& version, Json overrides = Json::object(),
               bool announceLength = true) {
    // The archive is written to disk because keys_->sign takes a path; the ".bytes" suffix keeps
    // it apart from the served "<name>.tar.gz".
    const fs::path file = root_ / "www" / (name_ + ".tar.gz.bytes");
    tar.write(file);
    const std::string bytes = testsupport::readFile(file);
    // With announceLength false the server sends no length of its own, so only the feed's "length"
    // describes the body.
    server_->serve(name_ + ".tar.gz", bytes, announceLength);
    Json feed{{"version", version},
              {"build", "2"},
              {"url", server_->url(name_ + ".tar.gz")},
              {"length", bytes.size()},
              {"signature", keys_->sign(file)}};
    // Overrides replace keys after the defaults, e.g. a signature of other bytes or a length of 1
    // << 20 = 1048576.
    for (auto& [k, v] : overrides.items()) feed[k] = v;
    server_->serve(name_ + ".json", feed.dump());
  }

  // With the process's quit guard, the engine ends the process as it does
  // in the program: a termination request to that guard.
  void startUpdater(bool processGuard = false) {
    // Each call builds a new updater over the same recorder, clock and event log.
    FolvaneUpdater::Services s;
    s.host = makeRecorderUpdateHost(recorder_);
    // Without the process guard, opening and closing the exit are only logged, as "allow quit" and
    // "revoke quit".
    s.quit = {[this] { events_.push_back("allow quit"); }, [this] { events_.push_back("revoke quit"); }};
    if (processGuard) s.quit = processQuitGuard();
    // Every alert gets the same answer at once, kAlertFirstButton + 1.
    s.alert = [](Alert) -> Task<int> { co_return kAlertFirstButton + 1; };
    AppInfo info = readAppInfo(tree_);
    // Pointing the executable into tree_ makes tree_ the folder the engine checks and replaces.
    info.executable = tree_ / "folvane";
    s.info = info;
    s.engine = [this, info, processGuard](selfupdate::Driver& driver) {
      auto settings = updateEngineSettings(info, [this] { return recorder_.interface.language; });
      // Without the process guard, termination only counts, so the test process survives the
      // install.
      if (!processGuard) settings.terminate = [this] { ++terminations_; };
      return selfupdate::makeEngine(std::move(settings), driver);
    };
    s.clock = &clock_;
    s.menu = [] { return nullptr; };
    updater_ = std::make_unique<FolvaneUpdater>(std::move(s));
    // Set before start; a test may change it afterwards, and the engine's language callback reads
    // it at use time.
    recorder_.interface.language = "en";
    // Each authorization the updater gives or takes back is logged as "authorize 1" or "authorize
    // 0".
    updater_->start([this](std::int32_t allow) { events_.push_back("authorize " + std::to_string(allow)); });
  }

  Json act(const std::string& op) {
    // Shared so the coroutine's writes stay valid even if runMainUntil gives up first.
    auto out = std::make_shared<testing::Outcome>();
    spawn([this, op, out]() -> Task<void> {
      try {
        out->value = co_await updater_->action(op);
      } catch (const std::exception& e) {
        out->error = e.what();
      }
      out->done = true;
    });
    // A thrown action leaves value empty, so the caller sees a null Json while out->error holds
    // the message.
    runMainUntil([&] { return out->done; });
    return out->value.value_or(Json());
  }

  // Runs the check and the download to their end; the status then.
  Json checkAndDownload() {
    // The download runs only if the check offered an update; otherwise the status shows where the
    // check ended, such as "error" or "current".
    act("check");
    settle();
    if (updater_->phase() == UpdatePhase::available) {
      act("download");
      settle();
    }
    return act("status");
  }
  // Waits, up to 60 seconds, for any phase other than checking, downloading or preparing.
  void settle() {
    runMainUntil(
        [&] {
          auto p = updater_->phase();
          return p != UpdatePhase::checking && p != UpdatePhase::downloading && p != UpdatePhase::preparing;
        },
        std::chrono::seconds(60));
  }
  // Nothing installed and no exit opened; only the program's folder is
  // there, as it was. The updater goes, for the next case.
  void expectUntouched(const std::map<std::string, std::string>& before) {
    // events_ and terminations_ are never reset within a test, so in a loop of cases this checks
    // that no case so far opened an exit or ended the process.
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(snapshot(tree_), before);
    // Only "program" in the parent means no staging or backup folder was left behind.
    EXPECT_EQ(parentEntries(), std::vector<std::string>{"program"});
    // The updater is dropped and the main loop drained so the next case starts without the old
    // updater's tasks.
    updater_.reset();
    drainMain();
  }
  std::vector<std::string> parentEntries() {
    std::vector<std::string> out;
    // directory_iterator gives no set order; the callers compare only against a single entry.
    for (const auto& e : fs::directory_iterator(parent_)) out.push_back(e.path().filename().string());
    return out;
  }

  // Suite-wide state shared by every test; the raw pointers are owned and deleted by
  // TearDownTestSuite.
  static inline fs::path root_;
  static inline UpdateKeys* keys_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
  std::string name_;
  fs::path parent_, tree_;
  VirtualClock clock_;
  Recorder recorder_;
  std::vector<std::string> events_;
  int terminations_ = 0;
  // Declared last so it is destroyed first, before recorder_, which its host refers to.
  std::unique_ptr<FolvaneUpdater> updater_;
};

TEST_F(RealEngine, AGoodUpdateReplacesTheFolderAndAsksForTheRelaunch) {
  publish(newProgram("1.1.0"), "1.1.0");
  startUpdater();
  const Json ready = checkAndDownload();
  ASSERT_EQ(ready["phase"], "ready") << ready.dump();
  EXPECT_EQ(ready["availableVersion"], "1.1.0");
  EXPECT_EQ(ready["received"], ready["total"]);
  EXPECT_GT(ready["total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(testsupport::readFile(tree_ / "folvane"), "#!/bin/sh\necho old\n");  // nothing installed before the answer

  const Json installing = act("install");
  EXPECT_EQ(installing["phase"], "installing");
  // terminations_ counts the engine's termination request; the swap must finish within 20 seconds.
  ASSERT_TRUE(runMainUntil([&] { return terminations_ > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(testsupport::readFile(tree_ / "folvane"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testsupport::readFile(tree_ / "share" / "readme"), "the new one");
  // The old-only lib folder is gone: the folder was replaced, not merged.
  EXPECT_FALSE(fs::exists(tree_ / "lib"));
  EXPECT_EQ(readAppInfo(tree_).version, "1.1.0");
  // The executable keeps the 0755 mode it had in the archive.
  EXPECT_TRUE(fs::status(tree_ / "folvane").permissions() == fs::perms(0755));
  // The update's own list came with it: the next update can replace the folder too.
  EXPECT_EQ(testsupport::run({"sh", "-c", "cd '" + tree_.string() + "' && sha256sum --quiet -c files.sha256"}), 0);
  EXPECT_NE(testsupport::readFile(tree_ / "files.sha256").find("  share/readme\n"), std::string::npos);
  // The replaced folder is accepted as the program's own again.
  EXPECT_EQ(selfupdate::treeRefusal(tree_), std::nullopt);
  // The old folder and the staging folder are gone; the relaunch waits for the loop's end.
  EXPECT_EQ(parentEntries(), std::vector<std::string>{"program"});
  EXPECT_TRUE(selfupdate::relaunchPending());
  // The exit was opened once and never revoked.
  EXPECT_EQ(events_, (std::vector<std::string>{"authorize 1", "allow quit"}));
  EXPECT_TRUE(recorder_.preferences().value("recordingConfiguration"));
}

// The guard's callbacks stay for the process, so they count into statics.
int quitAsked = 0;
std::vector<QuitEnd> quitEnds;

TEST_F(RealEngine, TheInstallationEndsTheProcessThroughTheQuitGuard) {
  // No desktop session to join.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  // The guard counts each termination request it is asked about.
  installQuitGuard([] { ++quitAsked; });
  // Each way the quit ends is recorded, in order.
  installQuitEnding({[](QuitEnd how) { quitEnds.push_back(how); }, [] { return false; }});
  publish(newProgram("1.1.0"), "1.1.0");
  startUpdater(true);
  ASSERT_EQ(checkAndDownload()["phase"], "ready");

  // Before the confirmed restart a termination request (the menu's Quit) is
  // asked about.
  requestTermination();
  // The menu's request reaches the guard once and ends nothing.
  ASSERT_TRUE(runMainUntil([] { return quitAsked == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(quitEnds.empty());

  // The engine's own request after the swap passes at once: not taken as
  // the system insisting, though it follows the first within seconds.
  EXPECT_EQ(act("install")["phase"], "installing");
  ASSERT_TRUE(runMainUntil([] { return !quitEnds.empty(); }, std::chrono::seconds(20)));
  // Exactly one ending, QuitEnd::now, from the engine's request.
  EXPECT_EQ(quitEnds, std::vector<QuitEnd>{QuitEnd::now});
  EXPECT_EQ(quitAsked, 1);
  EXPECT_EQ(readAppInfo(tree_).version, "1.1.0");
  EXPECT_TRUE(selfupdate::relaunchPending());
  // The process guard replaced the logging quit callbacks, so only the authorization is logged.
  EXPECT_EQ(events_, std::vector<std::string>{"authorize 1"});
}

TEST_F(RealEngine, EveryBadUpdateEndsInAnErrorWithTheFolderUntouched) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* phase;
    const char* message;
  };
  // A valid signature, but over these other bytes, not the archive.
  const std::string otherFile = (root_ / "www" / "other.bin").string();
  testsupport::writeFile(otherFile, "other bytes");
  // All cases but the last must end in "error" with the given message; "no newer version" ends in
  // "current".
  const Case cases[] = {
      {"a bad signature", [&] { publish(newProgram("1.1.0"), "1.1.0", {{"signature", keys_->sign(otherFile)}}); },
       "error", "The update's signature is invalid."},
      {"a \"..\" path", [&] { publish(newProgram("1.1.0").file("../escaped", "x"), "1.1.0"); }, "error",
       "The update contains unsafe entries."},
      {"an escaping symlink", [&] { publish(newProgram("1.1.0").symlink("up", "../../escaped"), "1.1.0"); }, "error",
       "The update contains unsafe entries."},
      {"a device entry", [&] { publish(newProgram("1.1.0").device("tty"), "1.1.0"); }, "error",
       "The update contains unsafe entries."},
      {"a downgrade", [&] { publish(newProgram("0.9.0"), "1.1.0"); }, "error",
       "The update is not newer than this version."},
      {"an older archive under a newer number", [&] { publish(newProgram("1.0.5"), "1.1.0"); }, "error",
       "The update's version does not match the update information."},
      {"an update without its list of files",
       [&] {
         // No withFileList, so the archive has no list of its files.
         publish(TarBuilder().file("folvane", "#!/bin/sh\n", 0755).file("app-info.json", infoJson("1.1.0")), "1.1.0");
       },
       "error", "The update does not hold a valid Folvane."},
      {"an update with a file its list does not name",
       [&] { publish(newProgram("1.1.0").file("share/unlisted", "x"), "1.1.0"); }, "error",
       "The update does not hold a valid Folvane."},
      {"a body longer than announced",
       [&] {
         // The server sends no length; the served feed is read back, its headers cut at the first
         // blank line, and its length lowered by 10, so for an N-byte archive the feed says N-10
         // while N bytes arrive.
         publish(newProgram("1.1.0"), "1.1.0", Json::object(), false);
         Json feed = Json::parse(testsupport::readFile(root_ / "www" / (name_ + ".json")).substr(
             testsupport::readFile(root_ / "www" / (name_ + ".json")).find("\r\n\r\n") + 4));
         feed["length"] = feed["length"].get<int>() - 10;
         server_->serve(name_ + ".json", feed.dump());
       },
       "error", "The update is larger than announced."},
      {"a length announced by the server beyond the feed's",
       [&] {
         // Here the server announces the real N while the feed says N-1, so the excess is known
         // from the announcement.
         publish(newProgram("1.1.0"), "1.1.0");
         const std::string raw = testsupport::readFile(root_ / "www" / (name_ + ".json"));
         Json feed = Json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
         feed["length"] = feed["length"].get<int>() - 1;
         server_->serve(name_ + ".json", feed.dump());
       },
       "error", "The update is larger than announced."},
      {"a body shorter than announced",
       [&] { publish(newProgram("1.1.0"), "1.1.0", {{"length", 1 << 20}}, false); }, "error",
       "The update download is incomplete."},
      {"a plain http feed", [&] { setFeed("http://127.0.0.1:" + std::to_string(server_->port()) + "/feed.json"); },
       "error", "The update server must use HTTPS."},
      {"a redirect to plain http",
       [&] { server_->redirect(name_ + ".json", "http://127.0.0.1:" + std::to_string(server_->port()) + "/x"); },
       "error", "The update server must use HTTPS."},
      {"a plain http archive",
       [&] { publish(newProgram("1.1.0"), "1.1.0", {{"url", "http://127.0.0.1:1/a.tar.gz"}}); }, "error",
       "The update server must use HTTPS."},
      {"an untrusted certificate",
       [&] {
         publish(newProgram("1.1.0"), "1.1.0");
         // The feed's updateCA becomes the other authority, which did not sign the server's
         // certificate.
         setFeed(server_->url(name_ + ".json"), "other-ca.pem");
       },
       "error", "The update server's identity could not be verified."},
      {"an unreachable feed", [&] { setFeed("https://127.0.0.1:" + std::to_string(closedPort()) + "/feed.json"); },
       "error", "The update server could not be reached."},
      {"a missing feed", [&] { server_->refuse(name_ + ".json", "404 Not Found"); }, "error",
       "The update server answered with an error."},
      {"a feed that is no update", [&] { server_->serve(name_ + ".json", "{\"version\": 7}"); }, "error",
       "The update information is invalid."},
      {"a feed over 64 KiB", [&] { server_->serve(name_ + ".json", std::string(70 * 1024, ' ') + "{}"); }, "error",
       "The update information is invalid."},
      {"a feed over 64 KiB without a length",
       [&] { server_->serve(name_ + ".json", std::string(70 * 1024, ' ') + "{}", false); }, "error",
       "The update information is invalid."},
      {"no newer version", [&] { publish(newProgram("1.0.0"), "1.0.0"); }, "current", "Folvane is up to date."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores a good feed, undoing any feed a previous case set.
    setFeed(server_->url(name_ + ".json"));
    c.arrange();
    // Taken after arrange, since arrange may rewrite app-info.json and the file list.
    const auto before = snapshot(tree_);
    startUpdater();
    const Json status = checkAndDownload();
    EXPECT_EQ(status["phase"], c.phase) << status.dump();
    EXPECT_EQ(status["message"], c.message);
    expectUntouched(before);
  }
}

TEST_F(RealEngine, OnlyAProgramFolderOfItsOwnIsReplaced) {
  const std::string notOwn =
      "This copy of Folvane is not in a program folder of its own, so it cannot update itself; install it with "
      "scripts/install and start the installed copy.";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* language;
    // The two cases that alter the folder's make-up are refused at start; the changed listed file
    // is found only at the check.
    const char* phaseAtStart;  // refused at once, or at the check before the download
  };
  const Case cases[] = {
      {"a file of the user's beside the program",
       [&] { testsupport::writeFile(tree_ / "My notes.txt", "not Folvane's"); }, "en", "error"},
      {"a build folder",
       [&] {
         // Without the list and with build output, the folder looks like a build folder.
         fs::remove(tree_ / "files.sha256");
         fs::create_directories(tree_ / "CMakeFiles" / "folvane.dir");
         testsupport::writeFile(tree_ / "CMakeFiles" / "folvane.dir" / "main.cpp.o", "object");
         testsupport::writeFile(tree_ / "cmake_install.cmake", "# install");
       },
       "en", "error"},
      {"a listed file changed since the install",
       [&] { testsupport::writeFile(tree_ / "lib" / "old", "ONLY IN THE OLD ONE"); }, "en", "idle"},
      {"the same in Chinese", [&] { testsupport::writeFile(tree_ / "lib" / "old", "ONLY IN THE OLD ONE"); }, "zh-CN",
       "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parent is emptied and SetUp rerun; name_ stays, so the same served paths are reused.
    fs::remove_all(parent_);
    SetUp();  // a fresh folder as the install left it
    publish(newProgram("1.1.0"), "1.1.0");
    c.arrange();
    const auto before = snapshot(tree_);
    startUpdater();
    // Changed after start; the message must still follow the new language.
    recorder_.interface.language = c.language;
    EXPECT_EQ(act("status")["phase"], c.phaseAtStart);
    const Json status = checkAndDownload();
    EXPECT_EQ(status["phase"], "error") << status.dump();
    EXPECT_EQ(status["message"], std::string(c.language) == "en"
                                     ? notOwn
                                     : "此 Folvane 不在自己的程序文件夹中，无法自动更新；请用 scripts/install 安装，"
                                       "然后启动安装后的 Folvane。");
    // Nothing was offered, so nothing was downloaded; nothing on disk changed.
    EXPECT_EQ(status["availableVersion"], "");
    // A total of 0 confirms that no download began.
    EXPECT_EQ(status["total"], 0);
    // A download asked for directly is refused too.
    EXPECT_EQ(act("download")["phase"], "error");
    expectUntouched(before);
  }
}

TEST_F(RealEngine, AFileSavedInTheFolderWhileTheUpdateWaitsStopsTheInstallation) {
  publish(newProgram("1.1.0"), "1.1.0");
  startUpdater();
  ASSERT_EQ(checkAndDownload()["phase"], "ready");
  // Saved after the download is ready, so the folder stops being only the program's before the
  // install.
  testsupport::writeFile(tree_ / "take-1.mp4", "a recording saved here by hand");
  const auto before = snapshot(tree_);
  act("install");
  // The install must end in "error" within 20 seconds, with no termination.
  ASSERT_TRUE(runMainUntil([&] { return updater_->phase() == UpdatePhase::error; }, std::chrono::seconds(20)));
  EXPECT_EQ(act("status")["message"],
            "This copy of Folvane is not in a program folder of its own, so it cannot update itself; install it with "
            "scripts/install and start the installed copy.");
  EXPECT_EQ(terminations_, 0);
  EXPECT_FALSE(selfupdate::relaunchPending());
  // The exit that the confirmed restart opened is closed again.
  EXPECT_EQ(events_, (std::vector<std::string>{"authorize 1", "allow quit", "revoke quit", "authorize 0"}));
  EXPECT_EQ(snapshot(tree_), before);
  // No staging or backup folder was left beside the program.
  EXPECT_EQ(parentEntries(), std::vector<std::string>{"program"});
}

TEST(ProgramFolder, ASystemPlaceTheHomeFolderOrABuildFolderIsNeverReplaced) {
  // Each of these system places is refused as systemCopy.
  for (const char* place : {"/", "/usr/lib", "/usr", "/bin", "/sbin", "/etc", "/lib"}) {
    EXPECT_EQ(selfupdate::treeRefusal(place), selfupdate::Cause::systemCopy) << place;
  }
  // The home folder counts as a system place too.
  EXPECT_EQ(selfupdate::treeRefusal(g_get_home_dir()), selfupdate::Cause::systemCopy);
  // The folder this very build put the program in.
  EXPECT_EQ(selfupdate::treeRefusal(FOLVANE_BUILD_FOLDER), selfupdate::Cause::notOwnFolder);
  const fs::path mine = fs::temp_directory_path() / ("fv-program-" + std::to_string(getpid()));
  fs::create_directories(mine);
  // An empty folder is refused; once it holds the executable and a file list matching it, it is
  // accepted.
  EXPECT_EQ(selfupdate::treeRefusal(mine), selfupdate::Cause::notOwnFolder);
  testsupport::writeFile(mine / "folvane", "#!/bin/sh\n");
  testsupport::writeFileList(mine);
  EXPECT_EQ(selfupdate::treeRefusal(mine), std::nullopt);
  // Removed by hand, since the folder is outside the fixture's root.
  fs::remove_all(mine);
}

}  // namespace
}  // namespace fv
