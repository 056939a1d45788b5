// Fuzzes the engine's strict XML check against Expat, as a document and as
// a report fragment's content, and the fitting of texts: whatever ToXmlText
// makes is XML text, and XML text is left as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/documents/xml_check.h"
#include "engine_xml_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  engine_fuzz::CheckedWellFormed(text, false);
  engine_fuzz::CheckedWellFormed(text, true);
  const std::string fitted = engine::ToXmlText(text);
  if (!engine::IsXmlText(fitted)) engine_fuzz::Disagree("fitted text is not XML text", text);
  if (engine::IsXmlText(text) && fitted != text) engine_fuzz::Disagree("XML text was changed", text);
  // As element content, escaped, a fitted text is always well-formed.
  std::string document = "<a>";
  for (char c : fitted) {
    if (c == '<') document += "&lt;";
    else if (c == '&') document += "&amp;";
    else if (c == '>') document += "&gt;";
    else document += c;
  }
  document += "</a>";
  if (!engine::CheckXml(document) || !engine_fuzz::ExpatAccepts(document))
    engine_fuzz::Disagree("escaped fitted text is not well-formed", document);
  return 0;
}
