// The report of one item: the settings' texts, the distinct entries, the
// enabled features, the context's two texts and, for an item with the
// variant flag, what the component's entries say, serialised into a block
// that the item owns.
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/documents/document_service.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/placeholder_substitution.h"
#include "engine/documents/report_document.h"
#include "engine/documents/root_child_text.h"
#include "engine/documents/xml_reader.h"
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

// Features in the order in which the report names them.
constexpr int kReportFeatureOrder[] = {2, 1, 3, 4, 5, 6, 7};

// The two skeletons, assembled once from their segments.
const std::string& ReportSkeleton(bool variant) {
  static const std::array<std::string, 2> skeletons = [] {
    std::string plain;
    for (std::string_view segment : kReportSkeletonCommon) plain += segment;
    std::string withVariant = plain;
    for (std::string_view segment : kReportSkeletonVariant) withVariant += segment;
    plain += kReportSkeletonEnd;
    withVariant += kReportSkeletonEnd;
    return std::array<std::string, 2>{plain, withVariant};
  }();
  return skeletons[variant ? 1 : 0];
}

void LoadReportSkeleton(XmlDocument& document, bool variant) {
  const std::string& skeleton = ReportSkeleton(variant);
  document.Clear();
  document.Load(skeleton.data(), skeleton.size());
}

// Appends to the entries' container, when the skeleton has one, each listed
// entry it does not hold yet. Entries are told apart as the host gave them,
// before they are fitted to XML: two texts that differ only where XML cannot
// hold them are two entries, each shown with the replacement character.
void AddDistinctEntries(XmlNode container, const std::vector<std::string>* entries) {
  if (!entries || entries->empty() || !container) return;
  // The texts held so far, in a hash set: the same answer as walking the
  // container's children for every entry, at a cost that stays linear in
  // the number of entries. The skeleton's own children are XML text
  // already; the views point into the document or into the list, which
  // both outlive the set.
  std::unordered_set<std::string_view> present;
  present.reserve(entries->size());
  for (XmlNode node = container.FirstChild(); node; node = node.NextSibling()) {
    if (node.Type() == NodeType::kElement) present.insert(node.Text());
  }
  for (const std::string& listed : *entries) {
    if (!present.insert(listed).second) continue;
    container.AppendElement(kReportEntryElement).SetText(listed);
  }
}

std::string EnabledFeatureNames(const ContextSettings& settings) {
  std::string names;
  bool first = true;
  for (int number : kReportFeatureOrder) {
    if (!settings.IsFeature(number)) continue;
    if (!first) names += kFeatureSeparator;
    names += kFeatureTable[number - 1].name;
    first = false;
  }
  return names;
}

WriterOptions ReportWriterOptions() {
  WriterOptions options;
  options.indent = true;
  options.declaration = true;
  options.indentText = std::string(kOutputTextOption);
  return options;
}

}  // namespace

void SerialiseDocument(const pugi::xml_document& document, MemoryStream& stream) {
  stream.Clear();
  stream.Open(MemoryStream::Mode::kWrite);
  SaveDocument(document, stream, ReportWriterOptions());
  stream.Close();
}

bool EngineContext::BuildReportDocument(int32_t id, char** output) {
  if (!output) return false;
  *output = nullptr;
  ActiveCall call(*this);
  if (!call.Admitted()) return false;
  ContextSettings* reportSettings = settings;
  if (!reportSettings) return false;
  EngineItem* item = FindItem(id);
  if (!item) return false;

  try {
    XmlDocument document;
    // Fixed since the item was added: read without the lock.
    const bool variant = item->GetVariantFlag();
    LoadReportSkeleton(document, variant);

    // The elements written below, found in one walk of the root: adding
    // entries changes only the entries' container, not the root's children.
    enum { kThird, kEntries, kSecond, kFeatures, kContext, kContext2, kClasses, kFragment, kWritten };
    const std::array<pugi::xml_node, kWritten> element = FindRootChildren(
        document.Native(),
        std::array<std::string_view, kWritten>{kReportThirdTextElement, kReportEntriesElement,
                                               kReportSecondTextElement, kReportFeaturesElement,
                                               kReportContextTextElement, kReportContextText2Element,
                                               kReportValueClassesElement, kReportFragmentElement});

    SetChildText(element[kThird], reportSettings->GetThirdText());
    // A copy, taken under the settings' lock: the host may add entries
    // while the report is built.
    const std::optional<std::vector<std::string>> entries = reportSettings->GetEntryList();
    AddDistinctEntries(XmlNode(element[kEntries]), entries ? &*entries : nullptr);
    SetChildText(element[kSecond], reportSettings->GetSecondText());

    std::string features = EnabledFeatureNames(*reportSettings);
    reportSettings->SetFeatureList(features);
    SetChildText(element[kFeatures], features);

    if (std::optional<std::string> text = GetReportContextText()) {
      SetChildText(element[kContext], *text);
    }
    SetChildText(element[kContext2], GetReportContextText2());

    std::string fragment;
    if (variant) {
      // This context's component, whatever other contexts share the
      // settings.
      Component* own = GetComponent();
      SetChildText(element[kClasses],
                   ContextSettings::HasBothValueClasses(own) ? kValueClassesPresentText : kValueClassesAbsentText);
      fragment = ContextSettings::GetEntryFragment(own, std::string(kFragmentEntryName));
      if (!fragment.empty() && !IsNamespaceWellFormedContent(fragment)) {
        // Raw bytes that are not well-formed XML content, or that use a
        // prefix they do not bind, would break the report for a strict or
        // a namespace-aware reader: such a fragment goes in as text instead.
        SetChildText(element[kFragment], fragment);
        fragment.clear();
      } else if (!fragment.empty()) {
        SetChildText(element[kFragment], kReportFragmentElement);
      }
    }

    // The serialised text stays in the stream, zero-terminated there, until
    // it is read into the item's block.
    MemoryStream stream;
    SerialiseDocument(document.Native(), stream);
    size_t n = stream.Size();
    const char zero = 0;
    stream.Open(MemoryStream::Mode::kWrite);
    stream.Write(&zero, 1);
    stream.Close();
    const char* serialised = stream.Data();

    std::optional<PlaceholderSubstitution::Result> substituted;
    if (variant) {
      PlaceholderSubstitution substitution;
      if (!fragment.empty()) {
        substitution.AddRule(kReportFragmentElement, fragment.data(), fragment.size());
        size_t ruleCount = 0;
        PlaceholderSubstitution::PreparedTable table = substitution.Prepare(&ruleCount);
        substituted = substitution.Apply(table, serialised);
        n = substituted->length;
      }
    }

    // The block is filled before the item takes it, and the item's earlier
    // report goes as it does: a report of the same item built on another
    // thread meanwhile never sees a block of this one half written or freed.
    ItemBlock block(AllocateItemBlock(n + 1));
    if (!block.get()) {
      ReplaceItemBlock(id, true, nullptr);
      return false;
    }
    if (substituted) {
      std::memcpy(block.get(), substituted->text.Get(), n + 1);
    } else {
      stream.Open(MemoryStream::Mode::kRead);
      if (stream.Read(block.get(), n) != n) throw DocumentError(DocumentFailure::kOther, "report text short");
      stream.Close();
    }
    block.get()[n] = 0;
    char* report = block.release();
    if (!ReplaceItemBlock(id, true, report)) return false;
    // Destroyed from inside the report (by the component's code or a
    // callback it set off): the block goes with the context.
    if (IsClosing()) return false;
    *output = report;
    return true;
  } catch (const DocumentError&) {
  } catch (const std::bad_alloc&) {
  } catch (...) {
    // An engine error object thrown by the component is released here.
    TranslateCurrentException();
  }
  *output = nullptr;
  return false;
}

}  // namespace engine
