// Texts fitted to stand in the documents the engine writes.
//
// Strict reading of documents is Expat's (xml_reader.h). What stays here is
// the one question Expat cannot answer: a text that XML cannot hold as it is
// must still go into a document, changed as little as possible. ToXmlText
// makes any text fit: every byte sequence that is not valid UTF-8, and every
// character that XML 1.0 cannot hold (control characters other than tab,
// line feed and carriage return, surrogates, U+FFFE, U+FFFF), becomes
// U+FFFD, the replacement character, one for each maximal invalid sequence.
// Every other text comes back unchanged. The engine's fuzz target holds
// IsXmlText to Expat's verdict on the same text as element content.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// True when the text is valid UTF-8 of XML characters only.
bool IsXmlText(std::string_view text);
// True when the bytes are valid UTF-8 (any characters, zero included).
bool IsUtf8(std::string_view text);
std::string ToXmlText(std::string_view text);

// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace engine
