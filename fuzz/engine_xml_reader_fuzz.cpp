// Fuzzes the engine's strict reading against Expat and pugixml: as a
// document (the verdict held to Expat's, the values to what pugixml reads,
// every piece of a value joined), as a report fragment's content (held to
// Expat with namespaces), and the fitting of texts: whatever ToXmlText makes
// is XML text, XML text is left as it is, and IsXmlText says what Expat
// says of the text as element content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/document_texts.h"
#include "engine/documents/xml_text.h"
#include "engine_xml_oracle.h"

namespace {

void CheckValues(std::string_view text) {
  const std::vector<std::string_view> names = {"Mode", "Features", "a", "b", "v"};
  const std::optional<std::vector<std::string>> read = engine_fuzz::CheckedRead(text, names);
  pugi::xml_document document;
  // The library parses more than it should, and a few things Expat takes
  // (some document type declarations) not at all: no oracle then.
  if (!document.load_buffer(text.data(), text.size(), engine_fuzz::kLibraryParse, pugi::encoding_utf8)) return;
  bool holdsElement = false;
  std::vector<engine_fuzz::LibraryValue> values;
  for (std::string_view name : names) {
    values.push_back(engine_fuzz::LibraryValueOf(document.document_element(), std::string(name).c_str()));
    holdsElement = holdsElement || values.back().holdsElement;
  }
  if (!read) return;
  if (holdsElement) engine_fuzz::Disagree("a value that holds an element was read", text);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string expected = values[i].text ? *values[i].text : std::string(engine::kMissingValueText);
    if ((*read)[i] != expected) engine_fuzz::Disagree("a value differs from what the document library reads", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckValues(text);

  const bool content = engine::IsNamespaceWellFormedContent(text);
  if (content != engine_fuzz::ExpatAccepts(text, {.content = true, .namespaces = true}))
    engine_fuzz::Disagree("the fragment verdict differs from Expat's with namespaces", text);
  if (content && !engine_fuzz::ExpatAccepts(text, {.content = true}))
    engine_fuzz::Disagree("a fragment let through is not content for a plain reader", text);

  const std::string fitted = engine::ToXmlText(text);
  if (!engine::IsXmlText(fitted)) engine_fuzz::Disagree("fitted text is not XML text", text);
  if (engine::IsXmlText(text) && fitted != text) engine_fuzz::Disagree("XML text was changed", text);
  if (engine::IsXmlText(text) != engine_fuzz::ExpatAccepts(engine::expat::AsContent(text), {.content = true}))
    engine_fuzz::Disagree("IsXmlText differs from Expat", text);
  if (!engine_fuzz::ExpatAccepts(engine::expat::AsContent(fitted), {.content = true}))
    engine_fuzz::Disagree("escaped fitted text is not well-formed", text);
  return 0;
}
