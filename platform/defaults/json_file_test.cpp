/*
 * Exercises writeFileAtomically and readJsonObjectFile in a fresh folder under /tmp for each test.
 * It covers replacing a file while creating its folders and a failed write that leaves the old
 * file. It also covers reads of missing, special, oversized, malformed or non-object files, which
 * must be moved aside quickly without their content appearing in the error.
 */
#include "json_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <fstream>
#include <sstream>

namespace fv {
namespace {

namespace fs = std::filesystem;

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's and creates the folder, which TearDown removes with everything in
    // it.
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
  // One entry: no temporary file was left beside the written one.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(JsonFileTest, AFailedWriteKeepsTheOldFileAndReportsWhy) {
  const fs::path file = dir_ / "prefs.json";
  ASSERT_TRUE(writeFileAtomically(file, "{}"));
  std::string error;
  // A folder that holds the name of the file cannot be replaced by it.
  EXPECT_FALSE(writeFileAtomically(dir_, "{}", &error));
  EXPECT_NE(error, "");
  // The parent of inside.json is a regular file, so makeFolders stops with ENOTDIR before any
  // temporary file is made.
  EXPECT_FALSE(writeFileAtomically(file / "inside.json", "{}", &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  EXPECT_EQ(readJsonObjectFile(file).value, Json::object());
  // Only prefs.json remains: the failed writes left no temporary file.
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
  // The folder was renamed whole, contents included, and its old name is free.
  EXPECT_TRUE(fs::exists(*odd.setAside / "inner"));
  EXPECT_TRUE(odd.writable);
  EXPECT_FALSE(fs::exists(dir_ / "odd.json"));
}

TEST_F(JsonFileTest, WhatIsNoRegularFileOrNoObjectIsSetAsideWithoutBlockingOrQuotingIt) {
  const fs::path file = dir_ / "preferences.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* fault;  // in the error, after the file's name
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir_ / "fifo", file);
       },
       "a FIFO"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "a character device"},
      {"a file beyond the reader's size",
       [&] {
         std::ofstream(file) << "{";
         // The zero padding makes the file one byte over the limit, so it is refused by size
         // before any parsing.
         fs::resize_file(file, kMaxJsonTextBytes + 1);
       },
       "larger than 16 MB"},
      {"random bytes", [&] { std::ofstream(file) << "\x9c SECRET-CONTENT \x01\xff"; }, "parse error"},
      {"nested a million deep", [&] { std::ofstream(file) << std::string(1000000, '[') << "SECRET-CONTENT"; },
       "nested deeper than 512"},
      {"a JSON array", [&] { std::ofstream(file) << R"(["SECRET-CONTENT"])"; }, "not a JSON object"},
  };
  for (const auto& c : cases) {
    c.make();
    const auto before = std::chrono::steady_clock::now();
    const JsonFileRead read = readJsonObjectFile(file);
    // A blocking open of a FIFO would exceed five seconds, since no writer ever appears.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(read.value, Json::object()) << c.name;
    ASSERT_TRUE(read.setAside) << c.name;
    EXPECT_TRUE(read.writable) << c.name;
    // symlink_status also catches a link left behind, which exists() would follow.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name << ": the name is free for the next write";
    EXPECT_EQ(read.error.rfind(file.string() + ": ", 0), 0u) << c.name << ": " << read.error;
    EXPECT_NE(read.error.find(c.fault), std::string::npos) << c.name << ": " << read.error;
    // The cases that write SECRET-CONTENT check that the error never quotes the file.
    EXPECT_EQ(read.error.find("SECRET"), std::string::npos) << c.name << ": " << read.error;
    EXPECT_EQ(read.error.find("last read"), std::string::npos) << c.name << ": " << read.error;
    // A fresh folder for each case, since the set-aside copies and a FIFO target would otherwise
    // remain.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // What the link pointed at is left alone.
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

}  // namespace
}  // namespace fv
