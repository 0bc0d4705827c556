#pragma once
// How much text a text panel takes. GTK lays a paragraph out as a whole,
// and a word wider than the panel is broken character by character at a
// cost that grows with the square of its length, so long paragraphs and
// long unbroken runs stall the main loop however the text arrives; the
// whole text bounds what every change and every copy of it costs.
#include <cstddef>
#include <string>
#include <string_view>

namespace fv {

struct TextLimits {
  std::size_t bytes = 0;           // UTF-8 bytes of the whole text
  std::size_t paragraphBytes = 0;  // bytes between two paragraph ends
  // Bytes of characters between which no line may break (a word, a URL);
  // spaces, ideographs and the like end a run.
  std::size_t runBytes = 0;

  // The length of the longest prefix of text within all three, cut at a
  // character boundary.
  std::size_t fitting(std::string_view text) const;
  bool admits(std::string_view text) const { return fitting(text) == text.size(); }
  // The beginning of text that fits.
  std::string cut(std::string_view text) const { return std::string(text.substr(0, fitting(text))); }
};

}  // namespace fv
