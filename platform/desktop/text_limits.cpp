/*
 * Walks UTF-8 text one character at a time, counting bytes since the last paragraph end and since
 * the last place a line may break. It stops before the first character that would push the whole
 * text, its paragraph or its unbreakable run past a limit. endsParagraph and endsRun classify each
 * character for fitting.
 */
#include "text_limits.hpp"

#include <glib.h>

namespace fv {
namespace {

bool endsParagraph(gunichar c) { return c == '\n' || c == '\r' || c == 0x2029; }

// Where a line may break around the character, as Pango's breaking finds it
// for most text: wherever these stand, a run of unbreakable text ends.
bool endsRun(gunichar c) {
  switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_SPACE:
    case G_UNICODE_BREAK_ZERO_WIDTH_SPACE:
    case G_UNICODE_BREAK_IDEOGRAPHIC:
    case G_UNICODE_BREAK_COMPLEX_CONTEXT:
    case G_UNICODE_BREAK_HYPHEN:
    case G_UNICODE_BREAK_BEFORE:
    case G_UNICODE_BREAK_AFTER:
    case G_UNICODE_BREAK_BEFORE_AND_AFTER:
    case G_UNICODE_BREAK_CONDITIONAL_JAPANESE_STARTER:
    case G_UNICODE_BREAK_HANGUL_L_JAMO:
    case G_UNICODE_BREAK_HANGUL_V_JAMO:
    case G_UNICODE_BREAK_HANGUL_T_JAMO:
    case G_UNICODE_BREAK_HANGUL_LV_SYLLABLE:
    case G_UNICODE_BREAK_HANGUL_LVT_SYLLABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t TextLimits::fitting(std::string_view text) const {
  std::size_t paragraph = 0, run = 0, kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    const gunichar c = g_utf8_get_char_validated(text.data() + i, gssize(n));
    const bool paragraphEnd = endsParagraph(c);
    const bool runEnd = paragraphEnd || endsRun(c);
    // A character that ends a paragraph or run skips that check and resets the count, so it never
    // counts against it. With runBytes 4, "abcde" keeps four bytes: e would make the run five.
    if (i + n > bytes || (!paragraphEnd && paragraph + n > paragraphBytes) || (!runEnd && run + n > runBytes)) break;
    paragraph = paragraphEnd ? 0 : paragraph + n;
    run = runEnd ? 0 : run + n;
    i += n;
    kept = i;
  }
  return kept;
}

}  // namespace fv
