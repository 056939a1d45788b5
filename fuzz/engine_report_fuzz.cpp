// Fuzzes the texts that reports and parameter documents carry - the
// settings' texts and entries, the context's report texts, an item's mode,
// the component's fragment and value classes - and requires every document
// the engine writes to be well-formed XML 1.0 in valid UTF-8 for Expat, as a
// plain reader and as a namespace-aware one, and every text that was XML
// text to come back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/context/engine_context.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/xml_text.h"
#include "engine/settings/context_settings.h"
#include "engine_xml_oracle.h"
#include "host/simulated_component.h"

namespace {

// The input is split at zero bytes into the texts, in this order.
std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && pieces.size() < 8) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(8);
  return pieces;
}

void RequireText(const pugi::xml_document& document, const char* element, const std::string& given,
                 const char* block) {
  if (!engine::IsXmlText(given)) return;
  if (document.document_element().child(element).text().get() != given)
    engine_fuzz::Disagree("an ordinary text did not come back unchanged", block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> texts = Pieces(data, size);
  engine::ContextSettings settings;
  settings.SetThirdText(texts[0]);
  settings.SetSecondText(texts[1]);
  settings.AddEntry(texts[2]);
  settings.AddEntry(texts[3]);
  settings.SetFeature1(1);
  settings.SetFeature4(1);
  engine::SimulatedComponent component;
  component.SetFragmentEntry(std::string(engine::kFragmentEntryName), texts[4]);
  component.SetEntry("Value_1_Class", 0, texts[5]);
  engine::EngineContext context(1, &settings, nullptr, std::string(engine::kModeFirst));
  context.SetComponent(&component);
  context.SetReportContextText(texts[6]);
  context.SetReportContextText2(texts[7]);
  context.AddItem(1, true);
  engine::ParameterRecord record(context);
  record.mode = texts[7];
  record.featureMask = 0x0101;
  context.SetItemParameters(1, record);

  char* report = nullptr;
  if (context.BuildReportDocument(1, &report)) {
    engine_fuzz::RequireWellFormed("report", report);
    pugi::xml_document document;
    document.load_string(report, pugi::parse_default | pugi::parse_ws_pcdata_single);
    RequireText(document, "Heading", texts[0], report);
    RequireText(document, "Summary", texts[1], report);
    RequireText(document, "ContextDetail", texts[7], report);
  }
  char* parameters = nullptr;
  if (context.WriteParameterDocument(1, &parameters) == 0) {
    engine_fuzz::RequireWellFormed("parameter document", parameters);
    // What was written reads back as XML; whether it is accepted is the
    // mode's business.
    context.ApplyParameterDocument(1, parameters);
  }
  return 0;
}
