#include "engine/settings/context_settings.h"

#include <algorithm>
#include <utility>

#include "engine/context/component.h"
#include "engine/context/engine_context.h"
#include "engine/context/scoped_lock.h"

namespace engine {

// The context's constructor for its creators: the settings are what the
// documents read and what the context itself asks (SettingsLink), and only
// here, where both are known, is the one turned into the other.
EngineContext::EngineContext(uint32_t creatorValue, ContextSettings* settings, HostObject* host, std::string modeText)
    : EngineContext(creatorValue, settings, settings, host, std::move(modeText)) {}

void ContextSettings::AttachContext(EngineContext* context) {
  ScopedLock lock(objectMutex);
  if (lock.OwnsLock() && context) contexts.push_back(context);
}

void ContextSettings::DetachContext(EngineContext* context) {
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return;
  auto found = std::find(contexts.begin(), contexts.end(), context);
  if (found != contexts.end()) contexts.erase(found);
}

EngineContext* ContextSettings::GetOwner() const {
  ScopedLock lock(objectMutex);
  return lock.OwnsLock() && !contexts.empty() ? contexts.back() : nullptr;
}

Component* ContextSettings::GetOwnerComponent() const {
  ScopedLock lock(objectMutex);
  return lock.OwnsLock() && !contexts.empty() ? contexts.back()->GetComponent() : nullptr;
}

std::string ContextSettings::GetFirstText() const {
  ScopedLock lock(objectMutex);
  return firstText;
}

void ContextSettings::SetFirstText(std::string text) {
  ScopedLock lock(objectMutex);
  firstText = std::move(text);
}

int32_t ContextSettings::GetNumericValue() const {
  ScopedLock lock(objectMutex);
  return numericValue;
}

void ContextSettings::SetNumericValue(int32_t value) {
  ScopedLock lock(objectMutex);
  numericValue = value;
}

std::string ContextSettings::GetSecondText() const {
  ScopedLock lock(objectMutex);
  return secondText;
}

void ContextSettings::SetSecondText(std::string text) {
  ScopedLock lock(objectMutex);
  secondText = std::move(text);
}

std::string ContextSettings::GetThirdText() const {
  ScopedLock lock(objectMutex);
  return thirdText;
}

void ContextSettings::SetThirdText(std::string text) {
  ScopedLock lock(objectMutex);
  thirdText = std::move(text);
}

std::string ContextSettings::GetFeatureList() const {
  ScopedLock lock(objectMutex);
  return featureList;
}

void ContextSettings::SetFeatureList(std::string text) {
  ScopedLock lock(objectMutex);
  featureList = std::move(text);
}

void ContextSettings::AppendFeatureListItem(std::string text) {
  ScopedLock lock(objectMutex);
  if (featureList.empty()) {
    featureList = std::move(text);
  } else {
    featureList += kFeatureSeparator;
    featureList += text;
  }
}

uint32_t* ContextSettings::FeatureFlag(int number) {
  switch (number) {
    case 1: return &feature1;
    case 2: return &feature2;
    case 3: return &feature3;
    case 4: return &feature4;
    case 5: return &feature5;
    case 6: return &feature6;
    case 7: return &feature7;
    case 8: return &feature8;
    default: return nullptr;
  }
}

const uint32_t* ContextSettings::FeatureFlag(int number) const {
  return const_cast<ContextSettings*>(this)->FeatureFlag(number);
}

void ContextSettings::SetFeature(int number, uint32_t value) {
  ScopedLock lock(objectMutex);
  if (uint32_t* flag = FeatureFlag(number)) *flag = value;
}

uint32_t ContextSettings::IsFeature(int number) const {
  // Feature 8 has a flag of its own that nothing reads.
  if (number < 1 || number > 7) return 0;
  ScopedLock lock(objectMutex);
  return *FeatureFlag(number);
}

int32_t ContextSettings::AnyFirstGroupFeature() const {
  ScopedLock lock(objectMutex);
  return (feature1 || feature2 || feature3 || feature7) ? 1 : 0;
}

int32_t ContextSettings::AnySecondGroupFeature() const {
  ScopedLock lock(objectMutex);
  return (feature4 || feature5 || feature6 || feature7) ? 1 : 0;
}

void ContextSettings::AddEntry(std::string text) {
  ScopedLock lock(objectMutex);
  if (lock.OwnsLock()) entryList.push_back(std::move(text));
}

void ContextSettings::ClearEntries() {
  ScopedLock lock(objectMutex);
  if (lock.OwnsLock()) entryList.clear();
}

std::optional<std::vector<std::string>> ContextSettings::GetEntryList() const {
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return std::nullopt;
  return entryList;
}

bool ContextSettings::HasEntries() const {
  ScopedLock lock(objectMutex);
  return lock.OwnsLock() && !entryList.empty();
}

int32_t ContextSettings::ContainsEntry(const std::string& text) const {
  const std::string& wanted = ComparisonForm(text);
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return 0;
  for (const std::string& entry : entryList) {
    if (ComparisonForm(entry) == wanted) return 1;
  }
  return 0;
}

std::string ContextSettings::GetComponentTextA() const {
  Component* component = GetOwnerComponent();
  return component ? component->GetTextA() : std::string();
}

std::string ContextSettings::GetComponentTextB() const {
  Component* component = GetOwnerComponent();
  return component ? component->GetTextB() : std::string();
}

std::string ContextSettings::GetEntryFragment(const std::string& entryName) const {
  return GetEntryFragment(GetOwnerComponent(), entryName);
}

std::string ContextSettings::GetEntryFragment(Component* component, const std::string& entryName) {
  std::string fragment;
  EntryLookupScope scope;
  EntryContainer* entries = component ? component->GetEntryContainer() : nullptr;
  if (!entries) return fragment;
  Entry* entry = entries->FindEntry(entryName, false);
  if (entry && entry->GetKind() == kFragmentEntryKind) fragment = entry->GetFragment();
  return fragment;
}

std::string ContextSettings::ComposeIndexedName(std::string_view prefix, uint32_t index, std::string_view suffix) {
  std::string name(prefix);
  name += kNameJoiner;
  name += std::to_string(index);
  name += kNameJoiner;
  name += suffix;
  return name;
}

int ContextSettings::ClassifyEntryValue(Entry& entry) {
  std::string text = entry.GetText();
  if (text == kValueClass1Text) return 1;
  if (text == kValueClass2Text) return 2;
  if (text == kValueClass3Text) return 3;
  return 0;
}

bool ContextSettings::HasBothValueClasses() const { return HasBothValueClasses(GetOwnerComponent()); }

bool ContextSettings::HasBothValueClasses(Component* component) {
  EntryLookupScope scope;
  EntryContainer* entries = component ? component->GetEntryContainer() : nullptr;
  if (!entries) return false;
  bool sawClass2 = false;
  bool sawClass3 = false;
  for (uint32_t index = 1; index <= kMaxIndexedEntries; ++index) {
    Entry* entry = entries->FindEntry(ComposeIndexedName(kIndexedEntryPrefix, index, kIndexedEntrySuffix), false);
    if (!entry) break;
    int valueClass = ClassifyEntryValue(*entry);
    sawClass2 = sawClass2 || valueClass == 2;
    sawClass3 = sawClass3 || valueClass == 3;
  }
  return sawClass2 && sawClass3;
}

}  // namespace engine
