// An installation cut short at each of its steps, by SIGKILL or by the
// process ending on its own: the next start finds the old or the new
// program folder, whole, and nothing else beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "parts.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/update_server.hpp"

namespace fv::selfupdate {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

void makeProgram(const fs::path& tree, const std::string& version, int dataFiles) {
  fs::create_directories(tree / "share");
  writeFile(tree / "folvane", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(tree / "folvane", fs::perms(0755));
  writeFile(tree / "app-info.json", "{\"version\":\"" + version + "\"}");
  for (int i = 0; i < dataFiles; ++i) {
    writeFile(tree / "share" / ("data" + std::to_string(i)), std::string(4096, char('a' + i % 26)) + version);
  }
  testsupport::writeFileList(tree);
}

TEST(Installation, CutShortAtAnyStepLeavesOneWholeFolder) {
  const char* child = std::getenv("FV_INSTALL_CHILD");
  ASSERT_NE(child, nullptr);
  const fs::path dir = fs::temp_directory_path() / ("fv-install-" + std::to_string(getpid()));
  fs::remove_all(dir);
  makeProgram(dir / "old", "1.0.0", 3);
  // Many files, so that removing the old folder takes a while.
  makeProgram(dir / "new", "1.1.0", 400);
  const auto oldTree = testsupport::snapshot(dir / "old"), newTree = testsupport::snapshot(dir / "new");

  struct Case {
    const char* how;
    const char* step;
    bool installed;  // the new folder, else the old one
  };
  const Case cases[] = {
      {"kill", "staged", false},  {"kill", "checked", false}, {"kill", "exchanged", true},
      {"kill", "removed", true},  {"exit", "staged", false},  {"exit", "checked", true},
      {"exit", "exchanged", true}, {"exit", "removed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.step);
    const fs::path parent = dir / (std::string(c.how) + "-" + c.step);
    const fs::path tree = parent / "program";
    fs::create_directories(parent);
    fs::copy(dir / "old", tree, fs::copy_options::recursive);
    const int status = testsupport::run({child, tree.string(), (dir / "new").string(), c.how, c.step});
    EXPECT_EQ(status, std::string(c.how) == "kill" ? 128 + SIGKILL : 0);

    // The next start clears what the ended run left beside its folder.
    removeStaleStaging(tree);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(parent)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"program"});
    EXPECT_EQ(testsupport::snapshot(tree), c.installed ? newTree : oldTree);
    EXPECT_NO_THROW(checkFileList(tree, Cause::notOwnFolder, true));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fv::selfupdate
