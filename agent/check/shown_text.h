// The one escaping of every text that agent-check shows: a value as read
// keeps every unit, and what a person cannot see (a zero-width space, a
// no-break space, a control, a byte-order mark) is written out by its
// number, <U+200B>, in the plain text; the JSON object escapes the same
// points as \u200b, which its readers take back as they are.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check {

// Whether a code point is shown by its number rather than as it is.
bool IsShownEscaped(char32_t point);
// "<U+200B>".
std::string EscapedPoint(char32_t point);
// The UTF-8 text with every such point written out.
std::string ShownText(const std::string& text);
// The points of the text that are shown escaped, each once, in order.
std::vector<char32_t> EscapedPointsOf(const std::string& text);

// The code point of the UTF-8 sequence at `at` and its length; a byte that
// starts no sequence stands for itself.
std::pair<char32_t, size_t> CodePointAt(const std::string& text, size_t at);
// Calls `each` (code point, its bytes) for every code point of the text.
template <typename Each>
void ForEachCodePoint(const std::string& text, Each each) {
  for (size_t at = 0; at < text.size();) {
    auto [point, length] = CodePointAt(text, at);
    each(point, std::string_view(text).substr(at, length));
    at += length;
  }
}

}  // namespace check
