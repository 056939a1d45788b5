// The XML document service and the placeholder substitution, on both targets.
#include "engine/documents/document_service.h"
#include "engine/documents/placeholder_substitution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace engine {
namespace {

void LoadText(XmlDocument& document, const std::string& text) { document.Load(text.data(), text.size()); }

std::string SaveText(const XmlDocument& document, const WriterOptions& options) {
  MemoryStream stream;
  stream.Open(MemoryStream::Mode::kWrite);
  document.Save(stream, options);
  stream.Close();
  return std::string(stream.Data() ? stream.Data() : "", stream.Size());
}

DocumentFailure LoadFailure(const std::string& text) {
  XmlDocument document;
  try {
    LoadText(document, text);
  } catch (const DocumentError& error) {
    EXPECT_FALSE(document.Root()) << "a failed load leaves the document empty";
    return error.Kind();
  }
  ADD_FAILURE() << "loaded without error: " << text;
  return DocumentFailure::kOther;
}

TEST(DocumentServiceTest, BadTextsAreDocumentErrors) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      "<?xml version=\"1.0\"?>",
      "<root>",
      "<root></other>",
      "<root><a></root>",
      "<root attr=></root>",
      "text only",
      "<root>&unterminated</root>x<",
      std::string("<root>\0</root>", 14),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LoadFailure(text), DocumentFailure::kDocument);
  }
}

TEST(DocumentServiceTest, DoctypeEntitiesAreNeverExpanded) {
  // An internal subset declaring entities, one of them nested (the shape of
  // an expansion bomb) and one external: none of them may reach the text.
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE root [\n"
      "  <!ENTITY word \"EXPANDED\">\n"
      "  <!ENTITY twice \"&word;&word;\">\n"
      "  <!ENTITY outside SYSTEM \"file:///etc/passwd\">\n"
      "]>\n"
      "<root><a>&word;</a><b>&twice;</b><c>&outside;</c><d>&lt;&#65;&gt;</d></root>";
  XmlDocument document;
  LoadText(document, text);
  XmlNode root = document.Root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.FindChild("a").Text(), "&word;");
  EXPECT_EQ(root.FindChild("b").Text(), "&twice;");
  EXPECT_EQ(root.FindChild("c").Text(), "&outside;");
  // The predefined entities and character references are ordinary XML.
  EXPECT_EQ(root.FindChild("d").Text(), "<A>");
  std::string saved = SaveText(document, {});
  EXPECT_EQ(saved.find("DOCTYPE"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("EXPANDED"), std::string::npos) << saved;
}

TEST(DocumentServiceTest, ChildLookupIsDirectAndExact) {
  XmlDocument document;
  LoadText(document, "<root><outer><inner>deep</inner></outer><Inner>case</Inner><inner>direct</inner>"
                     "<inner>second</inner></root>");
  XmlNode root = document.Root();
  EXPECT_EQ(root.FindChild("inner").Text(), "direct");
  EXPECT_EQ(root.FindChild("Inner").Text(), "case");
  EXPECT_FALSE(root.FindChild("inne"));
  EXPECT_FALSE(root.FindChild(""));
  EXPECT_FALSE(XmlNode().FindChild("inner"));
  EXPECT_EQ(XmlNode().Text(), "");
}

TEST(DocumentServiceTest, ChildNodesReportTheirTypes) {
  XmlDocument document;
  LoadText(document, "<root>text<a/><![CDATA[raw <b>]]><!-- dropped --><?pi dropped?><c>x</c></root>");
  std::vector<std::pair<NodeType, std::string>> seen;
  for (XmlNode node = document.Root().FirstChild(); node; node = node.NextSibling()) {
    seen.emplace_back(node.Type(), std::string(node.Type() == NodeType::kElement ? node.Name() : ""));
  }
  const std::vector<std::pair<NodeType, std::string>> expected = {
      {NodeType::kText, ""}, {NodeType::kElement, "a"}, {NodeType::kCData, ""}, {NodeType::kElement, "c"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(static_cast<int>(NodeType::kElement), 1);
}

TEST(DocumentServiceTest, SetTextAppendAndSaveRoundTrip) {
  XmlDocument document;
  LoadText(document, "<root><a>old</a><b/></root>");
  XmlNode root = document.Root();
  root.FindChild("a").SetText("new & <improved>");
  root.FindChild("b").SetText("");
  root.AppendElement("c").SetText("\"quoted\" \xC3\xA9");
  EXPECT_THROW(XmlNode().SetText("x"), DocumentError);
  EXPECT_THROW(XmlNode().AppendElement("x"), DocumentError);

  std::string raw = SaveText(document, {});
  EXPECT_EQ(raw, "<root><a>new &amp; &lt;improved&gt;</a><b></b><c>\"quoted\" \xC3\xA9</c></root>");

  XmlDocument again;
  LoadText(again, raw);
  EXPECT_EQ(again.Root().FindChild("a").Text(), "new & <improved>");
  EXPECT_EQ(again.Root().FindChild("c").Text(), "\"quoted\" \xC3\xA9");
}

TEST(DocumentServiceTest, WriterOptions) {
  XmlDocument document;
  LoadText(document, "<root><a>1</a></root>");
  struct Case {
    WriterOptions options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{false, false, ""}, "<root><a>1</a></root>"},
      {{false, true, ""}, "<?xml version=\"1.0\"?><root><a>1</a></root>"},
      {{true, false, "\t"}, "<root>\n\t<a>1</a>\n</root>\n"},
      {{true, true, "  "}, "<?xml version=\"1.0\"?>\n<root>\n  <a>1</a>\n</root>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveText(document, c.options), c.expected);
  }
}

TEST(DocumentServiceTest, DeepNestingAndHugeTextsLoad) {
  std::string deep;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) deep += "<n>";
  for (int i = 0; i < depth; ++i) deep += "</n>";
  XmlDocument document;
  LoadText(document, deep);
  EXPECT_TRUE(document.Root());
  EXPECT_FALSE(SaveText(document, {}).empty());

  std::string huge = "<root><a>" + std::string(8 << 20, 'x') + "</a></root>";
  LoadText(document, huge);
  EXPECT_EQ(document.Root().FindChild("a").Text().size(), size_t{8 << 20});
}

TEST(DocumentServiceTest, MemoryStreamModes) {
  MemoryStream stream;
  EXPECT_THROW(stream.Write("x", 1), DocumentError);
  stream.Open(MemoryStream::Mode::kWrite);
  std::string written;
  for (int i = 0; i < 1000; ++i) {
    std::string piece = std::to_string(i) + ",";
    stream.Write(piece.data(), piece.size());
    written += piece;
  }
  char byte;
  EXPECT_THROW(stream.Read(&byte, 1), DocumentError);
  stream.Close();
  EXPECT_EQ(stream.Size(), written.size());
  stream.Open(MemoryStream::Mode::kRead);
  std::string first(10, '\0');
  EXPECT_EQ(stream.Read(first.data(), first.size()), 10u);
  std::string rest(written.size(), '\0');
  EXPECT_EQ(stream.Read(rest.data(), rest.size()), written.size() - 10);
  EXPECT_EQ(first + rest.substr(0, written.size() - 10), written);
  EXPECT_EQ(stream.Read(&byte, 1), 0u);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
}

std::string Substitute(const std::string& text, const std::string& pattern, const std::string& replacement,
                       size_t* length = nullptr) {
  PlaceholderSubstitution substitution;
  substitution.AddRule(pattern, replacement.data(), replacement.size());
  size_t count = 0;
  PlaceholderSubstitution::PreparedTable table = substitution.Prepare(&count);
  EXPECT_EQ(count, 1u);
  PlaceholderSubstitution::Result result = substitution.Apply(table, text.c_str());
  EXPECT_TRUE(result.text);
  EXPECT_EQ(result.text.Get()[result.length], '\0');
  if (length) *length = result.length;
  return std::string(result.text.Get(), result.length);
}

TEST(PlaceholderSubstitutionTest, ReplacesOnlyTheElementContent) {
  const std::string fragment = "<raw a='1'>&amp; & <b/></raw>";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the element", "<r><F>F</F></r>", "<r><F>" + fragment + "</F></r>"},
      {"two elements", "<F>F</F>x<F>F</F>", "<F>" + fragment + "</F>x<F>" + fragment + "</F>"},
      {"text of another element", "<r><E>F</E><E>FF</E></r>", "<r><E>F</E><E>FF</E></r>"},
      {"escaped markup in a text", "<E>&lt;F&gt;F&lt;/F&gt;</E>", "<E>&lt;F&gt;F&lt;/F&gt;</E>"},
      {"other content", "<F>G</F><F>FF</F><F> F</F>", "<F>G</F><F>FF</F><F> F</F>"},
      {"longer element name", "<FF>F</FF><Fx>F</Fx>", "<FF>F</FF><Fx>F</Fx>"},
      {"at the end, cut off", "<F>F</F", "<F>F</F"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Substitute(c.text, "F", fragment), c.expected);
  }
}

TEST(PlaceholderSubstitutionTest, LengthAndBytesAreExact) {
  const std::string fragment("a\0b\xFF", 4);
  size_t length = 0;
  std::string out = Substitute("<Frag>Frag</Frag>", "Frag", fragment, &length);
  EXPECT_EQ(length, 6 + 4 + 7u);
  EXPECT_EQ(out, "<Frag>" + fragment + "</Frag>");
  EXPECT_EQ(Substitute("<Frag>Frag</Frag>", "Frag", ""), "<Frag></Frag>");
}

TEST(PlaceholderSubstitutionTest, FirstRuleWinsAndNoRulesCopy) {
  PlaceholderSubstitution substitution;
  substitution.AddRule("A", "1", 1);
  substitution.AddRule("A", "2", 1);
  substitution.AddRule("B", "3", 1);
  size_t count = 0;
  auto table = substitution.Prepare(&count);
  EXPECT_EQ(count, 3u);
  auto result = substitution.Apply(table, "<A>A</A><B>B</B>");
  EXPECT_STREQ(result.text.Get(), "<A>1</A><B>3</B>");

  PlaceholderSubstitution none;
  auto empty = none.Prepare(nullptr);
  EXPECT_EQ(empty.Count(), 0u);
  auto copy = none.Apply(empty, "<A>A</A>");
  EXPECT_STREQ(copy.text.Get(), "<A>A</A>");
  EXPECT_EQ(copy.length, 8u);
}

}  // namespace
}  // namespace engine
