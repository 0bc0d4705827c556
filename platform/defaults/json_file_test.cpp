#include "json_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fv {
namespace {

namespace fs = std::filesystem;

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fv-jsonfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(JsonFileTest, WritesReplaceTheFileAndCreateItsFolders) {
  const fs::path file = dir_ / "a" / "b" / "window-positions.json";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(file, R"({"main": [1, 2]})", &error)) << error;
  ASSERT_TRUE(writeFileAtomically(file, R"({"main": [3, 4]})", &error)) << error;
  const JsonFileRead read = readJsonObjectFile(file);
  EXPECT_EQ(read.value, Json::parse(R"({"main": [3, 4]})"));
  EXPECT_TRUE(read.writable);
  EXPECT_FALSE(read.setAside);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(JsonFileTest, AFailedWriteKeepsTheOldFileAndReportsWhy) {
  const fs::path file = dir_ / "prefs.json";
  ASSERT_TRUE(writeFileAtomically(file, "{}"));
  std::string error;
  // A folder that holds the name of the file cannot be replaced by it.
  EXPECT_FALSE(writeFileAtomically(dir_, "{}", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(writeFileAtomically(file / "inside.json", "{}", &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  EXPECT_EQ(readJsonObjectFile(file).value, Json::object());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(JsonFileTest, MissingReadsEmptyAndSomethingUnreadableIsMovedAside) {
  const JsonFileRead missing = readJsonObjectFile(dir_ / "none.json");
  EXPECT_EQ(missing.value, Json::object());
  EXPECT_FALSE(missing.setAside);
  EXPECT_TRUE(missing.writable);
  EXPECT_EQ(missing.error, "");

  // A folder where the file should be cannot be read as one.
  fs::create_directories(dir_ / "odd.json" / "inner");
  const JsonFileRead odd = readJsonObjectFile(dir_ / "odd.json");
  EXPECT_EQ(odd.value, Json::object());
  ASSERT_TRUE(odd.setAside);
  EXPECT_TRUE(fs::exists(*odd.setAside / "inner"));
  EXPECT_TRUE(odd.writable);
  EXPECT_FALSE(fs::exists(dir_ / "odd.json"));
}

}  // namespace
}  // namespace fv
