// The parameter document: an item's ParameterRecord as XML text for the host
// (write direction) and a host's document checked against the context's mode
// and enabled features and stored in the item (apply direction).
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/documents/document_service.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/report_document.h"
#include "engine/documents/root_child_text.h"
#include "engine/documents/xml_reader.h"
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

constexpr int32_t kResultSuccess = 0;
constexpr int32_t kResultRejected = -12;
constexpr int32_t kResultOutOfMemory = -17;
constexpr int32_t kResultFailure = -101;

int32_t ResultOf(DocumentFailure failure) {
  switch (failure) {
    case DocumentFailure::kOutOfMemory:
      return kResultOutOfMemory;
    case DocumentFailure::kDocument:
      return kResultRejected;
    case DocumentFailure::kOther:
      break;
  }
  return kResultFailure;
}

// The result for the exception being handled.
int32_t ResultOfCurrentException() noexcept {
  try {
    throw;
  } catch (const DocumentError& error) {
    return ResultOf(error.Kind());
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  } catch (...) {
    TranslateCurrentException();
    return kResultFailure;
  }
}

std::string SelectionText(uint16_t bits, bool* known) {
  *known = true;
  switch (bits) {
    case 0x0001:
      return std::string(kSelectionOneText);
    case 0x0011:
      return std::string(kSelectionBothText);
    case 0x0010:
      return std::string(kSelectionTwoText);
    default:
      *known = false;
      return std::string();
  }
}

// Feature names of the mask's bits in table order, joined.
std::string FeatureNames(uint16_t mask) {
  std::string names;
  bool first = true;
  for (const FeatureInfo& feature : kFeatureTable) {
    if (!(mask & feature.maskBit)) continue;
    if (!first) names += kFeatureSeparator;
    names += feature.name;
    first = false;
  }
  return names;
}

// The root's children that both directions address, found in one walk.
enum ParamElement {
  kParamMode,
  kParamSelection,
  kParamTimeout,
  kParamNumber1,
  kParamNumber2,
  kParamLevel,
  kParamFeatures,
  kParamElementCount
};
constexpr std::array<std::string_view, kParamElementCount> kParamElements{
    kParamModeElement,           kParamSelectionElement, kParamTimeoutElement, kParamFurtherNumber1Element,
    kParamFurtherNumber2Element, kParamLevelElement,     kParamFeaturesElement};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class NumberKind { kNotANumber, kNegative, kValue, kTooLarge };

// A decimal integer with an optional sign, surrounded by nothing but XML
// white space. Read without overflow: digits beyond the 32-bit range make it
// kTooLarge, a minus sign before any digits other than zeros kNegative.
NumberKind ReadNumber(std::string_view text, uint32_t* value) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '-' || text[begin] == '+')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return NumberKind::kNotANumber;
  uint64_t number = 0;
  bool tooLarge = false;
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return NumberKind::kNotANumber;
    if (!tooLarge) {
      number = number * 10 + static_cast<uint64_t>(c - '0');
      if (number > std::numeric_limits<uint32_t>::max()) tooLarge = true;
    }
  }
  if (negative && (tooLarge || number != 0)) return NumberKind::kNegative;
  if (tooLarge) return NumberKind::kTooLarge;
  *value = static_cast<uint32_t>(number);
  return NumberKind::kValue;
}

// Applies one numeric element to a field. False when the document is to be
// refused.
bool ApplyNumber(std::string_view text, uint32_t contextValue, bool zeroMeansDefault, uint32_t* field) {
  if (text == kMissingValueText) return true;
  uint32_t number = 0;
  switch (ReadNumber(text, &number)) {
    case NumberKind::kNotANumber:
    case NumberKind::kTooLarge:
      return false;
    case NumberKind::kNegative:
      *field = contextValue;
      return true;
    case NumberKind::kValue:
      *field = (zeroMeansDefault && number == 0) ? contextValue : number;
      return true;
  }
  return false;
}

}  // namespace

int32_t EngineContext::WriteParameterDocument(int32_t id, char** output) {
  if (!output) return kResultFailure;
  *output = nullptr;

  MemoryStream stream;
  try {
    // The item's record as it stands, copied under the registry's lock.
    std::optional<ParameterRecord> copied;
    WithItem(id, [&copied](EngineItem& item) { copied = *item.GetParameters(); });
    if (!copied) return kResultFailure;
    const ParameterRecord& record = *copied;

    // The context's one document, written and serialised by one write at a
    // time, whatever items the writes are for.
    ScopedLock lock(documentMutex);
    // Without the skeleton (its load at construction failed) there is
    // nothing to write into: report it rather than hand out an empty
    // document.
    if (!lock.OwnsLock() || !parameterDocument.document_element()) return kResultFailure;
    pugi::xml_document& document = parameterDocument;
    // Setting a text changes only the element's own children, so the
    // elements found before the writes stay the ones to write.
    const std::array<pugi::xml_node, kParamElementCount> element = FindRootChildren(document, kParamElements);

    SetChildText(element[kParamMode], record.mode);
    const bool dual = record.mode == kModeDual;
    bool knownSelection = false;
    SetChildText(element[kParamSelection], SelectionText(record.selectionBits, &knownSelection));
    SetChildText(element[kParamTimeout], std::to_string(record.timeoutMs));
    SetChildText(element[kParamNumber1], std::to_string(record.furtherNumber1));
    SetChildText(element[kParamNumber2], std::to_string(record.furtherNumber2));
    std::string_view levelText;
    if (knownSelection || dual) levelText = record.level == 0x7f ? kLevelFullText : kLevelOneText;
    SetChildText(element[kParamLevel], levelText);
    SetChildText(element[kParamFeatures], FeatureNames(record.featureMask));

    SerialiseDocument(document, stream);
  } catch (...) {
    return ResultOfCurrentException();
  }

  // The block is filled before the item takes it (freeing its earlier
  // text): another write for the same item never sees it half written.
  const size_t n = stream.Size();
  ItemBlock block(AllocateItemBlock(n + 1));
  if (!block) {
    ReplaceItemBlock(id, false, nullptr);
    return kResultOutOfMemory;
  }
  try {
    stream.Open(MemoryStream::Mode::kRead);
    if (stream.Read(block.get(), n) != n) throw DocumentError(DocumentFailure::kOther, "parameter text short");
    stream.Close();
  } catch (...) {
    ResultOfCurrentException();
    ReplaceItemBlock(id, false, nullptr);
    return kResultFailure;
  }
  block.get()[n] = 0;
  char* text = block.release();
  if (!ReplaceItemBlock(id, false, text)) return kResultFailure;
  *output = text;
  return kResultSuccess;
}

int32_t EngineContext::ApplyParameterDocument(int32_t id, const char* text) {
  ActiveCall call(*this);
  if (!call.Admitted()) return kResultFailure;
  // No item: answered like the write direction, whatever the document.
  if (!FindItem(id)) return kResultFailure;
  if (!text) return kResultRejected;
  try {
    // Read strictly, in one pass that also takes the values: what the
    // forgiving document library would accept beyond XML 1.0 (text after
    // the root, a bare '&', an undeclared entity, a forbidden character) is
    // refused before anything is used, and no tree of the document is built.
    std::array<std::string, kParamElementCount> texts;
    ReadRootChildTexts(std::string_view(text, std::strlen(text)), kParamElements.data(), texts.data(),
                       kParamElementCount);

    // The context's defaults at one moment: the starting values, and what
    // the checks below compare with.
    const ParameterRecord defaults = GetDefaults();
    ParameterRecord record = defaults;
    ContextSettings* acceptance = settings;
    if (!acceptance) return kResultRejected;

    // Mode: present, one of the three, and backed by an enabled feature of
    // its group.
    const std::string_view mode = texts[kParamMode];
    if (mode == kMissingValueText) return kResultRejected;
    bool accepted = false;
    if (mode == kModeFirst) {
      accepted = acceptance->AnyFirstGroupFeature() != 0;
    } else if (mode == kModeSecond) {
      accepted = acceptance->AnySecondGroupFeature() != 0;
    } else if (mode == kModeDual) {
      accepted = acceptance->AnyFirstGroupFeature() != 0 || acceptance->AnySecondGroupFeature() != 0;
    }
    if (!accepted) return kResultRejected;
    record.mode = std::string(mode);

    const bool contextFirstMode = defaults.mode == kModeFirst;

    const std::string_view selection = texts[kParamSelection];
    if (selection != kMissingValueText) {
      uint16_t bits = 0;
      if (selection.find(kSelectionOneText) != std::string::npos) bits |= 0x0001;
      if (selection.find(kSelectionTwoText) != std::string::npos) bits |= 0x0010;
      if (contextFirstMode && bits == 0) return kResultRejected;
      record.selectionBits = bits;
    }

    if (!ApplyNumber(texts[kParamTimeout], defaults.timeoutMs, false, &record.timeoutMs) ||
        !ApplyNumber(texts[kParamNumber1], defaults.furtherNumber1, false, &record.furtherNumber1) ||
        !ApplyNumber(texts[kParamNumber2], defaults.furtherNumber2, true, &record.furtherNumber2)) {
      return kResultRejected;
    }

    const std::string_view levelText = texts[kParamLevel];
    if (levelText != kMissingValueText) {
      uint16_t level = 0;
      if (levelText == kLevelFullText) {
        level = 0x7f;
      } else if (levelText == kLevelOneText) {
        level = 1;
      } else if (contextFirstMode) {
        return kResultRejected;
      }
      record.level = level;
      // The component learns the level at once; a later refusal does not
      // take it back.
      if (level != 0) {
        EntryLookupScope scope;
        if (Component* target = GetComponent()) {
          if (EntryContainer* entries = target->GetEntryContainer()) {
            if (Entry* entry = entries->FindEntry(std::string(kLevelEntry), true)) entry->SetNumber(level);
          }
        }
      }
    }

    // Features: every known name whose feature is enabled adds its bit;
    // empty pieces between separators are skipped.
    uint16_t mask = 0;
    std::string_view rest = texts[kParamFeatures];
    while (!rest.empty()) {
      size_t split = rest.find(kFeatureListSplit);
      std::string_view token = rest.substr(0, split);
      rest = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
      if (token.empty()) continue;
      for (const FeatureInfo& feature : kFeatureTable) {
        if (token == feature.name) {
          if (acceptance->IsFeature(feature.number)) mask = static_cast<uint16_t>(mask | feature.maskBit);
          break;
        }
      }
    }
    if (mask == 0) return kResultRejected;
    record.featureMask = mask;

    // The one change to the item, all fields at once, under the registry's
    // lock like every other change of an item's record.
    SetItemParameters(id, std::move(record));
    // Destroyed from inside (by the component's code): the record goes with
    // the context.
    return IsClosing() ? kResultFailure : kResultSuccess;
  } catch (...) {
    return ResultOfCurrentException();
  }
}

}  // namespace engine
