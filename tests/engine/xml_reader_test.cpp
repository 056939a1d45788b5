// The engine's strict reading of what comes from outside (Expat under the
// engine's rules): documents accepted and refused, values as all of their
// text, document type declarations, fragments that namespace-aware readers
// take; and the fitting of texts into the documents the engine writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/document_service.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/xml_reader.h"
#include "engine/documents/xml_text.h"
#include "host/expat_verdict.h"

namespace engine {
namespace {

struct Read {
  bool accepted = false;
  std::vector<std::string> texts;
  std::string problem;
};

// The texts of the root's children of those names, or the refusal.
Read ReadDocument(std::string_view text, std::vector<std::string_view> names = {"v"}) {
  Read read;
  read.texts.resize(names.size());
  try {
    ReadRootChildTexts(text, names.data(), read.texts.data(), names.size());
    read.accepted = true;
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.Kind(), DocumentFailure::kDocument) << error.what();
    read.problem = error.what();
    read.texts.clear();
  }
  return read;
}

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
      // The bytes are UTF-8 whatever the declaration says.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", true},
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
      // Names as Expat's edition of XML 1.0 has them: a superscript zero
      // starts a name only in the current one.
      {"<\xE2\x81\xB0/>", false},
  };
}

TEST(XmlReader, DocumentsAsAStrictParserSeesThem) {
  for (const CheckCase& c : DocumentCases()) {
    SCOPED_TRACE(c.text);
    const Read read = ReadDocument(c.text);
    EXPECT_EQ(read.accepted, c.wellFormed) << read.problem;
    EXPECT_EQ(expat::Accepts(c.text), c.wellFormed) << expat::Problem(c.text);
  }
}

TEST(XmlReader, VersionsAreOneDotDigits) {
  for (const char* version : {"1.0", "1.1", "1.10"}) {
    EXPECT_TRUE(ReadDocument(std::string("<?xml version=\"") + version + "\"?><a/>").accepted) << version;
  }
  // Expat, of an older edition, takes these; the current edition does not.
  for (const char* version : {"1", "1.", "2.0", "1.0a", "x", "1.0-"}) {
    const std::string text = std::string("<?xml version=\"") + version + "\"?><a/>";
    const Read read = ReadDocument(text);
    EXPECT_FALSE(read.accepted) << version;
    EXPECT_EQ(read.problem, "a version other than 1.x") << version;
    EXPECT_TRUE(expat::Accepts(text)) << version;
  }
}

TEST(XmlReader, DeepNestingCostsNoStack) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<n>";
  for (int i = 0; i < 200000; ++i) deep += "</n>";
  EXPECT_TRUE(ReadDocument(deep).accepted);
  EXPECT_FALSE(ReadDocument(deep.substr(0, deep.size() - 4)).accepted);
}

// A value is all of its text: pieces that comments or processing
// instructions split are joined, CDATA is text, references are resolved,
// white space between pieces stays. Only the first direct child of the
// root with the name is the value, and it holds no element.
TEST(XmlReader, AValueIsAllOfItsText) {
  const std::optional<std::string> missing;
  const std::optional<std::string> refused = std::string("refused");
  struct Case {
    std::string text;
    std::optional<std::string> value;  // nullopt: no such child
    bool accepted = true;
  };
  const std::vector<Case> cases = {
      {"<r><v>1000000</v></r>", "1000000"},
      {"<r><v>1<!--x-->000000</v></r>", "1000000"},
      {"<r><v>1<?pi x?>234</v></r>", "1234"},
      {"<r><v>12<![CDATA[34]]></v></r>", "1234"},
      {"<r><v><![CDATA[]]></v></r>", ""},
      {"<r><v>Primary<!--x-->junk</v></r>", "Primaryjunk"},
      {"<r><v>a &amp; &#x42;<![CDATA[<&>]]>z</v></r>", "a & B<&>z"},
      {"<r><v>1<!--a--> <!--b-->2</v></r>", "1 2"},
      {"<r><v> </v></r>", " "},
      {"<r><v/></r>", ""},
      {"<r><v>line\r\nend\rx</v></r>", "line\nend\nx"},
      {"<r><v>&#13;</v></r>", "\r"},
      {"<r><w>x</w></r>", missing},
      {"<r><x><v>deep</v></x></r>", missing},
      {"<v>the root is no child of itself</v>", missing},
      {"<r><v>first</v><v>second<b/></v></r>", "first"},
      {"<r><other><b/></other><v>1</v></r>", "1"},
      {"<r><v>12<b>99</b>34</v></r>", missing, false},
      {"<r><v><b/></v></r>", missing, false},
      {"<r><v>x<b></b></v></r>", missing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read read = ReadDocument(c.text);
    ASSERT_EQ(read.accepted, c.accepted) << read.problem;
    if (!c.accepted) {
      EXPECT_EQ(read.problem, "a value that holds an element");
      continue;
    }
    EXPECT_EQ(read.texts[0], c.value ? *c.value : std::string(kMissingValueText));
  }

  const Read several = ReadDocument("<r><b>2</b><a>1</a><b>3</b></r>", {"a", "b", "c"});
  ASSERT_TRUE(several.accepted);
  EXPECT_EQ(several.texts, (std::vector<std::string>{"1", "2", std::string(kMissingValueText)}));
}

// A document type declaration is read past: nothing in it is used. One that
// declares an entity, or a reference to an entity nothing declares, refuses
// the document, so that no entity is ever expanded.
TEST(XmlReader, ADocumentTypeDeclarationIsReadPastAndAnEntityRefused) {
  struct Case {
    const char* what;
    std::string doctype;
    std::string content;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"name only", "<!DOCTYPE r>", "1", true},
      {"declarations of elements and attributes, a comment, a PI",
       "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST v x CDATA 'y'><!-- c --><?p i?><!NOTATION n SYSTEM 'n'>]>", "1", true},
      {"an external subset, never read", "<!DOCTYPE r SYSTEM \"missing.dtd\">", "1", true},
      {"a public identifier", "<!DOCTYPE r PUBLIC \"-//Example//DTD R//EN\" \"r.dtd\" []>", "1", true},
      {"an internal entity, unused", "<!DOCTYPE r [<!ENTITY e \"x\">]>", "1", false},
      {"an internal entity, used", "<!DOCTYPE r [<!ENTITY e \"x\">]>", "&e;", false},
      {"an external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>", "&e;", false},
      {"an unparsed entity", "<!DOCTYPE r [<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'x' NDATA n>]>", "1", false},
      {"a parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\">]>", "1", false},
      {"a parameter entity reference", "<!DOCTYPE r [%p;]>", "1", false},
      {"a declaration after an unread parameter entity", "<!DOCTYPE r [%p;<!ENTITY e \"x\">]>", "&e;", false},
      {"an undeclared entity beside an external subset", "<!DOCTYPE r SYSTEM \"r.dtd\">", "&e;", false},
      {"an undeclared entity beside a standalone subset", "<!DOCTYPE r []>", "&e;", false},
      {"a declaration after the root", "", "1</v></r><!DOCTYPE r><r><v>", false},
      {"a parameter entity reference inside a declaration, then an entity",
       "<!DOCTYPE r [<!ELEMENT r %p;><!ENTITY e \"x\">]>", "1", false},
      {"a standalone document's parameter entity reference",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r [%p;]>", "1", false},
      {"a predefined entity and a character reference beside an external subset",
       "<!DOCTYPE r SYSTEM \"r.dtd\">", "1<x a=\"&amp;&#65;\"/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.doctype + "<r><v>" + c.content + "</v></r>";
    const Read read = ReadDocument(text);
    EXPECT_EQ(read.accepted, c.accepted) << text << ": " << read.problem;
    if (read.accepted) {
      EXPECT_EQ(read.texts[0], "1");
    }
  }
}

// Beside an external subset, which might have declared it, Expat drops an
// unknown entity's reference from an attribute value without a word: the
// engine refuses it like one in text.
TEST(XmlReader, AnUndeclaredEntityInAnAttributeIsRefusedBesideAnExternalSubset) {
  struct Case {
    std::string tag;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"<x a=\"&e;\"/>", false},
      {"<x a='1' b='&lt;&e;'/>", false},
      {"<x a=\"&amp;&lt;&gt;&apos;&quot;&#65;&#x42;\" b=\"plain\"/>", true},
      {"<x/>", true},
  };
  for (const Case& c : cases) {
    for (const std::string doctype : {"<!DOCTYPE r SYSTEM \"r.dtd\">", "<!DOCTYPE r PUBLIC \"-//E//DTD//EN\" \"r.dtd\">"}) {
      const std::string text = doctype + "<r>" + c.tag + "<v>1</v></r>";
      SCOPED_TRACE(text);
      EXPECT_EQ(ReadDocument(text).accepted, c.accepted);
    }
    // Without an external subset the reference is Expat's own error.
    EXPECT_EQ(ReadDocument("<!DOCTYPE r><r>" + c.tag + "<v>1</v></r>").accepted, c.accepted) << c.tag;
  }
}

// The five predefined entities and character references are the only
// expansion a document may have: a document made of nothing else is read,
// however large.
TEST(XmlReader, ReferencesAloneAreNoAmplification) {
  for (const std::string reference : {"&lt;", "&amp;", "&#65536;", "&#x10FFFF;", "&#9;"}) {
    std::string text = "<r><v>";
    for (int i = 0; i < 100000; ++i) text += reference;
    text += "</v></r>";
    const Read read = ReadDocument(text);
    EXPECT_TRUE(read.accepted) << reference << ": " << read.problem;
  }
}

// Expat gives each element every default that a declaration of its
// attributes lists; a document whose defaults would be handed out more often
// than it has bytes is refused, so that reading costs time linear in its
// size.
TEST(XmlReader, AttributeDefaultsStayWithinTheDocumentsSize) {
  auto document = [](int defaults, int elements) {
    std::string text = "<!DOCTYPE r [<!ATTLIST x";
    for (int i = 0; i < defaults; ++i) text += " a" + std::to_string(i) + " CDATA 'd'";
    text += ">]><r><v>1</v>";
    for (int i = 0; i < elements; ++i) text += "<x/>";
    return text + "</r>";
  };
  EXPECT_TRUE(ReadDocument(document(3, 1000)).accepted);
  EXPECT_TRUE(ReadDocument(document(100, 100)).accepted);
  const Read tooMany = ReadDocument(document(2000, 20000));
  EXPECT_FALSE(tooMany.accepted);
  EXPECT_EQ(tooMany.problem, "attribute defaults beyond the document's size");
  // Declared without a default, an attribute costs nothing per element.
  std::string implied = "<!DOCTYPE r [<!ATTLIST x";
  for (int i = 0; i < 2000; ++i) implied += " a" + std::to_string(i) + " CDATA #IMPLIED";
  implied += ">]><r><v>1</v>";
  for (int i = 0; i < 20000; ++i) implied += "<x/>";
  EXPECT_TRUE(ReadDocument(implied + "</r>").accepted);
}

// What a component's fragment must be to go into a report raw: content
// that a namespace-aware reader takes where the report puts it.
TEST(XmlReader, ContentThatNamespaceAwareReadersTake) {
  const std::vector<CheckCase> cases = {
      {"", true},
      {"text only", true},
      {"<a/><b>x</b> and text &amp; <!-- c --><?p?>", true},
      {"<Toner level=\"80\"/>", true},
      {"<p:Toner xmlns:p=\"urn:toner\" level=\"1\"/>", true},
      {"<a xmlns:p=\"urn:p\"><p:b p:c=\"1\"/></a>", true},
      {"<a xmlns=\"urn:d\"><b/></a><c xmlns=\"\"/>", true},
      {"<a xml:lang=\"en\"/>", true},
      {"<Gr\xC3\xB6\xC3\x9F" "e>1</Gr\xC3\xB6\xC3\x9F" "e>", true},
      // Prefixes that nothing in the fragment binds.
      {"<p:Toner level=\"1\"/>", false},
      {"<a p:x=\"1\"/>", false},
      {"<p:a xmlns:p=\"urn:p\"/><p:b/>", false},
      {"<xmlns:a/>", false},
      // Against the namespace rules.
      {"<a xmlns:p=\"\"/>", false},
      {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", false},
      {"<a:b:c xmlns:a=\"u\"/>", false},
      {"<a xmlns:xml=\"urn:other\"/>", false},
      {"<?p:q x?>", false},
      // Not well-formed content.
      {"<a>", false},
      {"</a>", false},
      {"</w><w>", false},
      {"<a></b>", false},
      {"a & b", false},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<!DOCTYPE a><a/>", false},
      {std::string("x\0y", 3), false},
      {"\xFF", false},
      {"<?\xEF\xBB\xBF version=\"2.0\"?><x/>", false},
      {"<\xE2\x81\xB0/>", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNamespaceWellFormedContent(c.text), c.wellFormed);
    // A fragment let through is read by a namespace-aware reader inside an
    // element that binds nothing, and by a plain one.
    if (c.wellFormed) {
      EXPECT_TRUE(expat::Accepts(c.text, {.content = true, .namespaces = true}));
      EXPECT_TRUE(expat::Accepts(c.text, {.content = true}));
    }
  }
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
    // What XML can hold, as Expat reads it.
    EXPECT_EQ(expat::Accepts(expat::AsContent(c.in), {.content = true}), IsXmlText(c.in));
    EXPECT_TRUE(expat::Accepts(expat::AsContent(ToXmlText(c.in)), {.content = true}));
  }
}

}  // namespace
}  // namespace engine
