// Context settings: the feature list, the groups, the entry list and the
// queries that reach the component through the owning context.
#include "engine/settings/context_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/context/engine_context.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

TEST(FeatureTable, NamesHaveTheirLengths) {
  const size_t lengths[7] = {4, 4, 3, 3, 6, 2, 5};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(kFeatureTable[i].number, i + 1);
    EXPECT_EQ(kFeatureTable[i].name.size(), lengths[i]);
    // A name never holds the separator that a feature list is split at.
    EXPECT_EQ(kFeatureTable[i].name.find(';'), std::string_view::npos);
  }
  EXPECT_EQ(kFeatureSeparator, ";");
}

TEST(FeatureList, AppendJoinsWithTheSeparator) {
  ContextSettings settings;
  settings.AppendFeatureListItem(std::string(kFeatureName2));
  EXPECT_EQ(settings.GetFeatureList(), kFeatureName2);
  settings.AppendFeatureListItem(std::string(kFeatureName1));
  EXPECT_EQ(settings.GetFeatureList(), std::string(kFeatureName2) + ";" + std::string(kFeatureName1));
  settings.SetFeatureList("");
  settings.AppendFeatureListItem("x");
  EXPECT_EQ(settings.GetFeatureList(), "x");
}

struct GroupCase {
  int feature;  // 1 to 8
  int32_t first;
  int32_t second;
};

class FeatureGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(FeatureGroups, OneEnabledFeature) {
  ContextSettings settings;
  void (ContextSettings::*setters[8])(uint32_t) = {
      &ContextSettings::SetFeature1, &ContextSettings::SetFeature2, &ContextSettings::SetFeature3,
      &ContextSettings::SetFeature4, &ContextSettings::SetFeature5, &ContextSettings::SetFeature6,
      &ContextSettings::SetFeature7, &ContextSettings::SetFeature8};
  // Any non-zero value enables.
  (settings.*setters[GetParam().feature - 1])(3);
  EXPECT_EQ(settings.AnyFirstGroupFeature(), GetParam().first);
  EXPECT_EQ(settings.AnySecondGroupFeature(), GetParam().second);
  for (int number = 1; number <= 7; ++number)
    EXPECT_EQ(settings.IsFeature(number), number == GetParam().feature ? 3u : 0u) << number;
}

INSTANTIATE_TEST_SUITE_P(Features, FeatureGroups,
                         ::testing::Values(GroupCase{1, 1, 0}, GroupCase{2, 1, 0}, GroupCase{3, 1, 0},
                                           GroupCase{4, 0, 1}, GroupCase{5, 0, 1}, GroupCase{6, 0, 1},
                                           GroupCase{7, 1, 1}, GroupCase{8, 0, 0}));

TEST(FeatureGroups, NoneEnabled) {
  ContextSettings settings;
  EXPECT_EQ(settings.AnyFirstGroupFeature(), 0);
  EXPECT_EQ(settings.AnySecondGroupFeature(), 0);
  EXPECT_EQ(settings.IsFeature1(), 0u);
}

TEST(EntryList, KeepsInsertionOrderAndCompares) {
  ContextSettings settings;
  settings.AddEntry("tray 2");
  settings.AddEntry("tray 1");
  settings.AddEntry("tray 2");
  const std::optional<std::vector<std::string>> list = settings.GetEntryList();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"tray 2", "tray 1", "tray 2"}));
  EXPECT_EQ(settings.ContainsEntry("tray 1"), 1);
  EXPECT_EQ(settings.ContainsEntry("Tray 1"), 0);
  EXPECT_EQ(settings.ContainsEntry(""), 0);
  settings.ClearEntries();
  EXPECT_TRUE(settings.GetEntryList()->empty());
  EXPECT_FALSE(settings.HasEntries());
}

std::string IndexedName(int index) {
  return std::string(kIndexedEntryPrefix) + std::string(kNameJoiner) + std::to_string(index) +
         std::string(kNameJoiner) + std::string(kIndexedEntrySuffix);
}

class ComponentQueries : public ::testing::Test {
 protected:
  void SetUp() override { context.SetComponent(&component); }

  SimulatedComponent component;
  ContextSettings settings;
  EngineContext context{0, &settings, nullptr, std::string(kModeFirst)};
};

// The settings' first text and numeric value and the context's auxiliary
// value are kept for the caller: no operation of the engine reads or
// writes them.
TEST_F(ComponentQueries, TheCallersOwnValuesAreKeptThroughEveryOperation) {
  settings.SetFirstText("one");
  settings.SetNumericValue(-4);
  context.SetAuxiliaryValue(9);
  component.SetDefaultTiming(SimulatedComponent::Timing::AtStart());
  context.AddItem(1, false);
  context.ProbeFeatures(1);
  char* report = nullptr;
  EXPECT_TRUE(context.BuildReportDocument(1, &report));
  char* parameters = nullptr;
  EXPECT_EQ(context.WriteParameterDocument(1, &parameters), 0);
  ASSERT_NE(parameters, nullptr);
  // Taken or refused, it reads what it reads.
  static_cast<void>(context.ApplyParameterDocument(1, parameters));
  EXPECT_EQ(settings.GetFirstText(), "one");
  EXPECT_EQ(settings.GetNumericValue(), -4);
  EXPECT_EQ(context.GetAuxiliaryValue(), 9u);
}

TEST_F(ComponentQueries, TextsComeFromTheOwnersComponent) {
  component.SetTexts("alpha", "beta");
  EXPECT_EQ(settings.GetComponentTextA(), "alpha");
  EXPECT_EQ(settings.GetComponentTextB(), "beta");
  context.SetComponent(nullptr);
  EXPECT_EQ(settings.GetComponentTextA(), "");
}

TEST_F(ComponentQueries, EntryFragmentOnlyFromAFragmentEntry) {
  std::string bytes("<raw a='1'>\0tail", 16);
  component.SetFragmentEntry("Frag", bytes);
  EXPECT_EQ(settings.GetEntryFragment("Frag"), bytes);

  for (int32_t kind : {0, 1, 14, 16}) {
    SCOPED_TRACE(kind);
    component.SetEntry("Other", kind, "text value");
    EXPECT_EQ(settings.GetEntryFragment("Other"), "");
  }
  EXPECT_EQ(settings.GetEntryFragment("Missing"), "");
  component.SetEntryContainerAvailable(false);
  EXPECT_EQ(settings.GetEntryFragment("Frag"), "");
}

TEST_F(ComponentQueries, BothValueClassesUpToTheFirstMissingIndex) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> entries;  // index, text
    bool expected;
  };
  const std::string plain(kValueClass1Text), marked(kValueClass2Text), sealed(kValueClass3Text);
  const std::vector<Case> cases = {
      {"classes 3 and 2", {{1, sealed}, {2, marked}}, true},
      {"classes 2 and 3 after others", {{1, plain}, {2, "other"}, {3, marked}, {4, sealed}}, true},
      {"only class 2", {{1, marked}, {2, marked}}, false},
      {"only class 3", {{1, sealed}}, false},
      {"entry 1 missing", {{2, marked}, {3, sealed}}, false},
      {"a gap hides the rest", {{1, marked}, {3, sealed}}, false},
      {"case matters", {{1, "m" + marked.substr(1)}, {2, sealed}}, false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int index = 1; index <= 4; ++index) component.RemoveEntry(IndexedName(index));
    for (const auto& [index, text] : c.entries) component.SetEntry(IndexedName(index), 0, text);
    EXPECT_EQ(settings.HasBothValueClasses(), c.expected);
  }
  component.SetEntryContainerAvailable(false);
  EXPECT_FALSE(settings.HasBothValueClasses());
}

// A component whose entry lookup answers every name, as a host author's own
// component might: the indexed walk still ends, after its bound.
class AnswersEverything : public SimulatedComponent {
 public:
  class Container : public EntryContainer {
   public:
    explicit Container(AnswersEverything& owner) : owner(owner) {}
    Entry* FindEntry(const std::string& name, bool) override {
      ++owner.lookups;
      owner.lastName = name;
      return owner.SimulatedComponent::GetEntryContainer()->FindEntry(owner.answer, true);
    }

   private:
    AnswersEverything& owner;
  };
  EntryContainer* GetEntryContainer() override { return &container; }
  std::string answer = "Answer";
  uint32_t lookups = 0;
  std::string lastName;
  Container container{*this};
};

TEST(ComponentQueriesBounded, AComponentAnsweringEveryNameEndsTheWalkAtItsBound) {
  for (const std::string& text : {std::string(kValueClass1Text), std::string(kValueClass2Text)}) {
    SCOPED_TRACE(text);
    AnswersEverything component;
    component.SetEntry(component.answer, 0, text);
    EXPECT_FALSE(ContextSettings::HasBothValueClasses(&component));
    EXPECT_EQ(component.lookups, ContextSettings::kMaxIndexedEntries);
    EXPECT_EQ(component.lastName, IndexedName(static_cast<int>(ContextSettings::kMaxIndexedEntries)));
  }
}

TEST(ComponentQueriesWithoutOwner, AnswerEmpty) {
  ContextSettings settings;
  EXPECT_EQ(settings.GetComponentTextA(), "");
  EXPECT_EQ(settings.GetComponentTextB(), "");
  EXPECT_EQ(settings.GetEntryFragment("Frag"), "");
  EXPECT_FALSE(settings.HasBothValueClasses());
}

}  // namespace
}  // namespace engine
