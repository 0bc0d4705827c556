// A program folder against its files.sha256, written here by sha256sum as
// the install writes it: the folder passes only while it holds exactly the
// files its list names, with their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "parts.hpp"
#include "tests/support/update_server.hpp"

namespace fv::selfupdate {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// Each test gets a folder of its own, removed afterwards.
class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart, and remove_all clears what an earlier run left.
    dir_ = fs::temp_directory_path() / ("fv-file-list-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    // Link targets are placed in elsewhere, outside every tested tree.
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An installed folder: the program, its information and a data file below a folder.
  fs::path program(const std::string& name) {
    const fs::path tree = dir_ / name;
    fs::create_directories(tree / "share" / "data");
    writeFile(tree / "folvane", "#!/bin/sh\n");
    fs::permissions(tree / "folvane", fs::perms(0755));
    writeFile(tree / "app-info.json", R"({"version":"1.0.0"})");
    writeFile(tree / "share" / "data" / "table.bin", std::string(100000, 't'));
    testsupport::writeFileList(tree);
    return tree;
  }

  // The cause of the refusal, or nothing when the folder passes.
  static std::optional<Cause> check(const fs::path& tree, bool hashes) {
    try {
      // The cause is Cause::notOwnFolder, as in the engine's feed check.
      checkFileList(tree, Cause::notOwnFolder, hashes);
    } catch (const Refused& r) {
      return r.cause;
    }
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(FileList, OnlyTheListedFilesWithTheirBytesPass) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    // What the check should give without hashes and with hashes, for the same change.
    bool passesWithoutHashes, passes;
  };
  // Overwrites the tree's list with the given text.
  const auto list = [](const fs::path& t, const std::string& text) { writeFile(t / "files.sha256", text); };
  const Case cases[] = {
      {"the folder as installed", [](const fs::path&) {}, true, true},
      {"a list in binary mode and upper-case hex",
       [](const fs::path& t) {
         // sha256sum -b writes " *" before each path, and sed turns each hash to upper case. The
         // parser accepts both, so the folder still passes either way.
         ASSERT_EQ(testsupport::run({"sh", "-c", "cd '" + t.string() + "' && sha256sum -b folvane app-info.json "
                                                 "share/data/table.bin | sed 's/^[0-9a-f]*/\\U&/' > files.sha256"}),
                   0);
       },
       true, true},
      {"a file of the user's beside the program", [](const fs::path& t) { writeFile(t / "notes.txt", "mine"); }, false,
       false},
      {"a file of the user's in a listed folder",
       [](const fs::path& t) { writeFile(t / "share" / "data" / "mine.txt", "mine"); }, false, false},
      {"an empty folder", [](const fs::path& t) { fs::create_directory(t / "Recordings"); }, false, false},
      {"a listed file gone", [](const fs::path& t) { fs::remove(t / "share" / "data" / "table.bin"); }, false, false},
      {"a listed file changed, its size kept",
       [](const fs::path& t) { writeFile(t / "share" / "data" / "table.bin", std::string(99999, 't') + "u"); }, true,
       false},
      {"a listed file replaced by a link to the same bytes",
       [&](const fs::path& t) {
         // The link points to identical bytes, yet it is refused even without hashes, because a
         // link is neither a file nor a folder.
         fs::copy_file(t / "app-info.json", dir_ / "elsewhere" / "app-info.json");
         fs::remove(t / "app-info.json");
         fs::create_symlink(dir_ / "elsewhere" / "app-info.json", t / "app-info.json");
       },
       false, false},
      {"a listed folder replaced by a link to the same files",
       [&](const fs::path& t) {
         fs::rename(t / "share", dir_ / "elsewhere" / "share");
         fs::create_directory_symlink(dir_ / "elsewhere" / "share", t / "share");
       },
       false, false},
      {"a fifo", [](const fs::path& t) { ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0644), 0); }, false, false},
      {"no list", [](const fs::path& t) { fs::remove(t / "files.sha256"); }, false, false},
      {"an empty list", [&](const fs::path& t) { list(t, ""); }, false, false},
      {"a list that is a link",
       [&](const fs::path& t) {
         fs::rename(t / "files.sha256", dir_ / "elsewhere" / "files.sha256");
         fs::create_symlink(dir_ / "elsewhere" / "files.sha256", t / "files.sha256");
       },
       false, false},
      {"a list naming a path outside",
       [&](const fs::path& t) {
         // The ".." part fails plainPath, so the list itself is refused before the walk.
         list(t, testsupport::readFile(t / "files.sha256") + std::string(64, '0') + "  ../elsewhere/x\n");
       },
       false, false},
      {"a list naming itself",
       [&](const fs::path& t) { list(t, testsupport::readFile(t / "files.sha256") + std::string(64, '0') + "  files.sha256\n"); },
       false, false},
      {"a list naming a file twice",
       [&](const fs::path& t) {
         const std::string text = testsupport::readFile(t / "files.sha256");
         // Adds the first line again, so its path is named twice.
         list(t, text + text.substr(0, text.find('\n') + 1));
       },
       false, false},
      {"a line that is no checksum line",
       [&](const fs::path& t) { list(t, testsupport::readFile(t / "files.sha256") + "folvane\n"); }, false, false},
      {"a hash that is not hex",
       [&](const fs::path& t) {
         std::string text = testsupport::readFile(t / "files.sha256");
         // Index 3 lies inside the first line's hash.
         text[3] = 'g';
         list(t, text);
       },
       false, false},
  };
  // n gives each case a new program folder, so one change never affects the next case.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tree = program("program" + std::to_string(n++));
    c.change(tree);
    // Both modes are checked on the same changed folder. Hashing does not change the tree.
    EXPECT_EQ(check(tree, false), c.passesWithoutHashes ? std::nullopt : std::optional(Cause::notOwnFolder));
    EXPECT_EQ(check(tree, true), c.passes ? std::nullopt : std::optional(Cause::notOwnFolder));
  }
}

}  // namespace
}  // namespace fv::selfupdate
