// A program folder of its own (fvreq, its information and the list of its
// files, as the install leaves a program) updates itself through fvreq from
// a server of the test's own: check, download, the install alert answered on
// the X display, the folders exchanged and fvreq relaunched in place with the
// new version and the new list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/json/json.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/update_server.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildOptions;

Json info(const std::string& version, const std::string& feed, const std::string& key) {
  return {{"version", version}, {"build", "1"}, {"updateFeed", feed}, {"updatePublicKey", key}, {"updateCA", "ca.pem"}};
}

class FvreqUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("fv-fvreq-update-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* d : {"keys", "www", "apps/program", "config"}) fs::create_directories(root_ / d);
    keys_ = std::make_unique<testsupport::UpdateKeys>(root_ / "keys");
    server_ = std::make_unique<testsupport::HttpsServer>(root_ / "www", *keys_);
    tree_ = root_ / "apps" / "program";
    // A small copy of fvreq, without its debug information.
    fs::copy_file(FVREQ_EXECUTABLE, tree_ / "fvreq");
    ASSERT_EQ(testsupport::run({"strip", "--strip-debug", (tree_ / "fvreq").string()}), 0);
    fs::copy_file(keys_->authority, tree_ / "ca.pem");
    const std::string feed = server_->url("feed.json");
    std::ofstream(tree_ / "app-info.json") << info("1.0.0", feed, keys_->publicKey).dump();
    testsupport::writeFileList(tree_);

    testsupport::TarBuilder tar;
    tar.file("fvreq", testsupport::readFile(tree_ / "fvreq"), 0755)
        .file("app-info.json", info("1.1.0", feed, keys_->publicKey).dump())
        .file("ca.pem", testsupport::readFile(keys_->authority))
        .file("whats-new.txt", "1.1.0")
        .withFileList();
    const fs::path archive = root_ / "www" / "update.bytes";
    tar.write(archive);
    const std::string bytes = testsupport::readFile(archive);
    server_->serve("update.tar.gz", bytes);
    server_->serve("feed.json", Json{{"version", "1.1.0"},
                                     {"build", "2"},
                                     {"url", server_->url("update.tar.gz")},
                                     {"length", bytes.size()},
                                     {"signature", keys_->sign(archive)}}
                                     .dump());
  }
  void TearDown() override {
    fvreq_ = Child();
    server_.reset();
    fs::remove_all(root_);
  }

  // One request, one reply: the reply's value.
  Json ask(const std::string& operation) {
    fvreq_.send(Json{{"action", "update"}, {"operation", operation}}.dump());
    const std::string line = fvreq_.readLine(30s);
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return Json();
    return Json::parse(line.substr(tab + 1)).value("value", Json());
  }
  // Polls the status until it leaves the phases of work under way.
  Json settled() {
    Json s;
    for (int i = 0; i < 300; ++i) {
      s = ask("status");
      const std::string p = s.value("phase", "");
      if (p != "checking" && p != "downloading" && p != "preparing") return s;
      std::this_thread::sleep_for(100ms);
    }
    return s;
  }

  fs::path root_, tree_;
  std::unique_ptr<testsupport::UpdateKeys> keys_;
  std::unique_ptr<testsupport::HttpsServer> server_;
  Child fvreq_;
};

TEST_F(FvreqUpdate, AProgramFolderOfItsOwnUpdatesItselfAndRelaunches) {
  fvreq_ = Child({(tree_ / "fvreq").string(), "--an-argument"},
                 ChildOptions{.env = {"XDG_CONFIG_HOME=" + (root_ / "config").string(), "NO_AT_BRIDGE=1"},
                              .pipes = true});
  EXPECT_EQ(ask("status")["version"], "1.0.0");
  ask("check");
  Json s = settled();
  ASSERT_EQ(s["phase"], "available") << s.dump();
  EXPECT_EQ(s["availableVersion"], "1.1.0");
  ask("download");
  s = settled();
  ASSERT_EQ(s["phase"], "ready") << s.dump();
  EXPECT_EQ(s["received"], s["total"]);

  struct stat running {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(fvreq_.pid()) + "/exe").c_str(), &running), 0);

  // The alert: "Later" holds the focus; the next button installs.
  fvreq_.send(R"({"action":"update","operation":"install"})");
  const std::string pid = std::to_string(fvreq_.pid());
  Child search({"sh", "-c", "xdotool search --sync --onlyvisible --pid " + pid + " | head -n 1"},
               ChildOptions{.pipes = true});
  const std::string window = search.readLine(20s);
  ASSERT_FALSE(window.empty());
  // On a loaded machine keys sent as the alert appears may reach it before
  // it takes them; it answers nothing then and stays, and they go again.
  std::string reply;
  for (int attempt = 0; attempt < 3 && reply.empty(); ++attempt) {
    if (attempt > 0 && testsupport::run({"xwininfo", "-id", window}) != 0) break;  // answered, and gone
    ASSERT_EQ(testsupport::run({"xdotool", "windowfocus", "--sync", window}), 0);
    ASSERT_EQ(testsupport::run({"xdotool", "key", "--window", window, "Tab", "Return"}), 0);
    reply = fvreq_.readLine(10s);
  }
  if (reply.empty()) reply = fvreq_.readLine(20s);
  ASSERT_NE(reply.find("\"phase\":\"installing\""), std::string::npos) << reply;

  // The same process runs the new executable once the relaunch is done; a
  // request sent before would reach the program that is ending.
  auto relaunched = [&] {
    struct stat now {}, installed {};
    return stat(("/proc/" + pid + "/exe").c_str(), &now) == 0 && stat((tree_ / "fvreq").c_str(), &installed) == 0 &&
           now.st_ino == installed.st_ino && now.st_ino != running.st_ino;
  };
  for (int i = 0; i < 300 && !relaunched(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(relaunched());
  s = ask("status");
  EXPECT_EQ(s["version"], "1.1.0") << s.dump();
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_TRUE(fvreq_.running());
  EXPECT_EQ(testsupport::readFile(tree_ / "whats-new.txt"), "1.1.0");
  EXPECT_NE(testsupport::readFile(tree_ / "files.sha256").find("  whats-new.txt\n"), std::string::npos);
  EXPECT_EQ(testsupport::run({"sh", "-c", "cd '" + tree_.string() + "' && sha256sum --quiet -c files.sha256"}), 0);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root_ / "apps")) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"program"});
  // The relaunch kept the arguments.
  std::string cmdline = testsupport::readFile("/proc/" + pid + "/cmdline");
  EXPECT_NE(cmdline.find("--an-argument"), std::string::npos);
  EXPECT_NE(cmdline.find((tree_ / "fvreq").string()), std::string::npos);
}

}  // namespace
}  // namespace fv
