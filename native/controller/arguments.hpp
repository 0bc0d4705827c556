#pragma once
// The parameters of a native action, read by the kinds its table entry
// declares. A value of another JSON type counts as absent, so the action's
// default applies; present() asks only whether the key is there at all.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace fv {

enum class Kind { text, flag, number, integer, numbers, any };

struct Parameter {
  std::string_view name;
  Kind kind;
};

class Arguments {
 public:
  Arguments(const Json& request, const std::vector<Parameter>& declared) : request_(request), declared_(declared) {}

  std::optional<std::string> text(std::string_view key) const { return param::text(read(key, Kind::text), key); }
  std::optional<bool> flag(std::string_view key) const { return param::flag(read(key, Kind::flag), key); }
  std::optional<double> number(std::string_view key) const { return param::number(read(key, Kind::number), key); }
  std::optional<std::int64_t> integer(std::string_view key) const {
    return param::integer(read(key, Kind::integer), key);
  }
  std::optional<std::vector<double>> numbers(std::string_view key) const {
    return param::numbers(read(key, Kind::numbers), key);
  }
  bool present(std::string_view key) const { return param::present(read(key, std::nullopt), key); }
  // A parameter of any type, as it came; null when absent.
  Json value(std::string_view key) const {
    const Json& request = read(key, Kind::any);
    auto it = request.find(key);
    return it == request.end() ? Json() : *it;
  }

 private:
  // The request, once the key is known as a parameter of this kind: asking
  // for anything else is a fault of the action table.
  const Json& read(std::string_view key, std::optional<Kind> kind) const {
    for (const Parameter& p : declared_) {
      if (p.name == key && (!kind || p.kind == *kind)) return request_;
    }
    throw std::logic_error("the action does not declare the parameter " + std::string(key));
  }

  const Json& request_;
  const std::vector<Parameter>& declared_;
};

}  // namespace fv
