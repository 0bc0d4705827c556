/*
 * Tests Preferences, a store of JSON values under text keys that lives in one file and writes its
 * changes on timers of a VirtualClock, which fire only when a test calls pass(). SetUp gives each
 * test a fresh temporary folder and TearDown removes it. The store's file sits two levels down, in
 * a folder that does not exist until something is written. The tests check the file across store
 * instances, and the store's counters, timers and errors after each step. logged() catches the
 * warnings the store sends to the log.
 */
#include "preferences.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the bytes come back exactly as written, including ones
// that are not valid UTF-8.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The messages of the "folvane" log domain, from the first call on.
std::vector<std::string>& logged() {
  // Allocated once and never freed, so the log writer can still push into it while the process
  // ends.
  static auto* messages = new std::vector<std::string>;
  // The lambda runs once, on the first call to logged(). GLib takes a writer function only once
  // per process, so every test shares this one.
  static const bool installed = [] {
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
          bool ours = false;
          std::string message;
          for (gsize i = 0; i < n; ++i) {
            const std::string key = fields[i].key;
            const auto* value = static_cast<const char*>(fields[i].value);
            // The domain field decides whether a message counts; other domains are passed on and
            // not kept.
            if (key == "GLIB_DOMAIN") ours = value && std::string(value) == "folvane";
            if (key == "MESSAGE" && value) message = value;
          }
          // Only warnings and criticals are kept; info and debug messages of the same domain are
          // not.
          if (ours && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))) logged().push_back(message);
          // Every message still reaches GLib's default writer, so the test output shows it as
          // usual.
          return g_log_writer_default(level, fields, n, nullptr);
        },
        nullptr, nullptr);
    return true;
  }();
  (void)installed;
  return *messages;
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so pattern then names the folder it made.
    char pattern[] = "/tmp/fv-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Neither the "folvane" folder nor the file exists yet, which lets tests check that the store
    // creates both.
    file_ = dir_ / "folvane" / "preferences.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lets the virtual clock pass and runs the timers that fell due.
  void pass(Nanos delta) {
    clock_.advance(delta);
    drainMain();
  }

  void writeFile(const std::string& bytes) {
    fs::create_directories(file_.parent_path());
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the store reads the file.
    std::ofstream(file_, std::ios::binary) << bytes;
  }

  fs::path dir_, file_;
  VirtualClock clock_;
};

// The inner braces end the first store before the second opens the same file.
TEST_F(PreferencesTest, ValuesSurviveANewStoreOverTheSameFile) {
  const Json config = {{"quality", 1080}, {"width", 1080}, {"height", 1920}, {"directory", "/home/u/视频/Folvane"}};
  {
    Preferences prefs(file_, clock_);
    EXPECT_TRUE(prefs.values().empty());
    // No file was found, so nothing was set aside.
    EXPECT_FALSE(prefs.setAsidePath());
    EXPECT_TRUE(prefs.set("recordingConfiguration", config));
    EXPECT_TRUE(prefs.set("promptOpacity", 0.75));
    EXPECT_TRUE(prefs.set("previewMirror", true));
    EXPECT_TRUE(prefs.set("regionFrame", Json::array({10.5, -20, 300, 400})));
    EXPECT_TRUE(prefs.set("script", "第一行\nline two"));
    EXPECT_TRUE(prefs.set("gone", 1));
    // Removed after it was set, so the reloaded store must not have it at all.
    prefs.remove("gone");
    EXPECT_TRUE(prefs.flush());
  }
  Preferences again(file_, clock_);
  EXPECT_EQ(again.get("recordingConfiguration"), config);
  EXPECT_EQ(again.get("promptOpacity"), Json(0.75));
  EXPECT_EQ(again.get("previewMirror"), Json(true));
  EXPECT_EQ(again.get("regionFrame"), Json::array({10.5, -20, 300, 400}));
  EXPECT_EQ(again.get("script"), Json("第一行\nline two"));
  EXPECT_FALSE(again.contains("gone"));
  EXPECT_EQ(again.get("gone"), std::nullopt);
  EXPECT_EQ(param::number(again.values(), "promptOpacity"), 0.75);
  // Only for the owner.
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// No flush: the destructor alone must write the pending change.
TEST_F(PreferencesTest, TheStoreWritesPendingChangesWhenItGoes) {
  {
    Preferences prefs(file_, clock_);
    prefs.set("promptFont", 40);
  }
  EXPECT_EQ(Preferences(file_, clock_).get("promptFont"), Json(40));
}

TEST_F(PreferencesTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Each case must leave the store empty, with the bytes moved aside unchanged.
  const std::string cases[] = {
      std::string(200'000, '[') + std::string(200'000, ']'),        // deeper than the reader goes
      "{\"script\": \"" + std::string(kMaxJsonTextBytes, 'x') + "\"}",  // larger than it takes
      "{\"promptFont\": 30",    // cut short
      "[1, 2, 3]",              // not an object
      "\"text\"",               //
      "",                       // empty
      "{\"a\": 1} trailing",    //
      "{\"a\": \"\xff\xfe\"}",  // not UTF-8
      "{\"a\": 1, /* note */ \"b\": 2}",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 40));
    // Clears the folder, so set-aside files from earlier cases cannot satisfy this case's checks.
    fs::remove_all(file_.parent_path());
    writeFile(bytes);
    Preferences prefs(file_, clock_);
    EXPECT_TRUE(prefs.values().empty());
    ASSERT_TRUE(prefs.setAsidePath());
    EXPECT_EQ(prefs.setAsidePath()->parent_path(), file_.parent_path());
    // rfind from position 0 matches only at the start, so this checks a prefix; the rest of the
    // name is not fixed.
    EXPECT_EQ(prefs.setAsidePath()->filename().string().rfind("preferences.json.corrupt-", 0), 0u);
    EXPECT_EQ(contents(*prefs.setAsidePath()), bytes);
    // The damaged file was moved, not copied, so its name is free for the next write.
    EXPECT_FALSE(fs::exists(file_));

    // New values go to a new file; the damaged one stays as it was.
    prefs.set("promptFont", 30);
    EXPECT_TRUE(prefs.flush());
    EXPECT_EQ(Preferences(file_, clock_).get("promptFont"), Json(30));
    EXPECT_EQ(contents(*prefs.setAsidePath()), bytes);
  }
}

// The second store opens while the first store's set-aside copy still exists, so the two names
// must differ even when the time stamp is the same.
TEST_F(PreferencesTest, ADamagedFileNeverReplacesAnEarlierCopy) {
  writeFile("first {");
  Preferences one(file_, clock_);
  writeFile("second {");
  Preferences two(file_, clock_);  // within the same second: the same time stamp
  ASSERT_TRUE(one.setAsidePath() && two.setAsidePath());
  EXPECT_NE(*one.setAsidePath(), *two.setAsidePath());
  EXPECT_EQ(contents(*one.setAsidePath()), "first {");
  EXPECT_EQ(contents(*two.setAsidePath()), "second {");
}

// The values on disk include 1 for promptOpacity; setting 1.0 must count as equal, so nothing is
// ever pending.
TEST_F(PreferencesTest, SettingEqualValuesNeverTouchesTheDisk) {
  writeFile(R"({"regionVisible": true, "promptVisible": false, "regionFrame": [1, 2, 300, 400],
                "cameraFrame": [5, 6, 120, 80.5], "promptOpacity": 1})");
  const auto before = fs::last_write_time(file_);
  const std::string bytes = contents(file_);
  Preferences prefs(file_, clock_);
  // What the status polls store each time.
  for (int i = 0; i < 100; ++i) {
    prefs.set("regionVisible", true);
    prefs.set("promptVisible", false);
    prefs.set("regionFrame", Json::array({1, 2, 300, 400}));
    prefs.set("cameraFrame", Json::array({5, 6, 120, 80.5}));
    prefs.set("promptOpacity", 1.0);  // the same number as 1
    // A full delay each round would fire any timer that had been armed.
    pass(prefs.kWriteDelay);
  }
  EXPECT_FALSE(prefs.hasUnsavedChanges());
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  EXPECT_TRUE(prefs.flush());
  EXPECT_EQ(prefs.writeCount(), 0u);
  EXPECT_EQ(fs::last_write_time(file_), before);
  EXPECT_EQ(contents(file_), bytes);
}

// Fifty steps of a hundredth of the delay each add up to half the delay. The timer counts from the
// first pending change: the changes made at 0.01 to 0.49 of the delay do not push it back, so the
// write comes at exactly one delay.
TEST_F(PreferencesTest, ManyChangesMakeOneWriteAfterTheDelay) {
  Preferences prefs(file_, clock_);
  for (int i = 0; i < 50; ++i) {
    prefs.set("regionFrame", Json::array({i, i, 300, 400}));
    pass(prefs.kWriteDelay / 100);
  }
  EXPECT_EQ(prefs.writeCount(), 0u);  // half the delay has passed
  EXPECT_FALSE(fs::exists(file_));
  pass(prefs.kWriteDelay / 2);
  EXPECT_EQ(prefs.writeCount(), 1u);
  EXPECT_FALSE(prefs.hasUnsavedChanges());
  // The one write holds the last value set, i = 49.
  EXPECT_EQ(Preferences(file_, clock_).get("regionFrame"), Json::array({49, 49, 300, 400}));

  // A later change is a new write of its own.
  prefs.set("promptVisible", true);
  pass(prefs.kWriteDelay);
  EXPECT_EQ(prefs.writeCount(), 2u);
  pass(10 * prefs.kWriteDelay);
  EXPECT_EQ(prefs.writeCount(), 2u);
}

TEST_F(PreferencesTest, FlushWritesPendingChangesAtOnce) {
  Preferences prefs(file_, clock_);
  // With nothing pending, flush succeeds without writing or creating the file.
  EXPECT_TRUE(prefs.flush());  // nothing to write
  EXPECT_EQ(prefs.writeCount(), 0u);
  EXPECT_FALSE(fs::exists(file_));

  prefs.set("promptSpeed", 30);
  EXPECT_TRUE(prefs.flush());
  EXPECT_EQ(prefs.writeCount(), 1u);
  // Flushing cancels the armed timer, so no second write follows.
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  EXPECT_EQ(Preferences(file_, clock_).get("promptSpeed"), Json(30));
  pass(10 * prefs.kWriteDelay);
  EXPECT_EQ(prefs.writeCount(), 1u);
}

TEST_F(PreferencesTest, ValuesThatCannotBeWrittenAreRefused) {
  Preferences prefs(file_, clock_);
  // Flushed first, so any later unsaved change could come only from a refused value.
  prefs.set("promptOpacity", 0.5);
  EXPECT_TRUE(prefs.flush());
  const Json refused[] = {
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json::array({1, std::numeric_limits<double>::infinity(), 3, 4}),
      Json(std::string("\xc3\x28")),
  };
  for (const auto& value : refused) {
    // A refused value leaves the stored one and marks nothing as unsaved.
    EXPECT_FALSE(prefs.set("promptOpacity", value));
    EXPECT_EQ(prefs.get("promptOpacity"), Json(0.5));
  }
  EXPECT_FALSE(prefs.hasUnsavedChanges());
}

TEST_F(PreferencesTest, AFailedWriteIsLoggedTriedAgainAndLosesNothing) {
  // The folder cannot be created while a file holds its name.
  std::ofstream(file_.parent_path()) << "in the way";
  Preferences prefs(file_, clock_);
  const std::size_t before = logged().size();
  prefs.set("promptFont", 44);
  // The timed write fails. The value stays in memory and stays pending.
  pass(prefs.kWriteDelay);
  EXPECT_EQ(prefs.writeCount(), 0u);
  EXPECT_TRUE(prefs.hasUnsavedChanges());
  EXPECT_FALSE(prefs.lastError().empty());
  EXPECT_EQ(prefs.get("promptFont"), Json(44));
  EXPECT_FALSE(prefs.flush());
  // The retry fails too, but the failures of one run are logged only once.
  pass(Preferences::kRetryDelay);
  // One word in the log for the whole run of failures, with the reason.
  ASSERT_EQ(logged().size(), before + 1);
  EXPECT_NE(logged().back().find("cannot save the preferences"), std::string::npos) << logged().back();
  EXPECT_NE(logged().back().find(prefs.lastError()), std::string::npos) << logged().back();

  // Freeing the path lets the next retry create the folder and write, which clears lastError.
  fs::remove(file_.parent_path());
  pass(Preferences::kRetryDelay);
  EXPECT_EQ(prefs.writeCount(), 1u);
  EXPECT_TRUE(prefs.lastError().empty());
  EXPECT_EQ(Preferences(file_, clock_).get("promptFont"), Json(44));
}

// A write killed between its temporary file and the rename leaves the
// temporary file; the next start removes it, but never one that a live
// writer still holds.
TEST_F(PreferencesTest, TemporaryFilesOfKilledWritesAreRemovedAtStart) {
  writeFile(R"({"promptFont": 30})");
  const fs::path folder = file_.parent_path();
  // The removed form is a leading dot, the file's name and six characters. Each of the others
  // differs in one way: a longer suffix, another base name, or no leading dot.
  const fs::path orphan = folder / ".preferences.json.Ab12Cd";
  const fs::path held = folder / ".preferences.json.xY34zW";
  const fs::path others[] = {folder / ".preferences.json.toolong7", folder / ".window-positions.json.Ab12Cd",
                             folder / "preferences.json.Ab12Cd"};
  for (const auto& p : {orphan, held}) std::ofstream(p) << R"({"promptFont": 3)";
  for (const auto& p : others) std::ofstream(p) << "kept";
  // An exclusive flock on this file stands for a live writer, so the store must leave it.
  const int writer = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);

  Preferences prefs(file_, clock_);
  // Cleaning up temporaries does not stop the real file from loading.
  EXPECT_EQ(prefs.get("promptFont"), Json(30));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(held));
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  close(writer);
}

TEST_F(PreferencesTest, WithoutAFileValuesStayInMemory) {
  // With an empty path, values live in memory only: timers never write, flush fails and lastError
  // says why.
  Preferences prefs(fs::path(), clock_);
  ASSERT_TRUE(prefs.set("promptFont", 44));
  pass(Preferences::kWriteDelay + Preferences::kRetryDelay);
  EXPECT_FALSE(prefs.flush());
  EXPECT_EQ(prefs.get("promptFont"), Json(44));
  EXPECT_EQ(prefs.writeCount(), 0u);
  EXPECT_FALSE(prefs.lastError().empty());
}

TEST_F(PreferencesTest, ReadersNeverSeeAPartialFile) {
  Preferences prefs(file_, clock_);
  // Flushed before the reader starts, so the file always exists while the reader runs.
  prefs.set("script", "");
  ASSERT_TRUE(prefs.flush());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, broken{0};
  // Parses each read. A torn or half-written file would throw or give something other than an
  // object.
  std::thread reader([&] {
    while (!stop) {
      std::string text = contents(file_);
      try {
        if (!readJson(text).is_object()) ++broken;
      } catch (...) {
        ++broken;
      }
      ++reads;
    }
  });
  for (int i = 1; i <= 200; ++i) {
    // Each round writes i times 1000 bytes, up to 200,000, so a write of each size takes long
    // enough to overlap with reads.
    prefs.set("script", std::string(std::size_t(i) * 1000, char('a' + i % 26)));
    ASSERT_TRUE(prefs.flush());
  }
  while (reads < 50) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  // No temporary file stays behind.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) left.push_back(entry.path());
  // The folder holds the file alone, so no temporary file was left behind.
  EXPECT_EQ(left, std::vector<fs::path>{file_});
}

// An absolute XDG_CONFIG_HOME wins. Otherwise HOME/.config is used, and only when HOME is
// absolute; if neither is absolute there is no path.
TEST(PreferencesPath, FromTheEnvironment) {
  struct Case {
    const char* config;
    const char* home;
    const char* want;
  } cases[] = {
      {"/x/config", "/home/u", "/x/config/folvane/preferences.json"},
      {nullptr, "/home/u", "/home/u/.config/folvane/preferences.json"},
      {"", "/home/u", "/home/u/.config/folvane/preferences.json"},
      {"relative/config", "/home/u", "/home/u/.config/folvane/preferences.json"},  // ignored, as XDG says
      // Without an absolute folder there is none: nothing is written relative
      // to wherever the process runs.
      {nullptr, "", nullptr},
      {"", "relative/home", nullptr},
  };
  const std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  // Kept apart from the saved text, so an unset variable is restored as unset and not as empty.
  const bool hadConfig = getenv("XDG_CONFIG_HOME") != nullptr;
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  for (const auto& c : cases) {
    if (c.config)
      setenv("XDG_CONFIG_HOME", c.config, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    if (c.want)
      EXPECT_EQ(Preferences::standardPath(), fs::path(c.want));
    else
      EXPECT_EQ(Preferences::standardPath(), std::nullopt) << "HOME=" << c.home;
  }
  if (hadConfig)
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace fv
