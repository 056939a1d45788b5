// Strict XML 1.0 for what the engine reads and writes.
//
// CheckXml tells whether bytes are a well-formed XML 1.0 document (or, for a
// report's fragment, well-formed element content) in valid UTF-8. Content
// is held to the name characters that every edition of XML 1.0 takes, since
// the engine writes it raw into its own documents; a document from outside
// may use the current edition's. The
// engine's XML library is forgiving - it accepts text after the root, a bare
// '&', undeclared entities - so documents from outside are checked here
// first. No document type declaration is accepted: the engine processes no
// DTD, so nothing a DTD could declare is ever defined, and an entity
// reference other than the five predefined ones is an error, as in a
// document without one. The declared encoding is not consulted: the bytes
// are read as UTF-8.
//
// ToXmlText makes any text fit to stand in a document: every byte sequence
// that is not valid UTF-8, and every character that XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return,
// surrogates, U+FFFE, U+FFFF), becomes U+FFFD, the replacement character,
// one for each maximal invalid sequence. Every other text comes back
// unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

enum class XmlCheckMode {
  kDocument,  // an optional declaration, one root element, comments, PIs
  kContent,   // what may stand between an element's tags
};

struct XmlCheckResult {
  bool wellFormed = false;
  // Where the first fault was found, and what it is.
  size_t offset = 0;
  const char* problem = "";
  explicit operator bool() const { return wellFormed; }
};

XmlCheckResult CheckXml(std::string_view bytes, XmlCheckMode mode = XmlCheckMode::kDocument);
// True when the check refused a declaration's version number only: the
// current edition allows 1.0, 1.1, ...; parsers of older ones accept more.
bool IsVersionProblem(const XmlCheckResult& result);

// True when the text is valid UTF-8 of XML characters only.
bool IsXmlText(std::string_view text);
std::string ToXmlText(std::string_view text);

// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace engine
