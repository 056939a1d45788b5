#include "engine/documents/xml_text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace engine {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at text[at]; its length in *length. Overlong
// forms, surrogates and values past U+10FFFF are invalid. An invalid
// sequence reports the length of its maximal valid prefix (at least 1), the
// unit that one replacement character stands for.
char32_t Decode(std::string_view text, size_t at, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  *length = 1;
  if (first < 0x80) [[likely]] return first;
  size_t need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    need = 1;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    need = 2;
    value = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    need = 3;
    value = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (at + i >= text.size()) return kInvalid;
    const unsigned char next = byte(at + i);
    if (next < low || next > high) return kInvalid;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    *length = i + 1;
  }
  return value;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Where the first byte sequence that is not valid UTF-8, or the first
// character XML 1.0 cannot hold, starts; npos when there is none.
size_t FindNonXmlChar(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // Eight printable ASCII bytes at a time: none below 0x20, none with
    // the high bit.
    if (at + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      constexpr uint64_t kHigh = 0x8080808080808080ull;
      if ((word & kHigh) == 0 && ((word - 0x2020202020202020ull) & ~word & kHigh) == 0) {
        at += 8;
        continue;
      }
    }
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if ((byte >= 0x20 && byte < 0x80) || byte == '\n' || byte == '\t' || byte == '\r') [[likely]] {
      ++at;
      continue;
    }
    size_t length;
    const char32_t c = Decode(text, at, &length);
    if (!IsXmlChar(c)) return at;
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsXmlText(std::string_view text) { return FindNonXmlChar(text) == std::string_view::npos; }

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length;
    if (Decode(text, at, &length) == kInvalid) return false;
    at += length;
  }
  return true;
}

std::string ToXmlText(std::string_view text) {
  const size_t bad = FindNonXmlChar(text);
  if (bad == std::string_view::npos) return std::string(text);
  // Everything before the first fault stands as it is.
  std::string fitted;
  fitted.reserve(text.size() + 8);
  fitted.assign(text.substr(0, bad));
  for (size_t at = bad; at < text.size();) {
    size_t length;
    const char32_t c = Decode(text, at, &length);
    if (IsXmlChar(c)) {
      fitted.append(text.substr(at, length));
    } else {
      fitted.append(kReplacementCharacter);
    }
    at += length;
  }
  return fitted;
}

}  // namespace engine
