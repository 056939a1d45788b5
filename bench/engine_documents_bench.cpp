// The document operations beside their floor: a bare pugixml parse and save
// of the same document, timed in the same iterations (beside_floor.h). The
// report and the apply direction read what comes from outside with Expat,
// which alone costs more than that floor: for them the floor is also taken
// with Expat's bare reading of the same bytes added (ratio_with_expat). At
// most 2 is the target of the write direction's ratio and of
// ratio_with_expat. The component's entries reach the report and the
// parameter document through the C component table, as a host's do.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "beside_floor.h"
#include "engine/api/component_table.h"
#include "engine/context/engine_context.h"
#include "engine/documents/document_texts.h"
#include "engine/settings/context_settings.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
#include "host/simulated_component.h"

namespace {


class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// The floor: parse the text and save it again, as the engine's writer does.
size_t BareParseAndSave(const char* text) {
  pugi::xml_document document;
  document.load_buffer(text, std::strlen(text), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  std::string out;
  StringWriter writer(out);
  document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.size();
}

// The component's fragment, which the report checks and inserts.
std::string Fragment() {
  std::string fragment = "<Status>";
  for (int i = 0; i < 16; ++i) fragment += "<Tray number=\"" + std::to_string(i) + "\" level=\"80\"/>";
  return fragment + "</Status>";
}

struct Engine {
  engine::ContextSettings settings;
  engine::SimulatedComponent component;
  host::ComponentTable table{component, host::LinkedEngine()};
  std::unique_ptr<engine::EngineContext> context;

  Engine() {
    for (int i = 0; i < 20; ++i) settings.AddEntry("Input tray " + std::to_string(i % 16));
    settings.SetThirdText("Office Laser, second floor");
    settings.SetSecondText("Example Laser Driver 4.2");
    settings.SetFeature1(1);
    settings.SetFeature2(1);
    settings.SetFeature5(1);
    settings.SetFeature7(1);
    component.SetEntry("Value_1_Class", 0, std::string(engine::kValueClass2Text));
    component.SetEntry("Value_2_Class", 0, std::string(engine::kValueClass3Text));
    component.SetFragmentEntry(std::string(engine::kFragmentEntryName), Fragment());
    context = std::make_unique<engine::EngineContext>(1, &settings, nullptr, std::string(engine::kModeFirst));
    context->SetComponent(engine::TableComponent::FromHandle(table.Get()));
    context->SetReportContextText(std::string("Context text"));
    context->SetReportContextText2("Second context text");
    context->AddItem(1, true);
    engine::ParameterRecord record(*context);
    record.featureMask = 0x0803;
    context->SetItemParameters(1, record);
  }
};

// What a strict reading of what comes from outside costs at least: Expat
// reading it, with namespaces for a fragment (as its content).
bool BareExpatRead(std::string_view text, bool namespaces) {
  const XML_Char separator = '\n';
  XML_Parser parser = namespaces ? XML_ParserCreateNS("UTF-8", separator) : XML_ParserCreate("UTF-8");
  // A salt of its own, as the engine's reader has one for the process: no
  // call to the platform's random source per document in the floor either.
  XML_SetHashSalt(parser, 0x5A17);
  bool ok = true;
  if (namespaces) ok = XML_Parse(parser, "<w>", 3, 0) == XML_STATUS_OK;
  ok = ok && XML_Parse(parser, text.data(), static_cast<int>(text.size()), !namespaces) == XML_STATUS_OK;
  if (namespaces) ok = ok && XML_Parse(parser, "</w>", 4, 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// The operation beside a bare parse and save of the document it produces or
// takes, which is the floor of all three document operations; the report
// and the apply direction also beside Expat's reading of what they check
// (`checked`: the fragment, the document), which no strict reading can
// avoid: ratio_with_expat.
template <typename Operation>
void MeasureBesideParseAndSave(benchmark::State& state, const std::string& text, Operation&& operation,
                               const std::string* checked = nullptr, bool namespaces = false) {
  state.counters["bytes"] = static_cast<double>(text.size());
  auto operationOnly = [&] { benchmark::DoNotOptimize(operation()); };
  auto parseAndSave = [&] { benchmark::DoNotOptimize(BareParseAndSave(text.c_str())); };
  if (!checked) {
    bench::MeasureBesideFloor(state, operationOnly, parseAndSave);
    return;
  }
  bench::MeasureBesideFloors(
      state, operationOnly, parseAndSave, [&] { benchmark::DoNotOptimize(BareExpatRead(*checked, namespaces)); },
      "expat");
}

void BM_BuildReportDocument(benchmark::State& state) {
  Engine engine;
  char* report = nullptr;
  if (!engine.context->BuildReportDocument(1, &report)) {
    state.SkipWithError("no report");
    return;
  }
  const std::string fragment = Fragment();
  MeasureBesideParseAndSave(
      state, report, [&] { return engine.context->BuildReportDocument(1, &report); }, &fragment, true);
}
BENCHMARK(BM_BuildReportDocument)->UseManualTime();

void BM_WriteParameterDocument(benchmark::State& state) {
  Engine engine;
  char* document = nullptr;
  if (engine.context->WriteParameterDocument(1, &document) != 0) {
    state.SkipWithError("no parameter document");
    return;
  }
  MeasureBesideParseAndSave(state, document, [&] { return engine.context->WriteParameterDocument(1, &document); });
}
BENCHMARK(BM_WriteParameterDocument)->UseManualTime();

void BM_ApplyParameterDocument(benchmark::State& state) {
  Engine engine;
  char* document = nullptr;
  if (engine.context->WriteParameterDocument(1, &document) != 0 ||
      engine.context->ApplyParameterDocument(1, document) != 0) {
    state.SkipWithError("the written document does not apply");
    return;
  }
  const std::string text(document);
  MeasureBesideParseAndSave(
      state, text, [&] { return engine.context->ApplyParameterDocument(1, text.c_str()); }, &text, false);
}
BENCHMARK(BM_ApplyParameterDocument)->UseManualTime();

}  // namespace
