/*
 * Tests the JSON layer's rules. Ill-formed UTF-8 is repaired, and only objects and arrays within
 * the depth and size caps are read. Writing gives compact text or nothing, deep values are walked
 * for non-finite numbers, and typed parameter lookups return absent on any type mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json.hpp"

namespace fv {
namespace {

TEST(Utf8Repair, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // R is what each ill-formed piece becomes; the cases count how many of them each input yields.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文 stays
      {"a\xFFz", "a" + R + "z"},
      {"\xC0\xAF", R + R},                      // overlong lead bytes are single errors
      {"\xE4\xB8z", R + "z"},                   // truncated sequence: one replacement
      {"\xED\xA0\x80", R + R + R},              // surrogate half
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xF0\x9F\x98", R},                      // cut at the end
      {std::string("ab\0cd", 5), "ab"},         // stops at the first NUL
  };
  for (const auto& c : cases) EXPECT_EQ(repairUtf8(std::string_view(c.in)), c.out) << c.in;
  // A null pointer repairs to an empty string rather than failing.
  EXPECT_EQ(repairUtf8(static_cast<const char*>(nullptr)), "");
  // Text for a widget keeps what follows a NUL.
  EXPECT_EQ(repairText(std::string("ab\0c\xFF\0", 6)), "ab" + R + "c" + R + R);
  // Well-formed text, including multi-byte characters, passes repairText unchanged.
  EXPECT_EQ(repairText("\xE4\xB8\xAD ok"), "\xE4\xB8\xAD ok");
}

TEST(ReadJson, AcceptsObjectsAndArraysOnly) {
  EXPECT_TRUE(readJson("{}").is_object());
  EXPECT_TRUE(readJson(" [1, 2] ").is_array());
  // Scalars at top level, trailing commas, comments, trailing text and out-of-range numbers are
  // all refused, as is NaN.
  for (const char* bad : {"", "5", "\"x\"", "null", "true", "{\"a\":1,}", "[1,]", "{/*c*/}", "{\"a\":1} x", "{\"n\":1e400}", "NaN"}) {
    EXPECT_THROW(readJson(bad), JsonReadError) << bad;
  }
  // The message must be non-empty and carry no bracketed library exception prefix, so it reads as
  // the reader's own.
  try {
    readJson("");
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

// Builds depth copies of open, then inner, then depth copies of close; nested(2, "[", "1", "]")
// gives "[[1]]". The reserve keeps 200,000 levels from regrowing the string.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Deep input is refused by the reader with its own error, never by a stack
// overflow; anything within the caps still reads.
TEST(ReadJson, RefusesWhatExceedsItsLimits) {
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Each cap is tested both ways. The long text is 9 + (kMaxJsonTextBytes - 20) + 2 =
  // kMaxJsonTextBytes - 9 bytes and reads, while one bracket, kMaxJsonTextBytes - 1 spaces and
  // another bracket make kMaxJsonTextBytes + 1 bytes.
  const Case cases[] = {
      {"arrays at the depth cap", nested(kMaxJsonDepth, "[", "1", "]"), true},
      {"objects at the depth cap", nested(kMaxJsonDepth, "{\"a\":", "1", "}"), true},
      {"arrays one deeper", nested(kMaxJsonDepth + 1, "[", "", "]"), false},
      {"objects one deeper", nested(kMaxJsonDepth + 1, "{\"a\":", "null", "}"), false},
      {"200,000 nested brackets", nested(200'000, "[", "", "]"), false},
      {"10 MB of open brackets", std::string(10 << 20, '['), false},
      {"a long text within the size cap", "{\"text\":\"" + std::string(kMaxJsonTextBytes - 20, 'x') + "\"}", true},
      {"one byte over the size cap", "[" + std::string(kMaxJsonTextBytes - 1, ' ') + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reads) {
      EXPECT_NO_THROW(readJson(c.text));
      continue;
    }
    try {
      readJson(c.text);
      ADD_FAILURE() << "read";
    } catch (const JsonReadError& e) {
      // rfind at position 0 checks a prefix: every refusal must be reported as a parse error.
      EXPECT_EQ(std::string(e.what()).rfind("parse error", 0), 0u) << e.what();
    }
  }
}

TEST(AllFinite, WalksAValueOfAnyDepth) {
  // Each pass moves the value into a fresh one-element array, giving 200,000 levels without
  // copying the inner value.
  Json deep = 1.5;
  for (int i = 0; i < 200'000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  EXPECT_TRUE(allFinite(deep));
  // Follows front() down to the single leaf and swaps 1.5 for infinity, so only the innermost
  // value differs.
  Json* innermost = &deep;
  while (innermost->is_array()) innermost = &innermost->front();
  *innermost = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(allFinite(deep));
}

TEST(WriteJson, CompactAndRefusesWhatItCannotWrite) {
  // Output has no whitespace, and 1 stays an integer while 2.5 keeps its fraction.
  EXPECT_EQ(*writeJson(Json{{"ok", true}, {"value", Json::array({1, 2.5})}}), "{\"ok\":true,\"value\":[1,2.5]}");
  // A NaN, an infinity inside an array and an ill-formed string each make writeJson return no
  // value.
  EXPECT_FALSE(writeJson(Json{{"x", std::nan("")}}).has_value());
  EXPECT_FALSE(writeJson(Json{{"x", Json::array({std::numeric_limits<double>::infinity()})}}).has_value());
  EXPECT_FALSE(writeJson(Json{{"x", std::string("\xFF")}}).has_value());
}

// Each lookup returns a value only when the member exists with exactly the asked-for kind.
TEST(Params, StrictTypesWithAbsentForAnythingElse) {
  Json o = readJson(R"({"s":"t","b":true,"n":2.5,"i":1080,"f":1080.0,"h":1080.5,"big":1e19,"u":18446744073709551615,
                        "neg":-4,"l":[1,2.5],"lm":[1,"x"],"z":null,"zero":0})");
  EXPECT_EQ(param::text(o, "s"), "t");
  EXPECT_FALSE(param::text(o, "n"));
  EXPECT_EQ(param::flag(o, "b"), true);
  EXPECT_FALSE(param::flag(o, "zero"));  // numbers are not flags
  EXPECT_FALSE(param::number(o, "b"));   // flags are not numbers
  EXPECT_EQ(param::number(o, "n"), 2.5);
  EXPECT_EQ(param::number(o, "i"), 1080.0);
  EXPECT_EQ(param::integer(o, "i"), 1080);
  // 1080.0 has no fraction, so it counts as an integer, while 1080.5 does not.
  EXPECT_EQ(param::integer(o, "f"), 1080);
  EXPECT_FALSE(param::integer(o, "h"));
  // 1e19 and 18446744073709551615 are beyond the signed 64-bit range, so both are absent.
  EXPECT_FALSE(param::integer(o, "big"));
  EXPECT_FALSE(param::integer(o, "u"));
  EXPECT_EQ(param::integer(o, "neg"), -4);
  EXPECT_FALSE(param::integer(o, "s"));
  EXPECT_EQ(param::numbers(o, "l"), (std::vector<double>{1, 2.5}));
  EXPECT_FALSE(param::numbers(o, "lm"));
  EXPECT_FALSE(param::numbers(o, "n"));
  // A member holding null is present, yet yields no text.
  EXPECT_TRUE(param::present(o, "z"));
  EXPECT_FALSE(param::present(o, "missing"));
  EXPECT_FALSE(param::text(o, "z"));
  // A non-object holds no members, so lookups on it are absent.
  EXPECT_FALSE(param::text(Json::array(), "s"));
}

}  // namespace
}  // namespace fv
