// The report document of an item: elements, entries, feature order, the
// variant's elements and the raw fragment, and the item-owned buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/xml_text.h"

namespace engine {
namespace {

using testing_documents::ChildTexts;
using testing_documents::ContextFixture;
using testing_documents::Reach;
using testing_documents::HasRootChild;
using testing_documents::ParsesBack;
using testing_documents::RootChildText;

struct Report {
  bool result = false;
  char* block = nullptr;
  pugi::xml_document document;
};

void Build(ContextFixture& fixture, int32_t id, Report& report) {
  report.block = reinterpret_cast<char*>(0x1);  // must be overwritten
  report.result = fixture.context->BuildReportDocument(id, &report.block);
  if (report.result) {
    ASSERT_TRUE(ParsesBack(report.block, report.document));
  } else {
    EXPECT_EQ(report.block, nullptr);
  }
}

TEST(ReportDocumentTest, ElementsInOrderFromSettingsAndContext) {
  ContextFixture fixture;
  fixture.settings.SetThirdText("Third <&> text");
  fixture.settings.SetSecondText("Second text");
  fixture.context->SetReportContextText(std::string("First context text"));
  fixture.context->SetReportContextText2("Second context text");
  fixture.context->AddItem(1, false);
  Report report;
  Build(fixture, 1, report);
  ASSERT_TRUE(report.result);

  std::vector<std::string> names;
  for (pugi::xml_node child : report.document.document_element().children()) names.emplace_back(child.name());
  const std::vector<std::string> expected = {
      std::string(kReportThirdTextElement),    std::string(kReportEntriesElement),
      std::string(kReportSecondTextElement),   std::string(kReportFeaturesElement),
      std::string(kReportContextTextElement),  std::string(kReportContextText2Element)};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(RootChildText(report.document, kReportThirdTextElement), "Third <&> text");
  EXPECT_EQ(RootChildText(report.document, kReportSecondTextElement), "Second text");
  EXPECT_EQ(RootChildText(report.document, kReportContextTextElement), "First context text");
  EXPECT_EQ(RootChildText(report.document, kReportContextText2Element), "Second context text");
  // The handed-out text starts with the skeleton's header and is the item's.
  EXPECT_EQ(std::string(report.block).rfind(std::string(kSkeletonHeader.substr(0, 20)), 0), 0u) << report.block;
  char* held = nullptr;
  fixture.context->FindItem(1)->GetOutputHolder()->GetFirstBuffer(&held);
  EXPECT_EQ(held, report.block);
}

TEST(ReportDocumentTest, FirstContextTextOnlyWhenSupplied) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none supplied", std::nullopt, ""},
      {"no characters", std::string(), ""},
      {"a text", std::string("abc"), "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextFixture fixture;
    fixture.context->SetReportContextText(c.text);
    fixture.context->AddItem(1, false);
    Report report;
    Build(fixture, 1, report);
    ASSERT_TRUE(report.result);
    EXPECT_TRUE(HasRootChild(report.document, kReportContextTextElement));
    EXPECT_EQ(RootChildText(report.document, kReportContextTextElement), c.expected);
  }
}

TEST(ReportDocumentTest, EntriesAreDistinctInListOrder) {
  const std::string r(kReplacementCharacter);
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a"}, {"a"}},
      {{"a", "a"}, {"a"}},
      {{"b", "a", "b", "c", "a"}, {"b", "a", "c"}},
      {{"A", "a"}, {"A", "a"}},
      {{"", "", "x"}, {"", "x"}},
      {{"<tag>", "&amp;", std::string(kReportFragmentElement)}, {"<tag>", "&amp;", std::string(kReportFragmentElement)}},
      // Told apart as the host gave them, before they are fitted to XML:
      // texts that differ only where XML cannot hold them stay apart, each
      // written with the replacement character.
      {{"a\x01", "a\x02", "a\xFF"}, {"a" + r, "a" + r, "a" + r}},
      {{"a\x01", "a\x01"}, {"a" + r}},
      {{"a", "a\x01", "a"}, {"a", "a" + r}},
      {{"a" + r, "a\x01", "a" + r}, {"a" + r, "a" + r}},
      {{std::string("x\0", 2), std::string("x\0", 2), "x"}, {"x" + r, "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    ContextFixture fixture(std::string(kModeFirst), c.entries);
    fixture.context->AddItem(1, false);
    Report report;
    Build(fixture, 1, report);
    ASSERT_TRUE(report.result);
    EXPECT_EQ(ChildTexts(report.document, std::string(kReportEntriesElement).c_str()), c.expected);
    for (pugi::xml_node entry : report.document.document_element().child("Entries").children()) {
      EXPECT_STREQ(entry.name(), std::string(kReportEntryElement).c_str());
    }
  }
}

TEST(ReportDocumentTest, FeatureNamesInReportOrder) {
  struct Case {
    std::vector<int> enabled;
    std::string expected;
  };
  const std::string n1(kFeatureName1), n2(kFeatureName2), n3(kFeatureName3), n4(kFeatureName4),
      n5(kFeatureName5), n6(kFeatureName6), n7(kFeatureName7), sep(kFeatureSeparator);
  const std::vector<Case> cases = {
      {{}, ""},
      {{8}, ""},
      {{1}, n1},
      {{2}, n2},
      {{1, 2}, n2 + sep + n1},
      {{3, 1}, n1 + sep + n3},
      {{7, 4, 2}, n2 + sep + n4 + sep + n7},
      {{1, 2, 3, 4, 5, 6, 7, 8}, n2 + sep + n1 + sep + n3 + sep + n4 + sep + n5 + sep + n6 + sep + n7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ContextFixture fixture;
    for (int number : c.enabled) fixture.SetFeature(number, number == 4 ? 42 : 1);
    fixture.settings.SetFeatureList("stale");
    fixture.context->AddItem(1, false);
    Report report;
    Build(fixture, 1, report);
    ASSERT_TRUE(report.result);
    EXPECT_EQ(RootChildText(report.document, kReportFeaturesElement), c.expected);
    EXPECT_EQ(fixture.settings.GetFeatureList(), c.expected);
  }
}

TEST(ReportDocumentTest, VariantElementsOnlyWithTheFlag) {
  struct Case {
    const char* name;
    bool variant;
    std::vector<std::pair<int, std::string>> classes;  // index, class text
    bool fragmentEntry;
    bool expectValueClasses;
    std::string expectedClasses;
  };
  const std::string marked(kValueClass2Text), sealed(kValueClass3Text), plain(kValueClass1Text);
  const std::vector<Case> cases = {
      {"no flag", false, {{1, marked}, {2, sealed}}, true, false, ""},
      {"flag, both classes", true, {{1, sealed}, {2, marked}}, true, true, std::string(kValueClassesPresentText)},
      {"flag, one class", true, {{1, marked}, {2, plain}}, false, true, std::string(kValueClassesAbsentText)},
      {"flag, gap before the second", true, {{1, marked}, {3, sealed}}, false, true,
       std::string(kValueClassesAbsentText)},
  };
  for (const Case& c : cases) for (Reach reach : {Reach::kDirect, Reach::kThroughTable}) {
    SCOPED_TRACE(std::string(c.name) + (reach == Reach::kDirect ? ", direct" : ", through the table"));
    ContextFixture fixture(std::string(kModeFirst), {}, reach);
    for (const auto& [index, text] : c.classes) {
      fixture.component.SetEntry(std::string(kIndexedEntryPrefix) + std::string(kNameJoiner) + std::to_string(index) +
                                     std::string(kNameJoiner) + std::string(kIndexedEntrySuffix),
                                 0, text);
    }
    if (c.fragmentEntry) fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), "<raw/>");
    fixture.context->AddItem(1, c.variant);
    Report report;
    Build(fixture, 1, report);
    ASSERT_TRUE(report.result);
    EXPECT_EQ(HasRootChild(report.document, kReportValueClassesElement), c.expectValueClasses);
    EXPECT_EQ(HasRootChild(report.document, kReportFragmentElement), c.variant);
    EXPECT_EQ(RootChildText(report.document, kReportValueClassesElement), c.expectedClasses);
    if (!c.variant) {
      EXPECT_EQ(std::string(report.block).find("<raw"), std::string::npos);
    }
  }
}

TEST(ReportDocumentTest, FragmentIsInsertedRawAndOnlyThere) {
  ContextFixture fixture(std::string(kModeFirst), {std::string(kReportFragmentElement)});
  const std::string placeholder(kReportFragmentElement);
  fixture.settings.SetThirdText(placeholder);
  fixture.context->SetReportContextText2("<" + placeholder + ">" + placeholder + "</" + placeholder + ">");
  const std::string fragment = "<Part kind=\"raw\"><Value>1 &amp; 2</Value><Empty/></Part>";
  fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), fragment);
  fixture.context->AddItem(1, true);
  Report report;
  Build(fixture, 1, report);
  ASSERT_TRUE(report.result);

  const std::string text(report.block);
  EXPECT_NE(text.find("<" + placeholder + ">" + fragment + "</" + placeholder + ">"), std::string::npos) << text;
  pugi::xml_node inserted = report.document.document_element().child("Fragment").child("Part");
  ASSERT_TRUE(inserted) << text;
  EXPECT_STREQ(inserted.attribute("kind").value(), "raw");
  EXPECT_STREQ(inserted.child("Value").text().get(), "1 & 2");
  // The same word elsewhere stays what it was.
  EXPECT_EQ(RootChildText(report.document, kReportThirdTextElement), placeholder);
  EXPECT_EQ(ChildTexts(report.document, "Entries"), std::vector<std::string>{placeholder});
  EXPECT_EQ(RootChildText(report.document, kReportContextText2Element),
            "<" + placeholder + ">" + placeholder + "</" + placeholder + ">");
  EXPECT_EQ(std::strlen(report.block), text.size());
}

// A fragment goes in raw only when it is well-formed XML content that a
// namespace-aware reader takes inside the report, which binds no prefix;
// anything else would break the report (for a namespace-aware reader an
// unbound prefix is as fatal as a missing end tag), so it goes in as text,
// fitted like every other text. Every report here is read by Expat, plain
// and with namespaces (Build).
TEST(ReportDocumentTest, AFragmentGoesInRawOnlyWhenEveryReaderTakesIt) {
  const std::string r(kReplacementCharacter);
  struct Case {
    const char* what;
    std::string fragment;
    std::optional<std::string> text;  // none: raw
  };
  const std::vector<Case> cases = {
      {"no prefix", "<Toner level=\"80\"/>", std::nullopt},
      {"a prefix bound inside", "<p:Toner xmlns:p=\"urn:example:toner\" level=\"1\"/>", std::nullopt},
      {"a default namespace", "<Status xmlns=\"urn:example:status\"><Tray/></Status>", std::nullopt},
      {"xml: is always bound", "<Toner xml:lang=\"en\">low</Toner>", std::nullopt},
      {"an unbound element prefix", "<p:Toner level=\"1\"/>", "<p:Toner level=\"1\"/>"},
      {"an unbound attribute prefix", "<Toner p:level=\"1\"/>", "<Toner p:level=\"1\"/>"},
      {"unbound deeper down", "<Status><p:Tray/></Status>", "<Status><p:Tray/></Status>"},
      {"bound in a sibling only", "<p:a xmlns:p=\"urn:p\"/><p:b/>", "<p:a xmlns:p=\"urn:p\"/><p:b/>"},
      {"a prefix undeclared", "<Toner xmlns:p=\"\"/>", "<Toner xmlns:p=\"\"/>"},
      {"one attribute twice by namespace", "<Toner xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>",
       "<Toner xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>"},
      {"unclosed element", "<Part>", "<Part>"},
      {"bare ampersand", "1 & 2", "1 & 2"},
      {"end tag only", "</Report><Report>", "</Report><Report>"},
      {"a declaration", "<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?><a/>"},
      {"zero and control bytes", std::string("<a>\0\x01</a>", 9), "<a>" + r + r + "</a>"},
      {"invalid UTF-8", "<a>\xC3\x28</a>", "<a>" + r + "(</a>"},
  };
  for (const Case& c : cases) for (Reach reach : {Reach::kDirect, Reach::kThroughTable}) {
    SCOPED_TRACE(std::string(c.what) + (reach == Reach::kDirect ? ", direct" : ", through the table"));
    ContextFixture fixture(std::string(kModeFirst), {}, reach);
    fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), c.fragment);
    fixture.context->AddItem(1, true);
    Report report;
    Build(fixture, 1, report);
    ASSERT_TRUE(report.result);
    const pugi::xml_node element = report.document.document_element().child("Fragment");
    if (!c.text) {
      EXPECT_NE(std::string(report.block).find("<Fragment>" + c.fragment + "</Fragment>"), std::string::npos)
          << report.block;
      EXPECT_EQ(element.first_child().type(), pugi::node_element);
    } else {
      EXPECT_EQ(RootChildText(report.document, kReportFragmentElement), *c.text);
      EXPECT_NE(element.first_child().type(), pugi::node_element);
    }
  }
}

// Control characters and invalid UTF-8 in every text a report carries: the
// report is XML whatever the host and the component hand in; ordinary texts
// stay as they are.
TEST(ReportDocumentTest, EveryTextIsFittedToXml) {
  const std::string r(kReplacementCharacter);
  ContextFixture fixture;
  fixture.settings.SetThirdText(std::string("third\x01\x1F end"));
  fixture.settings.SetSecondText("second \xFF\xFE");
  fixture.settings.AddEntry(std::string("entry\0one", 9));
  fixture.settings.AddEntry(std::string("entry\x02one", 9));
  fixture.settings.AddEntry("plain entry \xE2\x82\xAC");
  fixture.context->SetReportContextText(std::string("context \xED\xA0\x80"));
  fixture.context->SetReportContextText2("tab\tand\nline and\r\ncarriage return stay");
  fixture.component.SetEntry("Value_1_Class", 0, "Sealed");
  fixture.context->AddItem(1, true);
  Report report;
  Build(fixture, 1, report);
  ASSERT_TRUE(report.result);
  EXPECT_EQ(RootChildText(report.document, kReportThirdTextElement), "third" + r + r + " end");
  EXPECT_EQ(RootChildText(report.document, kReportSecondTextElement), "second " + r + r);
  // Two entries that differ only where XML cannot hold them are still two.
  EXPECT_EQ(ChildTexts(report.document, "Entries"),
            (std::vector<std::string>{"entry" + r + "one", "entry" + r + "one", "plain entry \xE2\x82\xAC"}));
  EXPECT_EQ(RootChildText(report.document, kReportContextTextElement), "context " + r + r + r);
  // A carriage return is written as a reference, which a reader gives back.
  EXPECT_EQ(RootChildText(report.document, kReportContextText2Element), "tab\tand\nline and\r\ncarriage return stay");
  EXPECT_NE(std::string(report.block).find("and&#13;\ncarriage"), std::string::npos) << report.block;
}

TEST(ReportDocumentTest, EmptyFragmentLeavesTheSkeletonElement) {
  ContextFixture fixture;
  fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), "");
  // An entry of another kind is no fragment at all.
  fixture.component.SetEntry("Other", 0, "x");
  fixture.context->AddItem(1, true);
  Report report;
  Build(fixture, 1, report);
  ASSERT_TRUE(report.result);
  pugi::xml_node element = report.document.document_element().child("Fragment");
  ASSERT_TRUE(element);
  EXPECT_FALSE(element.first_child());

  // A text entry under the fragment's name (kind other than 15) is ignored.
  ContextFixture textEntry;
  textEntry.component.SetEntry(std::string(kFragmentEntryName), 0, "<not-raw/>");
  textEntry.context->AddItem(1, true);
  Report second;
  Build(textEntry, 1, second);
  ASSERT_TRUE(second.result);
  EXPECT_FALSE(second.document.document_element().child("Fragment").first_child());
}

TEST(ReportDocumentTest, MissingSettingsOrItemGiveFalseAndNull) {
  ContextFixture fixture;
  fixture.context->AddItem(1, false);
  Report noItem;
  Build(fixture, 2, noItem);
  EXPECT_FALSE(noItem.result);

  EngineContext bare(1, nullptr, nullptr, std::string(kModeFirst));
  bare.AddItem(1, false);
  char* block = reinterpret_cast<char*>(0x1);
  EXPECT_FALSE(bare.BuildReportDocument(1, &block));
  EXPECT_EQ(block, nullptr);
  EXPECT_FALSE(fixture.context->BuildReportDocument(1, nullptr));
}

TEST(ReportDocumentTest, SecondReportReplacesTheFirstAndReleaseTakesIt) {
  ContextFixture fixture;
  fixture.context->AddItem(5, false);
  fixture.context->AddItem(5, false);
  Report first;
  Build(fixture, 5, first);
  ASSERT_TRUE(first.result);
  fixture.settings.SetThirdText("changed");
  Report second;
  Build(fixture, 5, second);
  ASSERT_TRUE(second.result);
  EXPECT_EQ(RootChildText(second.document, kReportThirdTextElement), "changed");
  char* held = nullptr;
  fixture.context->FindItem(5)->GetOutputHolder()->GetFirstBuffer(&held);
  EXPECT_EQ(held, second.block);

  char* handed = second.block;
  EXPECT_EQ(fixture.context->ReleaseItemBuffer(5, &handed), 0);
  EXPECT_EQ(handed, nullptr);
  fixture.context->FindItem(5)->GetOutputHolder()->GetFirstBuffer(&held);
  EXPECT_EQ(held, nullptr);
}

TEST(ReportDocumentTest, BlockEndsWithZeroAtItsLength) {
  ContextFixture fixture(std::string(kModeFirst), {"e1", "e2"});
  fixture.EnableFeatures({1, 5});
  fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), "<x>\xC3\xA9</x>");
  fixture.context->AddItem(1, true);
  fixture.context->AddItem(2, false);
  for (int32_t id : {1, 2}) {
    Report report;
    Build(fixture, id, report);
    ASSERT_TRUE(report.result);
    size_t n = std::strlen(report.block);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(report.block[n], '\0');
    EXPECT_EQ(report.block[n - 1], '\n');
  }
}

}  // namespace
}  // namespace engine
