// What Expat, a strict XML parser that is not the engine's own, says of a
// text: the tests and fuzz targets hold what the engine reads and writes to
// it (linux only; Expat is not built for the Windows target).
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

namespace engine::expat {

// Empty when Expat accepts the text as a document (read as UTF-8 whatever it
// declares), or, with content set, as the content of an element; otherwise
// Expat's message.
inline std::string Problem(std::string_view text, bool content = false) {
  std::string wrapped;
  if (content) {
    wrapped = "<w>";
    wrapped.append(text);
    wrapped += "</w>";
    text = wrapped;
  }
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  std::string problem = ok ? std::string() : std::string(XML_ErrorString(XML_GetErrorCode(parser)));
  XML_ParserFree(parser);
  return problem;
}

inline bool Accepts(std::string_view text, bool content = false) { return Problem(text, content).empty(); }

}  // namespace engine::expat
