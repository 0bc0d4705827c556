// The files of an update: unpacking a download (every unsafe entry refused
// without touching anything outside the new folder), the check of the new
// folder, the staging folders, the exchange and a relaunch that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "parts.hpp"
#include "tests/support/update_server.hpp"

namespace fv::selfupdate {
namespace {

namespace fs = std::filesystem;
using testsupport::TarBuilder;

// Each test gets its own folder, named by process and test. It holds an outside/keep file whose
// text shows whether an unpack reached past its target.
class UpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fv-unpack-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same pid and test name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "keep") << "untouched";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The cause of the refusal, or nothing when the archive unpacked.
  std::optional<Cause> unpackInto(const TarBuilder& tar, const fs::path& into, UnpackLimits limits = {}) {
    // Writes the archive to one fixed path, so each call replaces the previous one.
    tar.write(dir_ / "a.tar.gz");
    fs::create_directories(into);
    std::atomic<bool> cancel{false};
    try {
      // Cancellation never fires and progress is ignored; only a Refused cause is returned, and
      // any other exception fails the test.
      unpack(dir_ / "a.tar.gz", into, cancel, [](double) {}, limits);
    } catch (const Refused& r) {
      return r.cause;
    }
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(UpdateFiles, FilesFoldersAndInnerLinksArriveWithTheirModes) {
  TarBuilder tar;
  // './' exercises the skipped folder entry, 'run' a link whose written target climbs and comes
  // back, and 01644 a sticky bit that is accepted.
  tar.folder("./").file("./folvane", "#!/bin/sh\n", 0755).folder("lib").file("lib/data.bin", std::string(70000, 'x'))
      .symlink("lib/current", "data.bin").symlink("run", "./lib/../folvane").file("setgid-free", "", 01644);
  const fs::path into = dir_ / "tree";
  ASSERT_EQ(unpackInto(tar, into), std::nullopt);
  EXPECT_EQ(testsupport::readFile(into / "folvane"), "#!/bin/sh\n");
  // Accepts either the exact mode or any owner-executable one, since the umask may narrow what is
  // written.
  EXPECT_TRUE(fs::status(into / "folvane").permissions() == fs::perms(0755) ||
              (fs::status(into / "folvane").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(testsupport::readFile(into / "lib" / "data.bin").size(), 70000u);
  EXPECT_EQ(fs::read_symlink(into / "lib" / "current"), "data.bin");
  // Reading through 'run' shows that the link resolves to the executable.
  EXPECT_EQ(testsupport::readFile(into / "run"), "#!/bin/sh\n");
}

TEST_F(UpdateFiles, UnsafeEntriesAreRefusedAndNothingOutsideChanges) {
  struct Case {
    const char* what;
    TarBuilder tar;
    Cause cause;
  };
  // Each case unpacks into a fresh folder of its own, and every case must be refused as unsafe.
  Case cases[] = {
      {"a \"..\" path", TarBuilder().file("ok", "1").file("../outside/keep", "overwritten"), Cause::unsafeArchive},
      {"a \"..\" inside the path", TarBuilder().folder("a").file("a/../../outside/new", "x"), Cause::unsafeArchive},
      {"an absolute path", TarBuilder().file("/tmp/fv-absolute-entry", "x"), Cause::unsafeArchive},
      {"a symlink out of the folder", TarBuilder().symlink("out", "../outside"), Cause::unsafeArchive},
      {"an absolute symlink", TarBuilder().symlink("etc", "/etc"), Cause::unsafeArchive},
      {"a symlink that leaves through another link",
       TarBuilder().symlink("here", ".").symlink("up", "here/../outside"), Cause::unsafeArchive},
      {"a file written through a symlink",
       TarBuilder().folder("sub").symlink("link", "sub").file("link/f", "x"), Cause::unsafeArchive},
      {"a device", TarBuilder().device("null"), Cause::unsafeArchive},
      {"a fifo", TarBuilder().fifo("pipe"), Cause::unsafeArchive},
      {"a hard link", TarBuilder().file("a", "x").hardlink("b", "a"), Cause::unsafeArchive},
      {"a setuid file", TarBuilder().file("su", "x", 04755), Cause::unsafeArchive},
      {"a setgid folder", TarBuilder().folder("sg", 02755), Cause::unsafeArchive},
  };
  int n = 0;
  for (auto& c : cases) {
    const fs::path into = dir_ / ("tree" + std::to_string(n++));
    // After each case, outside/keep keeps its text and no new file appears beside it.
    EXPECT_EQ(unpackInto(c.tar, into), c.cause) << c.what;
    EXPECT_EQ(testsupport::readFile(dir_ / "outside" / "keep"), "untouched") << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "new")) << c.what;
  }
  // The absolute entry must not have been written at its absolute path either.
  EXPECT_FALSE(fs::exists("/tmp/fv-absolute-entry"));
}

TEST_F(UpdateFiles, LimitsAndDamageEndTheUnpacking) {
  TarBuilder many;
  for (int i = 0; i < 6; ++i) many.file("f" + std::to_string(i), "x");
  // Six entries against a limit of five.
  EXPECT_EQ(unpackInto(many, dir_ / "many", {.bytes = 1 << 20, .entries = 5}), Cause::damagedArchive);
  // A declared size of 2000 against a limit of 1000 is refused before any data is written.
  EXPECT_EQ(unpackInto(TarBuilder().file("big", std::string(2000, 'b')), dir_ / "big", {.bytes = 1000, .entries = 10}),
            Cause::damagedArchive);
  // Six one-byte files meet both limits of six exactly, so reaching a limit is allowed: the last
  // file checks 1 > 6 - 5, which is false.
  EXPECT_EQ(unpackInto(many, dir_ / "enough", {.bytes = 6, .entries = 6}), std::nullopt);

  std::string bytes = TarBuilder().file("a", std::string(5000, 'a')).bytes();
  // Cutting the compressed bytes in half ends the stream mid-data; the reader must report damage
  // rather than a short file.
  bytes.resize(bytes.size() / 2);
  std::ofstream(dir_ / "cut.tar.gz", std::ios::binary) << bytes;
  fs::create_directories(dir_ / "cut");
  std::atomic<bool> cancel{false};
  try {
    // Runs with the default limits.
    unpack(dir_ / "cut.tar.gz", dir_ / "cut", cancel, [](double) {});
    ADD_FAILURE() << "a cut archive unpacked";
  } catch (const Refused& r) {
    EXPECT_EQ(r.cause, Cause::damagedArchive);
  }
}

TEST_F(UpdateFiles, TheNewFolderMustBeANewerProgramOfOursWithItsList) {
  // A case's tree must unpack cleanly before checkTree is tried on it.
  auto tree = [&](const std::string& name, const TarBuilder& tar) {
    const fs::path into = dir_ / name;
    EXPECT_EQ(unpackInto(tar, into), std::nullopt) << name;
    return into;
  };
  auto info = [](const char* version) { return std::string("{\"version\":\"") + version + "\"}"; };
  auto cause = [](const fs::path& t, const char* feedVersion) -> std::optional<Cause> {
    try {
      // The running version is 1.0.0, and every case below gives feed version 1.1.0.
      checkTree(t, "folvane", feedVersion, "1.0.0");
    } catch (const Refused& r) {
      return r.cause;
    }
    return std::nullopt;
  };
  auto program = [&](const char* version) {
    return TarBuilder().file("folvane", "x", 0755).file("app-info.json", info(version));
  };
  struct Case {
    const char* name;
    TarBuilder tar;
    std::optional<Cause> cause;
  };
  // 'older' (0.9.0) is not newer than 1.0.0; 'other' (1.0.5) is newer but is not the feed's 1.1.0.
  // The last four leave out the file list or change the tree after withFileList.
  const Case cases[] = {
      {"good", program("1.1.0").withFileList(), std::nullopt},
      {"no-exe", TarBuilder().file("app-info.json", info("1.1.0")).withFileList(), Cause::invalidTree},
      {"not-exe", TarBuilder().file("folvane", "x", 0644).file("app-info.json", info("1.1.0")).withFileList(),
       Cause::invalidTree},
      {"no-info", TarBuilder().file("folvane", "x", 0755).withFileList(), Cause::invalidTree},
      {"older", program("0.9.0").withFileList(), Cause::notNewer},
      {"other", program("1.0.5").withFileList(), Cause::versionMismatch},
      {"no-list", program("1.1.0"), Cause::invalidTree},
      {"unlisted", program("1.1.0").withFileList().file("extra", "x"), Cause::invalidTree},
      {"link", program("1.1.0").withFileList().symlink("run", "folvane"), Cause::invalidTree},
      {"wrong-bytes", program("1.1.0").withFileList().file("folvane", "y", 0755), Cause::invalidTree},
  };
  for (const auto& c : cases) EXPECT_EQ(cause(tree(c.name, c.tar), "1.1.0"), c.cause) << c.name;
}

TEST_F(UpdateFiles, StagingFoldersOfEndedRunsAreRemovedAndOthersKept) {
  const fs::path tree = dir_ / "program";
  fs::create_directories(tree);
  // The staging folder goes beside the program folder and is named after it and this process's id.
  const fs::path mine = makeStaging(tree);
  EXPECT_EQ(mine.parent_path(), fs::canonical(dir_));
  EXPECT_EQ(mine.filename().string().rfind(".program-update-" + std::to_string(getpid()) + "-", 0), 0u);
  // PID 1 runs as long as the machine does; 2^22 + 1 is past any PID Linux gives.
  fs::create_directories(dir_ / ".program-update-1-aaaaaa");
  // A staging folder with contents, belonging to a process that cannot exist, must be removed
  // whole.
  fs::create_directories(dir_ / ".program-update-4194305-bbbbbb" / "tree");
  // Another program's staging folder is left alone, even when its process cannot exist.
  fs::create_directories(dir_ / ".other-update-4194305-cccccc");
  removeStaging(mine);
  EXPECT_FALSE(fs::exists(mine));
  removeStaleStaging(tree);
  EXPECT_TRUE(fs::exists(dir_ / ".program-update-1-aaaaaa"));
  EXPECT_FALSE(fs::exists(dir_ / ".program-update-4194305-bbbbbb"));
  EXPECT_TRUE(fs::exists(dir_ / ".other-update-4194305-cccccc"));
  EXPECT_TRUE(fs::exists(tree));
}

TEST_F(UpdateFiles, TheExchangePutsTheNewFolderInPlaceAndTheOldBesideIt) {
  fs::create_directories(dir_ / "program");
  fs::create_directories(dir_ / "fresh");
  testsupport::writeFile(dir_ / "program" / "which", "old");
  testsupport::writeFile(dir_ / "fresh" / "which", "new");
  // The two folders trade places: the program path then holds new and fresh holds old.
  exchangeTrees(dir_ / "fresh", dir_ / "program");
  EXPECT_EQ(testsupport::readFile(dir_ / "program" / "which"), "new");
  EXPECT_EQ(testsupport::readFile(dir_ / "fresh" / "which"), "old");
  // Nothing to exchange with: the program stays.
  try {
    // A missing source is refused as installFailed, and the program folder is left as it was.
    exchangeTrees(dir_ / "missing", dir_ / "program");
    ADD_FAILURE() << "exchanged with nothing";
  } catch (const Refused& r) {
    EXPECT_EQ(r.cause, Cause::installFailed);
  }
  EXPECT_EQ(testsupport::readFile(dir_ / "program" / "which"), "new");
}

TEST_F(UpdateFiles, ARelaunchThatCannotStartSaysWhyAndLeavesNoStaging) {
  // With no relaunch set, nothing runs and there is no reason to report.
  EXPECT_EQ(relaunchIfInstalled(), std::nullopt);
  fs::create_directories(dir_ / "program");
  const fs::path staging = makeStaging(dir_ / "program");
  // The target executable does not exist, so the relaunch must fail.
  setRelaunch(dir_ / "program" / "folvane", {"folvane", "--flag"});
  EXPECT_TRUE(relaunchPending());
  // The reason names the executable that could not start, and the staging folder made above is
  // gone afterwards.
  const auto why = relaunchIfInstalled();
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("cannot start the updated " + (dir_ / "program" / "folvane").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace fv::selfupdate
