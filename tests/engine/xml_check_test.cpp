// The engine's strict XML check, case by case beside Expat (on linux), and
// the fitting of texts into documents.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/xml_check.h"
#include "platform/utf.h"
#include "strict_xml.h"

namespace engine {
namespace {

struct CheckCase {
  std::string text;
  bool wellFormed;
};

std::vector<CheckCase> DocumentCases() {
  return {
      {"<a/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>text</a>\n", true},
      {"\xEF\xBB\xBF<a/>", true},
      {"<?xml version='1.0' standalone='yes' ?><a/>", true},
      {"<!-- before --><?pi data?><a b=\"1\" c='&lt;&#65;&#x42;'>x<b/><![CDATA[<&>]]><!---->&amp;&quot;&apos;&gt;</a>"
       "<!-- after -->  ",
       true},
      {"<a:b xml:lang=\"en\">\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a:b>", true},
      {"<a>tab\tline\ncarriage\r</a>", true},
      {"<a>&#x10FFFF;&#9;</a>", true},
      {"<a></a >", true},
      {"<a b = \"1\"/>", true},
      // Not well-formed.
      {"", false},
      {"   ", false},
      {"text", false},
      {"<a>", false},
      {"<a></b>", false},
      {"<a/>trailing", false},
      {"<a/><b/>", false},
      {"<a>&</a>", false},
      {"<a>& b</a>", false},
      {"<a>&undeclared;</a>", false},
      {"<a>&lt</a>", false},
      {"<a>&#1;</a>", false},
      {"<a>&#0;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#x110000;</a>", false},
      {"<a>&#x;</a>", false},
      {std::string("<a>\x01</a>"), false},
      {std::string("<a>\0</a>", 8), false},
      {"<a/>\x1F", false},
      {"<a>\xC3\x28</a>", false},
      {"<a>\xED\xA0\x80</a>", false},
      {"<a>\xEF\xBF\xBE</a>", false},
      {"<a>\xC0\xAF</a>", false},
      {"<a>]]></a>", false},
      {"<a b=\"1\" b=\"2\"/>", false},
      {"<a b=\"<\"/>", false},
      {"<a b=\"1\"c=\"2\"/>", false},
      {"<a b=1/>", false},
      {"<-a/>", false},
      {"<a><!-- x -- y --></a>", false},
      {"<a><!-- x ---></a>", false},
      {"<a><?xml version=\"1.0\"?></a>", false},
      {" <?xml version=\"1.0\"?><a/>", false},
      {"<?XmL x?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"-x\"?><a/>", false},
      {"<![CDATA[x]]><a/>", false},
      {"<a><![CDATA[x</a>", false},
      {"<a><!DOCTYPE a></a>", false},
  };
}

TEST(XmlCheck, DocumentsAsAStrictParserSeesThem) {
  for (const CheckCase& c : DocumentCases()) {
    SCOPED_TRACE(c.text);
    XmlCheckResult result = CheckXml(c.text);
    EXPECT_EQ(result.wellFormed, c.wellFormed) << result.problem << " at " << result.offset;
#ifdef ENGINE_TESTS_EXPAT
    EXPECT_EQ(testing_xml::ExpatProblem(c.text).empty(), c.wellFormed) << testing_xml::ExpatProblem(c.text);
#endif
  }
}

TEST(XmlCheck, ADocumentTypeDeclarationIsRefusedThoughWellFormed) {
  const std::string text = "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>";
  EXPECT_FALSE(CheckXml(text));
#ifdef ENGINE_TESTS_EXPAT
  EXPECT_EQ(testing_xml::ExpatProblem(text), "");
#endif
}

TEST(XmlCheck, VersionsAreOneDotDigits) {
  for (const char* version : {"1.0", "1.1", "1.10"}) {
    EXPECT_TRUE(CheckXml(std::string("<?xml version=\"") + version + "\"?><a/>")) << version;
  }
  for (const char* version : {"", "1", "1.", "2.0", "1.0a", "x", "1.0:"}) {
    XmlCheckResult result = CheckXml(std::string("<?xml version=\"") + version + "\"?><a/>");
    EXPECT_FALSE(result) << version;
    EXPECT_TRUE(IsVersionProblem(result)) << version << ": " << result.problem;
  }
  EXPECT_FALSE(IsVersionProblem(CheckXml("<a>")));
}

TEST(XmlCheck, DeepNestingCostsNoStack) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<n>";
  for (int i = 0; i < 200000; ++i) deep += "</n>";
  EXPECT_TRUE(CheckXml(deep));
  EXPECT_FALSE(CheckXml(deep.substr(0, deep.size() - 4)));
}

TEST(XmlCheck, ContentForAFragment) {
  const std::vector<CheckCase> cases = {
      {"", true},
      {"text only", true},
      {"<a/><b>x</b> and text &amp; <!-- c --><?p?>", true},
      {"<Toner level=\"80\"/>", true},
      {"<a>", false},
      {"</a>", false},
      {"<a></b>", false},
      {"a & b", false},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<!DOCTYPE a><a/>", false},
      {std::string("x\0y", 3), false},
      {"\xFF", false},
      {"<Gr\xC3\xB6\xC3\x9F" "e>1</Gr\xC3\xB6\xC3\x9F" "e>", true},
      // Names of the current edition only: a byte-order mark as a target,
      // a superscript zero as an element.
      {"<?\xEF\xBB\xBF version=\"2.0\"?><x/>", false},
      {"<\xE2\x81\xB0/>", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckXml(c.text, XmlCheckMode::kContent).wellFormed, c.wellFormed);
#ifdef ENGINE_TESTS_EXPAT
    EXPECT_EQ(testing_xml::ExpatProblem(c.text, true).empty(), c.wellFormed) << testing_xml::ExpatProblem(c.text, true);
#endif
  }
}

TEST(XmlCheck, DocumentsMayNameByTheCurrentEditionFragmentsByWhatEveryEditionTakes) {
  EXPECT_TRUE(CheckXml("<\xE2\x81\xB0/>"));
  EXPECT_FALSE(CheckXml("<\xE2\x81\xB0/>", XmlCheckMode::kContent));
#ifdef ENGINE_TESTS_EXPAT
  // Every character outside ASCII, as a name's first character and as a
  // later one: a fragment the check lets through, Expat reads.
  int differences = 0;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char16_t unit = static_cast<char16_t>(c);
    const std::string character = platform::utf::ToUtf8(std::u16string_view(&unit, 1));
    for (const std::string& text : {"<" + character + "/>", "<a" + character + "/>"}) {
      if (CheckXml(text, XmlCheckMode::kContent).wellFormed != testing_xml::ExpatProblem(text, true).empty() &&
          ++differences <= 5)
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << text;
    }
  }
  EXPECT_EQ(differences, 0);
#endif
}

TEST(XmlText, OrdinaryTextsStayAndEverythingElseBecomesTheReplacementCharacter) {
  const std::string r(kReplacementCharacter);
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Office Laser <Tray 1> & \"more\"", "Office Laser <Tray 1> & \"more\""},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x1F\x7F", r + r + "\x7F"},
      {"\xC3\x28", r + "("},
      {"\xE2\x82", r},
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xFF\xFE", r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToXmlText(c.in), c.out);
    EXPECT_TRUE(IsXmlText(ToXmlText(c.in)));
    EXPECT_EQ(IsXmlText(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace engine
