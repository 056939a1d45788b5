// ContextSettings: what the host configures for a context and what the
// context learns about the component (the feature flags and their joined
// text). objectMutex guards everything it holds: the entry list, the
// texts, the number, the flags and the contexts that use it; nothing but
// these fields is touched while it is held. The host creates and frees the
// object, which must outlive its context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context/lockable_object.h"
#include "engine/context/settings_link.h"
#include "engine/context/thread_annotations.h"

namespace engine {

class Component;
class EngineContext;
class Entry;

// Feature names (by feature number) and the text that joins them. The
// separator is what a parameter document's feature list is split at.
inline constexpr std::string_view kFeatureName1 = "Copy";
inline constexpr std::string_view kFeatureName2 = "Scan";
inline constexpr std::string_view kFeatureName3 = "Fax";
inline constexpr std::string_view kFeatureName4 = "Pin";
inline constexpr std::string_view kFeatureName5 = "Staple";
inline constexpr std::string_view kFeatureName6 = "ID";
inline constexpr std::string_view kFeatureName7 = "Color";
inline constexpr std::string_view kFeatureSeparator = ";";

// Indexed component entries (prefix, index, suffix joined by kNameJoiner)
// and the classes of their values.
inline constexpr std::string_view kNameJoiner = "_";
inline constexpr std::string_view kIndexedEntryPrefix = "Value";
inline constexpr std::string_view kIndexedEntrySuffix = "Class";
inline constexpr std::string_view kValueClass1Text = "Plain";
inline constexpr std::string_view kValueClass2Text = "Marked";
inline constexpr std::string_view kValueClass3Text = "Sealed";

// The feature table: features 1 to 7 with their mask bits and groups.
// Feature 8 has a flag only.
struct FeatureInfo {
  int number;
  uint16_t maskBit;
  std::string_view name;
  bool firstGroup;
  bool secondGroup;
};

inline constexpr FeatureInfo kFeatureTable[7] = {
    {1, 0x0001, kFeatureName1, true, false},  {2, 0x0002, kFeatureName2, true, false},
    {3, 0x0004, kFeatureName3, true, false},  {4, 0x0100, kFeatureName4, false, true},
    {5, 0x0200, kFeatureName5, false, true},  {6, 0x0400, kFeatureName6, false, true},
    {7, 0x0800, kFeatureName7, true, true},
};

class ContextSettings : public LockableObject, public SettingsLink {
 public:
  ContextSettings() = default;
  ~ContextSettings() override = default;

  // Several contexts may share one settings object. Each context
  // constructed with it attaches itself and detaches when it goes. The
  // settings' own component queries below answer through the owner: the
  // context created last that is still there. A context's report and probe
  // never go through the owner: they hand in their own component.
  void AttachContext(EngineContext* context) override EXCLUDES(objectMutex);
  void DetachContext(EngineContext* context) override EXCLUDES(objectMutex);
  EngineContext* GetOwner() const EXCLUDES(objectMutex);
  // The owner's component, read while the owner cannot go (a context
  // detaches under the same lock); none without owner.
  Component* GetOwnerComponent() const EXCLUDES(objectMutex);

  // Each under objectMutex: a report or a probe on one thread, the host on
  // another.
  std::string GetFirstText() const EXCLUDES(objectMutex);
  void SetFirstText(std::string text) EXCLUDES(objectMutex);
  int32_t GetNumericValue() const EXCLUDES(objectMutex);
  void SetNumericValue(int32_t value) EXCLUDES(objectMutex);
  std::string GetSecondText() const EXCLUDES(objectMutex);
  void SetSecondText(std::string text) EXCLUDES(objectMutex);
  std::string GetThirdText() const EXCLUDES(objectMutex);
  void SetThirdText(std::string text) EXCLUDES(objectMutex);
  std::string GetFeatureList() const EXCLUDES(objectMutex);
  void SetFeatureList(std::string text) EXCLUDES(objectMutex);
  // The text alone on an empty list, else the separator and the text
  // appended.
  void AppendFeatureListItem(std::string text) EXCLUDES(objectMutex);

  void SetFeature1(uint32_t value) EXCLUDES(objectMutex) { SetFeature(1, value); }
  void SetFeature2(uint32_t value) EXCLUDES(objectMutex) { SetFeature(2, value); }
  void SetFeature3(uint32_t value) EXCLUDES(objectMutex) { SetFeature(3, value); }
  void SetFeature4(uint32_t value) EXCLUDES(objectMutex) { SetFeature(4, value); }
  void SetFeature5(uint32_t value) EXCLUDES(objectMutex) { SetFeature(5, value); }
  void SetFeature6(uint32_t value) EXCLUDES(objectMutex) { SetFeature(6, value); }
  void SetFeature7(uint32_t value) EXCLUDES(objectMutex) { SetFeature(7, value); }
  void SetFeature8(uint32_t value) EXCLUDES(objectMutex) { SetFeature(8, value); }
  // Feature 1 to 8 by number; any other number changes nothing.
  void SetFeature(int number, uint32_t value) EXCLUDES(objectMutex);
  uint32_t IsFeature1() const EXCLUDES(objectMutex) { return IsFeature(1); }
  uint32_t IsFeature2() const EXCLUDES(objectMutex) { return IsFeature(2); }
  uint32_t IsFeature3() const EXCLUDES(objectMutex) { return IsFeature(3); }
  uint32_t IsFeature4() const EXCLUDES(objectMutex) { return IsFeature(4); }
  uint32_t IsFeature5() const EXCLUDES(objectMutex) { return IsFeature(5); }
  uint32_t IsFeature6() const EXCLUDES(objectMutex) { return IsFeature(6); }
  uint32_t IsFeature7() const EXCLUDES(objectMutex) { return IsFeature(7); }
  // The flag of feature 1 to 7 by number; 0 for any other number.
  uint32_t IsFeature(int number) const EXCLUDES(objectMutex);

  // 1 if feature 1, 2, 3 or 7 is enabled, else 0.
  int32_t AnyFirstGroupFeature() const EXCLUDES(objectMutex);
  // 1 if feature 4, 5, 6 or 7 is enabled, else 0.
  int32_t AnySecondGroupFeature() const EXCLUDES(objectMutex);

  // The host's side of the entry list, under objectMutex.
  void AddEntry(std::string text) EXCLUDES(objectMutex);
  void ClearEntries() EXCLUDES(objectMutex);
  // A copy of the entry list, taken under objectMutex, or none when the
  // lock is not obtained: the host may change the list while a report
  // reads its copy.
  std::optional<std::vector<std::string>> GetEntryList() const EXCLUDES(objectMutex);
  // Whether the list holds an entry.
  bool HasEntries() const override EXCLUDES(objectMutex);
  // 1 if an entry equals the text, else 0.
  int32_t ContainsEntry(const std::string& text) const EXCLUDES(objectMutex);

  // Texts of the owner's component; empty without owner or component.
  std::string GetComponentTextA() const;
  std::string GetComponentTextB() const;
  // The fragment value of the named component entry when its kind marks a
  // fragment; empty otherwise (also without entry container). Of the
  // owner's component, or of the one given.
  std::string GetEntryFragment(const std::string& entryName) const;
  static std::string GetEntryFragment(Component* component, const std::string& entryName);
  // True when the indexed entries, read from index 1 up to the first that is
  // missing (at most kMaxIndexedEntries of them), hold both a class 2 and a
  // class 3 value. Of the owner's component, or of the one given.
  bool HasBothValueClasses() const;
  static bool HasBothValueClasses(Component* component);

  // How many indexed entries HasBothValueClasses reads at most: a component
  // that answers for every name cannot keep the walk going.
  static constexpr uint32_t kMaxIndexedEntries = 1000;

 private:
  static std::string ComposeIndexedName(std::string_view prefix, uint32_t index, std::string_view suffix);
  static int ClassifyEntryValue(Entry& entry);
  // The comparison form of ContainsEntry: the text as it is.
  static const std::string& ComparisonForm(const std::string& text) { return text; }

  uint32_t* FeatureFlag(int number) REQUIRES(objectMutex);
  const uint32_t* FeatureFlag(int number) const REQUIRES(objectMutex);

  // The contexts that use these settings, in order of attachment.
  std::vector<EngineContext*> contexts GUARDED_BY(objectMutex);
  std::string firstText GUARDED_BY(objectMutex);
  int32_t numericValue GUARDED_BY(objectMutex) = 0;
  std::string secondText GUARDED_BY(objectMutex);
  std::string thirdText GUARDED_BY(objectMutex);
  std::vector<std::string> entryList GUARDED_BY(objectMutex);
  std::string featureList GUARDED_BY(objectMutex);
  uint32_t feature1 GUARDED_BY(objectMutex) = 0;
  uint32_t feature2 GUARDED_BY(objectMutex) = 0;
  uint32_t feature3 GUARDED_BY(objectMutex) = 0;
  uint32_t feature8 GUARDED_BY(objectMutex) = 0;
  uint32_t feature4 GUARDED_BY(objectMutex) = 0;
  uint32_t feature5 GUARDED_BY(objectMutex) = 0;
  uint32_t feature6 GUARDED_BY(objectMutex) = 0;
  uint32_t feature7 GUARDED_BY(objectMutex) = 0;
};

}  // namespace engine
