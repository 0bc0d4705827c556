/*
 * Tests the position file's reading and writing, clamp, and PositionStore against a real temporary
 * folder. The store runs on a VirtualClock, so delayed writes happen only when a test advances
 * time. advance then waits for the main-thread tasks and the writer thread, so each check after it
 * sees the file as written.
 */
#include "window_preferences.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/json/json.hpp"
#include "platform/runtime/executor.hpp"

namespace fv::shell {
namespace {

namespace fs = std::filesystem;

TEST(WindowPositions, ReadingKeepsEveryMemberThatIsAPointAndDropsTheRest) {
  using Map = std::map<std::string, Point>;
  struct Case {
    const char* text;
    Map want;
  } cases[] = {
      {R"({"main":[100,200]})", {{"main", {100, 200}}}},
      {R"({"main":{"x":1.5,"y":-2,"z":"extra"},"settings:beauty":{"x":1}})", {{"main", {1.5, -2}}}},
      {R"({"settings:quit":{"x":1,"y":2,"x":3},"main":{"x":5,"y":6}})", {{"main", {5, 6}}}},
      {R"({"a":[1,2,3],"b":["1",2],"c":null,"d":{"x":true,"y":1},"e":[3,4]})", {{"e", {3, 4}}}},
      {R"({"odd key \u00e9":[0,0]})", {{"odd key \u00e9", {0, 0}}}},
  };
  // After the valid cases, a top-level array, null, a truncated text, a stray byte in a key and
  // the empty text each throw rather than give an empty map.
  for (const auto& c : cases) EXPECT_EQ(readPositions(c.text), c.want) << c.text;
  // A text that is no object is damaged as a whole.
  for (const char* damaged : {R"([["main",[1,2]]])", "null", "{\"main\":[1,", "{\"m\xff\":[1,2]}", ""})
    EXPECT_THROW(readPositions(damaged), JsonReadError) << damaged;
}

// Values such as 0.1 + 0.2 and −1e-7 must read back as the same doubles, and whole numbers are
// written with ".0".
TEST(WindowPositions, WritingIsCompactInKeyOrderAndReadsBackExactly) {
  const std::map<std::string, Point> positions{{"settings:saveLocation", {1, 2}},
                                               {"main", {100, 200}},
                                               {"settings:beauty", {0.1 + 0.2, -1e-7}},
                                               {"settings:appearance", {-40.25, 3e9}}};
  const std::string text = writePositions(positions);
  // rfind from position 0 matches only at the start, so this checks that the text begins with
  // these members.
  EXPECT_EQ(text.rfind(R"({"main":{"x":100.0,"y":200.0},"settings:appearance":{"x":-40.25,)", 0), 0u) << text;
  EXPECT_LT(text.find("settings:appearance"), text.find("settings:beauty"));
  EXPECT_LT(text.find("settings:beauty"), text.find("settings:saveLocation"));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(readPositions(text), positions);
  EXPECT_EQ(writePositions({}), "{}");
}

// Third row: x = 600 is lowered to 12 + 500 − 50 = 462 and y = −5 is raised to 37; fourth row: 850
// is wider than 776, so x stays at 12.
TEST(WindowPositions, ClampKeepsTheWindowInsideAndALargerOneAtTheNearEdge) {
  struct Case {
    Point p;
    Size size;
    Rect area;
    Point want;
  } cases[] = {
      {{100, 100}, {50, 50}, {0, 0, 500, 500}, {100, 100}},
      {{-10, 480}, {50, 50}, {0, 0, 500, 500}, {0, 450}},
      {{600, -5}, {50, 50}, {12, 37, 500, 500}, {462, 37}},
      {{300, 300}, {850, 84}, {12, 12, 776, 576}, {12, 300}},  // wider than the area
  };
  for (const auto& c : cases) EXPECT_EQ(clamp(c.p, c.size, c.area), c.want);
}

class PositionMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, named by process and test. The file sits one folder deeper,
    // in a folder that does not exist yet, so the first write must create it.
    dir = fs::temp_directory_path() / ("fv-positions-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    file = dir / "folvane" / "window-positions.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Lets the delayed writers that are due run, then waits for their writes.
  void advance(Nanos delta) {
    clock.advance(delta);
    drainMain();
    store.drainWrites();
  }

  std::string content() {
    std::ifstream in(file);
    if (!in) return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir, file;
  VirtualClock clock;
  PositionStore store{clock};
};

// Moves 200 ms apart never let a 250 ms timer find its revision current. The last move, to 119,
// comes at 3800 ms; after its 200 ms step the time is 4000, so the write is due at 4050: 49 ms
// more leaves no file, and one more writes it.
TEST_F(PositionMemory, ABurstOfMovesEndsInOneWriteOfTheLastPosition) {
  store.init(file);
  store.setReady(true);
  for (int i = 0; i < 20; ++i) {
    store.moved("main", 100 + i, 50);
    advance(200 * kNanosPerMilli);
    ASSERT_FALSE(fs::exists(file)) << "written during the burst, after move " << i;
  }
  advance(49 * kNanosPerMilli);
  EXPECT_FALSE(fs::exists(file));
  advance(1 * kNanosPerMilli);
  EXPECT_EQ(content(), R"({"main":{"x":119.0,"y":50.0}})");
  // No temporary file is left behind after the write.
  EXPECT_FALSE(fs::exists(dir / "folvane" / "window-positions.tmp"));

  // Nothing else was scheduled, and a move to the same place schedules nothing.
  fs::remove(file);
  // With the file removed, a further second shows that no timer was left, and a move to 119, 50
  // again changes nothing, so nothing is written.
  advance(kNanosPerSecond);
  store.moved("main", 119, 50);
  advance(kNanosPerSecond);
  EXPECT_FALSE(fs::exists(file));
}

// Dropped here: the move before setReady, the settings move with no section, the prompter and
// region labels, and the NaN x. Settings moves are stored under the section current at the time,
// so both sections survive.
TEST_F(PositionMemory, OnlyTheToolbarAndTheSettingsSectionsAreRemembered) {
  store.init(file);
  store.moved("main", 1, 1);  // before the toolbar's layout: not kept
  store.setReady(true);
  store.moved("settings", 5, 5);  // no section shown yet
  store.moved("prompter", 7, 7);
  store.moved("region", 8, 8);
  store.moved("main", std::nan(""), 3);
  EXPECT_EQ(store.get("main"), std::nullopt);
  store.section("beauty");
  store.moved("settings", 10, 20);
  store.section("appearance");
  store.moved("settings", 30, 40);
  store.moved("main", 2, 3);
  advance(kNanosPerSecond);
  EXPECT_EQ(content(), R"({"main":{"x":2.0,"y":3.0},"settings:appearance":{"x":30.0,"y":40.0},)"
                       R"("settings:beauty":{"x":10.0,"y":20.0}})");
}

// The array form [100,200] is rewritten as an object, and settings:quit, which lacks y, is left
// out of the rewrite.
TEST_F(PositionMemory, StartsFromTheFileAndKeepsItsMembersWhenWritingAgain) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"main":[100,200],"settings:quit":{"x":1},"settings:results":{"x":4,"y":5}})";
  store.init(file);
  store.init(dir / "elsewhere.json");  // only the first call counts
  EXPECT_EQ(store.get("main"), (Point{100, 200}));
  EXPECT_EQ(store.get("settings:quit"), std::nullopt);
  store.flush();
  EXPECT_EQ(content(), R"({"main":{"x":100.0,"y":200.0},"settings:results":{"x":4.0,"y":5.0}})");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.json"));
}

// Each text is unreadable in its own way: stray bytes, a million open braces, an array and a bare
// number. Each is moved, byte for byte, to a single file named window-positions.json.corrupt-…,
// and a fresh store then writes to the freed name.
TEST_F(PositionMemory, ADamagedFileIsSetAsideAndNeverOverwritten) {
  const std::string damaged[] = {"\x9c\x01 random \xff bytes", std::string(1000000, '{'), R"([{"main":[1,2]}])",
                                 "7"};
  for (const std::string& text : damaged) {
    fs::remove_all(dir);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    PositionStore fresh{clock};
    fresh.init(file);
    EXPECT_EQ(fresh.get("main"), std::nullopt);
    fresh.setReady(true);
    fresh.moved("main", 3, 4);
    fresh.flush();
    EXPECT_EQ(content(), R"({"main":{"x":3.0,"y":4.0}})");
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().rfind("window-positions.json.corrupt-", 0) == 0) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << text.substr(0, 20);
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

// A plain file where the folder should be means the folder cannot be created; writes fail quietly
// and the position stays in memory.
TEST_F(PositionMemory, AFolderThatCannotBeMadeWritesNothingAndFailsNothing) {
  fs::create_directories(dir);
  std::ofstream(dir / "folvane") << "a file where the folder should be";
  store.init(file);
  store.setReady(true);
  store.moved("main", 1, 2);
  EXPECT_NO_THROW(advance(kNanosPerSecond));
  EXPECT_NO_THROW(store.flush());
  EXPECT_EQ(store.get("main"), (Point{1, 2}));
}

// moved returns before the revision changes when there is no map, so no timer is pending
// afterwards.
TEST_F(PositionMemory, WithoutInitNothingIsKeptOrWritten) {
  store.setReady(true);
  store.moved("main", 1, 2);
  store.flush();
  advance(kNanosPerSecond);
  EXPECT_EQ(store.get("main"), std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace fv::shell
