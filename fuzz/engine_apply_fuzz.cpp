// Fuzzes ApplyParameterDocument with hostile documents. The first two bytes
// choose the enabled features and the context's mode; the rest is the
// document. Every run checks the invariant: 0 means the item's record now
// holds exactly what the document says (computed here independently, from
// the values pugixml reads, every piece of each joined), and the document
// was well-formed XML 1.0 (the engine's strict reading, held to Expat's
// verdict); anything else means the record did not change at all.
// An accepted document is written back, and what the engine writes must be
// well-formed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "engine/context/engine_context.h"
#include "engine/documents/document_texts.h"
#include "engine/settings/context_settings.h"
#include "engine_xml_oracle.h"
#include "host/simulated_component.h"

namespace {

using engine::ParameterRecord;

[[noreturn]] void Violation(const char* what, int32_t result, const std::string& text) {
  std::fprintf(stderr, "invariant violated: %s (result %d)\ndocument: %s\n", what, static_cast<int>(result),
               text.c_str());
  std::abort();
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a numeric element says: nothing (missing), a refusal, the context's
// value, or a number.
enum class Number { kMissing, kRefused, kContext, kValue };

Number ReadElementNumber(pugi::xml_node root, const char* name, uint32_t* value) {
  const engine_fuzz::LibraryValue element = engine_fuzz::LibraryValueOf(root, name);
  if (!element.text) return Number::kMissing;
  std::string_view text = *element.text;
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Number::kRefused;
  unsigned long long number = 0;
  bool big = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Number::kRefused;
    if (!big) {
      number = number * 10 + static_cast<unsigned>(c - '0');
      big = number > std::numeric_limits<uint32_t>::max();
    }
  }
  if (negative && (big || number != 0)) return Number::kContext;
  if (big) return Number::kRefused;
  *value = static_cast<uint32_t>(number);
  return Number::kValue;
}

// The record the document asks for, or none when it is to be refused; a
// document the library cannot parse has no oracle (unknown).
struct Expectation {
  bool known = true;
  std::optional<ParameterRecord> record;
};

Expectation Expected(const std::string& text, const engine::EngineContext& context,
                     const engine::ContextSettings& settings) {
  Expectation refused;
  if (!engine_fuzz::CheckedWellFormed(text)) return refused;
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), engine_fuzz::kLibraryParse | pugi::parse_declaration,
                            pugi::encoding_utf8)) {
    return {false, std::nullopt};
  }
  pugi::xml_node root = document.document_element();
  if (!root) return refused;
  // A value holds no element, whichever of them holds it.
  for (const char* name : {"Mode", "Selection", "Timeout", "Count", "Stage", "Level", "Features"}) {
    if (engine_fuzz::LibraryValueOf(root, name).holdsElement) return refused;
  }
  ParameterRecord record(context);
  const bool contextFirst = context.GetModeText() == engine::kModeFirst;

  const engine_fuzz::LibraryValue mode = engine_fuzz::LibraryValueOf(root, "Mode");
  if (!mode.text) return refused;
  const std::string& modeText = *mode.text;
  bool first = settings.AnyFirstGroupFeature() != 0, second = settings.AnySecondGroupFeature() != 0;
  if (!((modeText == engine::kModeFirst && first) || (modeText == engine::kModeSecond && second) ||
        (modeText == engine::kModeDual && (first || second)))) {
    return refused;
  }
  record.mode = modeText;

  if (const engine_fuzz::LibraryValue selection = engine_fuzz::LibraryValueOf(root, "Selection"); selection.text) {
    std::string_view value = *selection.text;
    uint16_t bits = 0;
    if (value.find(engine::kSelectionOneText) != std::string_view::npos) bits |= 0x0001;
    if (value.find(engine::kSelectionTwoText) != std::string_view::npos) bits |= 0x0010;
    if (contextFirst && bits == 0) return refused;
    record.selectionBits = bits;
  }

  struct NumberField {
    const char* name;
    uint32_t contextValue;
    bool zeroIsContext;
    uint32_t* field;
  };
  const NumberField numbers[] = {
      {"Timeout", context.GetRequestTimeout(), false, &record.timeoutMs},
      {"Count", context.GetFurtherNumber1(), false, &record.furtherNumber1},
      {"Stage", context.GetFurtherNumber2(), true, &record.furtherNumber2},
  };
  for (const NumberField& n : numbers) {
    uint32_t value = 0;
    switch (ReadElementNumber(root, n.name, &value)) {
      case Number::kMissing:
        break;
      case Number::kRefused:
        return refused;
      case Number::kContext:
        *n.field = n.contextValue;
        break;
      case Number::kValue:
        *n.field = (n.zeroIsContext && value == 0) ? n.contextValue : value;
        break;
    }
  }

  if (const engine_fuzz::LibraryValue level = engine_fuzz::LibraryValueOf(root, "Level"); level.text) {
    std::string_view value = *level.text;
    if (value == engine::kLevelFullText) {
      record.level = 0x7f;
    } else if (value == engine::kLevelOneText) {
      record.level = 1;
    } else if (contextFirst) {
      return refused;
    } else {
      record.level = 0;
    }
  }

  uint16_t mask = 0;
  const engine_fuzz::LibraryValue featureList = engine_fuzz::LibraryValueOf(root, "Features");
  std::string_view features = featureList.text ? std::string_view(*featureList.text) : std::string_view();
  while (!features.empty()) {
    size_t split = features.find(';');
    std::string_view token = features.substr(0, split);
    features = split == std::string_view::npos ? std::string_view() : features.substr(split + 1);
    for (const engine::FeatureInfo& feature : engine::kFeatureTable) {
      if (token == feature.name) {
        if (settings.IsFeature(feature.number)) mask |= feature.maskBit;
        break;
      }
    }
  }
  if (mask == 0) return refused;
  record.featureMask = mask;
  return {true, record};
}

ParameterRecord Sentinel() {
  ParameterRecord record;
  record.mode = "sentinel";
  record.selectionBits = 0x5555;
  record.timeoutMs = 0xdeadbeef;
  record.level = 0x55;
  record.featureMask = 0x8000;
  record.furtherNumber1 = 0xfeedface;
  record.furtherNumber2 = 0xcafef00d;
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t featureBits = data[0];
  const uint8_t modeChoice = data[1] % 4;
  // The engine reads the document up to its zero byte; so does the oracle.
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text.resize(std::strlen(text.c_str()));

  engine::ContextSettings settings;
  for (int number = 1; number <= 7; ++number) {
    if (!(featureBits & (1u << (number - 1)))) continue;
    switch (number) {
      case 1: settings.SetFeature1(1); break;
      case 2: settings.SetFeature2(1); break;
      case 3: settings.SetFeature3(1); break;
      case 4: settings.SetFeature4(1); break;
      case 5: settings.SetFeature5(1); break;
      case 6: settings.SetFeature6(1); break;
      case 7: settings.SetFeature7(1); break;
    }
  }
  if (featureBits & 0x80) settings.AddEntry("entry");
  const std::string_view modes[] = {engine::kModeFirst, engine::kModeSecond, engine::kModeDual, "Other"};
  engine::SimulatedComponent component;
  engine::EngineContext context(1, &settings, nullptr, std::string(modes[modeChoice]));
  context.SetComponent(&component);
  context.AddItem(1, false);
  context.SetItemParameters(1, Sentinel());

  const int32_t result = context.ApplyParameterDocument(1, text.c_str());
  const ParameterRecord after = *context.FindItem(1)->GetParameters();
  const Expectation expectation = Expected(text, context, settings);
  const std::optional<ParameterRecord>& expected = expectation.record;

  if (result != 0 && result != -12 && result != -17 && result != -101) Violation("unknown result code", result, text);
  if (result != 0) {
    if (!(after == Sentinel())) Violation("a refused document changed the record", result, text);
    if (expected && result == -12) Violation("an acceptable document was refused", result, text);
  } else if (expectation.known) {
    if (!expected) Violation("a document that must be refused was accepted", result, text);
    if (!(after == *expected)) Violation("the record differs from what the document says", result, text);
    char* written = nullptr;
    if (context.WriteParameterDocument(1, &written) == 0) engine_fuzz::RequireWellFormed("written back", written);
  }
  return 0;
}
