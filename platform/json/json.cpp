/*
 * Implements the recorder's JSON rules on nlohmann::json: UTF-8 repair, a strict parser with size
 * and depth caps, a writer that refuses non-finite numbers, and type-strict parameter getters.
 * readJson feeds the text through the library's SAX interface to CappedReader. CappedReader builds
 * the tree like the library's own DOM parser but stops at the nesting cap or at a non-finite
 * number, recording why. Library exceptions become JsonReadError with the library's bracketed tag
 * removed. Every param reader goes through one lookup that treats a non-object as having no keys.
 */
#include "json.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace fv {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Number of continuation bytes and the allowed range of the first one.
struct Lead {
  // How many bytes must follow the lead byte.
  int continuation;
  unsigned char low, high;
};

// Narrowing the first continuation byte's range rules out overlong forms, surrogates and code
// points above the Unicode maximum. A byte not listed, a stray continuation byte included, returns
// false.
bool leadFor(unsigned char b, Lead& lead) {
  if (b >= 0xC2 && b <= 0xDF) lead = {1, 0x80, 0xBF};
  else if (b == 0xE0) lead = {2, 0xA0, 0xBF};
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) lead = {2, 0x80, 0xBF};
  else if (b == 0xED) lead = {2, 0x80, 0x9F};
  else if (b == 0xF0) lead = {3, 0x90, 0xBF};
  else if (b >= 0xF1 && b <= 0xF3) lead = {3, 0x80, 0xBF};
  else if (b == 0xF4) lead = {3, 0x80, 0x8F};
  else return false;
  return true;
}

// What a NUL byte does: end the text, or become a replacement character.
enum class Nul { ends, replaced };

std::string repair(std::string_view in, Nul nul) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    // A NUL ends the text here, so repairUtf8 stops at an embedded NUL in a string_view too.
    if (b == 0 && nul == Nul::ends) break;
    if (b == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    Lead lead;
    if (!leadFor(b, lead)) {
      out += kReplacement;
      ++i;
      continue;
    }
    // j walks the continuation bytes. A failing byte breaks before ++j, so j stops on it.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < lead.continuation; ++k, ++j) {
      // Only the first continuation byte uses the lead's narrowed range; the rest take any
      // continuation byte.
      unsigned char lo = k == 0 ? lead.low : 0x80, hi = k == 0 ? lead.high : 0xBF;
      if (j >= n || static_cast<unsigned char>(in[j]) < lo || static_cast<unsigned char>(in[j]) > hi) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;  // the maximal valid prefix becomes one replacement
    }
    // A bad byte is not consumed: E2 82 followed by A gives one replacement, then A is read again
    // as ASCII.
    i = j;
  }
  return out;
}

}  // namespace

std::string repairUtf8(std::string_view in) { return repair(in, Nul::ends); }

std::string repairText(std::string_view in) { return repair(in, Nul::replaced); }

std::string repairUtf8(const char* bytes) {
  // A null pointer gives an empty string.
  if (!bytes) return {};
  return repairUtf8(std::string_view(bytes, std::strlen(bytes)));
}

bool allFinite(const Json& value) {
  // Iterative: a value can be as deep as memory allows.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    // Only floats can be non-finite, so integers are not checked.
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured()) {
      for (const auto& item : *v) pending.push_back(&item);
    }
  }
  return true;
}

namespace {

// The library's tree builder, refusing what the reader's rules refuse while
// it reads: nesting beyond the cap and numbers that do not fit a double.
class CappedReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // The true argument lets the base throw the library's exceptions for syntax errors.
  explicit CappedReader(Json& root) : Base(root, true) {}

  bool start_object(std::size_t n) { return deeper() && Base::start_object(n); }
  bool start_array(std::size_t n) { return deeper() && Base::start_array(n); }
  // Every open that passed deeper() is matched by one close, so depth_ tracks the current nesting.
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  // A literal whose value does not fit a double arrives here non-finite and is refused with its
  // own message.
  bool number_float(number_float_t value, const string_t& text) {
    if (!std::isfinite(value)) {
      refusal_ = "parse error: number out of range";
      return false;
    }
    return Base::number_float(value, text);
  }

  const std::string& refusal() const { return refusal_; }

 private:
  bool deeper() {
    // Incremented before the test: the 513th open bracket makes depth_ 513 and is refused.
    if (++depth_ <= kMaxJsonDepth) return true;
    refusal_ = "parse error: syntax error while parsing value - nested deeper than " +
               std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  int depth_ = 0;
  std::string refusal_;
};

}  // namespace

Json readJson(std::string_view text) {
  // Checked before parsing; the message shows the cap in MB, 16.
  if (text.size() > kMaxJsonTextBytes)
    throw JsonReadError("parse error: the text is larger than " + std::to_string(kMaxJsonTextBytes >> 20) + " MB");
  Json value;
  try {
    CappedReader reader(value);
    // Strict mode, comments not allowed. A refusal returns false, and its JsonReadError passes the
    // catch below, which takes only library exceptions.
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true, false))
      throw JsonReadError(reader.refusal().empty() ? "parse error" : reader.refusal());
  } catch (const Json::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
      message = message.substr(close + 2);
    }
    throw JsonReadError(message);
  }
  // Scalars parse but are refused here, once the whole text has been read.
  if (!value.is_object() && !value.is_array()) {
    throw JsonReadError("parse error at line 1, column 1: syntax error while parsing value - the top level must be an object or an array");
  }
  return value;
}

std::optional<std::string> writeJson(const Json& value) {
  // Checked first because dump writes non-finite floats as null instead of failing.
  if (!allFinite(value)) return std::nullopt;
  try {
    // dump throws on a string that is not valid UTF-8, which becomes nullopt.
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> asInteger(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Above the int64 maximum the value is absent rather than wrapped.
      if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return std::int64_t(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // [-2^63, 2^63): the doubles that convert to int64 without overflow.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
      }
      // The check above guarantees a whole number in range: 1080.0 gives 1080, while 2^63 is
      // refused since the int64 maximum is 2^63 - 1.
      return std::int64_t(d);
    }
    default:
      return std::nullopt;
  }
}

namespace param {
namespace {
// A non-object has no keys, so every param reader returns absent for it.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> text(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> flag(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> number(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  // Integers count as numbers too and are converted to double.
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  return asInteger(*v);
}

std::optional<std::vector<double>> numbers(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One non-number element makes the whole array absent; an empty array gives an empty vector.
    if (!item.is_number()) return std::nullopt;
    out.push_back(item.get<double>());
  }
  return out;
}

// A key holding null counts as present, although every typed reader treats it as absent.
bool present(const Json& object, std::string_view key) { return find(object, key) != nullptr; }
}  // namespace param

}  // namespace fv
