// The parameter document: what the write direction produces, round trips of
// every field, what the apply direction accepts and refuses (and that a
// refusal never changes the item), and hostile documents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_fixture.h"
#include "engine/documents/document_texts.h"
#include "entity_bombs.h"

namespace engine {
namespace {

using testing_documents::ContextFixture;
using testing_documents::ParsesBack;
using testing_documents::RootChildText;

constexpr int32_t kRejected = -12;

// The elements of a document, in the order the engine writes them; an
// element without a value is left out.
struct Elements {
  std::optional<std::string> mode = std::string(kModeFirst);
  std::optional<std::string> selection = std::string(kSelectionOneText);
  std::optional<std::string> timeout = "1500";
  std::optional<std::string> count = "3";
  std::optional<std::string> stage = "400";
  std::optional<std::string> level = std::string(kLevelFullText);
  std::optional<std::string> features = std::string(kFeatureName1);
};

std::string DocumentText(const Elements& e) {
  std::string text = "<?xml version=\"1.0\"?>\n<Parameters>";
  auto add = [&text](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    text += "<" + std::string(name) + ">" + *value + "</" + std::string(name) + ">";
  };
  add(kParamModeElement, e.mode);
  add(kParamSelectionElement, e.selection);
  add(kParamTimeoutElement, e.timeout);
  add(kParamFurtherNumber1Element, e.count);
  add(kParamFurtherNumber2Element, e.stage);
  add(kParamLevelElement, e.level);
  add(kParamFeaturesElement, e.features);
  return text + "</Parameters>";
}

// A record that no document of these suites produces, so that any change
// shows.
ParameterRecord Untouched() {
  ParameterRecord record;
  record.mode = "untouched";
  record.selectionBits = 0x7777;
  record.timeoutMs = 31;
  record.level = 99;
  record.featureMask = 0x4000;
  record.furtherNumber1 = 32;
  record.furtherNumber2 = 33;
  return record;
}

// The record that the base document (Elements() as it stands) asks for.
ParameterRecord BaseRecord() {
  ParameterRecord record;
  record.mode = std::string(kModeFirst);
  record.selectionBits = 0x0001;
  record.timeoutMs = 1500;
  record.furtherNumber1 = 3;
  record.furtherNumber2 = 400;
  record.level = 0x7f;
  record.featureMask = 0x0001;
  return record;
}

struct ApplyFixture : ContextFixture {
  explicit ApplyFixture(std::string mode = std::string(kModeFirst)) : ContextFixture(std::move(mode)) {
    EnableFeatures({1, 2, 3, 4, 5, 6, 7});
    context->AddItem(1, false);
    context->SetItemParameters(1, Untouched());
  }
  int32_t Apply(const std::string& text) { return context->ApplyParameterDocument(1, text.c_str()); }
  ParameterRecord Record() { return *context->FindItem(1)->GetParameters(); }
};

TEST(ParameterDocumentTest, WriteSelectionAndLevelTexts) {
  struct Case {
    std::string mode;
    uint16_t selection;
    uint16_t level;
    std::string expectedSelection;
    std::string expectedLevel;
  };
  const std::string first(kModeFirst), second(kModeSecond), dual(kModeDual);
  const std::string one(kSelectionOneText), two(kSelectionTwoText), both(kSelectionBothText);
  const std::string full(kLevelFullText), single(kLevelOneText);
  const std::vector<Case> cases = {
      {first, 0x0001, 0x7f, one, full},   {first, 0x0011, 1, both, single}, {first, 0x0010, 0, two, single},
      {first, 0x0000, 0x7f, "", ""},      {second, 0x0100, 1, "", ""},      {first, 0x0003, 0x7f, "", ""},
      {dual, 0x0000, 0x7f, "", full},     {dual, 0x0000, 5, "", single},    {dual, 0x0010, 0x7f, two, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.selection) + " " + std::to_string(c.level));
    ContextFixture fixture;
    fixture.context->AddItem(3, false);
    ParameterRecord record(*fixture.context);
    record.mode = c.mode;
    record.selectionBits = c.selection;
    record.level = c.level;
    fixture.context->SetItemParameters(3, record);
    char* block = nullptr;
    ASSERT_EQ(fixture.context->WriteParameterDocument(3, &block), 0);
    pugi::xml_document document;
    ASSERT_TRUE(ParsesBack(block, document));
    EXPECT_EQ(RootChildText(document, kParamModeElement), c.mode);
    EXPECT_EQ(RootChildText(document, kParamSelectionElement), c.expectedSelection);
    EXPECT_EQ(RootChildText(document, kParamLevelElement), c.expectedLevel);
  }
}

TEST(ParameterDocumentTest, WriteNumbersAndFeatureNames) {
  ContextFixture fixture;
  fixture.context->AddItem(3, false);
  ParameterRecord record(*fixture.context);
  record.timeoutMs = 4294967295u;
  record.furtherNumber1 = 0;
  record.furtherNumber2 = 123456;
  record.featureMask = 0x0800 | 0x0004 | 0x0001 | 0x0200 | 0x1000;
  fixture.context->SetItemParameters(3, record);
  char* block = nullptr;
  ASSERT_EQ(fixture.context->WriteParameterDocument(3, &block), 0);
  pugi::xml_document document;
  ASSERT_TRUE(ParsesBack(block, document));
  EXPECT_EQ(RootChildText(document, kParamTimeoutElement), "4294967295");
  EXPECT_EQ(RootChildText(document, kParamFurtherNumber1Element), "0");
  EXPECT_EQ(RootChildText(document, kParamFurtherNumber2Element), "123456");
  const std::string sep(kFeatureSeparator);
  EXPECT_EQ(RootChildText(document, kParamFeaturesElement),
            std::string(kFeatureName1) + sep + std::string(kFeatureName3) + sep + std::string(kFeatureName5) + sep +
                std::string(kFeatureName7));
  size_t n = std::strlen(block);
  EXPECT_EQ(block[n], '\0');
  // The item keeps the block as its second buffer; the next write replaces
  // it, and the host gives it back through ReleaseItemBuffer.
  char* held = nullptr;
  fixture.context->FindItem(3)->GetOutputHolder()->GetSecondBuffer(&held);
  EXPECT_EQ(held, block);
  char* again = nullptr;
  ASSERT_EQ(fixture.context->WriteParameterDocument(3, &again), 0);
  EXPECT_TRUE(testing_xml::StrictlyWellFormed(again));
  fixture.context->FindItem(3)->GetOutputHolder()->GetSecondBuffer(&held);
  EXPECT_EQ(held, again);
  EXPECT_EQ(fixture.context->ReleaseItemBuffer(3, &again), 0);
  EXPECT_EQ(again, nullptr);
  fixture.context->FindItem(3)->GetOutputHolder()->GetSecondBuffer(&held);
  EXPECT_EQ(held, nullptr);
}

TEST(ParameterDocumentTest, RoundTripsOfEveryField) {
  struct Case {
    std::string contextMode;
    ParameterRecord record;
  };
  auto make = [](std::string_view mode, uint16_t selection, uint32_t timeout, uint16_t level, uint16_t mask,
                 uint32_t n1, uint32_t n2) {
    ParameterRecord r;
    r.mode = std::string(mode);
    r.selectionBits = selection;
    r.timeoutMs = timeout;
    r.level = level;
    r.featureMask = mask;
    r.furtherNumber1 = n1;
    r.furtherNumber2 = n2;
    return r;
  };
  const std::string first(kModeFirst), second(kModeSecond);
  const std::vector<Case> cases = {
      {first, make(kModeFirst, 0x0001, 20000, 0x7f, 0x0001, 1, 10000)},
      {first, make(kModeFirst, 0x0011, 0, 1, 0x0f07, 0, 1)},
      {first, make(kModeSecond, 0x0010, 4294967295u, 0x7f, 0x0800, 4294967295u, 4294967295u)},
      {first, make(kModeDual, 0x0011, 123, 1, 0x0702, 7, 8)},
      {second, make(kModeSecond, 0x0000, 5, 0, 0x0100, 2, 3)},
      {second, make(kModeDual, 0x0000, 5, 0x7f, 0x0002, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contextMode + " -> " + c.record.mode + " " + std::to_string(c.record.selectionBits));
    ApplyFixture fixture(c.contextMode);
    fixture.context->AddItem(2, false);
    fixture.context->SetItemParameters(2, c.record);
    char* block = nullptr;
    ASSERT_EQ(fixture.context->WriteParameterDocument(2, &block), 0);
    EXPECT_TRUE(testing_xml::StrictlyWellFormed(block));
    ASSERT_EQ(fixture.context->ApplyParameterDocument(1, block), 0) << block;
    EXPECT_EQ(fixture.Record(), c.record) << block;
  }
}

TEST(ParameterDocumentTest, AcceptedDocuments) {
  struct Case {
    const char* name;
    std::function<void(Elements&)> edit;
    std::function<void(ParameterRecord&)> expect;  // from the base document's record
  };
  const std::vector<Case> cases = {
      {"base", [](Elements&) {}, [](ParameterRecord&) {}},
      {"negative time-out takes the context's", [](Elements& e) { e.timeout = "-5"; },
       [](ParameterRecord& r) { r.timeoutMs = 777; }},
      {"huge negative time-out", [](Elements& e) { e.timeout = "-99999999999999999999999"; },
       [](ParameterRecord& r) { r.timeoutMs = 777; }},
      {"negative first number", [](Elements& e) { e.count = "-1"; },
       [](ParameterRecord& r) { r.furtherNumber1 = 11; }},
      {"zero first number", [](Elements& e) { e.count = "0"; }, [](ParameterRecord& r) { r.furtherNumber1 = 0; }},
      {"zero second number", [](Elements& e) { e.stage = "0"; },
       [](ParameterRecord& r) { r.furtherNumber2 = 12; }},
      {"negative second number", [](Elements& e) { e.stage = "-7"; },
       [](ParameterRecord& r) { r.furtherNumber2 = 12; }},
      {"minus zero", [](Elements& e) { e.timeout = "-0"; }, [](ParameterRecord& r) { r.timeoutMs = 0; }},
      {"plus sign and spaces", [](Elements& e) { e.timeout = " +42\n"; },
       [](ParameterRecord& r) { r.timeoutMs = 42; }},
      {"largest number", [](Elements& e) { e.timeout = "4294967295"; },
       [](ParameterRecord& r) { r.timeoutMs = 4294967295u; }},
      {"leading zeros", [](Elements& e) { e.stage = "000000000000000000000042"; },
       [](ParameterRecord& r) { r.furtherNumber2 = 42; }},
      {"two separators in a row", [](Elements& e) { e.features = "Copy;;Scan"; },
       [](ParameterRecord& r) { r.featureMask = 0x0003; }},
      {"separators at both ends", [](Elements& e) { e.features = ";;Color;"; },
       [](ParameterRecord& r) { r.featureMask = 0x0800; }},
      {"unknown names skipped", [](Elements& e) { e.features = "Copy;copy;Nothing;Fax"; },
       [](ParameterRecord& r) { r.featureMask = 0x0005; }},
      {"every feature", [](Elements& e) { e.features = "Copy;Scan;Fax;Pin;Staple;ID;Color"; },
       [](ParameterRecord& r) { r.featureMask = 0x0f07; }},
      {"selection by containment", [](Elements& e) { e.selection = "xTwoxOnex"; },
       [](ParameterRecord& r) { r.selectionBits = 0x0011; }},
      {"selection missing keeps the context's", [](Elements& e) { e.selection.reset(); },
       [](ParameterRecord& r) { r.selectionBits = 0x0010; }},
      {"numbers missing keep the context's", [](Elements& e) { e.timeout.reset(), e.count.reset(), e.stage.reset(); },
       [](ParameterRecord& r) { r.timeoutMs = 777, r.furtherNumber1 = 11, r.furtherNumber2 = 12; }},
      {"level missing keeps the context's", [](Elements& e) { e.level.reset(); },
       [](ParameterRecord& r) { r.level = 5; }},
      {"level one", [](Elements& e) { e.level = std::string(kLevelOneText); },
       [](ParameterRecord& r) { r.level = 1; }},
      {"dual mode", [](Elements& e) { e.mode = std::string(kModeDual); },
       [](ParameterRecord& r) { r.mode = std::string(kModeDual); }},
      {"second mode", [](Elements& e) { e.mode = std::string(kModeSecond); },
       [](ParameterRecord& r) { r.mode = std::string(kModeSecond); }},
      {"entity of its own is text", [](Elements& e) { e.features = "Copy;&amp;Scan"; },
       [](ParameterRecord& r) { r.featureMask = 0x0001; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    fixture.context->SetRequestTimeout(777);
    fixture.context->SetFurtherNumber1(11);
    fixture.context->SetFurtherNumber2(12);
    fixture.context->SetSelectionBits(0x0010);
    fixture.context->SetLevel(5);
    Elements elements;
    c.edit(elements);
    ParameterRecord expected = BaseRecord();
    c.expect(expected);
    const std::string text = DocumentText(elements);
    ASSERT_EQ(fixture.Apply(text), 0) << text;
    EXPECT_EQ(fixture.Record(), expected) << text;
  }
}

TEST(ParameterDocumentTest, EachRefusalGivesRejectedAndLeavesTheRecord) {
  struct Case {
    const char* name;
    std::function<void(Elements&)> edit;
    std::function<void(ApplyFixture&)> setup;
  };
  auto none = [](ApplyFixture&) {};
  auto onlyFeatures = [](std::vector<int> enabled) {
    return [enabled](ApplyFixture& f) {
      for (int number = 1; number <= 7; ++number) f.SetFeature(number, 0);
      for (int number : enabled) f.SetFeature(number, 1);
    };
  };
  const std::vector<Case> cases = {
      {"mode missing", [](Elements& e) { e.mode.reset(); }, none},
      {"mode unknown", [](Elements& e) { e.mode = "Tertiary"; }, none},
      {"mode empty", [](Elements& e) { e.mode = ""; }, none},
      {"mode in other case", [](Elements& e) { e.mode = "primary"; }, none},
      {"mode with space", [](Elements& e) { e.mode = std::string(kModeFirst) + " "; }, none},
      {"first mode without first-group feature", [](Elements&) {}, onlyFeatures({4})},
      {"second mode without second-group feature",
       [](Elements& e) { e.mode = std::string(kModeSecond), e.features = "Copy"; }, onlyFeatures({1, 2, 3})},
      {"dual mode without any feature", [](Elements& e) { e.mode = std::string(kModeDual); }, onlyFeatures({})},
      {"selection empty in first mode", [](Elements& e) { e.selection = ""; }, none},
      {"selection unknown in first mode", [](Elements& e) { e.selection = "one"; }, none},
      {"time-out empty", [](Elements& e) { e.timeout = ""; }, none},
      {"time-out not a number", [](Elements& e) { e.timeout = "abc"; }, none},
      {"time-out with unit", [](Elements& e) { e.timeout = "10ms"; }, none},
      {"time-out fraction", [](Elements& e) { e.timeout = "1.5"; }, none},
      {"time-out hexadecimal", [](Elements& e) { e.timeout = "0x10"; }, none},
      {"time-out sign only", [](Elements& e) { e.timeout = "-"; }, none},
      {"time-out inner space", [](Elements& e) { e.timeout = "1 2"; }, none},
      {"time-out beyond 32 bits", [](Elements& e) { e.timeout = "4294967296"; }, none},
      {"time-out far beyond", [](Elements& e) { e.timeout = "999999999999999999999999999999"; }, none},
      {"first number beyond 32 bits", [](Elements& e) { e.count = "18446744073709551617"; }, none},
      {"second number not a number", [](Elements& e) { e.stage = "many"; }, none},
      {"second number beyond 32 bits", [](Elements& e) { e.stage = "4294967296"; }, none},
      {"level unknown in first mode", [](Elements& e) { e.level = "Half"; }, none},
      {"level empty in first mode", [](Elements& e) { e.level = ""; }, none},
      {"features missing", [](Elements& e) { e.features.reset(); }, none},
      {"features empty", [](Elements& e) { e.features = ""; }, none},
      {"features only separators", [](Elements& e) { e.features = ";;;"; }, none},
      {"features unknown", [](Elements& e) { e.features = "Copier;Fax2"; }, none},
      {"features all disabled", [](Elements& e) { e.features = "Scan;Fax"; }, onlyFeatures({1})},
      {"feature 8 has no name", [](Elements& e) { e.features = "Copy"; },
       [](ApplyFixture& f) {
         for (int number = 1; number <= 7; ++number) f.SetFeature(number, 0);
         f.SetFeature(8, 1);
         f.SetFeature(4, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    c.setup(fixture);
    Elements elements;
    c.edit(elements);
    const std::string text = DocumentText(elements);
    EXPECT_EQ(fixture.Apply(text), kRejected) << text;
    EXPECT_EQ(fixture.Record(), Untouched()) << text;
  }
}

// Documents that the XML library alone would read, but that are not
// well-formed XML 1.0: each is the accepted base document with one fault,
// refused with -12 before anything is read, the item and the component
// unchanged.
TEST(ParameterDocumentTest, DocumentsThatAreNotWellFormedAreRefusedUnchanged) {
  const std::string base = DocumentText(Elements());
  const std::string withoutEnd = base.substr(0, base.size() - std::string("</Parameters>").size());
  auto inFeatures = [](const std::string& value) {
    Elements e;
    e.features = value;
    return DocumentText(e);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text after the root", base + "trailing"},
      {"an element after the root", base + "<Parameters/>"},
      {"a second root element", base + DocumentText(Elements())},
      {"markup after the root", base + "<"},
      {"a bare ampersand", inFeatures("Copy & Scan")},
      {"an ampersand without its name", inFeatures("Copy;&;")},
      {"an undeclared entity", inFeatures("Copy;&copy;")},
      {"an entity without ';'", inFeatures("Copy&amp")},
      {"a reference to a forbidden character", inFeatures("Copy&#1;")},
      {"a forbidden control character", inFeatures("Copy\x01")},
      {"a control byte after the root", base + "\x02"},
      {"invalid UTF-8", inFeatures("Sc\xFF" "an;Copy")},
      {"an encoded surrogate", inFeatures("Copy\xED\xA0\x80")},
      {"']]>' in text", inFeatures("Copy]]>")},
      {"an XML declaration not at the start", "\n" + base},
      {"an attribute given twice", "<Parameters a=\"1\" a=\"2\">" + withoutEnd.substr(withoutEnd.find("<Parameters>") + 12) + "</Parameters>"},
      {"an end tag that does not match", withoutEnd + "</Other>"},
  };
  {
    ApplyFixture accepted;
    ASSERT_EQ(accepted.Apply(base), 0) << base;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    EXPECT_EQ(fixture.Apply(c.text), kRejected) << c.text;
    EXPECT_EQ(fixture.Record(), Untouched());
    EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value())
        << "refused before the level reaches the component";
  }
}

// A value is all of its element's text: pieces that a comment or a
// processing instruction splits are joined, CDATA is text. Read as the
// first piece only, each of these documents was taken for another value and
// reported success.
TEST(ParameterDocumentTest, AValueIsAllOfItsText) {
  struct Case {
    const char* name;
    std::function<void(Elements&)> edit;
    std::optional<std::function<void(ParameterRecord&)>> expect;  // none: refused
  };
  const std::vector<Case> cases = {
      {"a comment inside a number", [](Elements& e) { e.timeout = "1<!--x-->000000"; },
       [](ParameterRecord& r) { r.timeoutMs = 1000000; }},
      {"a processing instruction inside a number", [](Elements& e) { e.timeout = "1<?pi x?>234"; },
       [](ParameterRecord& r) { r.timeoutMs = 1234; }},
      {"CDATA after digits", [](Elements& e) { e.timeout = "12<![CDATA[34]]>"; },
       [](ParameterRecord& r) { r.timeoutMs = 1234; }},
      {"a number in CDATA only", [](Elements& e) { e.stage = "<![CDATA[77]]>"; },
       [](ParameterRecord& r) { r.furtherNumber2 = 77; }},
      {"an element inside a number", [](Elements& e) { e.timeout = "12<b>99</b>34"; }, std::nullopt},
      {"an empty element inside a number", [](Elements& e) { e.timeout = "12<b/>"; }, std::nullopt},
      {"a mode with junk after a comment", [](Elements& e) { e.mode = "Primary<!--x-->junk"; }, std::nullopt},
      {"a mode split by a comment", [](Elements& e) { e.mode = "Pri<!--x-->mary"; },
       [](ParameterRecord&) {}},
      {"white space between two digits", [](Elements& e) { e.timeout = "1<!--a--> <!--b-->2"; }, std::nullopt},
      {"a level split by CDATA", [](Elements& e) { e.level = "Sin<![CDATA[gle]]>"; },
       [](ParameterRecord& r) { r.level = 1; }},
      {"a level with more after a PI", [](Elements& e) { e.level = "Full<?pi?>er"; }, std::nullopt},
      {"feature names across pieces", [](Elements& e) { e.features = "Co<!--x-->py;Sc<![CDATA[an]]>"; },
       [](ParameterRecord& r) { r.featureMask = 0x0003; }},
      {"a separator in CDATA", [](Elements& e) { e.features = "Copy<![CDATA[;]]>Fax"; },
       [](ParameterRecord& r) { r.featureMask = 0x0005; }},
      {"an element inside the feature list", [](Elements& e) { e.features = "Copy<x>Scan</x>"; }, std::nullopt},
      {"an element inside the selection", [](Elements& e) { e.selection = "One<Two/>"; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    Elements elements;
    c.edit(elements);
    const std::string text = DocumentText(elements);
    if (!c.expect) {
      EXPECT_EQ(fixture.Apply(text), kRejected) << text;
      EXPECT_EQ(fixture.Record(), Untouched()) << text;
      EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value())
          << "refused before the level reaches the component";
      continue;
    }
    ParameterRecord expected = BaseRecord();
    (*c.expect)(expected);
    ASSERT_EQ(fixture.Apply(text), 0) << text;
    EXPECT_EQ(fixture.Record(), expected) << text;
  }

  // Only the first element of a name is the value; a later one is not read,
  // whatever it holds.
  ApplyFixture fixture;
  const std::string base = DocumentText(Elements());
  const std::string withSecond =
      base.substr(0, base.size() - std::string("</Parameters>").size()) + "<Timeout>9<b/></Timeout></Parameters>";
  ASSERT_EQ(fixture.Apply(withSecond), 0) << withSecond;
  EXPECT_EQ(fixture.Record().timeoutMs, 1500u);
}

// A document type declaration is read past, as the engine's document
// library always did: nothing in it is used and no external subset is
// loaded. One that declares an entity is refused, so that no entity is ever
// expanded.
TEST(ParameterDocumentTest, ADocumentTypeDeclarationAppliesUnlessItDeclaresAnEntity) {
  const std::string base = DocumentText(Elements());
  const std::string body = base.substr(base.find('\n') + 1);
  const std::string declaration = base.substr(0, base.find('\n') + 1);
  struct Case {
    const char* name;
    std::string text;
    bool applies;
  };
  const std::vector<Case> cases = {
      {"a name only", "<!DOCTYPE Parameters>" + body, true},
      {"after the XML declaration", declaration + "<!DOCTYPE Parameters>\n" + body, true},
      {"an internal subset without entities",
       "<!DOCTYPE Parameters [<!ELEMENT Parameters ANY><!ATTLIST Mode x CDATA #IMPLIED><!-- c -->]>" + body, true},
      {"an attribute default, unused", "<!DOCTYPE Parameters [<!ATTLIST Mode kind CDATA 'fixed'>]>" + body, true},
      {"an external subset that is never loaded", "<!DOCTYPE Parameters SYSTEM \"parameters.dtd\">" + body, true},
      {"a public identifier", "<!DOCTYPE Parameters PUBLIC \"-//Example//Parameters//EN\" \"p.dtd\">" + body,
       true},
      {"another root name", "<!DOCTYPE Other>" + body, true},
      {"an internal entity, unused", "<!DOCTYPE Parameters [<!ENTITY e \"x\">]>" + body, false},
      {"a parameter entity", "<!DOCTYPE Parameters [<!ENTITY % p \"\">]>" + body, false},
      {"a parameter entity reference", "<!DOCTYPE Parameters [%p;]>" + body, false},
      {"an undeclared entity beside an external subset",
       "<!DOCTYPE Parameters SYSTEM \"parameters.dtd\"><Parameters><Mode>Primary</Mode><Features>Copy&c;"
       "</Features></Parameters>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    if (c.applies) {
      ASSERT_EQ(fixture.Apply(c.text), 0) << c.text;
      EXPECT_EQ(fixture.Record().timeoutMs, 1500u);
      EXPECT_EQ(fixture.Record().featureMask, 0x0001);
    } else {
      EXPECT_EQ(fixture.Apply(c.text), kRejected) << c.text;
      EXPECT_EQ(fixture.Record(), Untouched());
      EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value());
    }
  }
}

// The entity bombs of the apply fuzz target's seeds (fuzz/corpus/
// engine_apply_fuzz/bomb-*, built into this program): each is refused at
// once, with the record and the component untouched.
TEST(ParameterDocumentTest, TheEntityBombsOfTheFuzzCorpusAreRefused) {
  ASSERT_FALSE(std::empty(kEntityBombs));
  for (const EntityBomb& bomb : kEntityBombs) {
    SCOPED_TRACE(bomb.name);
    // A seed's first two bytes choose the fuzz run's features and mode.
    ASSERT_GT(bomb.bytes.size(), 2u);
    const std::string text(bomb.bytes.substr(2));
    ApplyFixture fixture;
    EXPECT_EQ(fixture.Apply(text), kRejected) << text;
    EXPECT_EQ(fixture.Record(), Untouched());
    EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value());
  }
}

// Texts that XML cannot hold as they are - control characters, invalid
// UTF-8 - in every text a parameter document carries: the document stays
// well-formed, with the replacement character in their place.
TEST(ParameterDocumentTest, WrittenDocumentsAreXmlWhateverTheModeHolds) {
  ApplyFixture fixture;
  ParameterRecord record;
  record.mode = "Pri\x01mary \xC3\x28 \xF0\x9F\x98\x80";
  record.selectionBits = 0x0001;
  record.featureMask = 0x0001;
  fixture.context->SetItemParameters(1, record);
  char* block = nullptr;
  ASSERT_EQ(fixture.context->WriteParameterDocument(1, &block), 0);
  pugi::xml_document document;
  ASSERT_TRUE(ParsesBack(block, document));
  EXPECT_EQ(RootChildText(document, kParamModeElement), "Pri\xEF\xBF\xBDmary \xEF\xBF\xBD( \xF0\x9F\x98\x80");
}

TEST(ParameterDocumentTest, SecondModeContextAcceptsEmptySelectionAndUnknownLevel) {
  ApplyFixture fixture{std::string(kModeSecond)};
  Elements elements;
  elements.mode = std::string(kModeSecond);
  elements.selection = "";
  elements.level = "Half";
  elements.features = std::string(kFeatureName4);
  ASSERT_EQ(fixture.Apply(DocumentText(elements)), 0);
  EXPECT_EQ(fixture.Record().selectionBits, 0);
  EXPECT_EQ(fixture.Record().level, 0);
  EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value());
}

TEST(ParameterDocumentTest, LevelEntryIsWrittenBeforeALaterRefusal) {
  struct Case {
    std::optional<std::string> level;
    std::optional<std::string> features;
    int32_t result;
    std::optional<int32_t> entry;
  };
  const std::vector<Case> cases = {
      {std::string(kLevelFullText), std::string("Nothing"), kRejected, 0x7f},
      {std::string(kLevelOneText), std::nullopt, kRejected, 1},
      {std::string(kLevelOneText), std::string(kFeatureName2), 0, 1},
      {std::nullopt, std::string("Nothing"), kRejected, std::nullopt},
  };
  for (const Case& c : cases) {
    ApplyFixture fixture;
    Elements elements;
    elements.level = c.level;
    elements.features = c.features;
    EXPECT_EQ(fixture.Apply(DocumentText(elements)), c.result);
    EXPECT_EQ(fixture.component.GetEntryNumber(std::string(kLevelEntry)), c.entry);
    if (c.result != 0) {
      EXPECT_EQ(fixture.Record(), Untouched());
    }
  }

  // Refused before the level is read: no entry.
  ApplyFixture early;
  Elements badTimeout;
  badTimeout.timeout = "x";
  EXPECT_EQ(early.Apply(DocumentText(badTimeout)), kRejected);
  EXPECT_FALSE(early.component.GetEntryNumber(std::string(kLevelEntry)).has_value());
}

TEST(ParameterDocumentTest, HostileDocumentsAreRefusedWithoutChange) {
  std::string deep = "<Parameters>";
  for (int i = 0; i < 100000; ++i) deep += "<n>";
  for (int i = 0; i < 100000; ++i) deep += "</n>";
  deep += "</Parameters>";
  Elements hugeMode;
  hugeMode.mode = std::string(4 << 20, 'P');
  Elements nonUtf8;
  nonUtf8.mode = "Prim\xC3\x28" "ary";
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"empty", "", kRejected},
      {"no root", "<?xml version=\"1.0\"?>", kRejected},
      {"only a comment", "<!-- <Parameters><Mode>Primary</Mode></Parameters> -->", kRejected},
      {"malformed", "<Parameters><Mode>Primary</Parameters>", kRejected},
      {"unterminated", "<Parameters><Mode>Primary</Mode>", kRejected},
      {"bad attribute", "<Parameters a=></Parameters>", kRejected},
      {"deep nesting", deep, kRejected},
      {"huge mode", DocumentText(hugeMode), kRejected},
      {"non-UTF-8 mode", DocumentText(nonUtf8), kRejected},
      {"entity declared in a DOCTYPE",
       "<!DOCTYPE Parameters [<!ENTITY m \"Primary\"><!ENTITY f \"Copy\">]>"
       "<Parameters><Mode>&m;</Mode><Selection>One</Selection><Features>&f;</Features></Parameters>",
       kRejected},
      {"external entity", "<!DOCTYPE Parameters [<!ENTITY m SYSTEM \"file:///etc/hostname\">]>"
                          "<Parameters><Mode>&m;</Mode><Features>Copy</Features></Parameters>",
       kRejected},
      {"other root name is still the root",
       "<Other><Mode>Primary</Mode><Features>Scan</Features></Other>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture fixture;
    EXPECT_EQ(fixture.Apply(c.text), c.result);
    if (c.result != 0) {
      EXPECT_EQ(fixture.Record(), Untouched());
    } else {
      EXPECT_EQ(fixture.Record().featureMask, 0x0002);
    }
  }
}

TEST(ParameterDocumentTest, MissingItemIsNeverTouched) {
  ApplyFixture fixture;
  char* block = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(fixture.context->WriteParameterDocument(9, &block), -101);
  EXPECT_EQ(block, nullptr);
  // Answered like the write direction, whatever the document holds.
  EXPECT_EQ(fixture.context->ApplyParameterDocument(9, DocumentText(Elements()).c_str()), -101);
  EXPECT_EQ(fixture.context->ApplyParameterDocument(9, "<Parameters><Mode>"), -101);
  EXPECT_EQ(fixture.context->ApplyParameterDocument(9, nullptr), -101);
  EXPECT_FALSE(fixture.component.GetEntryNumber(std::string(kLevelEntry)).has_value());
  EXPECT_EQ(fixture.Record(), Untouched());
  EXPECT_EQ(fixture.context->ApplyParameterDocument(1, nullptr), kRejected);
  EXPECT_EQ(fixture.context->GetItemMode(9), "");
  EXPECT_EQ(fixture.context->GetItemTimeout(9), 0u);
  fixture.context->AddItemFeatureBits(9, 0x0001);
  EXPECT_EQ(fixture.Record(), Untouched());

  // A context without settings has nothing to accept a mode with.
  EngineContext bare(1, nullptr, nullptr, std::string(kModeFirst));
  bare.AddItem(1, false);
  ParameterRecord before = *bare.FindItem(1)->GetParameters();
  EXPECT_EQ(bare.ApplyParameterDocument(1, DocumentText(Elements()).c_str()), kRejected);
  EXPECT_EQ(*bare.FindItem(1)->GetParameters(), before);
}

}  // namespace
}  // namespace engine
