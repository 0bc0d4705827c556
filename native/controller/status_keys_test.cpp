// The pages type the status record from one key list; the record the
// controller writes must have exactly those keys, each of its listed kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "native/controller/recorder.hpp"
#include "platform/json/json.hpp"

namespace fv {
namespace {

// Maps a kind name from the key list to a JSON test; an unknown kind never matches, so a
// misspelled kind fails the test.
bool hasKind(const Json& value, const std::string& kind) {
  if (kind == "object") return value.is_object();
  if (kind == "flag") return value.is_boolean();
  if (kind == "text") return value.is_string();
  // "integer" rejects floating-point values, while "number" accepts both integer and
  // floating-point values.
  if (kind == "integer") return value.is_number_integer();
  if (kind == "number") return value.is_number();
  if (kind == "rect") {
    if (!value.is_array() || value.size() != 4) return false;
    for (const Json& n : value)
      if (!n.is_number()) return false;
    return true;
  }
  return false;
}

TEST(StatusKeys, TheRecordHasExactlyThePagesKeysOfTheirKinds) {
  // The key list comes from the file named by FV_STATUS_KEYS, and the test stops if it is unset or
  // cannot be opened.
  const char* path = std::getenv("FV_STATUS_KEYS");
  ASSERT_NE(path, nullptr) << "FV_STATUS_KEYS names the pages' key list";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const Json kinds = Json::parse(in);
  ASSERT_TRUE(kinds.is_object());

  // The record is taken from a freshly built recorder with default services.
  Recorder recorder{Recorder::Services{}};
  const Json record = recorder.snapshot();

  std::set<std::string> listed, written;
  for (const auto& [key, kind] : kinds.items()) listed.insert(key);
  for (const auto& [key, value] : record.items()) written.insert(key);
  // Both directions are checked: keys the record lacks, and keys the pages do not list.
  for (const auto& key : listed) EXPECT_TRUE(written.count(key)) << "the record lacks \"" << key << "\"";
  for (const auto& key : written) EXPECT_TRUE(listed.count(key)) << "the pages do not know \"" << key << "\"";

  for (const auto& [key, kind] : kinds.items()) {
    // A missing key was already reported above, so only present keys are checked for their kind.
    if (!record.contains(key)) continue;
    EXPECT_TRUE(hasKind(record[key], kind.get<std::string>()))
        << "\"" << key << "\" is " << record[key].dump() << ", listed as " << kind;
  }
}

}  // namespace
}  // namespace fv
