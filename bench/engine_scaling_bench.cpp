// How the document operations grow with their input: each case runs an
// input and the same input four times as large in the same iterations
// (beside_floor.h, the 1x input as the floor), so that ratio_4x_1x is the
// growth of the time - 4 for linear cost, 16 for quadratic; at most 5 is the
// bound, or Expat's own growth on the same input (below) and a tenth: deeply
// nested elements outgrow the processor's caches as Expat keeps them, and
// Expat's time then grows faster than its input without any more work per
// byte. Once outside the timing, each size runs again with the heap counted
// (peak_memory.h): what the operation holds at its peak beyond what was held
// before, against the document's size - at most 4 for applying a document,
// more where Expat keeps more than the bytes it reads (an attribute name,
// an element that is open), as docs/engine-api.md says.
// within_bounds is 1 when every bound of the case holds. expat_ratio_4x_1x
// is how Expat alone grows on what the operation has it read: the growth
// that is Expat's own.
#include <benchmark/benchmark.h>

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "beside_floor.h"
#include "engine/context/engine_context.h"
#include "engine/documents/document_texts.h"
#include "engine/settings/context_settings.h"
#include "host/simulated_component.h"
#include "peak_memory.h"

namespace {

constexpr double kTimeBound = 5;
constexpr double kApplyMemoryBound = 4;
// Expat keeps about a hundred bytes for each attribute name.
constexpr double kAttributesMemoryBound = 16;
// Expat keeps about 170 bytes for each element that is open: its record and
// the buffer of its name, 7 bytes of the document for <a>...</a>.
constexpr double kNestingMemoryBound = 28;

// One size of a case: the operation, and the size of the document it reads
// or writes.
struct Sized {
  std::function<void()> run;
  size_t documentBytes = 0;
};

double PeakPerByte(const Sized& sized) {
  bench::ResetHeapPeak();
  const size_t before = bench::HeapInUse();
  sized.run();
  const size_t peak = bench::HeapPeak();
  return static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(sized.documentBytes);
}

double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How a bare reading of the same inputs by Expat grows: what the operation
// cannot grow less than, since Expat reads them all (the best of five runs
// of each size).
double ExpatGrowth(std::string_view one, std::string_view four, bool namespaces) {
  auto parse = [namespaces](std::string_view text) {
    return [namespaces, text] {
      const XML_Char separator = '\n';
      XML_Parser parser = namespaces ? XML_ParserCreateNS("UTF-8", separator) : XML_ParserCreate("UTF-8");
      benchmark::DoNotOptimize(XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1));
      XML_ParserFree(parser);
    };
  };
  double best1 = 1e9, best4 = 1e9;
  for (int i = 0; i < 5; ++i) {
    best1 = std::min(best1, SecondsOf(parse(one)));
    best4 = std::min(best4, SecondsOf(parse(four)));
  }
  return best4 / best1;
}

// memoryBound 0: the peak is shown, with no bound. expatGrowth 0: Expat
// reads nothing of the input.
void MeasureScaling(benchmark::State& state, const Sized& one, const Sized& four, double memoryBound,
                    double expatGrowth) {
  if (expatGrowth > 0) state.counters["expat_ratio_4x_1x"] = expatGrowth;
  const double ratio = bench::MeasureFourBesideOne(state, four.run, one.run);
  state.counters["bytes_1x"] = static_cast<double>(one.documentBytes);
  const double peak1 = PeakPerByte(one);
  const double peak4 = PeakPerByte(four);
  state.counters["peak_per_byte_1x"] = peak1;
  state.counters["peak_per_byte_4x"] = peak4;
  const bool memoryHolds = memoryBound == 0 || (peak1 <= memoryBound && peak4 <= memoryBound);
  const bool timeHolds = ratio <= kTimeBound || (expatGrowth > 0 && ratio <= 1.1 * expatGrowth);
  state.counters["within_bounds"] = timeHolds && memoryHolds ? 1 : 0;
}

// --- Applying a parameter document ---

struct ApplyEngine {
  engine::ContextSettings settings;
  engine::SimulatedComponent component;
  std::unique_ptr<engine::EngineContext> context;
  ApplyEngine() {
    settings.SetFeature1(1);
    context = std::make_unique<engine::EngineContext>(1, &settings, nullptr, std::string(engine::kModeFirst));
    context->SetComponent(&component);
    context->AddItem(1, false);
  }
};

// A document the context accepts, with more inside its root.
std::string ParameterDocument(const std::string& inside) {
  return "<?xml version=\"1.0\"?>\n<Parameters><Mode>Primary</Mode><Selection>One</Selection>"
         "<Timeout>1500</Timeout><Features>Copy</Features>" +
         inside + "</Parameters>";
}

Sized Apply(ApplyEngine& engine, const std::string& text) {
  return Sized{[&engine, &text] { benchmark::DoNotOptimize(engine.context->ApplyParameterDocument(1, text.c_str())); },
               text.size()};
}

void MeasureApply(benchmark::State& state, const std::function<std::string(int)>& inside, int count,
                  double memoryBound = kApplyMemoryBound) {
  ApplyEngine engine;
  const std::string one = ParameterDocument(inside(count));
  const std::string four = ParameterDocument(inside(4 * count));
  if (engine.context->ApplyParameterDocument(1, one.c_str()) != 0 ||
      engine.context->ApplyParameterDocument(1, four.c_str()) != 0) {
    state.SkipWithError("the document does not apply");
    return;
  }
  MeasureScaling(state, Apply(engine, one), Apply(engine, four), memoryBound, ExpatGrowth(one, four, false));
}

// count elements <a></a>, nested one in another or one after another: the
// same bytes and elements, with count of them open at once, or one.
std::string Elements(int count, bool nested) {
  std::string elements;
  elements.reserve(static_cast<size_t>(count) * 7);
  for (int i = 0; i < count; ++i) elements += nested ? "<a>" : "<a></a>";
  for (int i = 0; nested && i < count; ++i) elements += "</a>";
  return elements;
}

// One element with many attributes (before: a linear search per attribute).
void BM_ApplyAttributesOnOneElement(benchmark::State& state) {
  MeasureApply(
      state,
      [](int count) {
        std::string element = "<Extra";
        for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"v\"";
        return element + "/>";
      },
      static_cast<int>(state.range(0)), kAttributesMemoryBound);
}
BENCHMARK(BM_ApplyAttributesOnOneElement)->Arg(5000)->Arg(25000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A large document of many small elements (before: a tree of every node).
void BM_ApplyDocumentSize(benchmark::State& state) {
  MeasureApply(
      state,
      [](int count) {
        std::string notes;
        for (int i = 0; i < count; ++i) notes += "<Note>padding " + std::to_string(i) + "</Note>";
        return notes;
      },
      static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ApplyDocumentSize)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Elements nested as deep as the document is long, beside the same elements
// one after another (flat_peak_per_byte, the 4x size): what nesting costs.
void BM_ApplyDeepNesting(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto inside = [](bool nested) {
    return [nested](int elements) { return "<Extra>" + Elements(elements, nested) + "</Extra>"; };
  };
  MeasureApply(state, inside(true), count, kNestingMemoryBound);
  ApplyEngine engine;
  const std::string flat = ParameterDocument(inside(false)(4 * count));
  state.counters["flat_peak_per_byte"] = PeakPerByte(Apply(engine, flat));
}
BENCHMARK(BM_ApplyDeepNesting)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Building a report ---

struct ReportEngine {
  engine::ContextSettings settings;
  engine::SimulatedComponent component;
  std::unique_ptr<engine::EngineContext> context;
  ReportEngine(int entries, const std::string& fragment) {
    for (int i = 0; i < entries; ++i) settings.AddEntry("Input tray " + std::to_string(i));
    settings.SetFeature1(1);
    component.SetFragmentEntry(std::string(engine::kFragmentEntryName), fragment);
    context = std::make_unique<engine::EngineContext>(1, &settings, nullptr, std::string(engine::kModeFirst));
    context->SetComponent(&component);
    context->AddItem(1, true);
  }
  // The report, empty when there is none.
  std::string_view Build() {
    char* report = nullptr;
    if (!context->BuildReportDocument(1, &report)) return {};
    return report;
  }
};

// memoryBound 0: no bound.
void MeasureReport(benchmark::State& state, int entries, const std::function<std::string(int)>& fragment,
                   int count, bool growEntries, double memoryBound = 0) {
  const std::string oneFragment = fragment(count);
  const std::string fourFragment = fragment(growEntries ? count : 4 * count);
  ReportEngine one(entries, oneFragment);
  ReportEngine four(growEntries ? 4 * entries : entries, fourFragment);
  const std::string_view oneReport = one.Build();
  const size_t oneBytes = oneReport.size();
  const std::string_view fourReport = four.Build();
  const size_t fourBytes = fourReport.size();
  // The fragment went in raw, as it is meant to be measured.
  if (oneReport.find("<Fragment><") == std::string_view::npos ||
      fourReport.find("<Fragment><") == std::string_view::npos) {
    state.SkipWithError("no report with the fragment raw");
    return;
  }
  auto build = [](ReportEngine& engine, size_t bytes) {
    return Sized{[&engine] {
                   char* held = nullptr;
                   engine.context->FindItem(1)->GetOutputHolder()->GetFirstBuffer(&held);
                   engine.context->ReleaseItemBuffer(1, &held);
                   benchmark::DoNotOptimize(engine.Build());
                 },
                 bytes};
  };
  // The fragment is what Expat reads of a report, as content with
  // namespaces.
  const double expatGrowth =
      growEntries ? 0 : ExpatGrowth("<w>" + oneFragment + "</w>", "<w>" + fourFragment + "</w>", true);
  MeasureScaling(state, build(one, oneBytes), build(four, fourBytes), memoryBound, expatGrowth);
}

// Many distinct entries (before: each compared with every earlier one).
void BM_ReportEntries(benchmark::State& state) {
  MeasureReport(
      state, static_cast<int>(state.range(0)), [](int) { return std::string("<Toner level=\"80\"/>"); }, 1, true);
}
BENCHMARK(BM_ReportEntries)->Arg(2500)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fragment with many attributes (before: a linear search per attribute).
void BM_ReportFragmentAttributes(benchmark::State& state) {
  MeasureReport(
      state, 1,
      [](int count) {
        std::string element = "<Toner";
        for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"1\"";
        return element + "/>";
      },
      static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_ReportFragmentAttributes)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A large fragment of many elements.
void BM_ReportDocumentSize(benchmark::State& state) {
  MeasureReport(
      state, 1,
      [](int count) {
        std::string trays = "<Status>";
        for (int i = 0; i < count; ++i) trays += "<Tray number=\"" + std::to_string(i) + "\" level=\"80\"/>";
        return trays + "</Status>";
      },
      static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_ReportDocumentSize)->Arg(6250)->Arg(25000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fragment of elements nested as deep as it is long: the report reads it
// with Expat first (kept open, as when a document is applied), then into
// its own tree.
void BM_ReportDeepNesting(benchmark::State& state) {
  MeasureReport(
      state, 1, [](int count) { return Elements(count, true); }, static_cast<int>(state.range(0)), false,
      kNestingMemoryBound);
}
BENCHMARK(BM_ReportDeepNesting)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
