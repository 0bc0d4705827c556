#pragma once
// JSON as the recorder reads and writes it: the request text rules, strict
// parameter readers and a compact reply writer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

using Json = nlohmann::json;

// Copies bytes up to the first NUL, replacing each ill-formed UTF-8
// sequence (maximal subpart) by U+FFFD.
std::string repairUtf8(const char* bytes);
std::string repairUtf8(std::string_view bytes);
// The whole text with each ill-formed sequence and each NUL replaced by
// U+FFFD: what GTK's text widgets take.
std::string repairText(std::string_view bytes);

// A text the reader rejects; what() is the reader's description.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the reader takes at most: a text of 16 MB, arrays and objects nested
// 512 deep.
inline constexpr std::size_t kMaxJsonTextBytes = std::size_t(16) << 20;
inline constexpr int kMaxJsonDepth = 512;

// Parses with the reader's strict defaults: the top level must be an object
// or an array, no comments, no trailing commas, only finite numbers, and
// nothing beyond the limits above.
Json readJson(std::string_view text);

// Compact text, or nullopt when the value cannot be written (a non-finite
// number, a string that is not UTF-8).
std::optional<std::string> writeJson(const Json& value);

// True when every number in the value is finite; any depth.
bool allFinite(const Json& value);

// Parameter readers: a value of another JSON type counts as absent.
namespace param {
std::optional<std::string> text(const Json& object, std::string_view key);
std::optional<bool> flag(const Json& object, std::string_view key);
std::optional<double> number(const Json& object, std::string_view key);
// A whole number within the 64-bit range, written with or without a zero
// fraction: 1080 and 1080.0 give 1080, 1080.5 is absent.
std::optional<std::int64_t> integer(const Json& object, std::string_view key);
// An array whose every element is a number; anything else is absent.
std::optional<std::vector<double>> numbers(const Json& object, std::string_view key);
// The key is there at all, null included.
bool present(const Json& object, std::string_view key);
}  // namespace param

// The same conversions for a value already in hand.
std::optional<std::int64_t> asInteger(const Json& value);

}  // namespace fv
