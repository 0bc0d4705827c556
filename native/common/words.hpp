#pragma once
// The words of an enum at the JSON edge: one table per enum, read both ways.
// Header only, so the shell can use the tables too.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace fv {

template <typename E, std::size_t N>
struct Words {
  std::array<std::pair<E, std::string_view>, N> table;

  constexpr std::string_view operator()(E value) const {
    for (const auto& [v, w] : table) {
      if (v == value) return w;
    }
    return {};
  }
  // The value a word names; nothing for a word outside the table.
  constexpr std::optional<E> find(std::string_view word) const {
    for (const auto& [v, w] : table) {
      if (w == word) return v;
    }
    return std::nullopt;
  }
  template <std::size_t M>
  constexpr std::array<std::string_view, M> of(const std::array<E, M>& values) const {
    std::array<std::string_view, M> out{};
    for (std::size_t i = 0; i < M; ++i) out[i] = (*this)(values[i]);
    return out;
  }
};

template <typename E, std::size_t N>
constexpr Words<E, N> words(const std::pair<E, std::string_view> (&table)[N]) {
  Words<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out.table[i] = table[i];
  return out;
}

}  // namespace fv
