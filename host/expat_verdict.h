// What Expat, a strict XML parser, says of a text: the tests and fuzz
// targets hold what the engine reads and writes to it, as a plain reader and
// as a namespace-aware one (as Python's minidom and the platform's own XML
// readers read). It is the library the engine reads with, used here
// directly, with Expat's own defaults.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

namespace engine::expat {

struct Reading {
  bool content = false;     // the text as the content of an element
  bool namespaces = false;  // every prefix bound, names by the namespace rules
};

// Empty when Expat accepts the text (read as UTF-8 whatever it declares);
// otherwise Expat's message.
inline std::string Problem(std::string_view text, Reading reading = {}) {
  std::string wrapped;
  if (reading.content) {
    wrapped = "<w>";
    wrapped.append(text);
    wrapped += "</w>";
    text = wrapped;
  }
  const XML_Char separator = '\n';
  XML_Parser parser = reading.namespaces ? XML_ParserCreateNS("UTF-8", separator) : XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  std::string problem = ok ? std::string() : std::string(XML_ErrorString(XML_GetErrorCode(parser)));
  XML_ParserFree(parser);
  return problem;
}

inline bool Accepts(std::string_view text, Reading reading = {}) { return Problem(text, reading).empty(); }

// The text escaped as a writer escapes element content.
inline std::string AsContent(std::string_view text) {
  std::string content;
  for (char c : text) {
    if (c == '<') content += "&lt;";
    else if (c == '&') content += "&amp;";
    else if (c == '>') content += "&gt;";
    else content += c;
  }
  return content;
}

}  // namespace engine::expat
