#include "agent/check/shown_text.h"

#include <algorithm>
#include <cstdio>

namespace check {

namespace {

// The code points that a person cannot tell from the text around them, or
// that a terminal must not be handed raw: the controls (C0, DEL, C1), the
// spaces other than U+0020 (a no-break space looks like a blank and is
// none), the line and paragraph separators, the format characters and the
// other default-ignorable code points (zero-width spaces and joiners, the
// byte-order mark, direction marks and overrides, variation selectors,
// tags), the non-characters, and U+FFFD, which stands for a unit that was
// no character at all (an unpaired surrogate).
struct PointRange {
  char32_t first, last;
};
constexpr PointRange kEscapedPoints[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0xFFFD, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};


}  // namespace

std::pair<char32_t, size_t> CodePointAt(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 1;
  if (at + length > text.size()) length = 1;
  if (length == 1) return {first, 1};
  char32_t point = first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) point = (point << 6) | (byte(at + i) & 0x3F);
  return {point, length};
}

bool IsShownEscaped(char32_t point) {
  for (const PointRange& range : kEscapedPoints)
    if (point >= range.first && point <= range.last) return true;
  return false;
}

std::string EscapedPoint(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(point));
  return text;
}

std::string ShownText(const std::string& text) {
  std::string out;
  ForEachCodePoint(text, [&](char32_t point, std::string_view bytes) {
    if (IsShownEscaped(point)) out += EscapedPoint(point);
    else out += bytes;
  });
  return out;
}

std::vector<char32_t> EscapedPointsOf(const std::string& text) {
  std::vector<char32_t> points;
  ForEachCodePoint(text, [&](char32_t point, std::string_view) {
    if (IsShownEscaped(point) && std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
  });
  return points;
}

}  // namespace check
