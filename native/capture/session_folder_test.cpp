// Session folders: their names, their creation and the summary file.
#include "session_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
namespace ft = fv::testing;
using std::chrono::system_clock;

// Matches a whole name: the timestamp with dashes for colons, then six upper-case hex digits.
const std::regex kFolderName(R"(^Session-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ-[0-9A-F]{6}$)");

// Whole Unix seconds as a time point.
system_clock::time_point at(std::time_t seconds) { return system_clock::from_time_t(seconds); }

// Reads a whole file as text; a missing file gives an empty string.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SessionFolderName, IsTheUtcStartWithoutColonsAndSixRandomDigits) {
  // 2025-03-04T09:05:07Z
  const auto start = at(1741079107);
  EXPECT_EQ(utcTimestamp(start), "2025-03-04T09:05:07Z");
  // Only the first six characters of the given random are used, upper-cased.
  EXPECT_EQ(sessionFolderName(start, "3f2a9c1d"), "Session-2025-03-04T09-05-07Z-3F2A9C");
  std::set<std::string> names;
  // All fifty names share one timestamp, so the size of the set counts how often the suffixes
  // collide.
  for (int i = 0; i < 50; ++i) {
    const std::string name = sessionFolderName(start);
    EXPECT_TRUE(std::regex_match(name, kFolderName)) << name;
    names.insert(name);
  }
  // A few repeats are tolerated: six hex digits give 16,777,216 values, so a collision among 50 is
  // rare but possible.
  EXPECT_GT(names.size(), 45u) << "six random digits should rarely repeat";
}

TEST(SessionFolderCreation, MakesMissingParentsAndNeverReusesAFolder) {
  ft::ScratchDir scratch;
  const fs::path output = scratch.path() / "chosen" / "by the user";
  const auto now = system_clock::now();
  // The same time point twice means the names differ only by suffix, and the exclusive mkdirat
  // never reuses a folder.
  const fs::path first = createSessionFolder(output, now);
  const fs::path second = createSessionFolder(output, now);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), output);
  EXPECT_TRUE(std::regex_match(first.filename().string(), kFolderName));

  // A file where the output folder should be: the system's reason.
  std::ofstream(scratch.path() / "file") << "x";
  try {
    // The path is a regular file, so the call fails and its message includes the path, which ends
    // in "file".
    createSessionFolder(scratch.path() / "file", now);
    FAIL() << "created a folder inside a file";
  } catch (const ProbeError& e) {
    EXPECT_NE(e.message().find("file"), std::string::npos) << e.message();
  }
}

TEST(SessionFolderCreation, AnOutputFolderSwappedForALinkIsRefused) {
  ft::ScratchDir scratch;
  const fs::path output = scratch.path() / "chosen";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The output name becomes a link to another real folder, as if it were swapped after being
  // chosen.
  fs::create_symlink(elsewhere, output);
  const auto now = system_clock::now();
  try {
    checkOutputFolder(output);
    FAIL() << "a link was taken for the output folder";
  } catch (const ProbeError& e) {
    EXPECT_EQ(e.message(), "output_folder_replaced");
  }
  try {
    createSessionFolder(output, now);
    FAIL() << "created a session folder through a link";
  } catch (const ProbeError& e) {
    EXPECT_EQ(e.message(), "output_folder_replaced");
  }
  // Neither call wrote anything through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // A folder this user may not write, where the system enforces it.
  fs::create_directories(scratch.path() / "read-only");
  fs::permissions(scratch.path() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores permission bits, so the check runs only for other users.
  if (::geteuid() != 0) EXPECT_THROW(checkOutputFolder(scratch.path() / "read-only"), ProbeError);
  // Full rights are given back so the scratch folder can be removed.
  fs::permissions(scratch.path() / "read-only", fs::perms::owner_all);
}

// A folder the user linked elsewhere is taken as the folder it leads to,
// which the session folders then go into; a link swapped in afterwards is
// refused above.
TEST(SessionOutputFolder, IsResolvedThroughLinksAlsoBeforeItExists) {
  ft::ScratchDir scratch;
  // canonical makes the expected paths comparable with resolved ones even if the scratch folder
  // itself sits behind a link.
  const fs::path disk = fs::canonical(scratch.path()) / "disk";
  fs::create_directories(disk / "takes");
  fs::create_directories(scratch.path() / "Videos");
  fs::create_directory_symlink(disk / "takes", scratch.path() / "Videos" / "Folvane");
  fs::create_directory_symlink(disk, scratch.path() / "linked-home");
  // The cases cover a linked leaf, a tail that does not exist yet under a linked parent, and a
  // plain path that resolves to itself.
  const struct {
    fs::path given, resolved;
  } cases[] = {
      {scratch.path() / "Videos" / "Folvane", disk / "takes"},
      {scratch.path() / "linked-home" / "Videos" / "Folvane", disk / "Videos" / "Folvane"},  // not made yet
      {disk / "plain", disk / "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvedFolder(c.given), c.resolved) << c.given;

  const fs::path folder = resolvedFolder(scratch.path() / "Videos" / "Folvane");
  checkOutputFolder(folder);
  // The resolved path is a real folder, so it passes the link check and the session folder lands
  // in the link's target.
  EXPECT_EQ(createSessionFolder(folder, system_clock::now()).parent_path(), disk / "takes");
}

TEST(SessionSummaryFile, IsIndentedWithSortedKeysAndReplacedWhole) {
  ft::ScratchDir scratch;
  // The keys are given out of order, so the written text shows that they were sorted.
  Json summary{{"state", "preparing"},
               {"architecture", "x86_64"},
               {"saveResults", {{"screen", "saved"}, {"camera", "not-requested"}}},
               {"cameraOutputPixels", Json::array()},
               {"fatalError", nullptr}};
  ASSERT_TRUE(writeSessionSummary(scratch.path(), summary));
  const std::string text = read(scratch.path() / "session.json");
  EXPECT_EQ(Json::parse(text), summary);
  // Each find is exact because of the quotes; "\"camera\"" does not match "cameraOutputPixels".
  EXPECT_LT(text.find("\"architecture\""), text.find("\"cameraOutputPixels\""));
  EXPECT_LT(text.find("\"camera\""), text.find("\"screen\""));
  EXPECT_LT(text.find("\"saveResults\""), text.find("\"state\""));
  // Two-space indent: a top-level key starts a line after two spaces.
  EXPECT_NE(text.find("\n  \"state\": \"preparing\""), std::string::npos) << text;

  summary["state"] = "saved";
  // A lone 0xFF byte is not UTF-8; replace mode writes U+FFFD, encoded as EF BF BD.
  summary["cameraDevice"] = std::string("Cam\xff");  // not UTF-8: repaired, not lost
  ASSERT_TRUE(writeSessionSummary(scratch.path(), summary));
  const Json written = Json::parse(read(scratch.path() / "session.json"));
  EXPECT_EQ(written["state"], "saved");
  EXPECT_EQ(written["cameraDevice"], "Cam\xef\xbf\xbd");
  // Nothing is left beside it.
  int entries = 0;
  // Exactly one entry means no temporary file from the atomic write is left behind.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(scratch.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(SessionSummaryFile, AFolderDeletedMeanwhileIsNotMadeAgain) {
  ft::ScratchDir scratch;
  const fs::path folder = scratch.path() / "Session-x";
  // The folder never existed; the write must fail without making it.
  EXPECT_FALSE(writeSessionSummary(folder, Json{{"state", "saved"}}));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(SessionMachine, NamesTheRealArchitectureAndSystem) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(machineArchitecture(), u.machine);
  const std::string os = operatingSystemVersion();
  // The kernel part is sysname then release; this expects a Linux host.
  EXPECT_NE(os.find(std::string("Linux ") + u.release), std::string::npos) << os;
}

TEST(SessionOutputFolder, DefaultsToFolvaneInTheVideosFolder) {
  const fs::path folder = defaultOutputFolder();
  EXPECT_EQ(folder.filename(), "Folvane");
  EXPECT_FALSE(folder.parent_path().empty());
}

}  // namespace
}  // namespace fv
