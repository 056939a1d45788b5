// UTF-16 <-> UTF-8 for any 16-bit code unit type (the platform's WCHAR, or
// char16_t inside simwin). Header-only so that simwin, which stands below
// platform/, shares the one implementation. Unpaired surrogates and
// malformed UTF-8 become U+FFFD (below, how many).
#pragma once

#include <string>
#include <string_view>

namespace platform::utf {

template <typename Unit>
std::string ToUtf8(std::basic_string_view<Unit> text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      char32_t next = static_cast<char16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Malformed UTF-8 becomes U+FFFD as the platform's conversion makes it
// (MultiByteToWideChar, measured under Wine; the documentation says only
// that such bytes are replaced): a lead byte and the continuation bytes
// that follow it make one U+FFFD when the sequence is cut short; a sequence
// whose first two bytes already rule out a character (an overlong form, a
// surrogate, a point past U+10FFFF) gives one U+FFFD for those two, and
// its further bytes count on their own.
template <typename Unit>
std::basic_string<Unit> FromUtf8(std::string_view text) {
  std::basic_string<Unit> out;
  out.reserve(text.size());
  auto continues = [&](size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    size_t valid = length == 1 ? 1 : 0;  // bytes that make a character, or 0
    size_t taken = 1;                    // bytes that one U+FFFD stands for
    if (length >= 2 && continues(i + 1)) {
      taken = 2;
      unsigned char second = static_cast<unsigned char>(text[i + 1]);
      // The character's top bits, known from its first two bytes.
      bool possible = length == 2 || (length == 3 && !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0)) ||
                      (length == 4 && !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90));
      if (length == 2) {
        valid = 2;
      } else if (continues(i + 2) && possible) {
        taken = 3;
        if (length == 3 || continues(i + 3)) valid = length;
      }
    }
    if (!valid) {
      out += static_cast<Unit>(0xFFFD);
      i += taken;
      continue;
    }
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<Unit>(0xD800 + (c >> 10));
      out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace platform::utf
